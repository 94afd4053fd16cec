// Matting benchmarks: the guided filter against OpenCV contrib's and against a
// double-precision reference, and global sampling matting on a synthetic
// blend with a known alpha (against contrib's information-flow matting).
#include "benchutil.h"
#include "globalmatting.h"
#include "guidedfilter.h"

#include "../tests/support/guidedfilterreference.h"

#include <opencv2/imgproc.hpp>
#ifdef BENCH_WITH_OPENCV_XIMGPROC
#include <opencv2/ximgproc.hpp>
#endif
#ifdef BENCH_WITH_OPENCV_ALPHAMAT
#include <opencv2/alphamat.hpp>
#endif

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Photo-like texture: smooth colour gradients, blotches and fine grain.
cv::Mat texture(cv::Size size, uint64_t seed, cv::Scalar base)
{
    // The generator starts from the seed, so a given seed gives the same picture on every run. The
    // blotches come from a grid of uniform noise with one cell per 64 pixels (at least 2 x 2),
    // scaled up with cubic interpolation.
    cv::RNG rng(seed);
    cv::Mat small(std::max(2, size.height / 64), std::max(2, size.width / 64), CV_8UC3);
    rng.fill(small, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(120));
    cv::Mat blotches;
    cv::resize(small, blotches, size, 0, 0, cv::INTER_CUBIC);
    cv::Mat grain(size, CV_8UC3);
    rng.fill(grain, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(6));
    cv::Mat out(size, CV_8UC3, base);
    // Each channel becomes 0.6 times the base plus 0.8 times the blotch value, saturated to 8
    // bits. For example, a base of 170 and a blotch of 100 give 102 + 80 = 182.
    cv::addWeighted(out, 0.6, blotches, 0.8, 0, out);
    out += grain;
    return out;
}

struct Scene {
    cv::Mat image;
    cv::Mat trimap;
    cv::Mat trueAlpha; // CV_32F 0..1
    // Count of trimap pixels set to 128; the per-pixel figures divide by it.
    int unknown = 0;
};

// A wavy blob whose edge is soft over about 8 pixels, inside a band of
// `band` pixels that the trimap leaves unknown.
Scene makeScene(cv::Size size, int band, bool flat = false)
{
    Scene s;
    cv::Mat mask(size, CV_8UC1, cv::Scalar(0));
    std::vector<cv::Point> outline;
    // The outline has 2000 points on a radius that two sines modulate, stretched 1.2 times
    // horizontally. R is a third of the shorter side: 2000 x 1500 gives R = 495.
    const double cx = size.width * 0.5, cy = size.height * 0.5, R = std::min(size.width, size.height) * 0.33;
    for (int i = 0; i < 2000; ++i) {
        const double t = 2 * CV_PI * i / 2000;
        const double r = R * (1 + 0.15 * std::sin(5 * t) + 0.06 * std::sin(13 * t + 1));
        outline.emplace_back(int(cx + r * std::cos(t) * 1.2), int(cy + r * std::sin(t)));
    }
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{outline}, cv::Scalar(255));
    cv::Mat inside, outside;
    cv::distanceTransform(mask, inside, cv::DIST_L2, 5);
    cv::distanceTransform(255 - mask, outside, cv::DIST_L2, 5);
    // Each distance transform is zero on the other side of the edge, so the difference is positive
    // outside the blob and negative inside it.
    const cv::Mat signedDistance = outside - inside; // negative inside
    s.trueAlpha.create(size, CV_32F);
    s.trimap.create(size, CV_8UC1);
    const float half = band / 2.0f;
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            const float d = signedDistance.at<float>(y, x);
            // The ramp is clamped from 0.5 - d/8: d = -4 gives 1, d = 0 gives 0.5 and d = +4 gives
            // 0. The soft edge is therefore 8 px wide and centred on the outline.
            s.trueAlpha.at<float>(y, x) = std::min(1.0f, std::max(0.0f, 0.5f - d / 8.0f));
            // With band 20, half is 10: d < -10 is foreground, d > 10 is background and the rest
            // is unknown. The unknown band therefore holds the whole 8 px ramp.
            const uchar t = d < -half ? 255 : d > half ? 0 : 128;
            s.trimap.at<uchar>(y, x) = t;
            s.unknown += t == 128;
        }
    // Flat scenes use constant colours, so only alpha varies across the edge. Textured scenes use
    // seeds 1 and 2, so foreground and background differ.
    const cv::Mat F = flat ? cv::Mat(size, CV_8UC3, cv::Scalar(40, 90, 170)) : texture(size, 1, cv::Scalar(40, 90, 170));
    const cv::Mat B = flat ? cv::Mat(size, CV_8UC3, cv::Scalar(150, 120, 40)) : texture(size, 2, cv::Scalar(150, 120, 40));
    cv::Mat a3;
    cv::merge(std::vector<cv::Mat>(3, s.trueAlpha), a3);
    cv::Mat f, b;
    F.convertTo(f, CV_32FC3);
    B.convertTo(b, CV_32FC3);
    // Composites I = F * alpha + B * (1 - alpha) in float. convertTo then rounds and saturates the
    // result into the 8-bit image.
    cv::Mat blend = f.mul(a3) + b.mul(cv::Scalar::all(1.0) - a3);
    blend.convertTo(s.image, CV_8UC3);
    return s;
}

