/*
 * Tests globalMatting and the helpers it is built from (createAlpha, calculateAlpha, colorCost,
 * randomizePoints) on synthetic pictures. makeBlend draws a disc whose colour fades linearly into
 * the background across a ring. The ring becomes the trimap's unknown band with a known alpha at
 * every pixel, and expectRecovered compares the returned alpha against it. Other tests check the
 * argument errors and that image and trimap come back unchanged. They also check that repeated
 * runs agree, and that stray trimap values, a band touching no known region or a set cancel flag
 * leave a supplied alpha unwritten.
 */
#include "globalmatting.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

namespace {

// The two colours differ in every channel (by 170, 170 and 70), so each channel of a blended pixel
// moves with alpha.
const cv::Vec3b kFore(40, 200, 90);
const cv::Vec3b kBack(210, 30, 160);

// A disc of foreground colour fading linearly into the background across a
// ring; the ring is the unknown band, the true alpha is known per pixel.
struct Blend {
    cv::Mat image;
    cv::Mat trimap;
    cv::Mat trueAlpha; // CV_32F, 0..255
};

// The centre sits at 45% of the width and 55% of the height, so the disc is not symmetric about
// the picture.
Blend makeBlend(cv::Size size, double inner, double outer)
{
    Blend b;
    b.image.create(size, CV_8UC3);
    b.trimap.create(size, CV_8UC1);
    b.trueAlpha.create(size, CV_32F);
    const double cx = size.width * 0.45, cy = size.height * 0.55;
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            // Alpha is 1 up to inner, 0 from outer on, and linear between; with inner 25 and outer
            // 45, a pixel at distance 35 gets (45 - 35) / 20 = 0.5, stored as 127.5.
            const double a = d <= inner ? 1.0 : d >= outer ? 0.0 : (outer - d) / (outer - inner);
            cv::Vec3b px;
            for (int c = 0; c < 3; ++c)
                px[c] = cv::saturate_cast<uchar>(a * kFore[c] + (1 - a) * kBack[c]);
            b.image.at<cv::Vec3b>(y, x) = px;
            // The band covers exactly the pixels whose alpha is strictly between 0 and 1, so every
            // pixel marked 255 or 0 has a true alpha of 255 or 0.
            b.trimap.at<uchar>(y, x) = d <= inner ? 255 : d >= outer ? 0 : 128;
            b.trueAlpha.at<float>(y, x) = float(a * 255);
        }
    return b;
}

// Band pixels must lie within 2 of the true alpha after rounding the error up; for example, 126
// against 127.5 gives ceil(1.5) = 2 and passes. Known pixels must keep the trimap value exactly.
void expectRecovered(const Blend& b, const cv::Mat& alpha, const std::string& name)
{
    // ASSERT stops here on a wrong type or size, because the per-pixel reads below would otherwise
    // go out of bounds.
    ASSERT_EQ(alpha.type(), CV_8UC1) << name;
    ASSERT_EQ(alpha.size(), b.trimap.size()) << name;
    int worst = 0, knownWrong = 0;
    for (int y = 0; y < alpha.rows; ++y)
        for (int x = 0; x < alpha.cols; ++x) {
            const uchar t = b.trimap.at<uchar>(y, x), a = alpha.at<uchar>(y, x);
            if (t == 128)
                worst = std::max(worst, int(std::ceil(std::abs(a - b.trueAlpha.at<float>(y, x)))));
            else if ((t == 255) != (a == 255) || (t == 0) != (a == 0))
                ++knownWrong;
        }
    EXPECT_LE(worst, 2) << name;
    EXPECT_EQ(knownWrong, 0) << name;
}

} // namespace

