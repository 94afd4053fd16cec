#pragma once
// Guided image filter (He, Sun and Tang): edge-preserving smoothing of p by a
// per-window linear model of the guide I.
#include <opencv2/core.hpp>

#include <vector>

// Handles depths and multi-channel inputs; the subclasses precompute
// everything that depends on the guide alone.
class GuidedFilterImpl {
public:
    virtual ~GuidedFilterImpl();

    cv::Mat filter(const cv::Mat& p, int depth) const;

protected:
    virtual cv::Mat filterSingleChannel(const cv::Mat& p) const = 0;

    int guideDepth = CV_32F;
};

// One-channel guide; its window mean and variance are summed tile by tile
// with those of the input, in double precision, rather than kept full-size.
class GuidedFilterMono : public GuidedFilterImpl {
public:
    GuidedFilterMono(const cv::Mat& I, int windowSize, double eps);

protected:
    cv::Mat filterSingleChannel(const cv::Mat& p) const override;

private:
    int windowSize;
    double eps;
    cv::Mat guide;
};

// Three-channel guide. The window statistics of the guide are not kept as
// full-size planes: they are summed tile by tile together with those of the
// input, in double precision (on grey or nearly grey guides Sigma + eps*Id is
// close to singular and single precision gets its determinant wrong), which
// costs less than writing and reading nine full-size planes.
class GuidedFilterColor : public GuidedFilterImpl {
public:
    GuidedFilterColor(const cv::Mat& I, int windowSize, double eps);

protected:
    cv::Mat filterSingleChannel(const cv::Mat& p) const override;

private:
    std::vector<cv::Mat> guideChannels;
    int windowSize;
    double eps;
};

// Front: picks the implementation for the guide's channel count.
class GuidedFilter {
public:
    GuidedFilter(const cv::Mat& I, int r, double eps);
    ~GuidedFilter();
    GuidedFilter(const GuidedFilter&) = delete;
    GuidedFilter& operator=(const GuidedFilter&) = delete;

    // depth -1 returns p's own depth (8-bit values rounded and saturated).
    cv::Mat filter(const cv::Mat& p, int depth) const;

private:
    GuidedFilterImpl* impl;
};

// GuidedFilter(I, r, eps).filter(p, depth): window 2r + 1, eps on the 0..255
// scale of 8-bit pictures. Runs to its end on the calling thread.
cv::Mat guidedFilter(const cv::Mat& I, const cv::Mat& p, int r, double eps, int depth);
