/*
 * Tests GMM, a five-component colour mixture kept in one 1 x 65 CV_64FC1 row that the object reads
 * and writes in place: 5 weights, then 5 means of 3, then 5 row-major 3 x 3 covariances. Learning
 * is initLearning, then one addSample(component, colour) per sample, then endLearning. gmm(colour)
 * gives the mixture density, gmm(k, colour) one component's density, and whichComponent the index
 * with the largest. The tests cover shape errors, the all-zero model, components left out of
 * learning, the ridge added to degenerate covariances, and the assertions on a determinant that is
 * missing or too small.
 */
#include "gmm.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Model matrix layout: weights 0..4, means 5 + 3k, covariances 20 + 9k.
double weight(const cv::Mat& m, int k) { return m.at<double>(0, k); }
double meanOf(const cv::Mat& m, int k, int i) { return m.at<double>(0, 5 + 3 * k + i); }
// Covariance entry i runs row by row, so i % 4 == 0 selects the diagonal entries 0, 4 and 8.
double covOf(const cv::Mat& m, int k, int i) { return m.at<double>(0, 20 + 9 * k + i); }

// The thrown error must carry the code, message and function name given, and name its file as gmm.
void expectCvError(const std::function<void()>& f, int code, const std::string& message, const std::string& func)
{
    try {
        f();
        ADD_FAILURE() << "no error raised, expected " << message;
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, code);
        EXPECT_EQ(e.err, message);
        EXPECT_EQ(e.func, func);
        EXPECT_EQ(e.file, "gmm");
    }
}

// The three calls must come in this order: initLearning starts a fresh count and endLearning
// writes the weights, means and covariances into the shared matrix.
void learn(GMM& gmm, const std::vector<std::pair<int, cv::Vec3d>>& samples)
{
    gmm.initLearning();
    for (const auto& s : samples)
        gmm.addSample(s.first, s.second);
    gmm.endLearning();
}

// An empty matrix is replaced by a 1 x 65 zero model. With every weight 0, the density is 0
// everywhere, and the tie sends whichComponent to 0.
TEST(GMM, EmptyMatrixBecomesZeroModel)
{
    cv::Mat model;
    GMM gmm(model);
    ASSERT_EQ(model.rows, 1);
    ASSERT_EQ(model.cols, 65);
    ASSERT_EQ(model.type(), CV_64FC1);
    EXPECT_EQ(cv::countNonZero(model), 0);
    for (const cv::Vec3d& c : { cv::Vec3d(0, 0, 0), cv::Vec3d(12, 200, 255) }) {
        EXPECT_EQ(gmm(c), 0);
        EXPECT_EQ(gmm.whichComponent(c), 0);
    }
}

TEST(GMM, RejectsMatrixOfOtherTypeOrShape)
{
    const struct {
        int rows, cols, type;
    } cases[] = { { 1, 65, CV_32FC1 }, { 2, 65, CV_64FC1 }, { 1, 64, CV_64FC1 }, { 65, 1, CV_64FC1 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols) + " type " + std::to_string(c.type));
        cv::Mat model(c.rows, c.cols, c.type, cv::Scalar(0));
        expectCvError([&] { GMM gmm(model); }, cv::Error::StsBadArg,
                      "_model must have CV_64FC1 type, rows == 1 and cols == 13*componentsCount", "GMM");
    }
}

TEST(GMM, LearnsWeightsMeansAndKeepsUnusedComponents)
{
    cv::Mat model;
    GMM gmm(model);
    learn(gmm, { { 0, { 10, 20, 30 } }, { 0, { 12, 18, 33 } }, { 0, { 9, 25, 29 } }, { 0, { 11, 21, 35 } },
                 { 2, { 200, 100, 50 } }, { 2, { 190, 110, 40 } }, { 2, { 205, 97, 58 } }, { 2, { 198, 104, 47 } },
                 { 4, { 90, 90, 90 } }, { 4, { 91, 80, 95 } }, { 4, { 85, 99, 93 } }, { 4, { 97, 86, 88 } } });
    // Each used component gets its share of the samples, 4 of 12 here, so the used weights sum to
    // 1.
    EXPECT_DOUBLE_EQ(weight(model, 0) + weight(model, 2) + weight(model, 4), 1.0);
    EXPECT_EQ(weight(model, 1), 0);
    EXPECT_EQ(weight(model, 3), 0);
    EXPECT_DOUBLE_EQ(meanOf(model, 2, 0), (200 + 190 + 205 + 198) / 4.0);
    EXPECT_EQ(gmm.whichComponent({ 201, 101, 49 }), 2);
    EXPECT_EQ(gmm.whichComponent({ 90, 88, 91 }), 4);
    // A component with weight 0 contributes density 0 even at colours near its data.
    EXPECT_EQ(gmm(1, { 10, 20, 30 }), 0);

    // Learning again without component 4 zeroes its weight but leaves its mean and covariance.
    const double oldMean = meanOf(model, 4, 1), oldCov = covOf(model, 4, 4);
    learn(gmm, { { 0, { 10, 20, 30 } }, { 0, { 12, 18, 33 } }, { 0, { 9, 25, 29 } }, { 0, { 14, 21, 31 } } });
    EXPECT_EQ(weight(model, 0), 1);
    EXPECT_EQ(weight(model, 4), 0);
    EXPECT_EQ(meanOf(model, 4, 1), oldMean);
    EXPECT_EQ(covOf(model, 4, 4), oldCov);
    EXPECT_EQ(gmm(4, { 90, 90, 90 }), 0);
}

