// Gaussian mixture colour model (as in Rother, Kolmogorov and Blake, "GrabCut", 2004),
// without the (2 pi)^(-3/2) normalising factor.
#include "gmm.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

const int modelSize = 3 /*mean*/ + 9 /*covariance*/ + 1 /*weight*/;
const double ridge = 0.01;

double determinant(const double* c)
{
    return c[0] * (c[4] * c[8] - c[5] * c[7]) - c[1] * (c[3] * c[8] - c[5] * c[6])
        + c[2] * (c[3] * c[7] - c[4] * c[6]);
}

// A covariance whose samples span fewer than three dimensions (two distinct colours, colours
// on a plane) is singular, but rounding in "sum of products minus product of means" and in
// the cofactors can leave its determinant just above DBL_EPSILON. Its inverse is then noise
// and the quadratic form may come out negative. Such a determinant is at rounding level
// relative to the covariance's scale, or has a cofactor of the wrong sign.
bool nearlySingular(const double* c, double dtrm)
{
    const double scale = (c[0] + c[4] + c[8]) / 3;
    if (!(scale > 0))
        return true;
    if (dtrm <= 1e-12 * scale * scale * scale)
        return true;
    const double m0 = c[4] * c[8] - c[5] * c[7];
    const double m4 = c[0] * c[8] - c[2] * c[6];
    const double m8 = c[0] * c[4] - c[1] * c[3];
    return !(m0 > 0 && m4 > 0 && m8 > 0);
}

} // namespace

GMM::GMM(cv::Mat& _model)
{
    if (_model.empty()) {
        _model.create(1, modelSize * componentsCount, CV_64FC1);
        _model.setTo(cv::Scalar(0));
    } else if (_model.type() != CV_64FC1 || _model.rows != 1 || _model.cols != modelSize * componentsCount) {
        cv::error(cv::Error::StsBadArg, "_model must have CV_64FC1 type, rows == 1 and cols == 13*componentsCount",
                  "GMM", "gmm", __LINE__);
    }
    model = _model;

    coefs = model.ptr<double>(0);
    mean = coefs + componentsCount;
    cov = mean + 3 * componentsCount;

    std::memset(inverseCovs, 0, sizeof(inverseCovs));
    std::memset(covDeterms, 0, sizeof(covDeterms));
    initLearning();

    for (int ci = 0; ci < componentsCount; ci++)
        if (coefs[ci] > 0)
            calcInverseCovAndDeterm(ci);
}

double GMM::operator()(const cv::Vec3d color) const
{
    double res = 0;
    for (int ci = 0; ci < componentsCount; ci++)
        res += coefs[ci] * (*this)(ci, color);
    return res;
}

double GMM::operator()(int ci, const cv::Vec3d color) const
{
    double res = 0;
    if (coefs[ci] > 0) {
        if (!(covDeterms[ci] > std::numeric_limits<double>::epsilon()))
            cv::error(cv::Error::StsAssert, "covDeterms[ci] > std::numeric_limits<double>::epsilon()", "operator()",
                      "gmm", __LINE__);
        const double* m = mean + 3 * ci;
        const double d0 = color[0] - m[0], d1 = color[1] - m[1], d2 = color[2] - m[2];
        const double(&inv)[3][3] = inverseCovs[ci];
        const double mult = d0 * (d0 * inv[0][0] + d1 * inv[1][0] + d2 * inv[2][0])
            + d1 * (d0 * inv[0][1] + d1 * inv[1][1] + d2 * inv[2][1])
            + d2 * (d0 * inv[0][2] + d1 * inv[1][2] + d2 * inv[2][2]);
        res = 1.0 / std::sqrt(covDeterms[ci]) * std::exp(-0.5 * mult);
    }
    return res;
}

int GMM::whichComponent(const cv::Vec3d color) const
{
    int k = 0;
    double max = 0;
    for (int ci = 0; ci < componentsCount; ci++) {
        const double p = (*this)(ci, color);
        if (p > max) {
            k = ci;
            max = p;
        }
    }
    return k;
}

void GMM::initLearning()
{
    std::memset(sums, 0, sizeof(sums));
    std::memset(prods, 0, sizeof(prods));
    std::memset(sampleCounts, 0, sizeof(sampleCounts));
    totalSampleCount = 0;
}

void GMM::addSample(int ci, const cv::Vec3d color)
{
    for (int i = 0; i < 3; i++) {
        sums[ci][i] += color[i];
        for (int j = 0; j < 3; j++)
            prods[ci][i][j] += color[i] * color[j];
    }
    sampleCounts[ci]++;
    totalSampleCount++;
}

void GMM::endLearning()
{
    for (int ci = 0; ci < componentsCount; ci++) {
        const int n = sampleCounts[ci];
        if (n == 0) {
            coefs[ci] = 0;
            continue;
        }
        coefs[ci] = static_cast<double>(n) / totalSampleCount;

        double* m = mean + 3 * ci;
        for (int i = 0; i < 3; i++)
            m[i] = sums[ci][i] / n;

        double* c = cov + 9 * ci;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                c[3 * i + j] = prods[ci][i][j] / n - m[i] * m[j];

        const double dtrm = determinant(c);
        if (dtrm <= std::numeric_limits<double>::epsilon()
            || (dtrm > std::numeric_limits<double>::epsilon() && nearlySingular(c, dtrm))) {
            // Make the matrix invertible; added once, the result is not tested again here.
            c[0] += ridge;
            c[4] += ridge;
            c[8] += ridge;
        }
        calcInverseCovAndDeterm(ci);
    }
}

void GMM::calcInverseCovAndDeterm(int ci)
{
    if (!(coefs[ci] > 0))
        return;
    const double* c = cov + 9 * ci;
    const double dtrm = covDeterms[ci] = determinant(c);
    if (!(dtrm > std::numeric_limits<double>::epsilon()))
        cv::error(cv::Error::StsAssert, "dtrm > std::numeric_limits<double>::epsilon()", "calcInverseCovAndDeterm",
                  "gmm", __LINE__);
    double(&inv)[3][3] = inverseCovs[ci];
    inv[0][0] = (c[4] * c[8] - c[5] * c[7]) / dtrm;
    inv[1][0] = -(c[3] * c[8] - c[5] * c[6]) / dtrm;
    inv[2][0] = (c[3] * c[7] - c[4] * c[6]) / dtrm;
    inv[0][1] = -(c[1] * c[8] - c[2] * c[7]) / dtrm;
    inv[1][1] = (c[0] * c[8] - c[2] * c[6]) / dtrm;
    inv[2][1] = -(c[0] * c[7] - c[1] * c[6]) / dtrm;
    inv[0][2] = (c[1] * c[5] - c[2] * c[4]) / dtrm;
    inv[1][2] = -(c[0] * c[5] - c[2] * c[3]) / dtrm;
    inv[2][2] = (c[0] * c[4] - c[1] * c[3]) / dtrm;
}
