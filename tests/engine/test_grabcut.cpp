#include "gmm.h"
#include "grabcut.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <QThread>

#include <cmath>
#include <functional>
#include <string>
#include <thread>

namespace {

using namespace grabcut_detail;

const cv::Vec3b blue(200, 60, 20), orange(30, 140, 240);

void expectCvError(const std::function<void()>& f, int code, const std::string& message, const std::string& func)
{
    try {
        f();
        ADD_FAILURE() << "no error raised, expected " << message;
    } catch (const cv::Exception& e) {
        if (message.empty())
            return;
        EXPECT_EQ(e.code, code);
        EXPECT_EQ(e.err, message);
        if (!func.empty()) {
            EXPECT_EQ(e.func, func);
            EXPECT_EQ(e.file, "grabcut");
        }
    }
}

bool sameMat(const cv::Mat& a, const cv::Mat& b)
{
    if (a.empty() || b.empty())
        return a.empty() && b.empty();
    return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

// Fresh marker mask: unmarked everywhere, a background strip on the left and a foreground
// strip on the right, each `width` columns wide.
cv::Mat strips(cv::Size size, int width)
{
    cv::Mat mask(size, CV_8UC1, cv::Scalar(PR_BGD_VAL));
    mask.colRange(0, width).setTo(BGD_VAL);
    mask.colRange(size.width - width, size.width).setTo(FGD_VAL);
    return mask;
}

bool run(const cv::Mat& img, cv::Mat& mask, std::vector<std::vector<cv::Point>>& contours,
         std::vector<cv::Vec4i>& hierarchy)
{
    std::atomic<bool> cancel { false };
    return grabcut(img, mask, hierarchy, contours, cancel);
}

TEST(Grabcut, RejectsBadInputAndLeavesMaskUnchanged)
{
    const cv::Mat img(20, 30, CV_8UC3, cv::Scalar(blue));
    const cv::Mat good = strips(img.size(), 5);
    cv::Mat withOne = good.clone();
    withOne.at<uchar>(7, 11) = 1;
    cv::Mat noBackground(img.size(), CV_8UC1, cv::Scalar(PR_BGD_VAL));
    noBackground.col(29).setTo(FGD_VAL);
    cv::Mat fewBackground = noBackground.clone();
    fewBackground(cv::Rect(0, 0, 4, 1)).setTo(BGD_VAL);

    const struct {
        const char* name;
        cv::Mat img, mask;
        int code;
        const char* message;
        const char* func;
    } cases[] = {
        { "empty picture", cv::Mat(), good, cv::Error::StsBadArg, "image is empty", "mygrabCut" },
        { "grey picture", cv::Mat(20, 30, CV_8UC1, cv::Scalar(0)), good, cv::Error::StsBadArg,
          "image mush have CV_8UC3 type", "mygrabCut" },
        { "empty mask", img, cv::Mat(), cv::Error::StsBadArg, "mask is empty", "checkMask" },
        { "mask of 16-bit type", img, cv::Mat(20, 30, CV_16UC1, cv::Scalar(0)), cv::Error::StsBadArg,
          "mask must have CV_8UC1 type", "checkMask" },
        { "mask of another size", img, strips(cv::Size(31, 20), 5), cv::Error::StsBadArg,
          "mask must have as many rows and cols as img", "checkMask" },
        { "mask value 1", img, withOne, cv::Error::StsBadArg,
          "mask element value must be equelBGD_VAL or FGD_VAL or PR_BGD_VAL or PR_FGD_VAL", "checkMask" },
        { "no background mark", img, noBackground, cv::Error::StsAssert, "!bgdSamples.empty() && !fgdSamples.empty()",
          "initGMMs" },
        // k-means refuses fewer samples than clusters; the wording is the library's own.
        { "four background marks", img, fewBackground, 0, "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat mask = c.mask.clone();
        std::vector<std::vector<cv::Point>> contours;
        std::vector<cv::Vec4i> hierarchy;
        expectCvError([&] { run(c.img, mask, contours, hierarchy); }, c.code, c.message, c.func);
        EXPECT_TRUE(sameMat(mask, c.mask));
    }
}

TEST(Grabcut, LevelCountAndBlockSize)
{
    const struct {
        int w, h, levels;
    } cases[] = { { 1, 1, 1 }, { 640, 480, 1 }, { 800, 600, 2 }, { 4000, 3000, 4 }, { 6000, 4000, 4 }, { 1000, 1000, 2 }, { 1700, 1300, 3 } };
    for (const auto& c : cases)
        EXPECT_EQ(levelCount(cv::Size(c.w, c.h)), c.levels) << c.w << "x" << c.h;
    EXPECT_EQ(blockSize(cv::Size(4, 4), 8), 1);
    EXPECT_EQ(blockSize(cv::Size(4000, 3000), 8), 500);
}

// Two flat colours split by a vertical edge are cut exactly on every level count; a straight
// edge through the whole picture survives the closing and opening between levels.
TEST(Grabcut, TwoColourPictureIsSegmentedExactly)
{
    const cv::Size sizes[] = { { 64, 48 }, { 900, 700 }, { 1700, 1300 } };
    for (const cv::Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + ", levels "
                     + std::to_string(levelCount(size)));
        const int edge = size.width * 3 / 7;
        cv::Mat img(size, CV_8UC3, cv::Scalar(blue));
        img.colRange(edge, size.width).setTo(cv::Scalar(orange));
        cv::Mat mask = strips(size, 3);
        std::vector<std::vector<cv::Point>> contours;
        std::vector<cv::Vec4i> hierarchy;
        ASSERT_TRUE(run(img, mask, contours, hierarchy));
        cv::Mat expected(size, CV_8UC1, cv::Scalar(0));
        expected.colRange(edge, size.width).setTo(255);
        EXPECT_TRUE(sameMat(mask, expected));
        ASSERT_EQ(contours.size(), 1u);
        EXPECT_EQ(cv::boundingRect(contours[0]), cv::Rect(edge, 0, size.width - edge, size.height));
    }
}

// A thin orange line in the blue half, marked as foreground, so every level keeps it. Solved in
// one level it stays; with two levels the closing and opening of the final result take a line
// narrower than the 5 x 5 element away.
TEST(Grabcut, OnlyMultiLevelResultsAreSmoothed)
{
    const struct {
        cv::Size size;
        bool lineKept;
    } cases[] = { { { 640, 480 }, true }, { { 800, 600 }, false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.width) + "x" + std::to_string(c.size.height));
        const int edge = c.size.width * 3 / 7;
        cv::Mat img(c.size, CV_8UC3, cv::Scalar(blue));
        img.colRange(edge, c.size.width).setTo(cv::Scalar(orange));
        const cv::Rect line(60, 100, 3, 200);
        img(line).setTo(cv::Scalar(orange));
        cv::Mat mask = strips(c.size, 3);
        mask(line).setTo(FGD_VAL);
        std::vector<std::vector<cv::Point>> contours;
        std::vector<cv::Vec4i> hierarchy;
        ASSERT_TRUE(run(img, mask, contours, hierarchy));
        cv::Mat expected(c.size, CV_8UC1, cv::Scalar(0));
        expected.colRange(edge, c.size.width).setTo(255);
        if (c.lineKept)
            expected(line).setTo(255);
        EXPECT_TRUE(sameMat(mask, expected));
        EXPECT_EQ(contours.size(), c.lineKept ? 2u : 1u);
    }
}

// Three levels over one colour: every cut costs the same and the smallest sink side keeps only
// the background marks. A one-pixel background mark in an odd column exists at full resolution
// only, inside the band along the carried boundary; the closing after the middle level removes
// it before the finest level is solved, so it cannot pull the band to the background.
TEST(Grabcut, IntermediateSmoothingRemovesThinMarksBeforeTheFinestLevel)
{
    const cv::Size size(1700, 1300);
    ASSERT_EQ(levelCount(size), 3);
    const cv::Mat img(size, CV_8UC3, cv::Scalar(90, 90, 90));
    cv::Mat mask(size, CV_8UC1, cv::Scalar(PR_BGD_VAL));
    mask.colRange(0, 100).setTo(BGD_VAL);
    mask.colRange(size.width - 100, size.width).setTo(FGD_VAL);
    mask.col(103).setTo(BGD_VAL);
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    ASSERT_TRUE(run(img, mask, contours, hierarchy));
    cv::Mat expected(size, CV_8UC1, cv::Scalar(255));
    expected.colRange(0, 100).setTo(0);
    EXPECT_TRUE(sameMat(mask, expected));
}

// S sums the squared distance of every neighbouring pair twice; beta = 1 / (2 S / D) with
// D = 4 w h - 3 w - 3 h + 2.
TEST(Grabcut, ContrastFactor)
{
    cv::Mat row(1, 2, CV_8UC3);
    row.at<cv::Vec3b>(0, 0) = cv::Vec3b(0, 0, 0);
    row.at<cv::Vec3b>(0, 1) = cv::Vec3b(3, 4, 0); // S = 50, D = 1
    cv::Mat column(3, 1, CV_8UC3, cv::Scalar(0, 0, 0));
    column.at<cv::Vec3b>(1, 0) = cv::Vec3b(0, 0, 5); // S = 100, D = 2
    cv::Mat square(2, 2, CV_8UC3, cv::Scalar(0, 0, 0));
    square.at<cv::Vec3b>(0, 1) = cv::Vec3b(1, 0, 0);
    square.at<cv::Vec3b>(1, 0) = cv::Vec3b(0, 2, 0); // pairs 1 + 4 + 1 + 4, S = 20, D = 6
    const struct {
        const char* name;
        cv::Mat img;
        double beta;
    } cases[] = { { "1x2", row, 0.01 }, { "1x3", column, 0.01 }, { "2x2", square, 0.15 },
                  { "1x1", cv::Mat(1, 1, CV_8UC3, cv::Scalar(9, 9, 9)), 0 } };
    for (const auto& c : cases)
        for (int threads : { 1, 4 })
            EXPECT_DOUBLE_EQ(calcBeta(c.img, threads), c.beta) << c.name << ", " << threads << " threads";
}

// The band is drawn 10 pixels thick along top-level contours and their children whose bounding
// box exceeds the minimum area; grandchildren and small contours get none.
TEST(Grabcut, BandFollowsTopLevelContoursAndTheirChildren)
{
    cv::Mat img(80, 80, CV_8UC1, cv::Scalar(0));
    img(cv::Rect(10, 10, 60, 60)).setTo(255); // outer, top level
    img(cv::Rect(25, 25, 30, 30)).setTo(0);   // hole, its child
    img(cv::Rect(36, 36, 8, 8)).setTo(255);   // island, a grandchild
    img(cv::Rect(40, 62, 1, 1)).setTo(0);     // hole of box 3 x 3, too small
    img(cv::Rect(74, 2, 3, 3)).setTo(255);    // top level of box 3 x 3, too small
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(img, contours, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_NONE);
    ASSERT_EQ(contours.size(), 5u);

    cv::Mat expected = img.clone();
    for (size_t i = 0; i < contours.size(); ++i) {
        const cv::Rect box = cv::boundingRect(contours[i]);
        if (box.width == 60 || box.width == 32) // outer boundary and the big hole
            cv::drawContours(expected, contours, static_cast<int>(i), cv::Scalar(PR_FGD_VAL), 10);
    }
    cv::Mat banded = img.clone();
    drawContours(banded, contours, hierarchy, 10);
    EXPECT_TRUE(sameMat(banded, expected));
    EXPECT_EQ(banded.at<uchar>(40, 40), 255); // inside the island
    EXPECT_EQ(banded.at<uchar>(62, 40), 0);   // the small hole
    EXPECT_EQ(banded.at<uchar>(3, 75), 255);  // the small blob
}

// Carrying a solved level keeps the marks, fixes every undecided pixel to the coarse decision
// and makes the pixels near the carried boundary undecided again.
TEST(Grabcut, UpscaleKeepsMarksAndBandsTheBoundary)
{
    cv::Mat coarse(20, 20, CV_8UC1, cv::Scalar(0));
    coarse(cv::Rect(5, 5, 10, 10)).setTo(255); // at 40 x 40: columns and rows 10 to 29
    cv::Mat fine(40, 40, CV_8UC1, cv::Scalar(PR_BGD_VAL));
    const struct {
        cv::Point p;
        uchar before, after;
    } cases[] = {
        { { 20, 20 }, PR_BGD_VAL, 255 }, { { 21, 20 }, PR_FGD_VAL, 255 }, { { 1, 1 }, PR_BGD_VAL, 0 },
        { { 38, 20 }, PR_FGD_VAL, 0 },   { { 10, 20 }, PR_BGD_VAL, PR_FGD_VAL }, { { 7, 20 }, PR_BGD_VAL, PR_FGD_VAL },
        { { 20, 33 }, PR_FGD_VAL, PR_FGD_VAL }, { { 12, 20 }, BGD_VAL, BGD_VAL }, { { 2, 2 }, FGD_VAL, FGD_VAL },
        { { 20, 20 + 1 }, BGD_VAL, BGD_VAL },
    };
    for (const auto& c : cases)
        fine.at<uchar>(c.p) = c.before;
    upscaleMask(coarse, fine);
    for (const auto& c : cases)
        EXPECT_EQ(fine.at<uchar>(c.p), c.after) << "at " << c.p;
}

// One colour: beta is 0, every neighbour capacity 250 and no pixel has a terminal edge, so all
// vertical cuts cost the same; the cut with the smallest sink side keeps only the red marks.
TEST(Grabcut, UniformPictureKeepsOnlyBackgroundMarks)
{
    const cv::Mat img(40, 60, CV_8UC3, cv::Scalar(90, 90, 90));
    EXPECT_EQ(calcBeta(img, 4), 0);
    cv::Mat mask = strips(img.size(), 5);
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    ASSERT_TRUE(run(img, mask, contours, hierarchy));
    cv::Mat expected(img.size(), CV_8UC1, cv::Scalar(255));
    expected.colRange(0, 5).setTo(0);
    EXPECT_TRUE(sameMat(mask, expected));
}

// A noisy disk over a noisy gradient, solved in three levels: the result follows the true
// edge within 2 pixels everywhere.
TEST(Grabcut, BoundaryFollowsTrueEdgeOverThreeLevels)
{
    const cv::Size size(1700, 1300);
    ASSERT_EQ(levelCount(size), 3);
    cv::Mat img(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            img.at<cv::Vec3b>(y, x) = cv::Vec3b(60 + x * 60 / size.width, 150, 80 + y * 50 / size.height);
    cv::Mat truth(size, CV_8UC1, cv::Scalar(0));
    cv::circle(truth, cv::Point(820, 640), 430, cv::Scalar(255), cv::FILLED);
    cv::ellipse(truth, cv::Point(1100, 400), cv::Size(200, 120), 30, 0, 360, cv::Scalar(255), cv::FILLED);
    img.setTo(cv::Scalar(40, 60, 210), truth);
    cv::Mat noise(size, CV_8UC3);
    cv::RNG rng(7);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 25);
    img += noise;

    cv::Mat mask(size, CV_8UC1, cv::Scalar(PR_BGD_VAL));
    cv::rectangle(mask, cv::Rect(20, 20, size.width - 40, size.height - 40), cv::Scalar(BGD_VAL), 12);
    cv::line(mask, cv::Point(600, 640), cv::Point(1050, 640), cv::Scalar(FGD_VAL), 12);
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    ASSERT_TRUE(run(img, mask, contours, hierarchy));

    const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5));
    cv::Mat outer, inner;
    cv::dilate(truth, outer, element);
    cv::erode(truth, inner, element);
    const cv::Mat wrong = mask != truth;
    const cv::Mat nearEdge = outer != inner;
    EXPECT_EQ(cv::countNonZero(wrong & ~nearEdge), 0);
    EXPECT_EQ(cv::countNonZero((mask != 0) & (mask != 255)), 0);
}

