#pragma once
// Gaussian mixture colour model of the segmentation: five full-covariance components over
// three-channel colours, with all numbers kept in a 1 x 65 CV_64FC1 matrix the caller owns.
#include <opencv2/core.hpp>

class GMM {
public:
    static const int componentsCount = 5;

    // Binds `model` (created as zeros when empty); a non-empty matrix of another type or
    // shape raises a bad-argument error.
    explicit GMM(cv::Mat& model);

    double operator()(const cv::Vec3d color) const;
    double operator()(int ci, const cv::Vec3d color) const;
    int whichComponent(const cv::Vec3d color) const;

    void initLearning();
    void addSample(int ci, const cv::Vec3d color);
    void endLearning();

    void calcInverseCovAndDeterm(int ci);

private:
    cv::Mat model;
    double* coefs;
    double* mean;
    double* cov;

    double inverseCovs[componentsCount][3][3];
    double covDeterms[componentsCount];

    double sums[componentsCount][3];
    double prods[componentsCount][3][3];
    int sampleCounts[componentsCount];
    int totalSampleCount;
};
