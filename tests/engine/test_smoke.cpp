/*
 * Checks that OpenCV links and runs: four pixels of 3 sum to 12.
 */
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
TEST(Smoke, OpenCvLinks) { cv::Mat m(2, 2, CV_8UC1, cv::Scalar(3)); EXPECT_EQ(cv::sum(m)[0], 12); }
