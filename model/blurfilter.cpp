#include "blurfilter.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// OpenCV works out a box's area in an int; a wider box would overflow it.
constexpr int maximumBox = 46340;

// Up to here OpenCV's box filter runs as it is: it keeps a row of sums per box row,
// which is small for a box the panel offers but grows to gigabytes for a box from
// a project. Wider boxes go through wideBlur, whose memory and time do not grow with
// the box.
constexpr int maximumDirectBox = 100;

// Position i of a line of n pixels with the border reflected as OpenCV's default
// (reflect-101) does it, repeated as often as a wide box needs: period 2(n - 1).
int reflected(std::int64_t i, int n)
{
    if (n == 1)
        return 0;
    const std::int64_t period = 2 * std::int64_t(n - 1);
    std::int64_t m = i % period;
    if (m < 0)
        m += period;
    return int(m < n ? m : period - m);
}

int periodOf(int n)
{
    return n == 1 ? 1 : 2 * (n - 1);
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    return a / b - (a % b < 0 ? 1 : 0);
}

// The box over position x of a line is [x - r/2, x - r/2 + r) on the reflected
// line, so its sum is some whole periods plus the difference of two prefixes
// within one period.
struct Window
{
    int lo, hi; // prefix ends within a period
    std::int64_t periods;
};

std::vector<Window> windows(int n, int r)
{
    const int period = periodOf(n);
    std::vector<Window> result(static_cast<size_t>(n));
    for (int x = 0; x < n; ++x) {
        const std::int64_t start = std::int64_t(x) - r / 2, end = start + r;
        const std::int64_t q0 = floorDiv(start, period), q1 = floorDiv(end, period);
        result[size_t(x)] = {int(start - q0 * period), int(end - q1 * period), q1 - q0};
    }
    return result;
}

// The same pixels as cv::blur with a box of r by r and the default border, for
// boxes of more than 16 by 16 (OpenCV divides smaller boxes' sums another way):
// exact integer sums of the box (running down the columns, by periods and prefixes
// along the rows), divided as OpenCV's column filter divides them. Reads a copy of
// the image, so only that copy and a few rows of sums are held whatever the box.
void wideBlur(QImage& image, int r)
{
    const int w = image.width();
    const int h = image.height();
    const QImage source = image; // writableBits() detaches, leaving this the original
    uchar* bits = writableBits(image);
    const size_t stride = size_t(image.bytesPerLine());
    const size_t n = size_t(w) * 4;
    const double scale = 1. / (r * r);
    // OpenCV sums a box of up to 2^23 pixels in 32 bits and then divides in float,
    // eight bytes at a time, and the bytes left over at a row's end in double.
    const float floatScale = float(scale);
    const int floatEnd = r * r <= (1 << 23) ? w * 4 / 8 * 8 : 0;
    const auto row = [&](std::int64_t y) { return source.constScanLine(reflected(y, h)); };

    // Column sums of the box over row 0: whole periods of rows, then the rest.
    std::vector<std::int32_t> column(n, 0);
    const int rowPeriod = periodOf(h);
    const std::int64_t top = -(r / 2);
    if (r >= rowPeriod) {
        std::vector<std::int32_t> once(n, 0);
        for (int m = 0; m < rowPeriod; ++m) {
            const uchar* in = row(m);
            for (size_t i = 0; i < n; ++i)
                once[i] += in[i];
        }
        const std::int32_t periods = r / rowPeriod;
        for (size_t i = 0; i < n; ++i)
            column[i] = periods * once[i];
    }
    for (std::int64_t y = top; y < top + r % rowPeriod; ++y) {
        const uchar* in = row(y);
        for (size_t i = 0; i < n; ++i)
            column[i] += in[i];
    }

    const std::vector<Window> across = windows(w, r);
    const int colPeriod = periodOf(w);
    std::vector<std::int64_t> prefix(size_t(colPeriod + 1) * 4);
    for (int y = 0; y < h; ++y) {
        // Prefix sums of the column sums along one period of the reflected row.
        std::int64_t* p = prefix.data();
        p[0] = p[1] = p[2] = p[3] = 0;
        for (int m = 0; m < colPeriod; ++m) {
            const std::int32_t* c = column.data() + size_t(reflected(m, w)) * 4;
            for (int k = 0; k < 4; ++k)
                p[4 * (m + 1) + k] = p[4 * m + k] + c[k];
        }
        const std::int64_t* period = p + size_t(colPeriod) * 4;
        uchar* out = bits + size_t(y) * stride;
        for (int x = 0; x < w; ++x) {
            const Window& win = across[size_t(x)];
            for (int k = 0; k < 4; ++k) {
                const std::int64_t sum = win.periods * period[k] + p[4 * win.hi + k] - p[4 * win.lo + k];
                out[4 * x + k] = 4 * x + k < floatEnd ? cv::saturate_cast<uchar>(float(sum) * floatScale)
                                                      : cv::saturate_cast<uchar>(double(sum) * scale);
            }
        }
        // Move the box one row down.
        const uchar* enter = row(top + y + r);
        const uchar* leave = row(top + y);
        for (size_t i = 0; i < n; ++i)
            column[i] += std::int32_t(enter[i]) - std::int32_t(leave[i]);
    }
}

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
    if (r > maximumDirectBox) {
        wideBlur(image, r);
        return;
    }
    // Filtered in place on the image's own memory, detached from any other holder.
    cv::Mat pixels(image.height(), image.width(), CV_8UC4, writableBits(image), size_t(image.bytesPerLine()));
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