TEST(Grabcut, HoleGivesChildContour)
{
    cv::Mat img(150, 200, CV_8UC3, cv::Scalar(blue));
    cv::circle(img, cv::Point(100, 75), 60, cv::Scalar(orange), cv::FILLED);
    cv::circle(img, cv::Point(100, 75), 20, cv::Scalar(blue), cv::FILLED);
    cv::Mat mask(img.size(), CV_8UC1, cv::Scalar(PR_BGD_VAL));
    mask.colRange(0, 4).setTo(BGD_VAL);
    cv::line(mask, cv::Point(50, 75), cv::Point(70, 75), cv::Scalar(FGD_VAL), 3);
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    ASSERT_TRUE(run(img, mask, contours, hierarchy));
    ASSERT_EQ(contours.size(), 2u);
    ASSERT_EQ(hierarchy.size(), 2u);
    const int outer = hierarchy[0][3] < 0 ? 0 : 1, hole = 1 - outer;
    EXPECT_EQ(hierarchy[outer][3], -1);
    EXPECT_EQ(hierarchy[outer][2], hole);
    EXPECT_EQ(hierarchy[hole][3], outer);
    EXPECT_NEAR(cv::contourArea(contours[hole]), CV_PI * 20 * 20, 150);
}

TEST(Grabcut, TinyPicturesAndStrips)
{
    const cv::Size sizes[] = { { 4, 4 }, { 40, 1 }, { 1, 40 }, { 12, 2 } };
    for (const cv::Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        // Background colour at the start, foreground colour at the end (in pixel order).
        cv::Mat img(size, CV_8UC3, cv::Scalar(blue));
        cv::Mat mask(size, CV_8UC1, cv::Scalar(PR_BGD_VAL));
        const int n = size.area();
        for (int i = 0; i < n; ++i) {
            const int x = i % size.width, y = i / size.width;
            if (i >= n / 2)
                img.at<cv::Vec3b>(y, x) = orange;
            if (i < 5)
                mask.at<uchar>(y, x) = BGD_VAL;
            else if (i >= n - 5)
                mask.at<uchar>(y, x) = FGD_VAL;
        }
        std::vector<std::vector<cv::Point>> contours;
        std::vector<cv::Vec4i> hierarchy;
        ASSERT_TRUE(run(img, mask, contours, hierarchy));
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(mask.at<uchar>(i / size.width, i % size.width), i >= n / 2 ? 255 : 0) << "pixel " << i;
        EXPECT_FALSE(contours.empty());
    }
}