// Each bad input must raise StsBadArg from globalMatting with the exact message shown, and leave
// the output empty.
TEST(GlobalMatting, RefusesBadArguments)
{
    const cv::Mat image(10, 12, CV_8UC3, cv::Scalar::all(1));
    const cv::Mat trimap(10, 12, CV_8UC1, cv::Scalar(128));
    struct Row {
        cv::Mat image;
        cv::Mat trimap;
        const char* message;
    };
    // The CV_8UC4 row pairs a bad image with an empty trimap and still expects the image message,
    // so the image is checked before the trimap. A 0 x 5 matrix counts as empty.
    const std::vector<Row> rows = {
        {cv::Mat(), cv::Mat(), "image is empty"},
        {cv::Mat(0, 5, CV_8UC3), trimap, "image is empty"},
        {cv::Mat(10, 12, CV_8UC1, cv::Scalar(1)), trimap, "image mush have CV_8UC3 type"},
        {cv::Mat(10, 12, CV_32FC3, cv::Scalar::all(1)), trimap, "image mush have CV_8UC3 type"},
        {cv::Mat(10, 12, CV_8UC4, cv::Scalar::all(1)), cv::Mat(), "image mush have CV_8UC3 type"},
        {image, cv::Mat(), "trimap is empty"},
        {image, cv::Mat(10, 12, CV_8UC3, cv::Scalar::all(128)), "trimap mush have CV_8UC1 type"},
        {image, cv::Mat(10, 12, CV_16UC1, cv::Scalar(128)), "trimap mush have CV_8UC1 type"},
        {image, cv::Mat(10, 11, CV_8UC1, cv::Scalar(128)), "image and trimap mush have same size"},
        {image, cv::Mat(11, 12, CV_8UC1, cv::Scalar(128)), "image and trimap mush have same size"},
    };
    const std::atomic<bool> cancel(false);
    for (const Row& row : rows) {
        cv::Mat im = row.image, tm = row.trimap, alpha;
        try {
            globalMatting(im, tm, alpha, cancel);
            ADD_FAILURE() << "accepted: " << row.message;
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.code, cv::Error::StsBadArg) << row.message;
            EXPECT_EQ(e.func, "globalMatting") << row.message;
            EXPECT_EQ(e.err, row.message);
        }
        // No partial output is created when the arguments are refused.
        EXPECT_TRUE(alpha.empty()) << row.message;
    }
}

// Each row builds a fresh blend; the sizes run from 150 x 120 to 640 x 480, and the odd 151 x 99
// case checks sizes that do not halve evenly.
TEST(GlobalMatting, RecoversTheAlphaOfALinearBlend)
{
    struct Row {
        const char* name;
        cv::Size size;
        double inner, outer;
    };
    const std::vector<Row> rows = {
        {"one level", {150, 120}, 25, 45},
        {"one level, odd size", {151, 99}, 20, 38},
        {"two levels", {256, 256}, 50, 80},
        {"three levels", {640, 480}, 120, 160},
    };
    const std::atomic<bool> cancel(false);
    for (const Row& row : rows) {
        Blend b = makeBlend(row.size, row.inner, row.outer);
        // The clones let the checks below prove that globalMatting modifies neither input.
        const cv::Mat imageBefore = b.image.clone(), trimapBefore = b.trimap.clone();
        cv::Mat alpha;
        globalMatting(b.image, b.trimap, alpha, cancel);
        expectRecovered(b, alpha, row.name);
        // An infinity norm of 0 means every element is identical to the copy taken before the
        // call.
        EXPECT_EQ(cv::norm(b.image, imageBefore, cv::NORM_INF), 0.0) << row.name;
        EXPECT_EQ(cv::norm(b.trimap, trimapBefore, cv::NORM_INF), 0.0) << row.name;
    }
}

// The same picture and trimap give the same alpha on every run: the search's shuffles
// follow no clock. Noise makes many pairs nearly as good, so the order shows.
TEST(GlobalMatting, TheSameInputGivesTheSameAlpha)
{
    Blend b = makeBlend({256, 256}, 50, 80);
    cv::Mat noise(b.image.size(), CV_8UC3);
    // cv::randu's upper bound is exclusive, so the noise is 0..39 per channel; adding it to
    // CV_8UC3 saturates at 255.
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(40));
    b.image += noise;
    const std::atomic<bool> cancel(false);
    cv::Mat first, second;
    globalMatting(b.image, b.trimap, first, cancel);
    globalMatting(b.image, b.trimap, second, cancel);
    ASSERT_EQ(first.size(), second.size());
    // Counting the differing pixels demands exact equality, not just closeness.
    EXPECT_EQ(cv::countNonZero(first != second), 0);
}

// Trimap values other than 0, 128 and 255 mark pixels the call must not write. At 150 x 120 the
// centre is (67.5, 66): pixel (row 60, col 100) lies at distance 33.0, inside the band, and (66,
// 67) lies at 0.5, inside the disc.
TEST(GlobalMatting, PixelsOfOtherTrimapValuesAreNotWritten)
{
    Blend b = makeBlend({150, 120}, 25, 45);
    // A stray value inside the band and one inside the foreground.
    b.trimap.at<uchar>(60, 100) = 77;
    b.trimap.at<uchar>(66, 67) = 200;
    const std::atomic<bool> cancel(false);

    cv::Mat created;
    globalMatting(b.image, b.trimap, created, cancel);
    ASSERT_FALSE(created.empty());
    // A matrix created by the call holds 0 at the stray pixels.
    EXPECT_EQ(created.at<uchar>(60, 100), 0);
    EXPECT_EQ(created.at<uchar>(66, 67), 0);

    // A supplied matrix of the right size and type is reused in place (same data pointer). Stray
    // pixels keep its 9, while known pixels are overwritten: (0, 0) is background and becomes 0,
    // and (66, 68) is in the disc and becomes 255.
    cv::Mat supplied(b.trimap.size(), CV_8UC1, cv::Scalar(9));
    const uchar* before = supplied.data;
    globalMatting(b.image, b.trimap, supplied, cancel);
    EXPECT_EQ(supplied.data, before);
    EXPECT_EQ(supplied.at<uchar>(60, 100), 9);
    EXPECT_EQ(supplied.at<uchar>(66, 67), 9);
    EXPECT_EQ(supplied.at<uchar>(0, 0), 0);
    EXPECT_EQ(supplied.at<uchar>(66, 68), 255);
}

