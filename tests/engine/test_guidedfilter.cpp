/*
 * Tests the guided filter, through guidedFilter and the GuidedFilter class, against a direct
 * double-precision formula that averages each window with reflect-101 borders, and against
 * guidedFilterReference from the support code. The inputs are random colour guides, grey guides
 * with R = G = B that make the regularised covariance nearly singular, and left-to-right alpha
 * ramps with noise. The tests cover argument checks, agreement within one 8-bit level or 1e-2 in
 * float, tile edges in larger pictures, and the zero-radius, constant-input, step-edge and
 * zero-eps cases. They also cover output depth and channel handling, and the copying of the guide.
 */
#include "guidedfilter.h"

#include "../support/guidedfilterreference.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

using namespace enginefixtures;

namespace {

// Straightforward double-precision guided filter, one window at a time.
cv::Mat referenceFilter(const cv::Mat& guide, const cv::Mat& input, int r, double eps)
{
    const int rows = guide.rows, cols = guide.cols, C = guide.channels();
    const std::vector<cv::Mat> I = doublePlanes(guide);
    cv::Mat p;
    input.convertTo(p, CV_64F);
    // Averages value over the (2r+1)x(2r+1) window and mirrors coordinates outside the picture, so
    // n is always (2r+1)^2; for r = 2 that is 25.
    auto windowMean = [&](auto value, int y, int x) {
        double sum = 0;
        int n = 0;
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx, ++n)
                sum += value(cv::borderInterpolate(y + dy, rows, cv::BORDER_REFLECT_101),
                             cv::borderInterpolate(x + dx, cols, cv::BORDER_REFLECT_101));
        return sum / n;
    };
    std::vector<cv::Mat> a(C);
    for (auto& m : a)
        m = cv::Mat(rows, cols, CV_64F);
    cv::Mat b(rows, cols, CV_64F);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            const double mp = windowMean([&](int v, int u) { return p.at<double>(v, u); }, y, x);
            // sigma starts as eps times the identity, so it ends as the guide's window covariance
            // plus eps on the diagonal.
            cv::Matx33d sigma = cv::Matx33d::eye() * eps;
            cv::Vec3d m, cov;
            for (int c = 0; c < C; ++c)
                m[c] = windowMean([&](int v, int u) { return I[c].at<double>(v, u); }, y, x);
            // cov[c] is the covariance of guide channel c with the input over the window:
            // mean(I*p) - mean(I)*mean(p).
            for (int c = 0; c < C; ++c) {
                cov[c] = windowMean([&](int v, int u) { return I[c].at<double>(v, u) * p.at<double>(v, u); }, y, x)
                    - m[c] * mp;
                for (int d = 0; d < C; ++d)
                    sigma(c, d) += windowMean([&](int v, int u) { return I[c].at<double>(v, u) * I[d].at<double>(v, u); },
                                              y, x) - m[c] * m[d];
            }
            double bias = mp;
            // With one channel the coefficient is a plain ratio, cov / (var + eps).
            if (C == 1) {
                const double k = cov[0] / sigma(0, 0);
                a[0].at<double>(y, x) = k;
                bias -= k * m[0];
            } else {
                // With three channels the coefficients solve the 3x3 system; SVD keeps this stable
                // when a grey guide makes sigma nearly singular.
                const cv::Vec3d k = sigma.inv(cv::DECOMP_SVD) * cov;
                for (int c = 0; c < 3; ++c) {
                    a[c].at<double>(y, x) = k[c];
                    bias -= k[c] * m[c];
                }
            }
            b.at<double>(y, x) = bias;
        }
    // Second pass: the output is the window mean of b plus, per channel, the window mean of a
    // times the guide at the pixel itself.
    cv::Mat q(rows, cols, CV_64F);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            double v = windowMean([&](int s, int t) { return b.at<double>(s, t); }, y, x);
            for (int c = 0; c < C; ++c)
                v += windowMean([&](int s, int t) { return a[c].at<double>(s, t); }, y, x) * I[c].at<double>(y, x);
            q.at<double>(y, x) = v;
        }
    return q;
}

