#include "masklayer.h"

#include "grabcut.h"
#include "workererror.h"

#include <QPainter>
#include <QPen>
#include <QtMath>

#include <clipper.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Cheap 64-bit checksum of the marker mask: tells moved marks from unchanged ones
// when the pixel counts stay the same.
std::uint64_t maskChecksum(const cv::Mat& mask)
{
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (std::uint64_t(mask.rows) << 32) ^ std::uint64_t(mask.cols);
    const auto mix = [&h](std::uint64_t word) {
        h = (h ^ word) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    };
    for (int y = 0; y < mask.rows; ++y) {
        const uchar* row = mask.ptr<uchar>(y);
        const size_t n = size_t(mask.cols);
        size_t x = 0;
        for (; x + 8 <= n; x += 8) {
            std::uint64_t word;
            std::memcpy(&word, row + x, 8);
            mix(word);
        }
        std::uint64_t tail = 0;
        for (; x < n; ++x)
            tail = (tail << 8) | row[x];
        mix(tail ^ 0xA5A5A5A5A5A5A5A5ull);
    }
    return h;
}

} // namespace

GrabCutWorker::GrabCutWorker(const LayerImage* sourceImage, const LayerImage* scribbleImage)
    : cancelled(false)
    , sourceImage(sourceImage)
    , scribbleImage(scribbleImage)
{
}

void GrabCutWorker::stop()
{
    m_stop.stop(cancelled);
}

void GrabCutWorker::process(int smoothing, int offset, const QImage& source, const QImage& markers, bool markersEmpty)
{
    if (!m_stop.startJob(cancelled))
        return;
    emit started();

    m_source = source;
    m_markers = markers;
    m_markersEmpty = markersEmpty;

    QVector<MaskPolygon> polygons;
    try {
        // The picture is converted only when it is segmented: an outline change
        // needs the marks alone.
        cv::Mat img, mask;
        int bgCount = 0, fgCount = 0;
        loadMask(mask, bgCount, fgCount);
        const std::uint64_t checksum = maskChecksum(mask);

        if (bgCount != lastBgCount || fgCount != lastFgCount || !m_checksumValid || checksum != lastChecksum) {
            // Recorded before segmenting: a failed run is not retried for the same marks.
            lastBgCount = bgCount;
            lastFgCount = fgCount;
            lastChecksum = checksum;
            m_checksumValid = true;
            if (bgCount > 0 && fgCount > 0) {
                QImage2MatRgb(m_source, img);
                std::vector<cv::Vec4i> newHierarchy;
                std::vector<std::vector<cv::Point>> newContours;
                const bool completed = grabcut(img, mask, newHierarchy, newContours, cancelled);
                if (!completed || cancelled) {
                    // The job queued with the flag follows and segments again.
                    lastBgCount = lastFgCount = -1;
                    m_checksumValid = false;
                    m_source = QImage();
                    m_markers = QImage();
                    return;
                }
                hierarchy.swap(newHierarchy);
                contours.swap(newContours);
            } else {
                hierarchy.clear();
                contours.clear();
            }
        }
        updateMask(polygons, smoothing, offset);
    } catch (...) {
        emit error(workerErrorMessage(std::current_exception(), "GrabCutWorker"));
    }
    // Let the GUI thread's next stroke write in place instead of detaching a copy.
    m_source = QImage();
    m_markers = QImage();
    emit finished(polygons);
}

void GrabCutWorker::loadImageAndMask(cv::Mat& img, cv::Mat& mask, int& bgCount, int& fgCount)
{
    QImage2MatRgb(m_source, img);
    loadMask(mask, bgCount, fgCount);
}

void GrabCutWorker::loadMask(cv::Mat& mask, int& bgCount, int& fgCount)
{
    const int w = m_markers.width();
    const int h = m_markers.height();
    mask.create(h, w, CV_8UC1);
    mask.setTo(cv::Scalar(0));
    bgCount = 0;
    fgCount = 0;
    if (m_markersEmpty)
        return;

    const QImage markers = m_markers.depth() == 32 ? m_markers : m_markers.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(markers.constScanLine(y));
        uchar* out = mask.ptr<uchar>(y);
        int bg = 0, fg = 0;
        for (int x = 0; x < w; ++x) {
            const QRgb v = line[x];
            if (v == BACKGROUND_MARK_COLOR) {
                out[x] = 0;
                ++bg;
            } else if (v == FOREGROUND_MARK_COLOR) {
                out[x] = 255;
                ++fg;
            } else {
                out[x] = 125;
            }
        }
        bgCount += bg;
        fgCount += fg;
    }
}

