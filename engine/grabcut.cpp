// GrabCut-style segmentation (Rother, Kolmogorov and Blake 2004) with one learning pass, solved
// coarse to fine: the coarsest pyramid level decides every unmarked pixel, each finer level only
// a band along the boundary carried from the level below.
#include "grabcut.h"

#include "gmm.h"
#include "gridgraph.h"

#include <opencv2/imgproc.hpp>

#include <QThread>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

namespace {

// levelCount halves both sides until their product is at most this many pixels. For example, 1920
// x 1080 takes three halvings (960 x 540, 480 x 270, 240 x 135), so the pyramid has three levels
// and the coarsest is the twice-reduced image.
const int pyramidPixelLimit = 119999;
// The terminal capacity of a marked pixel in the full graph; its other terminal stays 0.
const double hardCapacity = 2250;
// The neighbour weight at zero colour distance; it falls toward 0 as the distance grows.
const double neighbourScale = 250;
// Line thickness, in pixels, of the undecided band that upscaleMask draws along the carried
// contours.
const int bandThickness = 10;
const int bandMinArea = 10;

// Only these two values are open to the cut; 0 and 255 are marks that it never changes.
inline bool undecided(uchar v)
{
    return v == PR_BGD_VAL || v == PR_FGD_VAL;
}

// Reads eight bytes through memcpy, so p needs no alignment but must have eight readable bytes.
// The constant has 1 in every byte, so multiplying it by v repeats v in all eight.
inline bool allBytes(const uchar* p, uchar v)
{
    uint64_t word;
    std::memcpy(&word, p, 8);
    return word == 0x0101010101010101ull * v;
}

void checkMask(const cv::Mat& img, const cv::Mat& mask)
{
    if (mask.empty())
        cv::error(cv::Error::StsBadArg, "mask is empty", "checkMask", "grabcut", __LINE__);
    if (mask.type() != CV_8UC1)
        cv::error(cv::Error::StsBadArg, "mask must have CV_8UC1 type", "checkMask", "grabcut", __LINE__);
    if (mask.cols != img.cols || mask.rows != img.rows)
        cv::error(cv::Error::StsBadArg, "mask must have as many rows and cols as img", "checkMask", "grabcut",
                  __LINE__);
    // A lookup table makes the check one indexed read per byte; the four mask values are the only
    // true entries.
    bool valid[256] = {};
    valid[BGD_VAL] = valid[PR_BGD_VAL] = valid[PR_FGD_VAL] = valid[FGD_VAL] = true;
    std::atomic<bool> ok { true };
    // Blocks of 64 rows run in parallel. Each block keeps its own flag and writes the shared
    // atomic only when a row fails.
    runChunked(mask.rows, 64, std::max(1, QThread::idealThreadCount()), [&](int y0, int y1) {
        bool rowsOk = true;
        for (int y = y0; y < y1; ++y) {
            const uchar* m = mask.ptr<uchar>(y);
            int x = 0;
            // A word of eight unmarked bytes is accepted at once; any other word is checked byte
            // by byte.
            for (; x + 8 <= mask.cols; x += 8)
                if (!allBytes(m + x, PR_BGD_VAL))
                    for (int k = x; k < x + 8; ++k)
                        rowsOk &= valid[m[k]];
            for (; x < mask.cols; ++x)
                rowsOk &= valid[m[x]];
        }
        if (!rowsOk)
            ok = false;
    });
    if (!ok)
        cv::error(cv::Error::StsBadArg, "mask element value must be equelBGD_VAL or FGD_VAL or PR_BGD_VAL or PR_FGD_VAL",
                  "checkMask", "grabcut", __LINE__);
}

// This is the squared Euclidean distance. Its largest value, 3 * 255^2 = 195075, fits an int.
inline double colorDistance(const cv::Vec3b& a, const cv::Vec3b& b)
{
    const int d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

// The terminal rule applied to a pixel's own two capacities, leaving at most one of them.
inline void terminalRule(double& source, double& sink)
{
    // Negatives and NaN fail the comparison and become 0. For example, 5 and 3 give 2 and 0, and 4
    // and 4 give 0 and 0. A pixel always cuts exactly one of its two links, so subtracting the
    // smaller value changes every cut by the same amount.
    source = source > 0 ? source : 0;
    sink = sink > 0 ? sink : 0;
    if (source == sink) {
        source = sink = 0;
    } else if (source > 0 && sink > 0) {
        if (source > sink) {
            source -= sink;
            sink = 0;
        } else {
            sink -= source;
            source = 0;
        }
    }
}

// k-means draws its seeding from the calling thread's generator. The same marks must give
// the same cut however many segmentations ran on that thread before (a reopened project
// gives back the cut that was saved), so each learning starts it from one state; the
// caller's state is given back afterwards.
class FixedKmeansSeed
{
public:
    FixedKmeansSeed()
        : m_saved(cv::theRNG())
    {
        cv::theRNG() = cv::RNG(0x5EED0000u);
    }
    ~FixedKmeansSeed() { cv::theRNG() = m_saved; }
    FixedKmeansSeed(const FixedKmeansSeed&) = delete;
    FixedKmeansSeed& operator=(const FixedKmeansSeed&) = delete;

private:
    const cv::RNG m_saved;
};

// Learns both models from the level-0 marks: k-means start, then one re-assignment of every
// sample to its most likely component.
void initGMMs(const cv::Mat& img, const cv::Mat& mask, GMM& bgdGMM, GMM& fgdGMM, int threadCount)
{
    // Counted per block of rows first, then written at each block's offset: the lists keep the
    // pixel order and are allocated once, at their final size.
    const int rowsPerBlock = 64;
    // This is the ceiling of rows / 64, so 130 rows give 3 blocks.
    const int blocks = (img.rows + rowsPerBlock - 1) / rowsPerBlock;
    // Entry b + 1 first holds block b's count and is then summed forward, so entry b becomes that
    // block's first index. Counts 3, 0, 5 give 0, 3, 3, 8.
    std::vector<int> bgdStart(blocks + 1, 0), fgdStart(blocks + 1, 0);
    auto scan = [&](int y0, int y1, const std::function<void(int, int, uchar)>& marked) {
        for (int y = y0; y < y1; ++y) {
            const uchar* m = mask.ptr<uchar>(y);
            for (int x = 0; x < img.cols; ++x) {
                // Most pixels are unmarked: skip eight of them at a time.
                if ((x & 7) == 0 && x + 8 <= img.cols && allBytes(m + x, PR_BGD_VAL)) {
                    x += 7;
                    continue;
                }
                if (m[x] == BGD_VAL || m[x] == FGD_VAL)
                    marked(x, y, m[x]);
            }
        }
    };
    runChunked(img.rows, rowsPerBlock, threadCount, [&](int y0, int y1) {
        int b = 0, f = 0;
        scan(y0, y1, [&](int, int, uchar v) { (v == BGD_VAL ? b : f)++; });
        // runChunked starts chunks at multiples of the chunk size, so y0 / rowsPerBlock is this
        // block's own slot.
        bgdStart[y0 / rowsPerBlock + 1] = b;
        fgdStart[y0 / rowsPerBlock + 1] = f;
    });
    for (int i = 0; i < blocks; ++i) {
        bgdStart[i + 1] += bgdStart[i];
        fgdStart[i + 1] += fgdStart[i];
    }
    std::vector<cv::Vec3f> bgdSamples(bgdStart[blocks]), fgdSamples(fgdStart[blocks]);
    runChunked(img.rows, rowsPerBlock, threadCount, [&](int y0, int y1) {
        // Each block writes from its own offset, so the blocks never overlap and the lists match a
        // serial scan.
        cv::Vec3f* b = bgdSamples.data() + bgdStart[y0 / rowsPerBlock];
        cv::Vec3f* f = fgdSamples.data() + fgdStart[y0 / rowsPerBlock];
        scan(y0, y1, [&](int x, int y, uchar v) {
            const cv::Vec3b& c = img.ptr<cv::Vec3b>(y)[x];
            *(v == BGD_VAL ? b : f)++ = cv::Vec3f(c[0], c[1], c[2]);
        });
    });
    // Both models need marked pixels, so a mask without both 0 and 255 marks throws here.
    if (bgdSamples.empty() || fgdSamples.empty())
        cv::error(cv::Error::StsAssert, "!bgdSamples.empty() && !fgdSamples.empty()", "initGMMs", "grabcut",
                  __LINE__);

    // The samples keep the row-major order of their pixels, so adding them in list order gives
    // every component its pixels in row-major order.
    auto learn = [threadCount](std::vector<cv::Vec3f>& samples, GMM& gmm) {
        cv::Mat labels;
        // The matrix wraps the sample vector without a copy, one three-float row per sample.
        const cv::Mat data(static_cast<int>(samples.size()), 3, CV_32FC1, &samples[0][0]);
        // kmeans makes five clusters, stops after ten iterations and uses k-means++ seeding, which
        // draws from the thread's generator.
        cv::kmeans(data, GMM::componentsCount, labels, cv::TermCriteria(cv::TermCriteria::COUNT, 10, 0), 0,
                   cv::KMEANS_PP_CENTERS);
        gmm.initLearning();
        for (size_t i = 0; i < samples.size(); ++i)
            gmm.addSample(labels.at<int>(static_cast<int>(i)), cv::Vec3d(samples[i]));
        gmm.endLearning();

        // Assignments are computed in parallel into their own array and then added serially, so
        // each component's sums build in the same order for any thread count.
        std::vector<int> components(samples.size());
        runChunked(static_cast<int>(samples.size()), 16384, threadCount, [&](int first, int last) {
            for (int i = first; i < last; ++i)
                components[i] = gmm.whichComponent(cv::Vec3d(samples[i]));
        });
        gmm.initLearning();
        for (size_t i = 0; i < samples.size(); ++i)
            gmm.addSample(components[i], cv::Vec3d(samples[i]));
    };
    // One fixed state covers both kmeans calls. The destructor restores the caller's generator on
    // return or throw.
    const FixedKmeansSeed seed;
    learn(bgdSamples, bgdGMM);
    learn(fgdSamples, fgdGMM);
    bgdGMM.endLearning();
    fgdGMM.endLearning();
}

void smoothMask(cv::Mat& mask)
{
    // A closing with a 5 x 5 ellipse fills background gaps smaller than the element, and the
    // opening then removes foreground specks. The default border value keeps the image edge from
    // counting as either value.
    const cv::Mat element = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5));
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                     cv::morphologyDefaultBorderValue());
    cv::morphologyEx(mask, mask, cv::MORPH_OPEN, element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                     cv::morphologyDefaultBorderValue());
}

} // namespace

