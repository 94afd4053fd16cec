#include "inpaint.h"
#include "inpaintstats.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#if defined(__SANITIZE_THREAD__)
#include "../support/plainthreads.h"
#endif

namespace {

#if defined(__SANITIZE_THREAD__)
const bool plainThreadsInstalled = (plainthreads::install(), true);
#endif

// OpenCV's thread count for one test; one thread gives the strictly ordered synthesis.
class ThreadCount {
public:
    explicit ThreadCount(int threads) : saved_(cv::getNumThreads()) { cv::setNumThreads(threads); }
    ~ThreadCount() { cv::setNumThreads(saved_); }

private:
    int saved_;
};

// Several threads even on a small machine, so that tiles of one colour overlap in time.
constexpr int PARALLEL = 4;

const cv::Vec3b HOLE_COLOUR(255, 0, 255); // the object being removed
const cv::Vec3b CONTEXT_COLOUR(255, 255, 255); // known pixels outside the donor area

unsigned pack(const cv::Vec3b& c) { return c[0] | (c[1] << 8) | (c[2] << 16); }

// A picture with an elliptic hole (a rectangular one with boxHole), a donor area around it (its
// bounding box grown by a third, as the background layer builds it) textured with random
// greens and blues, and known context of another colour elsewhere. With stripes, every even
// column of the donor area is context.
struct Scene {
    cv::Mat image;
    cv::Mat mask;
};

Scene makeScene(cv::Size size, const cv::RotatedRect& hole, bool stripes = false, bool boxHole = false)
{
    Scene s;
    s.image.create(size, CV_8UC3);
    s.mask = cv::Mat::zeros(size, CV_8UC1);
    if (boxHole) {
        cv::Point2f corners[4];
        hole.points(corners);
        std::vector<cv::Point> polygon(corners, corners + 4);
        cv::fillConvexPoly(s.mask, polygon, cv::Scalar(255));
    } else {
        cv::ellipse(s.mask, hole, cv::Scalar(255), cv::FILLED);
    }
    const cv::Rect box = cv::boundingRect(s.mask);
    const int m = std::max({ box.width / 3, box.height / 3, 2 });
    const cv::Rect roi = cv::Rect(box.x - m, box.y - m, box.width + 2 * m, box.height + 2 * m)
        & cv::Rect(cv::Point(), size);
    cv::RNG rng(12345);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            uchar& v = s.mask.at<uchar>(y, x);
            if (v != 255 && roi.contains(cv::Point(x, y)) && !(stripes && x % 2 == 0))
                v = 128;
            cv::Vec3b& c = s.image.at<cv::Vec3b>(y, x);
            if (v == 255)
                c = HOLE_COLOUR;
            else if (v == 128)
                c = cv::Vec3b(uchar(rng.uniform(0, 160)), uchar(rng.uniform(60, 200)), uchar(rng.uniform(0, 40)));
            else
                c = CONTEXT_COLOUR;
        }
    }
    return s;
}

struct FillCase {
    const char* name;
    cv::Size size;
    cv::RotatedRect hole;
    int levels;
    bool stripes;
    bool box;
};

std::ostream& operator<<(std::ostream& os, const FillCase& c) { return os << c.name; }

class InpaintFill : public ::testing::TestWithParam<std::tuple<FillCase, int>> { };