double maxDiff(const cv::Mat& a, const cv::Mat& b)
{
    // The largest absolute difference over all elements, in 8-bit levels for 8-bit inputs.
    return cv::norm(a, b, cv::NORM_INF);
}

void benchGuidedFilter(const Scene& s, const char* label)
{
    const int r = 20;
    const double eps = 0.065025;
    cv::Mat alpha8;
    // Scales alpha from 0..1 to 0..255 with rounding; this 8-bit alpha is what every filter
    // smooths.
    s.trueAlpha.convertTo(alpha8, CV_8U, 255);
    cv::Mat grey, grey3;
    cv::cvtColor(s.image, grey, cv::COLOR_BGR2GRAY);
    // Converting grey back to three equal channels lets the same three-channel guide path run on
    // data without colour.
    cv::cvtColor(grey, grey3, cv::COLOR_GRAY2BGR);
    struct Guide {
        const char* name;
        cv::Mat image;
    };
    for (const Guide& g : {Guide{"colour", s.image}, Guide{"grey (R=G=B)", grey3}}) {
        cv::Mat ours;
        // timeMs keeps the fastest of 3 runs. `ours` holds the output of the last run.
        const double tOurs = bench::timeMs([&] { ours = guidedFilter(g.image, alpha8, r, eps, -1); }, 3);
        cv::Mat ref;
        // The double-precision result is rounded to 8 bits so maxDiff compares it in the same
        // units as the 8-bit outputs.
        enginefixtures::guidedFilterReference(g.image, alpha8, r, eps).convertTo(ref, CV_8U);
        std::printf("  guidedFilter %-13s %s: ours %8.1f ms, max diff from double reference %3.0f", g.name, label,
                    tOurs, maxDiff(ours, ref));
#ifdef BENCH_WITH_OPENCV_XIMGPROC
        cv::Mat theirs;
        const double tTheirs = bench::timeMs([&] { cv::ximgproc::guidedFilter(g.image, alpha8, theirs, r, eps, -1); }, 3);
        // A ratio below 1 means ours ran faster than contrib.
        std::printf(" | contrib %8.1f ms, max diff %3.0f | time ratio ours/contrib %.2f", tTheirs,
                    maxDiff(theirs, ref), tOurs / tTheirs);
#endif
        std::printf("\n");
    }
}

struct MattingResult {
    double ms = 0;
    bool produced = false;
    double sad = 0;      // sum of |alpha - true| over the unknown band, alpha on 0..1, in thousands
    double meanAbs = 0;  // mean |alpha - true| over the band, in 8-bit levels
};

MattingResult score(const Scene& s, const cv::Mat& alpha, double ms)
{
    MattingResult m;
    m.ms = ms;
    // runGlobalMatting passes an empty Mat and globalMatting leaves alpha as passed when it gives
    // up, so an empty alpha means no result.
    m.produced = !alpha.empty();
    if (!m.produced)
        return m;
    double sum = 0;
    for (int y = 0; y < alpha.rows; ++y)
        for (int x = 0; x < alpha.cols; ++x)
            if (s.trimap.at<uchar>(y, x) == 128)
                sum += std::abs(alpha.at<uchar>(y, x) / 255.0 - s.trueAlpha.at<float>(y, x));
    m.sad = sum / 1000.0;
    // Multiplying the mean by 255 turns 0..1 into 8-bit levels. Using max(1, ...) keeps a scene
    // with no unknown pixel from dividing by zero.
    m.meanAbs = sum * 255.0 / std::max(1, s.unknown);
    return m;
}