namespace grabcut_detail {

int levelCount(cv::Size size)
{
    // The sides are held as long long so the product cannot overflow. The do-while counts at least
    // one halving, even for tiny images.
    long long w = size.width, h = size.height;
    int k = 0;
    do {
        w /= 2;
        h /= 2;
        ++k;
    } while (w * h > pyramidPixelLimit);
    return k;
}

int blockSize(cv::Size size, int threadCount)
{
    // The longer side is divided by the thread count, so 1920 x 1080 with 8 threads gives 240 rows
    // per block.
    return std::max(1, std::max(size.width, size.height) / std::max(1, threadCount));
}

double calcBeta(const cv::Mat& img, int threadCount)
{
    // Squared distances of 8-bit colours are integers, so the sum is exact in any order.
    std::vector<long long> rowSums(img.rows, 0);
    runChunked(img.rows, 64, threadCount, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const cv::Vec3b* c = img.ptr<cv::Vec3b>(y);
            // The last row has no pair below and the last column none to the right.
            const cv::Vec3b* below = y + 1 < img.rows ? img.ptr<cv::Vec3b>(y + 1) : nullptr;
            long long s = 0;
            for (int x = 0; x < img.cols; ++x) {
                if (x + 1 < img.cols)
                    s += static_cast<long long>(colorDistance(c[x], c[x + 1]));
                if (below)
                    s += static_cast<long long>(colorDistance(c[x], below[x]));
            }
            rowSums[y] = 2 * s; // each pair is seen from both of its pixels
        }
    });
    long long total = 0;
    for (long long s : rowSums)
        total += s;
    const double sum = static_cast<double>(total);
    // A uniform image sums to 0 and gives beta 0, so every weight equals neighbourScale.
    if (sum <= DBL_EPSILON)
        return 0;
    const long long cols = img.cols, rows = img.rows;
    const double count = static_cast<double>(4 * cols * rows - 3 * cols - 3 * rows + 2);
    // With mean = sum / count, beta = 1 / (2 * mean). A squared distance equal to that mean
    // therefore gives a weight of 250 * e^-0.5, about 152.
    return 1.0 / (2 * sum / count);
}

