#pragma once
// The guided filter straight from its formula, for the guided filter tests and the matting
// benchmark to hold the fast filter against. Header-only: engine tests and benchmarks do not
// link the test support library, so they include this file by path.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace enginefixtures {

// The channels of m, each as a CV_64F plane.
inline std::vector<cv::Mat> doublePlanes(const cv::Mat& m)
{
    std::vector<cv::Mat> planes;
    cv::split(m, planes);
    for (auto& c : planes)
        c.convertTo(c, CV_64F);
    return planes;
}

// A three-channel guide's filter of a one-channel input on whole images in double precision,
// with OpenCV's box filter and a 3x3 inverse per pixel; CV_64F. Fast enough for pictures that
// span several of the filter's tiles.
inline cv::Mat guidedFilterReference(const cv::Mat& guide, const cv::Mat& input, int r, double eps)
{
    const cv::Size win(2 * r + 1, 2 * r + 1);
    auto mean = [&](const cv::Mat& m) {
        cv::Mat out;
        cv::blur(m, out, win, cv::Point(-1, -1), cv::BORDER_DEFAULT);
        return out;
    };
    const std::vector<cv::Mat> I = doublePlanes(guide);
    cv::Mat p;
    input.convertTo(p, CV_64F);
    const cv::Mat mp = mean(p);
    cv::Mat m[3], cov[3];
    for (int c = 0; c < 3; ++c) {
        m[c] = mean(I[c]);
        cov[c] = mean(I[c].mul(p)) - m[c].mul(mp);
    }
    cv::Mat s[3][3];
    for (int c = 0; c < 3; ++c)
        for (int d = c; d < 3; ++d)
            s[c][d] = s[d][c] = mean(I[c].mul(I[d])) - m[c].mul(m[d]);
    cv::Mat a[3], b(guide.size(), CV_64F);
    for (auto& x : a)
        x.create(guide.size(), CV_64F);
    // Each pixel's coefficients depend on that pixel alone.
    cv::parallel_for_(cv::Range(0, guide.rows), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y)
            for (int x = 0; x < guide.cols; ++x) {
                cv::Matx33d S;
                cv::Vec3d v;
                for (int c = 0; c < 3; ++c) {
                    v[c] = cov[c].at<double>(y, x);
                    for (int d = 0; d < 3; ++d)
                        S(c, d) = s[c][d].at<double>(y, x) + (c == d ? eps : 0.0);
                }
                const cv::Vec3d k = S.inv(cv::DECOMP_LU) * v;
                double bias = mp.at<double>(y, x);
                for (int c = 0; c < 3; ++c) {
                    a[c].at<double>(y, x) = k[c];
                    bias -= k[c] * m[c].at<double>(y, x);
                }
                b.at<double>(y, x) = bias;
            }
    });
    cv::Mat q = mean(b);
    for (int c = 0; c < 3; ++c)
        q += mean(a[c]).mul(I[c]);
    return q;
}

} // namespace enginefixtures
