/*
 * Renders a drop shadow from the mask layer's image. On the GUI thread, update() copies the mask
 * image and its content rectangle into inputs under inputsMutex. On the drawing thread, drawLayer
 * takes its own copy of them under the same lock, blurs the mask with OpenCV, and writes the
 * shadow colour into the layer's buffer with the blur as alpha. The enabled state, colour and
 * radius are read as properties each time it draws.
 */
#include "shadow.h"

#include "foreground.h"

#include <QMutexLocker>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <new>

Shadow::Shadow(const LayerImage* mask)
    : ResultLayer(QSize(-1, -1), QStringLiteral("shadow"))
    , mask(mask)
{
    const int w = mask->size().width();
    const int h = mask->size().height();
    // For a 1000x800 mask, d = 2 * min(10, 8) = 16, so the shadow is placed 16 pixels right of and
    // below the cut-out.
    const int d = 2 * std::min(w / 100, h / 100);
    setBoundingRect(QRect(d, d, w, h));

    initValue(sLayerOpacity, 75, 0, 100);
    initValue(sShadowEnabled, false);
    initValue(sShadowColor, QStringLiteral("#000000"));
    // Bounded, since the padded buffer grows with the radius.
    initValue(sShadowBlurRadius, 10, 0, 100);
}

Shadow::~Shadow()
{
    // The drawing thread may be inside drawLayer() until it has stopped.
    stopDrawing();
}

bool Shadow::isEnabled() const
{
    return value(sShadowEnabled).toBool();
}

int Shadow::blurRadius() const
{
    return value(sShadowBlurRadius).toInt();
}

QColor Shadow::color() const
{
    QColor c;
    c.setNamedColor(value(sShadowColor).toString());
    return c;
}

bool Shadow::isVisible() const
{
    return visible && isEnabled();
}

void Shadow::update()
{
    {
        // Copying under the lock keeps the drawing thread from reading inputs while they are being
        // replaced.
        QMutexLocker lock(&inputsMutex);
        inputs.maskImage = mask->image();
        inputs.maskRect = mask->contentRect();
    }
    ResultLayer::update();
}

void Shadow::drawLayer(LayerImageImpl* image, const std::atomic<bool>& /*cancel*/)
{
    Inputs in;
    {
        QMutexLocker lock(&inputsMutex);
        in = inputs;
    }
    const QRect c = in.maskRect;
    // An empty mask or a disabled shadow releases the buffer instead of drawing.
    if (c.isEmpty() || !isEnabled()) {
        image->release();
        return;
    }

    const int w = in.maskImage.width();
    const int h = in.maskImage.height();
    const int b = blurRadius();
    const int e = b / 2;
    // s is the box that a blur of side b spreads the mask content over.
    const QRect s = c.adjusted(-e, -e, e, e);

    cv::Mat m;
    QImageMask2Mat(in.maskImage, m);

    QRect content;
    // A radius of 0 or 1 uses the mask unblurred.
    if (b < 2) {
        image->create(QSize(w, h), QImage::Format_ARGB32);
        content = c;
    } else if (s.left() >= 0 && s.top() >= 0 && s.right() <= w - 1 && s.bottom() <= h - 1) {
        image->create(QSize(w, h), QImage::Format_ARGB32);
        content = s;
        cv::blur(m, m, cv::Size(b, b), cv::Point(-1, -1), cv::BORDER_CONSTANT);
    } else {
        // The blurred silhouette would be cut at the picture's edge: pad the buffer.
        cv::copyMakeBorder(m, m, e, e, e, e, cv::BORDER_CONSTANT, cv::Scalar(0));
        cv::threshold(m, m, 128, 255, cv::THRESH_BINARY);
        cv::blur(m, m, cv::Size(b, b), cv::Point(-1, -1), cv::BORDER_CONSTANT);
        image->create(QSize(w + 2 * e, h + 2 * e), QImage::Format_ARGB32);
        // With b = 10, e = 5 and c from (0,0) to (99,99), padding moves c to (5,5); grown by 5 on
        // each side it spans (0,0) to (109,109).
        content = QRect(QPoint(c.left(), c.top()), QPoint(c.right() + 2 * e, c.bottom() + 2 * e));
    }
    QImage& buffer = image->image();
    // A null or wrongly sized buffer means create() could not allocate, and the pixel loop below
    // must not write into it.
    if (buffer.isNull() || buffer.width() != m.cols || buffer.height() != m.rows)
        throw std::bad_alloc(); // the buffer could not be allocated
    image->setContentRect(content);

    // The shadow colour with the blurred silhouette as alpha, not premultiplied.
    const QRgb rgb = color().rgb() & 0x00FFFFFFu;
    uchar* bits = buffer.bits();
    const qsizetype stride = buffer.bytesPerLine();
    // Each range writes only its own rows, so no two ranges write the same pixels.
    cv::parallel_for_(cv::Range(0, m.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar* a = m.ptr<uchar>(y);
            QRgb* dst = reinterpret_cast<QRgb*>(bits + y * stride);
            for (int x = 0; x < m.cols; ++x)
                dst[x] = a[x] ? (QRgb(a[x]) << 24) | rgb : 0;
        }
    });
}