cv::Mat randomColor(int rows, int cols, uint64_t seed)
{
    cv::RNG rng(seed);
    cv::Mat m(rows, cols, CV_8UC3);
    // UNIFORM fill excludes the upper bound, so each channel takes 0..255.
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// R = G = B, with a soft edge: the regularised covariance is nearly singular.
cv::Mat greyColor(int rows, int cols, uint64_t seed, int noise)
{
    cv::RNG rng(seed);
    cv::Mat m(rows, cols, CV_8UC3);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            // A ramp from 40 at the left to 210 at the right plus up to ±20 noise, clamped to
            // 0..255.
            const int v = cv::saturate_cast<uchar>(40 + 170.0 * x / (cols - 1) + rng.uniform(-20, 21));
            cv::Vec3b px(v, v, v);
            // With noise 0 all three channels stay equal; any other value moves each channel
            // independently by up to ±noise.
            for (int c = 0; c < 3 && noise > 0; ++c)
                px[c] = cv::saturate_cast<uchar>(v + rng.uniform(-noise, noise + 1));
            m.at<cv::Vec3b>(y, x) = px;
        }
    return m;
}

cv::Mat randomAlpha(int rows, int cols, uint64_t seed)
{
    cv::RNG rng(seed);
    cv::Mat m(rows, cols, CV_8UC1);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            m.at<uchar>(y, x) = cv::saturate_cast<uchar>(255.0 * x / (cols - 1) + rng.uniform(-60, 61));
    return m;
}

} // namespace

TEST(GuidedFilter, RefusesGuidesOfTwoOrFourChannels)
{
    for (int channels : {2, 4}) {
        const cv::Mat guide(8, 8, CV_8UC(channels), cv::Scalar::all(9));
        try {
            GuidedFilter filter(guide, 2, 0.1);
            ADD_FAILURE() << channels << " channels accepted";
        } catch (const cv::Exception& e) {
            // The code, function name and failed condition must all match, so the rejection comes
            // from the channel check in the constructor.
            EXPECT_EQ(e.code, cv::Error::StsAssert) << channels;
            EXPECT_EQ(e.func, "GuidedFilter") << channels;
            EXPECT_EQ(e.err, "I.channels() == 1 || I.channels() == 3") << channels;
        }
    }
}

TEST(GuidedFilter, RefusesANegativeRadius)
{
    for (int channels : {1, 3}) {
        const cv::Mat guide(8, 8, CV_8UC(channels), cv::Scalar::all(9));
        const cv::Mat alpha(8, 8, CV_8UC1, cv::Scalar(100));
        for (int r : {-1, -3}) {
            try {
                // Depth -1 keeps the input depth.
                guidedFilter(guide, alpha, r, 0.1, -1);
                ADD_FAILURE() << "r " << r << " accepted with " << channels << " channels";
            } catch (const cv::Exception& e) {
                EXPECT_EQ(e.code, cv::Error::StsAssert) << "r " << r << ", " << channels << " channels";
            }
        }
    }
}

// With eps = 0 a flat window has no variance: both guides then give a = 0,
// so the output is the twice-averaged input, never 0 or NaN.
TEST(GuidedFilter, ZeroEpsOverAFlatGuideAgreesForOneAndThreeChannels)
{
    const cv::Mat alpha = randomAlpha(16, 18, 13);
    const cv::Mat mono(16, 18, CV_8UC1, cv::Scalar(90));
    const cv::Mat colour(16, 18, CV_8UC3, cv::Scalar(90, 90, 90));
    const cv::Mat fromMono = guidedFilter(mono, alpha, 2, 0.0, CV_32F);
    const cv::Mat fromColour = guidedFilter(colour, alpha, 2, 0.0, CV_32F);
    cv::Mat alphaFloat, expected;
    alpha.convertTo(alphaFloat, CV_32F);
    // Two 5x5 box blurs are the two window passes for r = 2 with a = 0; blur's default border is
    // reflect-101, like the filter's.
    cv::blur(alphaFloat, expected, cv::Size(5, 5));
    cv::blur(expected, expected, cv::Size(5, 5));
    EXPECT_LE(cv::norm(fromMono, fromColour, cv::NORM_INF), 1e-3);
    EXPECT_LE(cv::norm(fromMono, expected, cv::NORM_INF), 1e-3);
}

struct ReferenceCase {
    const char* name;
    cv::Mat guide;
    cv::Mat input;
    int r;
    double eps;
};

