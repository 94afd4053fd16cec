#include "foreground.h"

#include "globalmatting.h"
#include "guidedfilter.h"
#include "masklayer.h"
#include "scribble.h"

#include <QMutexLocker>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <new>

namespace {

// Guided filter settings of the matted band: a 41 x 41 window, and eps = 1e-6 on the
// 0..1 scale expressed on the 0..255 scale the guide and alpha stay on.
constexpr int kGuidedRadius = 20;
constexpr double kGuidedEps = 0.065025;

cv::Rect toCvRect(const QRect& r)
{
    return cv::Rect(r.x(), r.y(), r.width(), r.height());
}

// The 32-bit pixels of image as one int per element, sharing its memory (read only).
cv::Mat pixelWords(const QImage& image)
{
    return cv::Mat(image.height(), image.width(), CV_32SC1, const_cast<uchar*>(image.constBits()),
        size_t(image.bytesPerLine()));
}

} // namespace

Foreground::Foreground(const LayerImage* picture, const LayerImage* mask, const LayerImage* matting)
    : ResultLayer(picture->size(), QStringLiteral("foreground"))
    , picture(picture)
    , mask(mask)
    , matting(matting)
{
    // A negative radius would skip the blend and leave a stale cut-out.
    initValue(sForegroundFeathering, 2, 0, 50);
}

Foreground::~Foreground()
{
    // The drawing thread may be inside drawLayer() until it has stopped.
    stopDrawing();
}

int Foreground::feathering() const
{
    return value(sForegroundFeathering).toInt();
}

void Foreground::update()
{
    {
        QMutexLocker lock(&inputsMutex);
        inputs.maskImage = mask->image();
        inputs.maskRect = mask->contentRect();
        inputs.mattingImage = matting->image();
        inputs.mattingRect = matting->contentRect();
    }
    ResultLayer::update();
}

void Foreground::drawLayer(LayerImageImpl* image, const std::atomic<bool>& cancel)
{
    Inputs in;
    {
        QMutexLocker lock(&inputsMutex);
        in = inputs;
    }

    if (in.maskRect.isEmpty()) {
        image->clear();
        return;
    }

    const QImage& source = picture->image();
    QImage& buffer = image->image();
    if (buffer.isNull() || buffer.size() != source.size())
        throw std::bad_alloc(); // the buffer could not be allocated

    cv::Mat alpha;
    QImageMask2Mat(in.maskImage, alpha);

    const int f = feathering();
    const int k = 2 * f + 1;
    if (k > 0) {
        cv::GaussianBlur(alpha, alpha, cv::Size(k, k), 0, 0, cv::BORDER_DEFAULT);
        blend(&buffer, alpha, source.rect());
    }

    const QRect m = in.mattingRect & source.rect();
    if (!m.isEmpty() && in.mattingImage.size() == source.size()) {
        // 255 inside the cut-out, 128 under the yellow strokes (also over the cut-out).
        cv::Mat trimap;
        cv::compare(pixelWords(in.maskImage), cv::Scalar(qint32(MASK_COLOR)), trimap, cv::CMP_EQ);
        const cv::Rect band = toCvRect(m);
        cv::Mat marked;
        cv::compare(pixelWords(in.mattingImage)(band), cv::Scalar(qint32(MATTING_MARK_COLOR)), marked, cv::CMP_EQ);
        trimap(band).setTo(128, marked);
        const bool unknown = cv::countNonZero(marked) > 0;

        if (unknown) {
            cv::Mat rgb;
            QImage2MatRgb(source, rgb);
            cv::Mat matted;
            globalMatting(rgb, trimap, matted, cancel);
            if (cancel)
                return;
            if (!matted.empty()) {
                // Only the unknown pixels take the matted alpha; the rest stays feathered.
                guidedFilterBand(rgb, matted, band, kGuidedRadius, kGuidedEps).copyTo(alpha(band), marked);
                blend(&buffer, alpha, m);
            }
        }
    }

    // The feathered halo beyond the mask is not counted.
    image->setContentRect(in.maskRect | in.mattingRect);
}

void Foreground::blend(QImage* image, cv::Mat& alpha, QRect rect)
{
    const QImage& source = picture->image();
    uchar* dstBits = image->bits();
    const qsizetype dstStride = image->bytesPerLine();
    const uchar* srcBits = source.constBits();
    const qsizetype srcStride = source.bytesPerLine();
    const int left = rect.left();
    const int right = rect.right();

    cv::parallel_for_(cv::Range(rect.top(), rect.bottom() + 1), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const QRgb* src = reinterpret_cast<const QRgb*>(srcBits + y * srcStride);
            QRgb* dst = reinterpret_cast<QRgb*>(dstBits + y * dstStride);
            const uchar* a = alpha.ptr<uchar>(y);
            for (int x = left; x <= right; ++x)
                dst[x] = (src[x] & 0x00FFFFFFu) | (QRgb(a[x]) << 24);
        }
    });
}

void QImageMask2Mat(const QImage& image, cv::Mat& mat)
{
    mat.create(image.height(), image.width(), CV_8UC1);
    if (image.isNull())
        return;
    // The pixels seen as four bytes each, in memory order; channel 1 is green.
    const cv::Mat pixels(image.height(), image.width(), CV_8UC4, const_cast<uchar*>(image.constBits()),
        size_t(image.bytesPerLine()));
    cv::extractChannel(pixels, mat, 1);
}

cv::Mat guidedFilterBand(const cv::Mat& guide, const cv::Mat& input, const cv::Rect& band, int radius,
    double eps)
{
    const int grow = 2 * radius + 1;
    const cv::Rect roi = cv::Rect(band.x - grow, band.y - grow, band.width + 2 * grow, band.height + 2 * grow)
        & cv::Rect(0, 0, guide.cols, guide.rows);
    // Cloned, so the filter sees the region as a picture of its own (reflected at its edges,
    // which lie at least 2 * radius + 1 away from the band or on the picture's own edge).
    const cv::Mat filtered = guidedFilter(guide(roi).clone(), input(roi).clone(), radius, eps, -1);
    return filtered(band - roi.tl()).clone();
}