TEST(Grabcut, CancelledBeforeTheCallReturnsFalseAndTouchesNothing)
{
    cv::Mat img(48, 64, CV_8UC3, cv::Scalar(blue));
    img.colRange(30, 64).setTo(cv::Scalar(orange));
    const cv::Mat marks = strips(img.size(), 3);
    cv::Mat mask = marks.clone();
    std::vector<std::vector<cv::Point>> contours { { cv::Point(1, 2) } };
    std::vector<cv::Vec4i> hierarchy { cv::Vec4i(7, 7, 7, 7) };
    std::atomic<bool> cancel { true };
    EXPECT_FALSE(grabcut(img, mask, hierarchy, contours, cancel));
    ASSERT_EQ(contours.size(), 1u);
    EXPECT_EQ(contours[0], std::vector<cv::Point> { cv::Point(1, 2) });
    ASSERT_EQ(hierarchy.size(), 1u);
    EXPECT_EQ(hierarchy[0], cv::Vec4i(7, 7, 7, 7));
    EXPECT_TRUE(sameMat(mask, marks));
}

// The same marks give the same cut however many segmentations ran on the thread before, and
// the thread's generator is given back as it was: k-means starts from one state every time.
// The colours overlap and form no clear groups, so a different start would show.
TEST(Grabcut, TheSameMarksGiveTheSameCutWhateverRanBefore)
{
    cv::Mat img(150, 200, CV_8UC3);
    cv::RNG picture(7);
    for (int y = 0; y < img.rows; ++y)
        for (int x = 0; x < img.cols; ++x) {
            const double dx = x - 100, dy = y - 75;
            const bool inside = std::hypot(dx, dy) < 45 * (1 + 0.35 * std::cos(5 * std::atan2(dy, dx)));
            const int r = picture.uniform(0, 130), g = picture.uniform(0, 130), b = picture.uniform(0, 130);
            img.at<cv::Vec3b>(y, x) = inside ? cv::Vec3b(uchar(60 + b), uchar(60 + g), uchar(90 + r))
                                             : cv::Vec3b(uchar(50 + b), uchar(80 + g), uchar(50 + r));
        }
    cv::Mat marks(img.size(), CV_8UC1, cv::Scalar(PR_BGD_VAL));
    cv::rectangle(marks, cv::Rect(0, 0, 200, 150), cv::Scalar(BGD_VAL), 3);
    cv::line(marks, {95, 75}, {105, 75}, cv::Scalar(FGD_VAL), 3);
    cv::line(marks, {100, 50}, {120, 65}, cv::Scalar(FGD_VAL), 2);
    cv::line(marks, {70, 80}, {88, 97}, cv::Scalar(FGD_VAL), 2);

    const auto cut = [&] {
        cv::Mat mask = marks.clone();
        std::vector<std::vector<cv::Point>> contours;
        std::vector<cv::Vec4i> hierarchy;
        EXPECT_TRUE(run(img, mask, contours, hierarchy));
        return mask;
    };
    const cv::Mat first = cut();
    for (const int draws : { 1, 17, 1000 }) {
        for (int i = 0; i < draws; ++i)
            cv::theRNG().next();
        const cv::RNG before = cv::theRNG();
        EXPECT_TRUE(sameMat(first, cut())) << "after " << draws << " other draws on the thread";
        EXPECT_EQ(cv::theRNG().state, before.state) << "the caller's generator is given back";
    }
    cv::Mat elsewhere;
    std::thread([&] { elsewhere = cut(); }).join();
    EXPECT_TRUE(sameMat(first, elsewhere)) << "on another thread";
}

