// Hole filling laid out as the background layer does it (the cut-out grown by the 10 by 10
// elliptic kernel, donors in the region of interest around it).
//
//   bench_inpaint                       every case below on synthesised photo-like texture
//   bench_inpaint small                 5 % holes at 3 and 12 MP, against OpenCV's Telea
//   bench_inpaint hole30 [PHOTO...]     30 % hole at 12 MP, one thread against all threads
//   bench_inpaint frame [PHOTO...]      an object filling the frame (a 20 px border of donors)
//
// Photos are scaled and cropped to the case's size. Options: --runs N (repeats per thread
// count; the error is their mean), --size WxH, --out DIR (writes each fill as PNG),
// --threads N (OpenCV threads for the small case).
// The fill error is the mean absolute difference to the original picture inside the hole.
#include "benchutil.h"
#include "inpaint.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <QFileInfo>
#include <QImage>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#ifdef BENCH_WITH_OPENCV_PHOTO
#include <opencv2/photo.hpp>
#endif
#if defined(__SANITIZE_THREAD__)
#include "../tests/support/plainthreads.h"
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

// A photo scaled to cover size and cropped to its middle; empty when it cannot be read.
cv::Mat loadPhoto(const std::string& path, cv::Size size)
{
    const QImage q = QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB888);
    if (q.isNull())
        return cv::Mat();
    cv::Mat rgb(q.height(), q.width(), CV_8UC3, const_cast<uchar*>(q.constBits()), size_t(q.bytesPerLine()));
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    const double s = std::max(double(size.width) / bgr.cols, double(size.height) / bgr.rows);
    cv::Mat scaled;
    cv::resize(bgr, scaled, cv::Size(std::max(size.width, int(std::ceil(bgr.cols * s))),
                                std::max(size.height, int(std::ceil(bgr.rows * s)))),
        0, 0, s < 1 ? cv::INTER_AREA : cv::INTER_CUBIC);
    const cv::Rect crop((scaled.cols - size.width) / 2, (scaled.rows - size.height) / 2, size.width, size.height);
    return scaled(crop).clone();
}

void writePng(const cv::Mat& bgr, const std::string& path)
{
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    QImage(rgb.data, rgb.cols, rgb.rows, int(rgb.step), QImage::Format_RGB888).save(QString::fromStdString(path));
}

// The background layer's layout: 255 for the cut-out grown by the 10 by 10 elliptic kernel,
// 128 for the rest of the cut-out's bounding box grown by a third, 0 elsewhere.
cv::Mat layOut(const cv::Mat& cutOut)
{
    cv::Mat mask;
    cv::dilate(cutOut, mask, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(10, 10)));
    const cv::Rect r = cv::boundingRect(cutOut);
    const int m = std::max({ r.width / 3, r.height / 3, 2 });
    const cv::Rect roi
        = cv::Rect(r.x - m, r.y - m, r.width + 2 * m, r.height + 2 * m) & cv::Rect(cv::Point(), mask.size());
    cv::Mat inner = mask(roi);
    inner.setTo(128, inner != 255);
    return mask;
}

// An elliptic object covering the given fraction of the picture.
cv::Mat ellipseHole(cv::Size size, double fraction)
{
    cv::Mat cutOut = cv::Mat::zeros(size, CV_8UC1);
    const double area = fraction * size.area();
    const double a = std::sqrt(area / CV_PI * 1.3), b = area / CV_PI / a;
    cv::ellipse(cutOut, cv::Point(size.width * 11 / 20, size.height / 2), cv::Size(int(a), int(b)), 15, 0, 360,
        cv::Scalar(255), cv::FILLED);
    return layOut(cutOut);
}

// An object filling the frame: after growing, only a 20 px border of donors is left.
cv::Mat frameHole(cv::Size size)
{
    cv::Mat cutOut = cv::Mat::zeros(size, CV_8UC1);
    cutOut(cv::Rect(25, 25, size.width - 49, size.height - 49)).setTo(255);
    return layOut(cutOut);
}

struct Fill {
    double ms = 0;
    double error = 0;
    int unfilled = 0;
    int levels = 0;
    cv::Mat image;
};

Fill fill(const cv::Mat& picture, const cv::Mat& mask0)
{
    Fill f;
    f.image = picture.clone();
    cv::Mat mask = mask0.clone();
    InputImage img;
    img.image = &f.image;
    img.mask = &mask;
    Progress progress;
    std::atomic<bool> cancel(false);
    bench::Timer t;
    multiScaleInpaint(img, progress, cancel);
    f.ms = t.ms();
    f.levels = progress.levels;
    const cv::Mat hole = mask0 == 255;
    f.unfilled = cv::countNonZero(hole & (mask != 1));
    cv::Mat diff;
    cv::absdiff(f.image, picture, diff);
    const cv::Scalar perChannel = cv::mean(diff, hole);
    f.error = (perChannel[0] + perChannel[1] + perChannel[2]) / 3;
    return f;
}

struct Options {
    int runs = 1;
    cv::Size size { 4000, 3000 };
    std::string out;
};

