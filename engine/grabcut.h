#pragma once
// Coarse-to-fine graph-cut segmentation of a marker mask.
#include <opencv2/core.hpp>

#include <atomic>
#include <vector>

class GMM;

// Mask values.
enum { BGD_VAL = 0, PR_BGD_VAL = 125, PR_FGD_VAL = 130, FGD_VAL = 255 };

// Segments `img` (CV_8UC3) from the marks in `mask` (CV_8UC1: 0 background, 255 foreground,
// 125 unmarked), writes the result (0, 255) into `mask` and returns the outlines of the
// foreground. Returns false, with contours and hierarchy untouched and the mask not to be
// used, when `cancel` is found set after the levels: set before any level, between two
// levels or while the last one was being solved.
bool grabcut(const cv::Mat& img, cv::Mat& mask, std::vector<cv::Vec4i>& hierarchy,
             std::vector<std::vector<cv::Point>>& contours, const std::atomic<bool>& cancel);

// The multi-level cut; checks its inputs and leaves 0 and 255 in `mask`.
void mygrabCut(cv::InputArray img, cv::InputOutputArray mask, const std::atomic<bool>& cancel);

// Carries a solved coarse level into the undecided pixels of the next finer mask, with an
// undecided band (130) along the carried boundaries.
void upscaleMask(const cv::Mat& coarse, cv::Mat& fine);

// Draws the band of 130 along the top-level contours and their children whose bounding box
// area exceeds minArea.
void drawContours(cv::Mat& img, std::vector<std::vector<cv::Point>>& contours, std::vector<cv::Vec4i>& hierarchy,
                  int minArea);

// Pieces of the cut, open to tests and benchmarks.
namespace grabcut_detail {

// Number of pyramid levels for a picture of this size.
int levelCount(cv::Size size);
// Rows per block handed to one solver thread; never 0.
int blockSize(cv::Size size, int threadCount);
// Contrast factor of the smoothness term.
double calcBeta(const cv::Mat& img, int threadCount);

enum class LevelGraph {
    Reduced, // marked pixels left out, their edges folded into their neighbours' terminals
    Full     // one node per pixel, marked ones held by the hard capacity
};
// Decides every undecided pixel (125, 130) of one level by a minimum cut: 0 on the sink
// (background) side, 255 otherwise. Both graphs give the same cut.
void cutLevel(const cv::Mat& img, cv::Mat& mask, const GMM& bgdGMM, const GMM& fgdGMM, double beta,
              int threadCount, LevelGraph graph = LevelGraph::Reduced);

} // namespace grabcut_detail
