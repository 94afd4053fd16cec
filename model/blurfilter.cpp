#include "blurfilter.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace {

// OpenCV works out a box's area in an int; a wider box would overflow it.
constexpr int maximumBox = 46340;

} // namespace

BlurFilter::BlurFilter(ResultLayer* layer)
    : RadiusFilter(layer, sBlurFilter, sBlurRadius)
{
}

void BlurFilter::apply(QImage& image)
{
    // Any radius from a project is taken as given, up to the widest box OpenCV can size.
    const int r = std::min(radius(), maximumBox);
    if (r <= 1 || image.isNull())
        return;
    // Filtered in place on the image's own memory; bits() detaches a shared image.
    cv::Mat pixels(image.height(), image.width(), CV_8UC4, image.bits(), size_t(image.bytesPerLine()));
    cv::blur(pixels, pixels, cv::Size(r, r), cv::Point(-1, -1), cv::BORDER_DEFAULT);
}

FilterWidget* BlurFilter::createWidget()
{
    return new BlurWidget(this);
}

BlurWidget::BlurWidget(BlurFilter* filter)
    : RadiusWidget(filter, tr("Blur Radius"))
{
}
