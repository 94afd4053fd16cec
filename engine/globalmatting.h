#pragma once
// Global sampling matting (He et al., "A Global Sampling Method for Alpha
// Matting", 2011): a soft alpha for the unknown band of a trimap from pairs
// of foreground and background boundary pixels, searched coarse to fine.
#include <opencv2/core.hpp>

#include <atomic>
#include <vector>

// Search state of one pixel; positions are in the coordinates of its level.
struct Sample {
    cv::Point fg;
    cv::Point bg;
    float cost = 0.0f; // FLT_MAX: pair not evaluated at this pixel yet
    float alpha = 0.0f;
};

// Trimap: 0 background, 255 foreground, 128 unknown; other values take part in
// nothing. Reads image (CV_8UC3) and trimap (CV_8UC1), writes alpha only at
// the end of a complete run: when cancelled, or when some level has no
// foreground boundary, no background boundary or no unknown pixel, alpha is
// left exactly as passed. Called on the foreground layer's drawing thread.
void globalMatting(cv::Mat& image, cv::Mat& trimap, cv::Mat& alpha, const std::atomic<bool>& cancel);

// The search on one level: shuffles unknown and improves samples.
void calculateAlphaPatchMatch(const cv::Mat_<cv::Vec3b>& image, const cv::Mat_<uchar>& trimap,
                              const std::vector<cv::Point>& foregroundBoundary,
                              const std::vector<cv::Point>& backgroundBoundary, std::vector<cv::Point>& unknown,
                              std::vector<std::vector<Sample>>& samples, int iterations,
                              const std::atomic<bool>& cancel);

// Turns the finest grid into the 8-bit alpha; a created alpha starts at 0.
void createAlpha(const std::vector<std::vector<Sample>>& samples, const cv::Mat& trimap, cv::Mat& alpha);

float calculateAlpha(const cv::Vec3b& F, const cv::Vec3b& B, const cv::Vec3b& I);
float colorCost(const cv::Vec3b& F, const cv::Vec3b& B, const cv::Vec3b& I, float alpha);
// Shuffles points by a generator started from seed, so that the same input is matted
// the same way every time.
void randomizePoints(std::vector<cv::Point>& points, uint64 seed = 0x5EED0001u);