// Leaving the marked pixels out of the graph and folding their edges into the terminals of
// their undecided neighbours must give the full graph's cut. Narrow models give densities of 0
// (infinite capacities on both sides), where folding before the terminal rule would fail.
TEST(Grabcut, ReducedGraphCutsLikeFullGraph)
{
    for (int seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        cv::RNG rng(seed);
        const cv::Size size(rng.uniform(1, 50), rng.uniform(1, 40));
        const bool narrow = seed % 2 == 0;

        // Blocky picture of a few colours.
        cv::Mat low(std::max(1, size.height / 6), std::max(1, size.width / 6), CV_8UC3);
        const cv::Vec3b palette[] = { blue, orange, { 120, 120, 120 }, { 10, 220, 90 } };
        for (int y = 0; y < low.rows; ++y)
            for (int x = 0; x < low.cols; ++x)
                low.at<cv::Vec3b>(y, x) = palette[rng.uniform(0, 4)];
        cv::Mat img;
        cv::resize(low, img, size, 0, 0, cv::INTER_NEAREST);
        // Noise keeps the neighbour capacities apart: with exact ties between cuts, rounding in
        // the flow sums could decide the tie either way.
        cv::Mat noise(size, CV_8UC3);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 40);
        img += noise;

        cv::Mat mask(size, CV_8UC1);
        const uchar values[] = { BGD_VAL, FGD_VAL, PR_BGD_VAL, PR_FGD_VAL, PR_BGD_VAL };
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x)
                mask.at<uchar>(y, x) = values[rng.uniform(0, 5)];

        cv::Mat bgdModel, fgdModel;
        GMM bgd(bgdModel), fgd(fgdModel);
        bgd.initLearning();
        fgd.initLearning();
        if (narrow) {
            bgd.addSample(0, cv::Vec3d(blue));
            fgd.addSample(1, cv::Vec3d(orange));
        } else {
            for (int i = 0; i < 60; ++i) {
                const cv::Vec3b c = img.at<cv::Vec3b>(rng.uniform(0, size.height), rng.uniform(0, size.width));
                (i % 2 ? bgd : fgd).addSample(i % 5, cv::Vec3d(c));
            }
        }
        bgd.endLearning();
        fgd.endLearning();
        const double beta = seed % 3 == 0 ? 0.0 : calcBeta(img, 2);

        for (int threads : { 1, 8 }) {
            cv::Mat reduced = mask.clone(), full = mask.clone();
            cutLevel(img, reduced, bgd, fgd, beta, threads, LevelGraph::Reduced);
            cutLevel(img, full, bgd, fgd, beta, threads, LevelGraph::Full);
            EXPECT_TRUE(sameMat(reduced, full)) << threads << " threads";
            EXPECT_EQ(cv::countNonZero((full != 0) & (full != 255)), 0);
        }
    }
}

} // namespace