void cutLevel(const cv::Mat& img, cv::Mat& mask, const GMM& bgdGMM, const GMM& fgdGMM, double beta,
              int threadCount, LevelGraph graph)
{
    const int rows = img.rows, cols = img.cols;
    const int block = blockSize(img.size(), threadCount);
    auto weight = [beta](const cv::Vec3b& a, const cv::Vec3b& b) {
        // With beta 0 every weight is 250; strongly differing neighbours approach 0.
        return neighbourScale * std::exp(-beta * colorDistance(a, b));
    };
    auto dataTerms = [&](const cv::Vec3b& c, double& source, double& sink) {
        const cv::Vec3d color(c);
        // The source capacity is the cost paid when the pixel lands on the sink (background) side,
        // and the sink capacity is the reverse.
        source = -std::log(bgdGMM(color));
        sink = -std::log(fgdGMM(color));
    };

    // The full graph has one node per pixel, each linked to all its in-grid neighbours.
    if (graph == LevelGraph::Full) {
        GridGraph g(cols, rows, threadCount, block);
        g.forRows([&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const cv::Vec3b* c = img.ptr<cv::Vec3b>(y);
                const cv::Vec3b* below = y + 1 < rows ? img.ptr<cv::Vec3b>(y + 1) : nullptr;
                const uchar* m = mask.ptr<uchar>(y);
                for (int x = 0; x < cols; ++x) {
                    const int node = g.node_id(x, y);
                    double source = 0, sink = 0;
                    if (m[x] == BGD_VAL)
                        sink = hardCapacity;
                    else if (m[x] == FGD_VAL)
                        source = hardCapacity;
                    else
                        dataTerms(c[x], source, sink);
                    g.set_terminal_cap(node, source, sink);
                    // Each pair is handled once, from its left or upper pixel, which sets the same
                    // weight in both directions.
                    if (x + 1 < cols) {
                        const double w = weight(c[x], c[x + 1]);
                        g.set_neighbor_cap(node, 1, 0, w);
                        g.set_neighbor_cap(g.node_id(x + 1, y), -1, 0, w);
                    }
                    if (below) {
                        const double w = weight(c[x], below[x]);
                        g.set_neighbor_cap(node, 0, 1, w);
                        g.set_neighbor_cap(g.node_id(x, y + 1), 0, -1, w);
                    }
                }
            }
        });
        // The flow runs on one thread; only graph setup and readout are split into row blocks.
        g.compute_maxflow();
        g.forRows([&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                uchar* m = mask.ptr<uchar>(y);
                for (int x = 0; x < cols; ++x)
                    m[x] = g.get_segment(g.node_id(x, y)) == GridGraph::SINK ? BGD_VAL : FGD_VAL;
            }
        });
        return;
    }

    // Marked pixels always end on their own terminal's side (the hard capacity exceeds any
    // neighbourhood), so they stay out of the graph; each edge to one of them becomes a
    // terminal capacity of the undecided pixel toward that side. The pixel's own capacities go
    // through the terminal rule first: folded into two infinite capacities the edge would be lost.
    bool isUndecided[256] = {};
    isUndecided[PR_BGD_VAL] = isUndecided[PR_FGD_VAL] = true;
    // Nodes exist only for pixels with the two undecided values.
    GridGraph g(mask, threadCount, block, isUndecided);
    // With no undecided pixel the mask is already final and is left as it is.
    if (g.nodeCount() == 0)
        return;

    g.forRows([&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const uchar* m = mask.ptr<uchar>(y);
            const uchar* mUp = y > 0 ? mask.ptr<uchar>(y - 1) : nullptr;
            const uchar* mDown = y + 1 < rows ? mask.ptr<uchar>(y + 1) : nullptr;
            const cv::Vec3b* c = img.ptr<cv::Vec3b>(y);
            const cv::Vec3b* cUp = y > 0 ? img.ptr<cv::Vec3b>(y - 1) : nullptr;
            const cv::Vec3b* cDown = y + 1 < rows ? img.ptr<cv::Vec3b>(y + 1) : nullptr;
            // A row's nodes are numbered consecutively, so the next row's first node ends this
            // row.
            const int last = g.rowFirstNode(y + 1);
            for (int node = g.rowFirstNode(y); node < last; ++node) {
                const int x = g.nodeColumn(node);
                double source, sink;
                dataTerms(c[x], source, sink);
                terminalRule(source, sink);
                // Each node sets only its own outgoing capacities, in all four directions. A
                // neighbour node sets the reverse when its own turn comes.
                auto link = [&](uchar v, const cv::Vec3b& other, int dx, int dy) {
                    const double w = weight(c[x], other);
                    // An edge to a marked pixel is folded into a terminal: source 2, sink 0 with a
                    // background neighbour of weight 100 gives sink 100. set_terminal_cap then
                    // keeps -98.
                    if (undecided(v))
                        g.set_neighbor_cap(node, dx, dy, w);
                    else if (v == BGD_VAL)
                        sink += w;
                    else
                        source += w;
                };
                if (x + 1 < cols)
                    link(m[x + 1], c[x + 1], 1, 0);
                if (x > 0)
                    link(m[x - 1], c[x - 1], -1, 0);
                if (mDown)
                    link(mDown[x], cDown[x], 0, 1);
                if (mUp)
                    link(mUp[x], cUp[x], 0, -1);
                // Terminals are set after the links so the folded weights are included.
                g.set_terminal_cap(node, source, sink);
            }
        }
    });
    g.compute_maxflow();
    g.forRows([&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            uchar* m = mask.ptr<uchar>(y);
            const int last = g.rowFirstNode(y + 1);
            for (int node = g.rowFirstNode(y); node < last; ++node)
                m[g.nodeColumn(node)] = g.get_segment(node) == GridGraph::SINK ? BGD_VAL : FGD_VAL;
        }
    });
}

} // namespace grabcut_detail

