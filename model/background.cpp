/*
 * Draws the background layer in one of four modes: transparent, a solid colour, a picture file, or
 * the source picture with the cut-out hole optionally filled by inpainting. update() copies the
 * mask image and its content rect into inputs under inputsMutex, and drawLayer() on the drawing
 * thread reads that copy in inpaintOriginal(). backgroundPicture() keeps the last loaded file in
 * cache, keyed by absolute path, size and modification time, and drawLayer() empties the cache in
 * the modes that do not show it. The helpers at the end turn the cut-out mask into the engine's
 * hole (255), donor (128) and context (0) mask.
 */
#include "background.h"

#include "decoderclient.h"
#include "inpaint.h"
#include "masklayer.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QPainter>
#include <QStringList>

#include <exiv2/exiv2.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <new>

Background::Background(const LayerImage* picture, const LayerImage* mask)
    : ResultLayer(QSize(-1, -1), QStringLiteral("background"))
    , picture(picture)
    , mask(mask)
{
    initValue(sBackgroundColor, QStringLiteral("#FFFFFF"));
    initValue(sBackgroundInpaint, false);
    initValue(sBackgroundPadding, 5, 0, 100);
    initValue(sBackgroundFitToResult, false);
    initValue(sBackgroundMode, sBackgroundTransparent);
    initValue(sBackgroundImageFileName, QString());
    initValue(sBackgroundAspectRatio, QString());
    // The frame starts as the whole source picture.
    setBoundingRect(QRect(QPoint(0, 0), picture->size()));
}

Background::~Background()
{
    // The drawing thread may be inside drawLayer() until it has stopped.
    stopDrawing();
}

int Background::mode() const
{
    const QString text = value(sBackgroundMode).toString();
    if (text == sBackgroundColor)
        return ModeColor;
    if (text == sBackgroundImage)
        return ModeImage;
    if (text == sBackgroundOriginal)
        return ModeOriginal;
    return ModeTransparent;
}

QColor Background::color() const
{
    QColor c;
    c.setNamedColor(value(sBackgroundColor).toString());
    return c;
}

QString Background::imageFileName() const
{
    return value(sBackgroundImageFileName).toString();
}

int Background::padding() const
{
    return value(sBackgroundPadding).toInt();
}

bool Background::isFitToResult() const
{
    return value(sBackgroundFitToResult).toBool();
}

bool Background::isFillHole() const
{
    return value(sBackgroundInpaint).toBool();
}

QSize Background::aspectRatio() const
{
    // "16:9" gives QSize(16, 9); text with no colon gives (-1, -1); a part that is not a number
    // gives 0, and parts after the second are ignored.
    const QStringList parts = value(sBackgroundAspectRatio).toString().split(QLatin1Char(':'));
    if (parts.size() < 2)
        return QSize(-1, -1);
    return QSize(parts.at(0).toInt(nullptr, 10), parts.at(1).toInt(nullptr, 10));
}

void Background::propertyChanged(const QString& key, const QVariant& value)
{
    // These keys only change how the layer is painted, so a repaint is enough; every other key
    // goes to Layer::propertyChanged.
    if (key == sBackgroundColor || key == sBackgroundPadding || key == sBackgroundFitToResult
        || key == sBackgroundAspectRatio) {
        repaint();
        return;
    }
    Layer::propertyChanged(key, value);
}

void Background::update()
{
    {
        // Both values are copied under one lock so that inpaintOriginal() always sees an image and
        // rect from the same update.
        QMutexLocker lock(&inputsMutex);
        inputs.maskImage = mask->image();
        inputs.maskRect = mask->contentRect();
    }
    ResultLayer::update();
}

void Background::paint(QPainter* painter, const QRect& rect)
{
    switch (mode()) {
    case ModeImage:
        ResultLayer::paint(painter, rect);
        break;
    case ModeOriginal:
        paintAtSource(painter);
        break;
    case ModeColor:
        painter->fillRect(boundingRect, color());
        break;
    default:
        break;
    }
}

void Background::paintAtSource(QPainter* painter)
{
    if (!painter)
        return;
    // A layer being drawn is left out of this repaint; its drawFinished repaints.
    if (!imageLock.tryLockForRead())
        return;
    // The buffer is the source picture in its own coordinates: the frame only cuts it,
    // and whatever of the frame lies off the picture stays empty.
    const QImage& image = layerImage.image();
    // Only the part of the frame that lies on the picture is drawn, at the same coordinates in
    // source and target.
    const QRect shown = image.rect() & boundingRect;
    if (!image.isNull() && !shown.isEmpty())
        painter->drawImage(shown, image, shown);
    imageLock.unlock();
}