// The 8-bit result must stay within one level of the double-precision
// formula also on grey guides, where single precision breaks down.
TEST(GuidedFilter, MatchesDoublePrecisionReference)
{
    const cv::Mat colour = randomColor(23, 31, 1);
    const cv::Mat grey = greyColor(23, 31, 2, 0);
    const cv::Mat nearlyGrey = greyColor(23, 31, 3, 1);
    cv::Mat mono;
    cv::extractChannel(colour, mono, 1);
    const cv::Mat alpha = randomAlpha(23, 31, 4);
    // With r = 20 the window is wider than the 23-row picture, so most samples are mirrored; eps
    // 2000 pushes the coefficients a toward 0.
    const std::vector<ReferenceCase> cases = {
        {"colour r=2", colour, alpha, 2, 0.065025},
        {"colour r=20, window wider than picture", colour, alpha, 20, 0.065025},
        {"grey r=3", grey, alpha, 3, 0.065025},
        {"grey r=20", grey, alpha, 20, 0.065025},
        {"nearly grey r=5", nearlyGrey, alpha, 5, 0.065025},
        {"one-channel guide r=4", mono, alpha, 4, 0.065025},
        {"colour, large eps", colour, alpha, 3, 2000.0},
    };
    for (const auto& c : cases) {
        const cv::Mat expected = referenceFilter(c.guide, c.input, c.r, c.eps);
        const cv::Mat got8 = guidedFilter(c.guide, c.input, c.r, c.eps, -1);
        ASSERT_EQ(got8.type(), CV_8UC1) << c.name;
        cv::Mat expected8;
        // convertTo rounds to nearest and saturates, so this is the best 8-bit form of the exact
        // result.
        expected.convertTo(expected8, CV_8U);
        // One level of slack allows for values that round differently near .5.
        EXPECT_LE(cv::norm(got8, expected8, cv::NORM_INF), 1.0) << c.name;
        const cv::Mat gotFloat = guidedFilter(c.guide, c.input, c.r, c.eps, CV_32F);
        ASSERT_EQ(gotFloat.type(), CV_32FC1) << c.name;
        cv::Mat expectedFloat;
        expected.convertTo(expectedFloat, CV_32F);
        EXPECT_LE(cv::norm(gotFloat, expectedFloat, cv::NORM_INF), 1e-2) << c.name;
        // The 8-bit result is the float one rounded to nearest, not truncated.
        cv::Mat rounded;
        gotFloat.convertTo(rounded, CV_8U);
        EXPECT_EQ(cv::norm(got8, rounded, cv::NORM_INF), 0.0) << c.name;
    }
}

TEST(GuidedFilter, TileEdgesOfALargerPictureMatchTheReference)
{
    // Wide and tall enough for several tiles in both directions.
    struct Row {
        const char* name;
        cv::Mat guide;
        int r;
    };
    // The sizes span several tiles in each direction, and r = 20 makes windows cross tile borders.
    for (const Row& row : {Row{"colour r=2", randomColor(300, 1100, 5), 2},
                           Row{"colour r=20", randomColor(290, 1060, 6), 20},
                           Row{"grey r=20", greyColor(290, 1060, 7, 0), 20}}) {
        const cv::Mat alpha = randomAlpha(row.guide.rows, row.guide.cols, 8);
        const cv::Mat got = guidedFilter(row.guide, alpha, row.r, 0.065025, CV_32F);
        cv::Mat expected;
        guidedFilterReference(row.guide, alpha, row.r, 0.065025).convertTo(expected, CV_32F);
        EXPECT_LE(cv::norm(got, expected, cv::NORM_INF), 1e-2) << row.name;
    }
    // The naive reference once, so that the whole-image one is checked too.
    const cv::Mat guide = randomColor(40, 50, 9);
    const cv::Mat alpha = randomAlpha(40, 50, 10);
    // Ties the support reference to the naive one, so both the tile checks and the small-case
    // checks rest on the same formula.
    EXPECT_LE(cv::norm(guidedFilterReference(guide, alpha, 3, 0.065025), referenceFilter(guide, alpha, 3, 0.065025),
                       cv::NORM_INF), 1e-6);
}