void GrabCutWorker::updateMask(QVector<MaskPolygon>& polygons, int smoothing, int offset)
{
    polygons.clear();
    const qint64 W = m_source.width();
    const qint64 H = m_source.height();
    const qint64 minArea = (W * H) / 5000;
    const int radius = int(((std::min(W, H) / 100) * smoothing) / 2);

    const int count = int(std::min(contours.size(), hierarchy.size()));
    const auto valid = [count](int index) { return index >= 0 && index < count; };
    const auto area = [](std::vector<cv::Point>& contour) {
        const cv::Rect box = myBoundingRect(contour);
        return qint64(box.width) * box.height;
    };

    for (int i = 0; valid(i); i = hierarchy[size_t(i)][0]) {
        // The kept contours stay as the segmentation gave them; each job shapes copies.
        std::vector<cv::Point> outer = contours[size_t(i)];
        if (area(outer) <= minArea)
            continue; // dropped together with its holes
        if (smoothing != 0)
            smoothPolygon(outer, radius);
        if (offset != 0)
            offsetPoly(outer, offset, false);
        appendContour(outer, false, polygons);

        for (int j = hierarchy[size_t(i)][2]; valid(j); j = hierarchy[size_t(j)][0]) {
            std::vector<cv::Point> hole = contours[size_t(j)];
            if (area(hole) <= minArea)
                continue;
            if (smoothing != 0)
                smoothPolygon(hole, radius);
            if (offset != 0)
                offsetPoly(hole, offset, true);
            if (!hole.empty())
                appendContour(hole, true, polygons);
        }
    }
}

void GrabCutWorker::appendContour(std::vector<cv::Point>& contour, bool hole, QVector<MaskPolygon>& polygons)
{
    MaskPolygon polygon;
    polygon.hole = hole;
    polygon.points.reserve(int(contour.size()));
    for (size_t k = 0; k < contour.size(); ++k) {
        if (k > 0 && contour[k] == contour[k - 1])
            continue;
        polygon.points.append(QPoint(contour[k].x, contour[k].y));
    }
    polygons.append(polygon);
}

MaskLayer::MaskLayer(const LayerImage* sourceImage, const LayerImage* scribbleImage)
    : Scribble(sourceImage->size(), "mask")
    , scribbleImage(scribbleImage)
    , sourceImage(sourceImage)
    , worker(nullptr)
{
    qRegisterMetaType<QVector<MaskPolygon>>("QVector<MaskPolygon>");
    worker = new GrabCutWorker(sourceImage, scribbleImage);
    bool ok = connect(worker, SIGNAL(finished(QVector<MaskPolygon>)), this, SLOT(setContours(QVector<MaskPolygon>)));
    ok = connect(worker, SIGNAL(error(QString)), this, SLOT(infoMsgBox(QString))) && ok;
    if (!ok)
        qWarning("MaskLayer: connection failed");
    initValue(sMaskOffset, 0, -100, 100);
    initValue(sMaskSmoothing, 2, 0, 50);
    worker->moveToThread(&thread);
    thread.start(QThread::InheritPriority);
}

MaskLayer::~MaskLayer()
{
    cancel();
    thread.quit();
    thread.wait();
    delete worker;
}

void MaskLayer::cancel()
{
    worker->stop();
}

int MaskLayer::smoothing() const
{
    return value(sMaskSmoothing).toInt();
}

int MaskLayer::offset() const
{
    return value(sMaskOffset).toInt();
}

const QVector<MaskPolygon>& MaskLayer::polygons() const
{
    return contours;
}

void MaskLayer::setContours(QVector<MaskPolygon> contours)
{
    this->contours = contours;
    emit processingFinished();
    update();
}

void MaskLayer::process()
{
    emit processingStarted();
    worker->cancelled = true;
    const int s = smoothing();
    const int o = offset();
    // Shared copies: the GUI thread's next write to either layer detaches its own image.
    const QImage source = sourceImage->image();
    const QImage markers = scribbleImage->image();
    const bool markersEmpty = scribbleImage->isEmpty();
    const bool ok = QMetaObject::invokeMethod(worker, "process", Qt::QueuedConnection, Q_ARG(int, s), Q_ARG(int, o),
        Q_ARG(QImage, source), Q_ARG(QImage, markers), Q_ARG(bool, markersEmpty));
    if (!ok)
        qWarning("MaskLayer: could not queue a segmentation job");
}

void MaskLayer::propertyChanged(const QString& key, const QVariant& value)
{
    if (key == QLatin1String(sMaskOffset) || key == QLatin1String(sMaskSmoothing))
        process();
    else
        Layer::propertyChanged(key, value);
}

void MaskLayer::drawLayer(LayerImageImpl* image, const std::atomic<bool>& cancel)
{
    Q_UNUSED(cancel);
    image->clear();
    if (image->image().isNull())
        return;

    QRect r;
    {
        QPainter painter(&image->image());
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setBrush(QBrush(QColor(MASK_COLOR), Qt::SolidPattern));
        painter.setPen(QPen(QColor(MASK_COLOR)));
        for (const MaskPolygon& polygon : qAsConst(contours)) {
            r |= polygon.points.boundingRect();
            painter.setCompositionMode(polygon.hole ? QPainter::CompositionMode_Clear : QPainter::CompositionMode_SourceOver);
            painter.drawPolygon(polygon.points, Qt::OddEvenFill);
        }
    }
    r |= drawActions(&image->image());
    image->setContentRect(calculateContentRect(r, MASK_COLOR));
}