void drawContours(cv::Mat& img, std::vector<std::vector<cv::Point>>& contours, std::vector<cv::Vec4i>& hierarchy,
                  int minArea)
{
    const int count = static_cast<int>(contours.size());
    auto bigEnough = [&](int i) {
        const cv::Rect r = cv::boundingRect(contours[i]);
        // Using long long avoids overflow. The test is strictly greater, so a 2 x 5 box with
        // minArea 10 is skipped.
        return static_cast<long long>(r.width) * r.height > minArea;
    };
    auto draw = [&](int i) {
        // The band is drawn centred on the contour in the value 130.
        cv::drawContours(img, contours, i, cv::Scalar(PR_FGD_VAL), bandThickness, cv::LINE_8, cv::noArray(), INT_MAX,
                         cv::Point());
    };
    // Top-level contours are followed by next-sibling index 0, and children by first-child index 2
    // and then their siblings. Deeper levels are not drawn, a skipped top-level contour skips its
    // children, and -1 ends each chain.
    for (int i = 0; i >= 0 && i < count; i = hierarchy[i][0]) {
        if (!bigEnough(i))
            continue;
        draw(i);
        for (int j = hierarchy[i][2]; j >= 0 && j < count; j = hierarchy[j][0])
            if (bigEnough(j))
                draw(j);
    }
}