// Every hole pixel is filled with a colour copied from a donor pixel, and nothing outside
// the hole changes, neither in the picture nor in the mask. With odd sizes the coarse levels
// are not sampled at even positions, which is where a careless carry goes wrong: it lands on
// known pixels next to the hole and, with striped donors, copies from the context columns.
// With several threads the finer levels run tile by tile, which must not leave pixels out
// or let a tile copy from pixels another tile is writing.
TEST_P(InpaintFill, FillsHoleFromDonorsOnly)
{
    const FillCase& c = std::get<0>(GetParam());
    const ThreadCount threads(std::get<1>(GetParam()));
    Scene scene = makeScene(c.size, c.hole, c.stripes, c.box);
    const cv::Mat image0 = scene.image.clone();
    const cv::Mat mask0 = scene.mask.clone();
    std::set<unsigned> donorColours;
    for (int y = 0; y < mask0.rows; ++y)
        for (int x = 0; x < mask0.cols; ++x)
            if (mask0.at<uchar>(y, x) == 128)
                donorColours.insert(pack(image0.at<cv::Vec3b>(y, x)));

    InputImage img;
    img.image = &scene.image;
    img.mask = &scene.mask;
    Progress progress;
    std::atomic<bool> cancel(false);
    ASSERT_TRUE(multiScaleInpaint(img, progress, cancel));
    EXPECT_EQ(progress.levels.load(), c.levels);
    EXPECT_EQ(progress.level.load(), c.levels - 1);

    int unfilled = 0, foreign = 0, changedOutside = 0;
    for (int y = 0; y < mask0.rows; ++y) {
        for (int x = 0; x < mask0.cols; ++x) {
            const cv::Vec3b now = scene.image.at<cv::Vec3b>(y, x);
            if (mask0.at<uchar>(y, x) == 255) {
                unfilled += scene.mask.at<uchar>(y, x) != 1;
                foreign += donorColours.count(pack(now)) == 0;
            } else {
                changedOutside += scene.mask.at<uchar>(y, x) != mask0.at<uchar>(y, x)
                    || now != image0.at<cv::Vec3b>(y, x);
            }
        }
    }
    EXPECT_EQ(unfilled, 0) << "hole pixels whose mask is not 1";
    EXPECT_EQ(foreign, 0) << "hole pixels with a colour no donor has";
    EXPECT_EQ(changedOutside, 0) << "pixels outside the hole that changed";
}

INSTANTIATE_TEST_SUITE_P(Sizes, InpaintFill,
    ::testing::Combine(
        ::testing::Values(
            FillCase { "OneLevel200x100", { 200, 100 }, { { 120, 55 }, { 50, 30 }, 20 }, 1, false, false },
            FillCase { "OneLevelOdd199x101", { 199, 101 }, { { 90, 50 }, { 40, 44 }, 0 }, 1, false, false },
            FillCase { "HoleInCorner", { 120, 80 }, { { 0, 0 }, { 60, 50 }, 0 }, 1, false, false },
            FillCase { "EvenLevels600x400", { 600, 400 }, { { 380, 250 }, { 140, 100 }, 30 }, 3, false, false },
            FillCase { "OddWidth401x300", { 401, 300 }, { { 260, 190 }, { 110, 80 }, -15 }, 2, false, false },
            FillCase { "OddStripes401x301", { 401, 301 }, { { 200, 150 }, { 120, 90 }, 0 }, 2, true, false },
            FillCase { "EvenStripes400x300", { 400, 300 }, { { 200, 150 }, { 120, 90 }, 0 }, 2, true, false },
            FillCase { "OddLevels601x401", { 601, 401 }, { { 390, 260 }, { 150, 110 }, 10 }, 3, false, false },
            // An object filling the frame: nearly every point runs inside a tile, donors
            // are only a thin border.
            FillCase { "FrameFilling465x349", { 465, 349 }, { { 232, 174 }, { 425, 309 }, 0 }, 3, false, true }),
        ::testing::Values(1, PARALLEL)),
    [](const ::testing::TestParamInfo<std::tuple<FillCase, int>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::to_string(std::get<1>(info.param)) + "threads";
    });

// With several threads each pass of the finer levels runs most points of a large hole inside
// tiles: only those near a donor, or whose neighbour search reads far, run alone. With one
// thread nothing runs in tiles, so the order stays strict.
TEST(InpaintTiles, LargeHoleRunsMostlyInTiles)
{
    for (const int threadCount : { 1, PARALLEL }) {
        const ThreadCount threads(threadCount);
        const std::string name = std::to_string(threadCount) + " threads";
        Scene scene = makeScene({ 465, 349 }, { { 232, 174 }, { 425, 309 }, 0 }, false, true);
        const long long holePixels = cv::countNonZero(scene.mask == 255);
        InputImage img;
        img.image = &scene.image;
        img.mask = &scene.mask;
        Progress progress;
        std::atomic<bool> cancel(false);
        InpaintStats stats;
        ASSERT_TRUE(multiScaleInpaint(img, progress, cancel, stats));
        EXPECT_EQ(cv::countNonZero(scene.mask == 255), 0) << name;
        for (int pass = 0; pass < 2; ++pass) {
            const std::string row = name + ", pass " + std::to_string(pass);
            if (threadCount == 1) {
                EXPECT_EQ(stats.points[pass], 0) << row;
                continue;
            }
            EXPECT_GE(stats.points[pass], holePixels) << row << ": the full-size level did not run on the pool";
            EXPECT_GT(stats.inTiles[pass], stats.points[pass] * 3 / 4) << row << ": " << stats.inTiles[pass] << " of "
                                                                     << stats.points[pass] << " points in tiles";
        }
    }
}