// In each row the band has no usable boundary with both known regions; the call must then create
// nothing and leave a supplied matrix entirely at 9.
TEST(GlobalMatting, ReturnsWithoutAlphaWhenTheBandTouchesNoKnownRegion)
{
    const cv::Size size(60, 40);
    struct Row {
        const char* name;
        cv::Mat trimap;
    };
    std::vector<Row> rows;
    {
        cv::Mat t(size, CV_8UC1, cv::Scalar(0));
        t.colRange(0, 30).setTo(255);
        rows.push_back({"no unknown pixel", t});
    }
    {
        // 255 | 128 | 64 | 0: the band never meets the background.
        cv::Mat t(size, CV_8UC1, cv::Scalar(0));
        t.colRange(0, 20).setTo(255);
        t.colRange(20, 35).setTo(128);
        // The value 64 is neither known nor unknown, so it separates the band from the background.
        t.colRange(35, 40).setTo(64);
        rows.push_back({"no background boundary", t});
    }
    {
        cv::Mat t(size, CV_8UC1, cv::Scalar(0));
        t.colRange(0, 20).setTo(255);
        t.colRange(20, 25).setTo(64);
        t.colRange(25, 40).setTo(128);
        rows.push_back({"no foreground boundary", t});
    }
    {
        // Known pixels only in the outermost columns, which never count.
        cv::Mat t(size, CV_8UC1, cv::Scalar(128));
        t.col(0).setTo(255);
        t.col(size.width - 1).setTo(0);
        rows.push_back({"touched only at the picture's edge", t});
    }
    cv::Mat image(size, CV_8UC3);
    // Random colours make sure the early return does not depend on the picture.
    cv::randu(image, 0, 256);
    const std::atomic<bool> cancel(false);
    for (Row& row : rows) {
        cv::Mat empty;
        globalMatting(image, row.trimap, empty, cancel);
        EXPECT_TRUE(empty.empty()) << row.name;
        cv::Mat supplied(size, CV_8UC1, cv::Scalar(9));
        globalMatting(image, row.trimap, supplied, cancel);
        EXPECT_EQ(cv::countNonZero(supplied != 9), 0) << row.name;
    }
}

// A flag already set means no output is created, a supplied matrix stays at 9, and both inputs are
// unchanged, at a one-level and a larger size.
TEST(GlobalMatting, CancelledBeforeTheCallLeavesEverythingUntouched)
{
    for (cv::Size size : {cv::Size(150, 120), cv::Size(640, 480)}) {
        Blend b = makeBlend(size, size.height * 0.2, size.height * 0.35);
        const cv::Mat imageBefore = b.image.clone(), trimapBefore = b.trimap.clone();
        const std::atomic<bool> cancel(true);
        cv::Mat empty;
        globalMatting(b.image, b.trimap, empty, cancel);
        EXPECT_TRUE(empty.empty()) << size;
        cv::Mat supplied(size, CV_8UC1, cv::Scalar(9));
        globalMatting(b.image, b.trimap, supplied, cancel);
        EXPECT_EQ(cv::countNonZero(supplied != 9), 0) << size;
        EXPECT_EQ(cv::norm(b.image, imageBefore, cv::NORM_INF), 0.0) << size;
        EXPECT_EQ(cv::norm(b.trimap, trimapBefore, cv::NORM_INF), 0.0) << size;
    }
}