// One thread against all of them on one picture and hole.
void compareThreads(const char* name, const cv::Mat& picture, const cv::Mat& mask, const Options& o)
{
    const int all = cv::getNumThreads();
    const int holePixels = cv::countNonZero(mask == 255);
    std::printf("\n%s: %dx%d (%.1f MP), hole %d pixels (%.1f %%), donors %d\n", name, picture.cols, picture.rows,
        picture.total() / 1e6, holePixels, 100.0 * holePixels / picture.total(), cv::countNonZero(mask == 128));
    double meanMs[2] = {}, meanError[2] = {};
    const int threads[2] = { 1, all };
    for (int k = 0; k < 2; ++k) {
        cv::setNumThreads(threads[k]);
        for (int r = 0; r < o.runs; ++r) {
            const Fill f = fill(picture, mask);
            std::printf("  %d thread%s  run %d  %8.0f ms  fill error %6.2f  (%d levels, %d hole pixels unfilled)\n",
                threads[k], threads[k] == 1 ? " " : "s", r + 1, f.ms, f.error, f.levels, f.unfilled);
            std::fflush(stdout);
            meanMs[k] += f.ms / o.runs;
            meanError[k] += f.error / o.runs;
            if (!o.out.empty()) {
                // The whole fill, and a window at full scale from the middle of the hole.
                const std::string base
                    = o.out + "/" + name + "-t" + std::to_string(threads[k]) + "-" + std::to_string(r + 1);
                writePng(f.image, base + ".png");
                const cv::Size window(std::min(1024, picture.cols), std::min(768, picture.rows));
                const cv::Rect hole = cv::boundingRect(mask == 255);
                const cv::Point centre = (hole.tl() + hole.br()) / 2;
                const cv::Rect crop = cv::Rect(centre - cv::Point(window.width / 2, window.height / 2), window)
                    & cv::Rect(cv::Point(), picture.size());
                writePng(f.image(crop), base + "-middle.png");
            }
        }
    }
    cv::setNumThreads(all);
    std::printf("  mean: 1 thread %.0f ms, error %.2f; %d threads %.0f ms, error %.2f\n", meanMs[0], meanError[0],
        all, meanMs[1], meanError[1]);
    std::printf("  speedup %.2f, error ratio %.3f\n", meanMs[0] / meanMs[1], meanError[1] / meanError[0]);
}

void runThreads(const char* caseName, const std::vector<std::string>& photos, const Options& o)
{
    const bool frame = std::strcmp(caseName, "frame") == 0;
    const cv::Mat mask = frame ? frameHole(o.size) : ellipseHole(o.size, 0.30);
    if (photos.empty()) {
        compareThreads((std::string(caseName) + "-synthetic").c_str(), photoLike(o.size), mask, o);
        return;
    }
    for (const std::string& path : photos) {
        const cv::Mat picture = loadPhoto(path, o.size);
        if (picture.empty()) {
            std::printf("\n%s: cannot read\n", path.c_str());
            continue;
        }
        const std::string name
            = std::string(caseName) + "-" + QFileInfo(QString::fromStdString(path)).baseName().toStdString();
        compareThreads(name.c_str(), picture, mask, o);
    }
}

void runSmall(cv::Size size)
{
    const cv::Mat picture = photoLike(size);
    const cv::Mat mask0 = ellipseHole(size, 0.05);
    const int holePixels = cv::countNonZero(mask0 == 255);
    std::printf("\n%dx%d (%.1f MP), hole %d pixels (%.1f %%), donors %d\n", size.width, size.height,
        size.area() / 1e6, holePixels, 100.0 * holePixels / size.area(), cv::countNonZero(mask0 == 128));

    Fill f;
    const double ours = bench::timeMs([&] { f = fill(picture, mask0); }, 2);
    std::printf("  multiScaleInpaint   %8.0f ms  (%d levels, %d hole pixels unfilled, fill error %.2f)\n", ours,
        f.levels, f.unfilled, f.error);

#ifdef BENCH_WITH_OPENCV_PHOTO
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

int main(int argc, char** argv)
{
#if defined(__SANITIZE_THREAD__)
    plainthreads::install(); // OpenCV's own pool hides its hand-overs from the race checker
#endif
    Options o;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            o.runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--threads" && i + 1 < argc) {
            cv::setNumThreads(std::max(1, std::atoi(argv[++i])));
        } else if (a == "--out" && i + 1 < argc) {
            o.out = argv[++i];
        } else if (a == "--size" && i + 1 < argc) {
            int w = 0, h = 0;
            if (std::sscanf(argv[++i], "%dx%d", &w, &h) != 2 || w < 64 || h < 64) {
                std::fprintf(stderr, "bad size %s\n", argv[i]);
                return 2;
            }
            o.size = cv::Size(w, h);
        } else {
            args.push_back(a);
        }
    }
    const std::string which = args.empty() ? "all" : args[0];
    const std::vector<std::string> photos(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
    if (which != "all" && which != "small" && which != "hole30" && which != "frame") {
        std::fprintf(stderr,
            "usage: %s [small | hole30 | frame [PHOTO...]] [--runs N] [--size WxH] [--out DIR] [--threads N]\n",
            argv[0]);
        return 2;
    }

    std::printf("multi-scale inpainting; %u hardware threads, OpenCV threads %d\n",
        std::thread::hardware_concurrency(), cv::getNumThreads());
    if (which == "all" || which == "small") {
        runSmall(cv::Size(2000, 1500));
        runSmall(cv::Size(4000, 3000));
    }
    if (which == "all" || which == "hole30")
        runThreads("hole30", photos, o);
    if (which == "all" || which == "frame")
        runThreads("frame", photos, o);
    std::printf("\npeak memory %.0f MB\n", bench::peakRssMb());
    return 0;
}