// With r = 0 the window is a single pixel, so variance and covariance are 0, a = 0 and b equals
// the input.
TEST(GuidedFilter, ZeroRadiusReturnsTheInput)
{
    const cv::Mat alpha = randomAlpha(17, 19, 7);
    cv::Mat alphaFloat;
    // Scaling by 1/3 gives non-integer float values, which must come back to within 1e-4.
    alpha.convertTo(alphaFloat, CV_32F, 1.0 / 3);
    cv::Mat mono;
    cv::extractChannel(randomColor(17, 19, 8), mono, 0);
    for (const cv::Mat& guide : {randomColor(17, 19, 8), greyColor(17, 19, 9, 0), mono}) {
        EXPECT_EQ(cv::norm(guidedFilter(guide, alpha, 0, 0.065025, -1), alpha, cv::NORM_INF), 0.0)
            << guide.channels() << " channels";
        EXPECT_LE(cv::norm(guidedFilter(guide, alphaFloat, 0, 0.065025, -1), alphaFloat, cv::NORM_INF), 1e-4)
            << guide.channels() << " channels";
    }
}

// Left and right halves are flat, so a small eps lets the output follow the guide's step to within
// one level, for the colour guide and for its single green channel.
TEST(GuidedFilter, StepEdgeGuideKeepsTheStep)
{
    cv::Mat guide(20, 40, CV_8UC3, cv::Scalar(30, 60, 20));
    guide.colRange(20, 40).setTo(cv::Scalar(200, 180, 220));
    cv::Mat alpha(20, 40, CV_8UC1, cv::Scalar(0));
    alpha.colRange(20, 40).setTo(255);
    cv::Mat grey;
    cv::extractChannel(guide, grey, 1);
    for (const cv::Mat& g : {guide, grey}) {
        const cv::Mat q = guidedFilter(g, alpha, 8, 0.065025, -1);
        EXPECT_LE(cv::norm(q, alpha, cv::NORM_INF), 1.0) << g.channels() << " channels";
    }
}

// A constant input has zero covariance with any guide, so a = 0 and b = 77 everywhere and the
// result is exact.
TEST(GuidedFilter, ConstantInputComesBackUnchanged)
{
    const cv::Mat alpha(15, 21, CV_8UC1, cv::Scalar(77));
    for (const cv::Mat& guide : {randomColor(15, 21, 10), greyColor(15, 21, 11, 0)})
        EXPECT_EQ(cv::norm(guidedFilter(guide, alpha, 4, 0.065025, -1), alpha, cv::NORM_INF), 0.0);
}

TEST(GuidedFilter, DepthsAndChannelsOfTheResult)
{
    const cv::Mat guide = randomColor(12, 14, 12);
    cv::Mat guide64;
    guide.convertTo(guide64, CV_64F);
    const cv::Mat alpha = randomAlpha(12, 14, 13);
    struct Row {
        const char* name;
        cv::Mat guide;
        int depth;
        int expectedType;
    };
    // Depth -1 follows the input's depth, not the guide's, so a double guide with 8-bit alpha
    // still gives CV_8UC1.
    for (const Row& row : {Row{"8-bit input, own depth", guide, -1, CV_8UC1},
                           Row{"8-bit input, float out", guide, CV_32F, CV_32FC1},
                           Row{"double guide, own depth", guide64, -1, CV_8UC1},
                           Row{"double guide, double out", guide64, CV_64F, CV_64FC1}}) {
        const cv::Mat q = guidedFilter(row.guide, alpha, 3, 0.065025, row.depth);
        EXPECT_EQ(q.type(), row.expectedType) << row.name;
        EXPECT_EQ(q.size(), alpha.size()) << row.name;
    }

    // A two-channel input is filtered channel by channel, in order.
    cv::Mat other = 255 - alpha;
    cv::Mat two;
    cv::merge(std::vector<cv::Mat>{alpha, other}, two);
    const cv::Mat q = guidedFilter(guide, two, 3, 0.065025, -1);
    ASSERT_EQ(q.type(), CV_8UC2);
    std::vector<cv::Mat> parts;
    cv::split(q, parts);
    // Each output channel must equal a single-channel run on that input channel exactly.
    EXPECT_EQ(cv::norm(parts[0], guidedFilter(guide, alpha, 3, 0.065025, -1), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(parts[1], guidedFilter(guide, other, 3, 0.065025, -1), cv::NORM_INF), 0.0);

    // The guide is copied: changing it afterwards does not change the filter.
    cv::Mat changing = guide.clone();
    GuidedFilter filter(changing, 3, 0.065025);
    // The source Mat is cleared after construction; the later result must match a filter built
    // from the unchanged guide.
    changing.setTo(cv::Scalar::all(0));
    EXPECT_EQ(cv::norm(filter.filter(alpha, -1), guidedFilter(guide, alpha, 3, 0.065025, -1), cv::NORM_INF), 0.0);
}