// The same hole is filled the same way every time, in order and tiled on the pool: the
// shuffles and the donor probes follow no clock.
TEST(Inpaint, TheSameHoleGetsTheSameFill)
{
    const Scene scene = makeScene({300, 220}, cv::RotatedRect({150, 110}, {120, 80}, 20));
    for (int threads : { 1, PARALLEL }) {
        ThreadCount count(threads);
        cv::Mat fills[2];
        for (cv::Mat& fill : fills) {
            fill = scene.image.clone();
            cv::Mat mask = scene.mask.clone();
            InputImage input;
            input.image = &fill;
            input.mask = &mask;
            Progress progress;
            const std::atomic<bool> cancel(false);
            multiScaleInpaint(input, progress, cancel);
        }
        EXPECT_EQ(cv::norm(fills[0], fills[1], cv::NORM_INF), 0.0) << threads << " threads";
    }
}

// The fill follows the surrounding structure, not just any donor: a hole across the border
// of two flat colours is filled with the colour of the side each pixel lies on.
TEST(Inpaint, ContinuesStructureAcrossHole)
{
    const cv::Vec3b left(200, 40, 10), right(20, 180, 90);
    cv::Mat image(150, 240, CV_8UC3);
    image.colRange(0, 120).setTo(cv::Scalar(left[0], left[1], left[2]));
    image.colRange(120, 240).setTo(cv::Scalar(right[0], right[1], right[2]));
    cv::Mat mask(image.size(), CV_8UC1, cv::Scalar(128));
    const cv::Rect hole(80, 40, 80, 70);
    mask(hole).setTo(255);
    InputImage img;
    img.image = &image;
    img.mask = &mask;
    Progress progress;
    std::atomic<bool> cancel(false);
    multiScaleInpaint(img, progress, cancel);

    int wrong = 0;
    for (int y = hole.y; y < hole.br().y; ++y) {
        for (int x = hole.x; x < hole.br().x; ++x) {
            if (std::abs(x - 120) < 20)
                continue; // where the border runs inside the hole is the fill's choice
            wrong += image.at<cv::Vec3b>(y, x) != (x < 120 ? left : right);
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Without hole pixels or without donors there is nothing to do, and the call still succeeds.
TEST(Inpaint, NothingToDoLeavesPictureUnchanged)
{
    struct Row {
        const char* name;
        uchar outer;
        uchar inner;
    };
    const Row rows[] = { { "no hole", 128, 0 }, { "no donor", 0, 255 }, { "all hole", 255, 255 } };
    for (const Row& r : rows) {
        cv::Mat image(60, 80, CV_8UC3);
        cv::randu(image, 0, 256);
        cv::Mat mask(image.size(), CV_8UC1, cv::Scalar(r.outer));
        mask(cv::Rect(20, 15, 30, 20)).setTo(r.inner);
        const cv::Mat image0 = image.clone(), mask0 = mask.clone();
        InputImage img;
        img.image = &image;
        img.mask = &mask;
        Progress progress;
        std::atomic<bool> cancel(false);
        EXPECT_TRUE(multiScaleInpaint(img, progress, cancel)) << r.name;
        EXPECT_EQ(cv::norm(image, image0, cv::NORM_INF), 0) << r.name;
        EXPECT_EQ(cv::norm(mask, mask0, cv::NORM_INF), 0) << r.name;
    }
}

// A flag set before the call stops it before any work; the level count is already published.
TEST(Inpaint, CancelledBeforeCallLeavesOutputsUntouched)
{
    struct Row {
        cv::Size size;
        int levels;
    };
    const Row rows[] = { { { 200, 100 }, 1 }, { { 199, 200 }, 1 }, { { 200, 200 }, 2 }, { { 601, 401 }, 3 },
        { { 1000, 1000 }, 4 }, { { 2000, 1500 }, 5 } };
    for (const Row& r : rows) {
        Scene scene = makeScene(r.size, { { r.size.width / 2.f, r.size.height / 2.f }, { 30, 20 }, 0 });
        const cv::Mat image0 = scene.image.clone(), mask0 = scene.mask.clone();
        InputImage img;
        img.image = &scene.image;
        img.mask = &scene.mask;
        Progress progress;
        std::atomic<bool> cancel(true);
        const std::string name = std::to_string(r.size.width) + "x" + std::to_string(r.size.height);
        EXPECT_TRUE(multiScaleInpaint(img, progress, cancel)) << name;
        EXPECT_EQ(progress.levels.load(), r.levels) << name;
        EXPECT_EQ(cv::norm(scene.image, image0, cv::NORM_INF), 0) << name;
        EXPECT_EQ(cv::norm(scene.mask, mask0, cv::NORM_INF), 0) << name;
    }
}

// A flag set while a level is being synthesised stops the call soon, tiles or not: the finest
// level is left with hole pixels that no pass has reached.
TEST(Inpaint, CancelledDuringLevelStopsSoon)
{
    for (const int threadCount : { 1, PARALLEL }) {
        const ThreadCount threads(threadCount);
        const std::string name = std::to_string(threadCount) + " threads";
        Scene scene = makeScene({ 465, 349 }, { { 232, 174 }, { 425, 309 }, 0 }, false, true);
        const cv::Mat hole = scene.mask == 255;
        InputImage img;
        img.image = &scene.image;
        img.mask = &scene.mask;
        Progress progress;
        std::atomic<bool> cancel(false);
        std::atomic<bool> returned(false);
        std::thread worker([&] {
            multiScaleInpaint(img, progress, cancel);
            returned = true;
        });
        // Wait for the first pass over the finest level to be under way.
        while (!returned && !(progress.levels > 0 && progress.level == progress.levels - 1 && progress.percent > 0))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int percent = progress.percent;
        cancel = true;
        const auto cancelled = std::chrono::steady_clock::now();
        worker.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - cancelled).count();
        ASSERT_LT(percent, 50) << name << ": the first pass was over before the flag was set";
        EXPECT_LT(seconds, 5.0) << name;
        EXPECT_GT(cv::countNonZero(hole & (scene.mask == 255)), 0) << name << ": the level ran to its end";
    }
}

std::vector<cv::Point> pts(std::initializer_list<cv::Point> l) { return l; }

TEST(InpaintPoints, CalcRectAndDiagonalOrder)
{
    cv::Mat mask = cv::Mat::zeros(12, 10, CV_8UC1);
    mask.at<uchar>(7, 5) = 255;
    EXPECT_EQ(calcRect(&mask, 255), cv::Rect(5, 7, 0, 0));
    std::vector<cv::Point> points;
    diagonalFill(&mask, calcRect(&mask, 255), points);
    EXPECT_EQ(points, pts({ { 5, 7 } }));

    // No such pixel: nothing to walk.
    points.clear();
    diagonalFill(&mask, calcRect(&mask, 77), points);
    EXPECT_TRUE(points.empty());

    // Each anti-diagonal from its bottom-left end up; filled pixels count, known ones do not.
    mask.setTo(0);
    mask(cv::Rect(2, 3, 3, 2)).setTo(255);
    mask.at<uchar>(4, 4) = 1;
    mask.at<uchar>(3, 3) = 128;
    EXPECT_EQ(calcRect(&mask, 255), cv::Rect(2, 3, 2, 1));
    points.clear();
    diagonalFill(&mask, cv::Rect(2, 3, 2, 1), points);
    EXPECT_EQ(points, pts({ { 2, 3 }, { 2, 4 }, { 3, 4 }, { 4, 3 }, { 4, 4 } }));

    // Rows from the top, each from the left.
    points.clear();
    fillPoints(&mask, points, 255);
    EXPECT_EQ(points, pts({ { 2, 3 }, { 4, 3 }, { 2, 4 }, { 3, 4 } }));
}

TEST(InpaintPoints, RandomizeKeepsThePointsAndThePrefix)
{
    struct Row {
        int step;
        int start;
    };
    for (const Row r : { Row { 1, 0 }, Row { 10, 0 }, Row { 3, 7 }, Row { 1, 50 } }) {
        std::vector<cv::Point> points;
        for (int i = 0; i < 50; ++i)
            points.emplace_back(i, 2 * i);
        std::vector<cv::Point> shuffled = points;
        randomizePoints(shuffled, r.step, r.start);
        const std::string row = "step " + std::to_string(r.step) + " start " + std::to_string(r.start);
        EXPECT_TRUE(std::equal(points.begin(), points.begin() + r.start, shuffled.begin())) << row;
        auto less = [](const cv::Point& a, const cv::Point& b) { return a.x < b.x; };
        std::sort(shuffled.begin(), shuffled.end(), less);
        EXPECT_EQ(shuffled, points) << row;
    }
}

TEST(InpaintPoints, RectWalkerSpiral)
{
    const std::vector<cv::Point> expected = pts({ { 1, 0 }, { 1, 1 }, { 0, 1 }, { -1, 1 }, { -1, 0 }, { -1, -1 },
        { 0, -1 }, { 1, -1 }, { 2, -1 }, { 2, 0 }, { 2, 1 }, { 2, 2 }, { 1, 2 }, { 0, 2 }, { -1, 2 }, { -2, 2 },
        { -2, 1 }, { -2, 0 }, { -2, -1 }, { -2, -2 }, { -1, -2 }, { 0, -2 }, { 1, -2 }, { 2, -2 }, { 3, -2 } });
    RectWalker walker;
    std::vector<cv::Point> walked;
    for (size_t i = 0; i < expected.size(); ++i) {
        walker.move();
        walked.emplace_back(walker.x, walker.y);
    }
    EXPECT_EQ(walked, expected);
}

TEST(InpaintCosts, TablesAndPenalty)
{
    std::atomic<bool> cancel(false);
    Inpaint inpaint(10, 16, 5.0, cancel);
    inpaint.calcTables(0.0625, 5.0);
    const std::pair<int, int> colour[] = { { 0, 0 }, { 1, 46 }, { 2, 183 }, { 16, 8186 }, { 128, 49300 },
        { 255, 65443 }, { -256, 65536 } };
    for (const auto& [v, cost] : colour)
        EXPECT_EQ(inpaint.diffTable[256 + v], cost) << "colour difference " << v;
    const std::pair<int, int> mapCosts[] = { { 0, 0 }, { 1, 5 }, { 16, 1280 }, { -256, 327680 } };
    for (const auto& [v, cost] : mapCosts)
        EXPECT_EQ(inpaint.mapDiffTable[256 + v], cost) << "map difference " << v;

    // A neighbour that falls outside the picture or onto the hole costs three worst channels.
    cv::Mat image(4, 4, CV_8UC3, cv::Scalar(10, 20, 30));
    cv::Mat mask(4, 4, CV_8UC1, cv::Scalar(128));
    mask.at<uchar>(1, 1) = 255;
    cv::Mat_<cv::Point> sources(4, 4, NO_SOURCE);
    InputImage level;
    level.image = &image;
    level.mask = &mask;
    Inpaint plain(10, 16, 0.0, cancel);
    plain.calcTables(0.0625, 0.0);
    plain.dst = plain.src = &level;
    plain.sources = &sources;
    Neighbour n;
    n.dx = -1;
    n.colour = cv::Vec3b(10, 20, 30);
    int best = 2147483647;
    cv::Point bestPoint;
    plain.tryPoint({ n, n }, cv::Point(0, 2), best, bestPoint);
    EXPECT_EQ(best, 2 * 196608);
    plain.tryPoint({ n, n }, cv::Point(2, 1), best, bestPoint);
    EXPECT_EQ(best, 2 * 196608) << "a candidate whose neighbour lies in the hole is no better";
    plain.tryPoint({ n, n }, cv::Point(3, 3), best, bestPoint);
    EXPECT_EQ(best, 0);
    EXPECT_EQ(bestPoint, cv::Point(3, 3));

    // With a guidance map: squared colour differences plus the map's cost, and a heavier penalty.
    cv::Mat map(4, 4, CV_8UC3, cv::Scalar(0, 0, 0));
    image.at<cv::Vec3b>(2, 2) = cv::Vec3b(12, 20, 30);
    map.at<cv::Vec3b>(2, 2) = cv::Vec3b(0, 3, 0);
    level.map = &map;
    inpaint.dst = inpaint.src = &level;
    inpaint.sources = &sources;
    best = 2147483647;
    inpaint.tryPoint({ n }, cv::Point(0, 0), best, bestPoint);
    EXPECT_EQ(best, 1179648);
    inpaint.tryPoint({ n }, cv::Point(3, 2), best, bestPoint);
    EXPECT_EQ(best, 4 + 9 * 5);
    EXPECT_EQ(bestPoint, cv::Point(3, 2));
}

} // namespace