TEST(GMM, SingleSampleGetsSmallRidge)
{
    cv::Mat model;
    GMM gmm(model);
    learn(gmm, { { 3, { 40, 50, 60 } } });
    for (int i = 0; i < 9; ++i)
        EXPECT_DOUBLE_EQ(covOf(model, 3, i), i % 4 == 0 ? 0.01 : 0.0) << "entry " << i;
    // With the ridge the determinant is 0.01^3 = 1e-6, and the density at the mean is weight /
    // sqrt(det) = 1 / 0.001 = 1000, with no (2 pi)^-3/2 factor.
    EXPECT_NEAR(gmm(3, { 40, 50, 60 }), 1000, 1e-6);
    EXPECT_NEAR(gmm({ 40, 50, 60 }), 1000, 1e-6);
}

TEST(GMM, TiesGoToLowerComponent)
{
    cv::Mat model;
    GMM gmm(model);
    // Components 1 and 3 learn identical data, so their densities are equal everywhere.
    learn(gmm, { { 1, { 5, 5, 5 } }, { 3, { 5, 5, 5 } } });
    EXPECT_EQ(gmm(1, { 6, 5, 5 }), gmm(3, { 6, 5, 5 }));
    // On an exact tie whichComponent returns the lower index.
    EXPECT_EQ(gmm.whichComponent({ 6, 5, 5 }), 1);
}

TEST(GMM, RebuiltModelGivesSameDensities)
{
    cv::Mat model;
    GMM first(model);
    std::vector<std::pair<int, cv::Vec3d>> samples;
    // A fixed seed gives the same 200 samples on every run, 40 per component through i % 5.
    cv::RNG rng(3);
    for (int i = 0; i < 200; ++i)
        samples.push_back({ i % 5, cv::Vec3d(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)) });
    learn(first, samples);
    cv::Mat copy = model.clone();
    // Building a second GMM on a copy of the matrix must reproduce densities bit for bit, so
    // everything used for evaluation is derived from the matrix alone.
    GMM second(copy);
    for (const cv::Vec3d& c : { cv::Vec3d(0, 0, 0), cv::Vec3d(128, 64, 32), cv::Vec3d(250, 250, 10) }) {
        EXPECT_EQ(second(c), first(c));
        EXPECT_EQ(second.whichComponent(c), first.whichComponent(c));
    }
}

// A well-conditioned covariance is exactly sums of products over n minus the product of means.
TEST(GMM, WellConditionedCovarianceIsUntouched)
{
    cv::Mat model;
    GMM gmm(model);
    const std::vector<cv::Vec3d> colors = { { 10, 20, 30 }, { 40, 25, 31 }, { 13, 60, 35 }, { 22, 21, 80 }, { 30, 44, 50 } };
    std::vector<std::pair<int, cv::Vec3d>> samples;
    // s collects per-channel sums, and p the sums of channel products, for the reference
    // covariance.
    double s[3] = {}, p[3][3] = {};
    for (const cv::Vec3d& c : colors) {
        samples.push_back({ 0, c });
        for (int i = 0; i < 3; ++i) {
            s[i] += c[i];
            for (int j = 0; j < 3; ++j)
                p[i][j] += c[i] * c[j];
        }
    }
    learn(gmm, samples);
    const int n = static_cast<int>(colors.size());
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(covOf(model, 0, 3 * i + j), p[i][j] / n - (s[i] / n) * (s[j] / n)) << i << "," << j;
}