// createAlpha writes 0 and 255 for known pixels regardless of the sample's alpha. For band pixels
// it writes alpha times 255 truncated, so 0.5 gives 127 and 0.999 gives 254. The 77 pixel is left
// as it was.
TEST(GlobalMatting, CreateAlphaWritesKnownValuesAndTruncates)
{
    const cv::Mat trimap = (cv::Mat_<uchar>(1, 6) << 0, 255, 128, 128, 128, 77);
    std::vector<std::vector<Sample>> samples(1, std::vector<Sample>(6));
    samples[0][2].alpha = 0.5f;
    samples[0][3].alpha = 1.0f;
    samples[0][4].alpha = 0.999f;
    samples[0][0].alpha = samples[0][1].alpha = samples[0][5].alpha = 0.7f;

    {
        // Leave garbage where the next matrix is likely to be allocated.
        cv::Mat junk(1, 6, CV_8UC1, cv::Scalar(0xAB));
    }
    cv::Mat created;
    createAlpha(samples, trimap, created);
    // The 0 at the 77 pixel shows that a newly created matrix is zeroed rather than keeping
    // whatever memory it reused.
    const cv::Mat expectCreated = (cv::Mat_<uchar>(1, 6) << 0, 255, 127, 255, 254, 0);
    EXPECT_EQ(cv::norm(created, expectCreated, cv::NORM_INF), 0.0);

    cv::Mat supplied(1, 6, CV_8UC1, cv::Scalar(9));
    createAlpha(samples, trimap, supplied);
    const cv::Mat expectSupplied = (cv::Mat_<uchar>(1, 6) << 0, 255, 127, 255, 254, 9);
    EXPECT_EQ(cv::norm(supplied, expectSupplied, cv::NORM_INF), 0.0);

    // The wrong size or type is replaced by a fresh, zeroed matrix.
    for (cv::Mat wrong : {cv::Mat(1, 5, CV_8UC1, cv::Scalar(9)), cv::Mat(1, 6, CV_16UC1, cv::Scalar(9))}) {
        createAlpha(samples, trimap, wrong);
        EXPECT_EQ(wrong.type(), CV_8UC1);
        EXPECT_EQ(wrong.at<uchar>(0, 5), 0);
    }
}

TEST(GlobalMatting, BlendFactorAndColourCost)
{
    struct Row {
        const char* name;
        cv::Vec3b F, B, I;
        int alpha255; // calculateAlpha * 255 truncated
    };
    const std::vector<Row> rows = {
        {"colour of the background", {200, 10, 50}, {20, 100, 60}, {20, 100, 60}, 0},
        {"colour of the foreground", {200, 10, 50}, {20, 100, 60}, {200, 10, 50}, 255},
        {"halfway", {200, 100, 50}, {0, 0, 0}, {100, 50, 25}, 127},
        {"beyond the foreground is clamped", {100, 100, 100}, {0, 0, 0}, {200, 200, 200}, 255},
        {"beyond the background is clamped", {100, 100, 100}, {50, 50, 50}, {0, 0, 0}, 0},
        {"equal colours", {80, 80, 80}, {80, 80, 80}, {90, 10, 200}, 0},
        {"one channel apart by 5", {105, 40, 40}, {100, 40, 40}, {105, 40, 40}, 254},
        {"one channel apart by 6", {106, 40, 40}, {100, 40, 40}, {106, 40, 40}, 255},
    };
    for (const Row& row : rows) {
        const float a = calculateAlpha(row.F, row.B, row.I);
        // Truncation, not rounding, maps the float to 0..255, matching createAlpha.
        EXPECT_EQ(int(a * 255.0f), row.alpha255) << row.name;
    }
    EXPECT_FLOAT_EQ(colorCost({200, 100, 50}, {0, 0, 0}, {100, 50, 25}, 0.5f), 0.0f);
    EXPECT_FLOAT_EQ(colorCost({200, 100, 50}, {0, 0, 0}, {110, 40, 25}, 0.5f), 20.0f);
    // With alpha 0 the blend is B itself, giving 40 + 50 + 60 = 150.
    EXPECT_FLOAT_EQ(colorCost({10, 20, 30}, {40, 50, 60}, {0, 0, 0}, 0.0f), 150.0f);
}

// An empty vector stays empty. Two hundred points with distinct x must come back in a different
// order, but sorting by x restores the original list, so nothing is lost or duplicated.
TEST(GlobalMatting, RandomizePointsPermutes)
{
    std::vector<cv::Point> none;
    randomizePoints(none);
    EXPECT_TRUE(none.empty());
    std::vector<cv::Point> points;
    for (int i = 0; i < 200; ++i)
        points.emplace_back(i, 2 * i);
    std::vector<cv::Point> shuffled = points;
    randomizePoints(shuffled);
    EXPECT_NE(shuffled, points);
    auto less = [](const cv::Point& a, const cv::Point& b) { return a.x < b.x; };
    std::sort(shuffled.begin(), shuffled.end(), less);
    EXPECT_EQ(shuffled, points);
}
