// Hole filling on photo-like pictures of 3 and 12 megapixels with a hole of about 5 percent,
// laid out as the background layer does it (the cut-out grown by 5 pixels, donors in the
// region of interest around it): multiScaleInpaint against OpenCV's Telea inpainting.
#include "benchutil.h"
#include "inpaint.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

#include <opencv2/imgproc.hpp>
#ifdef HAVE_OPENCV_PHOTO
#include <opencv2/photo.hpp>
#endif

namespace {

// Smooth light and shade, objects of many sizes and colours, soft edges and sensor noise.
cv::Mat photoLike(cv::Size size)
{
    cv::RNG rng(20261216);
    cv::Mat image(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y) {
        cv::Vec3b* row = image.ptr<cv::Vec3b>(y);
        const double v = double(y) / size.height;
        for (int x = 0; x < size.width; ++x) {
            const double u = double(x) / size.width;
            row[x] = cv::Vec3b(cv::saturate_cast<uchar>(180 - 90 * v + 20 * std::sin(6 * u)),
                cv::saturate_cast<uchar>(140 - 40 * v + 25 * std::cos(4 * u + 2 * v)),
                cv::saturate_cast<uchar>(90 + 60 * v));
        }
    }
    const double scale = std::sqrt(double(size.area()) / 3e6);
    for (int i = 0; i < 400; ++i) {
        const cv::Point c(rng.uniform(0, size.width), rng.uniform(0, size.height));
        const int r = int(rng.uniform(8, 160) * scale);
        const cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
        if (i % 3 == 0)
            cv::rectangle(image, cv::Rect(c.x, c.y, r, r / 2 + 1), colour, cv::FILLED, cv::LINE_AA);
        else
            cv::ellipse(image, c, cv::Size(r, r * 2 / 3 + 1), rng.uniform(0, 180), 0, 360, colour, cv::FILLED,
                cv::LINE_AA);
    }
    cv::GaussianBlur(image, image, cv::Size(0, 0), 1.5 * scale);
    cv::Mat noise(size, CV_16SC3);
    rng.fill(noise, cv::RNG::NORMAL, 0, 6);
    cv::Mat out;
    cv::add(image, noise, out, cv::noArray(), CV_8UC3);
    return out;
}

// 255 for an elliptic object grown by the 10 by 10 elliptic kernel, 128 for the rest of its
// bounding box grown by a third, 0 elsewhere.
cv::Mat holeMask(cv::Size size, double fraction)
{
    cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
    const double area = fraction * size.area();
    const double a = std::sqrt(area / CV_PI * 1.3), b = area / CV_PI / a;
    cv::ellipse(mask, cv::Point(size.width * 11 / 20, size.height / 2), cv::Size(int(a), int(b)), 15, 0, 360,
        cv::Scalar(255), cv::FILLED);
    cv::dilate(mask, mask, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(10, 10)));
    const cv::Rect r = cv::boundingRect(mask);
    const int m = std::max({ r.width / 3, r.height / 3, 2 });
    const cv::Rect roi = cv::Rect(r.x - m, r.y - m, r.width + 2 * m, r.height + 2 * m) & cv::Rect(cv::Point(), size);
    cv::Mat inner = mask(roi);
    inner.setTo(128, inner != 255);
    return mask;
}

void run(cv::Size size)
{
    const cv::Mat picture = photoLike(size);
    const cv::Mat mask0 = holeMask(size, 0.05);
    const int holePixels = cv::countNonZero(mask0 == 255);
    std::printf("\n%dx%d (%.1f MP), hole %d pixels (%.1f %%), donors %d\n", size.width, size.height,
        size.area() / 1e6, holePixels, 100.0 * holePixels / size.area(), cv::countNonZero(mask0 == 128));

    cv::Mat image, mask;
    Progress progress;
    std::atomic<bool> cancel(false);
    const double ours = bench::timeMs(
        [&] {
            image = picture.clone();
            mask = mask0.clone();
            InputImage img;
            img.image = &image;
            img.mask = &mask;
            multiScaleInpaint(img, progress, cancel);
        },
        2);
    const int unfilled = cv::countNonZero(mask == 255);
    std::printf("  multiScaleInpaint   %8.0f ms  (%d levels, %d hole pixels left)\n", ours, progress.levels,
        unfilled);

#ifdef HAVE_OPENCV_PHOTO
    const cv::Mat hole = mask0 == 255;
    cv::Mat telea;
    const double theirs = bench::timeMs([&] { cv::inpaint(picture, hole, telea, 3, cv::INPAINT_TELEA); }, 2);
    std::printf("  cv::inpaint TELEA   %8.0f ms  (radius 3)\n", theirs);
    std::printf("  time ratio ours / Telea: %.2f\n", ours / theirs);
#else
    std::printf("  cv::inpaint: not available (no opencv_photo)\n");
#endif
}

} // namespace

int main()
{
    std::printf("multi-scale inpainting; %u hardware threads, OpenCV threads %d\n",
        std::thread::hardware_concurrency(), cv::getNumThreads());
    run(cv::Size(2000, 1500));
    run(cv::Size(4000, 3000));
    std::printf("\npeak memory %.0f MB\n", bench::peakRssMb());
    return 0;
}