// Samples of only two distinct colours give a singular covariance whose computed determinant
// lands just above DBL_EPSILON; without a ridge the density at a sample overflows far past the
// bound 1/sqrt(det) of a positive definite component.
TEST(GMM, NearlySingularCovarianceGetsRidge)
{
    const cv::Vec3d a(169, 108, 24), b(64, 211, 113);
    std::vector<std::pair<int, cv::Vec3d>> samples;
    // Three copies of a and 23 of b all go to component 2, so its covariance has rank one.
    for (int i = 0; i < 3; ++i)
        samples.push_back({ 2, a });
    for (int i = 0; i < 23; ++i)
        samples.push_back({ 2, b });

    // The plain covariance: its determinant passes the DBL_EPSILON test.
    double s[3] = {}, p[9] = {};
    for (const auto& smp : samples)
        for (int i = 0; i < 3; ++i) {
            s[i] += smp.second[i];
            for (int j = 0; j < 3; ++j)
                p[3 * i + j] += smp.second[i] * smp.second[j];
        }
    double c[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            c[3 * i + j] = p[3 * i + j] / 26 - (s[i] / 26) * (s[j] / 26);
    // The determinant is expanded along the first row, with the same formula used on the stored
    // covariance below.
    const double plainDet = c[0] * (c[4] * c[8] - c[5] * c[7]) - c[1] * (c[3] * c[8] - c[5] * c[6])
        + c[2] * (c[3] * c[7] - c[4] * c[6]);
    // This guards the premise: the determinant passes the epsilon test, yet a ridge is still
    // expected below.
    ASSERT_GT(plainDet, DBL_EPSILON);

    cv::Mat model;
    GMM gmm(model);
    learn(gmm, samples);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(covOf(model, 2, i), c[i] + (i % 4 == 0 ? 0.01 : 0.0)) << "entry " << i;
    // Component 2's covariance starts at 20 + 9 * 2 = 38.
    const double* cov = &model.at<double>(0, 20 + 18);
    const double det = cov[0] * (cov[4] * cov[8] - cov[5] * cov[7]) - cov[1] * (cov[3] * cov[8] - cov[5] * cov[6])
        + cov[2] * (cov[3] * cov[7] - cov[4] * cov[6]);
    for (const cv::Vec3d& color : { a, b, cv::Vec3d(0, 0, 0) }) {
        const double d = gmm(2, color);
        EXPECT_TRUE(std::isfinite(d));
        EXPECT_GE(d, 0);
        // With weight 1 a density can be at most 1 / sqrt(det), reached at the mean; the 1e-9
        // allows for rounding.
        EXPECT_LE(d, 1 / std::sqrt(det) * (1 + 1e-9));
    }
    EXPECT_GT(gmm(2, a), gmm(2, cv::Vec3d(0, 0, 0)));
}

TEST(GMM, SingularOrMissingDeterminantRaisesAssertion)
{
    // A stored component of positive weight whose covariance is singular.
    cv::Mat singular(1, 65, CV_64FC1, cv::Scalar(0));
    // Index 1 is the weight of component 1, whose covariance is all zero, so the determinant
    // computed on construction is 0.
    singular.at<double>(0, 1) = 1;
    expectCvError([&] { GMM gmm(singular); }, cv::Error::StsAssert, "dtrm > std::numeric_limits<double>::epsilon()",
                  "calcInverseCovAndDeterm");

    cv::Mat notANumber(1, 65, CV_64FC1, cv::Scalar(0));
    notANumber.at<double>(0, 0) = 1;
    // A NaN covariance entry makes the determinant NaN, and a comparison with NaN fails, so the
    // same assertion fires.
    notANumber.at<double>(0, 20) = std::numeric_limits<double>::quiet_NaN();
    expectCvError([&] { GMM gmm(notANumber); }, cv::Error::StsAssert, "dtrm > std::numeric_limits<double>::epsilon()",
                  "calcInverseCovAndDeterm");

    // A weight made positive in the shared matrix after construction: no determinant cached.
    cv::Mat model;
    GMM gmm(model);
    // Index 4 is component 4's weight, set after the constructor cached a zero determinant;
    // evaluation then asserts on that cached value instead of recomputing it.
    model.at<double>(0, 4) = 1;
    expectCvError([&] { gmm(cv::Vec3d(1, 2, 3)); }, cv::Error::StsAssert,
                  "covDeterms[ci] > std::numeric_limits<double>::epsilon()", "operator()");
}

} // namespace
