#include "pixelatefilter.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

PixelateFilter::PixelateFilter(ResultLayer* layer)
    : RadiusFilter(layer, sPixelateFilter, sPixelateRadius)
{
}

void PixelateFilter::apply(QImage& image)
{
    const int r = radius();
    if (r <= 1 || image.isNull())
        return;
    const int w = image.width();
    const int h = image.height();
    // Nearest-pixel reduction and enlargement on the buffer's own memory (bits()
    // detaches a shared image). A radius beyond a side still leaves one block across it.
    cv::Mat pixels(h, w, CV_8UC4, image.bits(), size_t(image.bytesPerLine()));
    cv::Mat small;
    cv::resize(pixels, small, cv::Size(std::max(1, w / r), std::max(1, h / r)), 0, 0, cv::INTER_NEAREST);
    cv::resize(small, pixels, pixels.size(), 0, 0, cv::INTER_NEAREST);
}

FilterWidget* PixelateFilter::createWidget()
{
    return new PixelateWidget(this);
}

PixelateWidget::PixelateWidget(PixelateFilter* filter)
    : RadiusWidget(filter, tr("Pixelate Radius"))
{
}
