#include "blurfilter.h"

#include <opencv2/imgproc.hpp>

BlurFilter::BlurFilter(ResultLayer* layer)
    : RadiusFilter(layer, sBlurFilter, sBlurRadius)
{
}

void BlurFilter::apply(QImage& image)
{
    const int r = radius();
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