void upscaleMask(const cv::Mat& coarse, cv::Mat& fine)
{
    cv::Mat up;
    // Nearest-neighbour scaling keeps only the solved values 0 and 255.
    cv::resize(coarse, up, cv::Size(fine.cols, fine.rows), 0, 0, cv::INTER_NEAREST);
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(up, contours, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_NONE);
    drawContours(up, contours, hierarchy, bandMinArea);
    runChunked(fine.rows, 64, std::max(1, QThread::idealThreadCount()), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            uchar* f = fine.ptr<uchar>(y);
            const uchar* u = up.ptr<uchar>(y);
            for (int x = 0; x < fine.cols; ++x)
                f[x] = f[x] == BGD_VAL || f[x] == FGD_VAL ? f[x] : u[x];
        }
    });
}

void mygrabCut(cv::InputArray _img, cv::InputOutputArray _mask, const std::atomic<bool>& cancel)
{
    using namespace grabcut_detail;
    const cv::Mat img = _img.getMat();
    if (img.empty())
        cv::error(cv::Error::StsBadArg, "image is empty", "mygrabCut", "grabcut", __LINE__);
    if (img.type() != CV_8UC3)
        cv::error(cv::Error::StsBadArg, "image mush have CV_8UC3 type", "mygrabCut", "grabcut", __LINE__);
    // getMat shares the caller's data, so results written into mask reach the caller.
    cv::Mat mask = _mask.getMat();
    checkMask(img, mask);

    const int levels = levelCount(img.size());
    const int threadCount = std::max(1, QThread::idealThreadCount());

    std::vector<cv::Mat> imgPyr(levels), maskPyr(levels);
    imgPyr[0] = img;
    // Level 0 shares the caller's mask, so the last cut writes the result in place.
    maskPyr[0] = mask;
    for (int i = 1; i < levels; ++i) {
        cv::pyrDown(imgPyr[i - 1], imgPyr[i]);
        // Nearest-neighbour scaling keeps the four mask values, and the mask size follows
        // pyrDown's rounding.
        cv::resize(maskPyr[i - 1], maskPyr[i], imgPyr[i].size(), 0, 0, cv::INTER_NEAREST);
    }

    cv::Mat bgdModel, fgdModel;
    GMM bgdGMM(bgdModel), fgdGMM(fgdModel);
    // The models and beta come from the full-resolution image and marks and are used at every
    // level.
    initGMMs(img, mask, bgdGMM, fgdGMM, threadCount);
    const double beta = calcBeta(img, threadCount);

    // The loop runs coarsest first. There every unmarked pixel is still 125; each finer level
    // receives its undecided pixels from upscaleMask.
    for (int l = levels - 1; l >= 0; --l) {
        // Cancellation is seen only between levels; a level in progress runs to its end.
        if (cancel.load())
            return;
        cutLevel(imgPyr[l], maskPyr[l], bgdGMM, fgdGMM, beta, threadCount);
        if (l != levels - 1)
            smoothMask(mask);
        if (l > 0)
            upscaleMask(maskPyr[l], maskPyr[l - 1]);
    }
}

bool grabcut(const cv::Mat& img, cv::Mat& mask, std::vector<cv::Vec4i>& hierarchy,
             std::vector<std::vector<cv::Point>>& contours, const std::atomic<bool>& cancel)
{
    mygrabCut(img, mask, cancel);
    if (cancel.load())
        return false;
    // Any non-zero value becomes 255.
    cv::threshold(mask, mask, 0, 255, cv::THRESH_BINARY);
    // findContours outlines the 255 region with its full nesting tree and every boundary point.
    cv::findContours(mask, contours, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_NONE, cv::Point(0, 0));
    return true;
}