void Background::drawLayer(LayerImageImpl* image, const std::atomic<bool>& cancel)
{
    // The mode is read once, so the switch and the cache reset below agree even if the setting
    // changes during the draw.
    const int drawnMode = mode();
    switch (drawnMode) {
    case ModeImage:
        // An unreadable file shows nothing and says nothing; the next draw tries again.
        image->setImage(backgroundPicture(imageFileName()));
        break;
    case ModeOriginal:
        image->copyFrom(picture->image());
        // A null copy of a picture that is not null is treated as a failed allocation.
        if (image->image().isNull() && !picture->image().isNull())
            throw std::bad_alloc();
        if (isFillHole())
            inpaintOriginal(&image->image(), cancel);
        break;
    default:
        image->release();
        break;
    }
    if (drawnMode != ModeImage)
        cache = PictureCache(); // no picture held for a mode that does not show it
}

QImage Background::backgroundPicture(const QString& fileName)
{
    const QFileInfo info(fileName);
    // Folders, pipes and devices draw like a missing file and never block this thread.
    if (fileName.isEmpty() || !info.isFile())
        return QImage();
    const QString path = info.absoluteFilePath();
    const qint64 size = info.size();
    const QDateTime modified = info.lastModified();
    // The cached picture is used only while path, size and modification time all still match.
    if (!cache.image.isNull() && cache.path == path && cache.size == size && cache.modified == modified)
        return cache.image;

    Exiv2::ExifData exif; // only the picture is wanted
    const QImage loaded = loadImage(fileName, exif);
    if (loaded.isNull()) {
        // Not kept here: the next draw asks again, and loadImage answers at once for a file
        // it already refused while it stays as it was.
        cache = PictureCache();
        return QImage();
    }
    cache.path = path;
    cache.size = size;
    cache.modified = modified;
    cache.image = loaded;
    return loaded;
}

void Background::inpaintOriginal(QImage* image, const std::atomic<bool>& cancel)
{
    QRect r;
    QImage maskImage;
    {
        QMutexLocker lock(&inputsMutex);
        r = inputs.maskRect;
        maskImage = inputs.maskImage;
    }
    // With no cut-out, the buffer keeps the plain copy of the picture.
    if (r.isEmpty())
        return;

    // For example, a 30 by 12 cut-out at (10, 10) gets a margin of max(10, 4, 2) = 10, giving a
    // donor region from (0, 0) to (49, 31), clamped to the picture.
    const QRect roi = inpaintRegion(r, size());

    cv::Mat rgb;
    QImage2MatRgb(picture->image(), rgb);
    cv::Mat maskMat;
    QImage2MatMask(maskImage, roi, maskMat);

    InputImage input;
    input.image = &rgb;
    input.mask = &maskMat;
    Progress progress;
    if (!multiScaleInpaint(input, progress, cancel) || cancel)
        return; // a cancelled fill is thrown away

    // The buffer is a copy of the same picture, so its size matches rgb; each pixel keeps its
    // alpha byte and takes its colour from the result, channel 2 as red and channel 0 as blue.
    for (int y = 0; y < image->height(); ++y) {
        QRgb* dst = reinterpret_cast<QRgb*>(image->scanLine(y));
        const cv::Vec3b* src = rgb.ptr<cv::Vec3b>(y);
        for (int x = 0; x < image->width(); ++x)
            dst[x] = (dst[x] & 0xFF000000u) | (QRgb(src[x][2]) << 16) | (QRgb(src[x][1]) << 8) | src[x][0];
    }
}

QRect inpaintRegion(const QRect& cutOut, const QSize& size)
{
    // The margin is a third of the larger side, at least 2; the result is clamped to the picture,
    // so it may be smaller on a side near the edge.
    const int m = std::max({ cutOut.width() / 3, cutOut.height() / 3, 2 });
    return QRect(QPoint(std::max(cutOut.left() - m, 0), std::max(cutOut.top() - m, 0)),
        QPoint(std::min(cutOut.right() + m, size.width() - 1), std::min(cutOut.bottom() + m, size.height() - 1)));
}

void QImage2MatMask(const QImage& mask, const QRect& roi, cv::Mat& out)
{
    out.create(mask.height(), mask.width(), CV_8UC1);
    if (mask.isNull())
        return;
    // A view of the 32-bit pixels as integers, sharing their rows; the comparison sets each pixel
    // equal to MASK_COLOR to 255 and every other pixel to 0.
    const cv::Mat words(mask.height(), mask.width(), CV_32SC1, const_cast<uchar*>(mask.constBits()),
        size_t(mask.bytesPerLine()));
    cv::compare(words, cv::Scalar(qint32(MASK_COLOR)), out, cv::CMP_EQ);

    // Dilation with a 10 by 10 ellipse widens the hole by a few pixels, so pixels at the rim of
    // the cut-out are synthesised as well.
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(10, 10));
    cv::dilate(out, out, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());

    // Inside the region, every pixel that is not hole becomes donor; outside it stays 0, context
    // that is matched against but never copied.
    const QRect area = roi & QRect(0, 0, mask.width(), mask.height());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        uchar* row = out.ptr<uchar>(y);
        for (int x = area.left(); x <= area.right(); ++x) {
            if (row[x] != 255)
                row[x] = 128;
        }
    }
}