MattingResult runGlobalMatting(Scene& s)
{
    // The flag is never set, so each run goes to the end unless some level lacks boundary or
    // unknown pixels.
    const std::atomic<bool> cancel(false);
    cv::Mat alpha;
    double best = 1e300;
    // Two runs, keeping the faster time. Each run writes a fresh empty `a`, so a run that gives up
    // leaves alpha empty instead of showing the previous result.
    for (int i = 0; i < 2; ++i) {
        cv::Mat a;
        bench::Timer t;
        globalMatting(s.image, s.trimap, a, cancel);
        best = std::min(best, t.ms());
        alpha = a;
    }
    return score(s, alpha, best);
}

void printMatting(const char* who, const Scene& s, const MattingResult& m)
{
    if (!m.produced) {
        std::printf("  %-16s %8.1f ms, no result (band vanished on a coarse level)\n", who, m.ms);
        return;
    }
    // Microseconds per unknown pixel is 1000 * ms / unknown; for example, 500 ms over 100000
    // pixels gives 5 us.
    std::printf("  %-16s %8.1f ms, %6.3f us per unknown pixel, SAD %8.2f k, mean |error| %5.2f levels\n", who, m.ms,
                1000.0 * m.ms / std::max(1, s.unknown), m.sad, m.meanAbs);
}

} // namespace

int main(int argc, char** argv)
{
    // Only the first argument is looked at; anything else is ignored.
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    // Other processes on the machine make the times noisy; say how busy it was.
    auto printLoad = [](const char* when) {
        // If the file cannot be opened, nothing is printed. The line read keeps its own newline,
        // so the format adds none.
        if (FILE* f = std::fopen("/proc/loadavg", "r")) {
            char line[128] = {};
            if (std::fgets(line, sizeof line, f))
                std::printf("load average %s: %s", when, line);
            std::fclose(f);
        }
    };
    printLoad("at start");
    std::printf("cores: %u hardware threads, OpenCV threads %d\n", std::thread::hardware_concurrency(),
                cv::getNumThreads());
    struct Size {
        const char* label;
        cv::Size size;
    };
    std::vector<Size> sizes = {{"3 MP", {2000, 1500}}, {"12 MP", {4000, 3000}}};
    // Quick mode replaces both sizes with a single 0.5 MP picture.
    if (quick)
        sizes = {{"0.5 MP", {800, 600}}};

    std::printf("guided filter, r = 20, eps = 0.065025, 8-bit alpha input\n");
    for (const Size& sz : sizes) {
        Scene s = makeScene(sz.size, 20);
        benchGuidedFilter(s, sz.label);
    }

    std::printf("global sampling matting, unknown band 20 px along the outline, soft edge 8 px\n");
    for (const Size& sz : sizes) {
        Scene s = makeScene(sz.size, 20);
        std::printf(" %s (%dx%d), %d unknown pixels\n", sz.label, sz.size.width, sz.size.height, s.unknown);
        printMatting("globalMatting", s, runGlobalMatting(s));
        // A flat-colour scene of the same size and band, so its time and error can be compared
        // with the textured one.
        Scene f = makeScene(sz.size, 20, true);
        printMatting("  flat colours", f, runGlobalMatting(f));
    }

    {
        // One scene serves both methods, so their SAD and error figures compare directly.
        Scene s = makeScene(quick ? cv::Size(400, 300) : cv::Size(1200, 900), 20);
        std::printf(" %.1f MP comparison (%dx%d), %d unknown pixels\n", s.image.total() / 1e6, s.image.cols,
                    s.image.rows, s.unknown);
        printMatting("globalMatting", s, runGlobalMatting(s));
#ifdef BENCH_WITH_OPENCV_ALPHAMAT
        cv::Mat theirs;
        bench::Timer t;
        // infoFlow is timed once, not best of several runs.
        cv::alphamat::infoFlow(s.image, s.trimap, theirs);
        const double ms = t.ms();
        if (theirs.type() != CV_8UC1) {
            cv::Mat c;
            // An 8-bit result is kept at scale 1. Any other depth is treated as 0..1 and
            // multiplied by 255 to match score's 8-bit reading.
            theirs.convertTo(c, CV_8U, theirs.depth() == CV_8U ? 1.0 : 255.0);
            theirs = c;
        }
        printMatting("alphamat infoFlow", s, score(s, theirs, ms));
#endif
    }
    printLoad("at end");
    // peakRssMb divides ru_maxrss by 1024, so this is the high-water mark of the whole run.
    std::printf("peak memory %.0f MB (the double-precision reference included)\n", bench::peakRssMb());
    return 0;
}