void MaskLayer::paint(QPainter* painter, const QRect& rect)
{
    if (!painter)
        return;
    if (manualMode) {
        Layer::paint(painter, rect);
        return;
    }
    painter->setOpacity(1);
    const qreal scale = std::abs(painter->transform().m11());
    // About two screen pixels wide, and at least one layer pixel.
    const int width = scale > 0 ? std::max(1, int(std::ceil(2 / scale))) : 1;
    painter->setPen(QPen(QBrush(Qt::yellow, Qt::SolidPattern), width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    for (const MaskPolygon& polygon : qAsConst(contours))
        painter->drawPolygon(polygon.points, Qt::OddEvenFill);
}

void smoothPolygon(std::vector<cv::Point>& contour, int radius)
{
    const int n = int(contour.size());
    const int a = radius;
    if (n == 0 || a <= 0)
        return; // one tap: the points would come back unchanged
    // The contour is closed: the padding wraps around it, several times for a large radius.
    const int len = n + 2 * a;
    cv::Mat padded(1, len, CV_32FC2);
    auto* xy = padded.ptr<cv::Vec2f>(0);
    for (int k = 0; k < len; ++k) {
        const cv::Point& p = contour[size_t((((k - a) % n) + n) % n)];
        xy[k] = cv::Vec2f(float(p.x), float(p.y));
    }
    // The points that cv::GaussianBlur gives for the whole padded row, computed only
    // where points are kept: a window onto the row reads the padding around it as its
    // border, and on one row the vertical taps change nothing, so a window with one
    // vertical tap gives the same sums. Filtering all of the padding would cost 2a + 1
    // taps per padding element, far more than the contour itself for small outlines at
    // strong smoothing. OpenCV's summation order decides where a coordinate truncates,
    // so no sum of our own serves. The window needs no margin of its own: the a padding
    // elements on either side are exactly the taps its end points read beyond it.
    const cv::Mat window = padded.colRange(a, a + n);
    cv::Mat smoothed;
    cv::GaussianBlur(window, smoothed, cv::Size(2 * a + 1, 1), 10, 10, cv::BORDER_DEFAULT);
    const auto* out = smoothed.ptr<cv::Vec2f>(0);
    for (int k = 0; k < n; ++k)
        contour[size_t(k)] = cv::Point(int(out[k][0]), int(out[k][1]));
}

void offsetPoly(std::vector<cv::Point>& contour, int offset, bool hole)
{
    ClipperLib::Path path;
    path.reserve(contour.size());
    for (const cv::Point& p : contour)
        path.push_back(ClipperLib::IntPoint(p.x, p.y));

    ClipperLib::ClipperOffset offsetter(2.0, 0.25);
    offsetter.AddPath(path, ClipperLib::jtSquare, ClipperLib::etClosedPolygon);
    ClipperLib::Paths solution;
    offsetter.Execute(solution, hole ? -double(offset) : double(offset));

    contour.clear();
    const ClipperLib::Path* best = nullptr;
    for (const ClipperLib::Path& candidate : solution) {
        if (!best || candidate.size() >= best->size())
            best = &candidate;
    }
    if (!best)
        return;
    contour.reserve(best->size());
    for (const ClipperLib::IntPoint& p : *best)
        contour.push_back(cv::Point(int(p.X), int(p.Y)));
}

cv::Rect myBoundingRect(std::vector<cv::Point>& contour)
{
    if (contour.size() < 4)
        return cv::Rect(0, 0, 0, 0);
    return cv::boundingRect(contour);
}

void QImage2MatRgb(const QImage& image, cv::Mat& mat)
{
    mat.create(image.height(), image.width(), CV_8UC3);
    if (image.isNull())
        return;
    const QImage words = image.depth() == 32 ? image : image.convertToFormat(QImage::Format_RGB32);
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    // In memory a 32-bit pixel is B, G, R, A: dropping the fourth byte is the conversion.
    const cv::Mat bgra(words.height(), words.width(), CV_8UC4, const_cast<uchar*>(words.constBits()),
        size_t(words.bytesPerLine()));
    cv::cvtColor(bgra, mat, cv::COLOR_BGRA2BGR);
#else
    const int w = words.width();
    for (int y = 0; y < words.height(); ++y) {
        const auto* line = reinterpret_cast<const quint32*>(words.constScanLine(y));
        uchar* out = mat.ptr<uchar>(y);
        for (int x = 0; x < w; ++x) {
            const quint32 v = line[x];
            out[3 * x] = uchar(v & 0xFF);
            out[3 * x + 1] = uchar((v >> 8) & 0xFF);
            out[3 * x + 2] = uchar((v >> 16) & 0xFF);
        }
    }
#endif
}
