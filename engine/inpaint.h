#pragma once
// Multi-scale inpainting by pixel-wise texture synthesis: each hole pixel takes the colour
// of the donor pixel whose known surroundings match best, searched coarse to fine on an
// image pyramid (random probes at the coarsest level, propagated and carried sources below).
#include <atomic>
#include <vector>

#include <opencv2/core.hpp>

// The matrices one call works on; all owned by the caller. The picture and the optional
// guidance map are CV_8UC3, the mask CV_8UC1, all of one size. Mask values: 255 hole,
// 128 donor area, 0 (and any other value) known context never copied, 1 filled.
struct InputImage {
    cv::Mat* image = nullptr;
    cv::Mat* mask = nullptr;
    cv::Mat* map = nullptr;
};

// Written by the engine while it runs; atomic, so that another thread may watch it.
struct Progress {
    std::atomic<int> percent { 0 }; // 0 to 100 within the current level
    std::atomic<int> level { 0 }; // from the coarsest (0) to the full-size level (levels - 1)
    std::atomic<int> levels { 0 };
};

// One known pixel near the hole pixel being synthesised.
struct Neighbour {
    int dx = 0;
    int dy = 0;
    cv::Vec3b colour;
    cv::Vec3b mapColour;
};

// Source map entry of a pixel that was not filled.
extern const cv::Point NO_SOURCE;

struct InpaintStats; // inpaintstats.h

// Walks a square spiral around a point, one ring after another.
class RectWalker {
public:
    void move()
    {
        switch (direction) {
        case 0: ++x; break;
        case 1: ++y; break;
        case 2: --x; break;
        default: --y; break;
        }
        if (++armSteps[direction] == armLength[direction]) {
            armSteps[direction] = 0;
            armLength[direction] += 2;
            direction = (direction + 1) & 3;
        }
    }

    int direction = 0; // 0 right, 1 down, 2 left, 3 up
    int x = 0;
    int y = 0;
    int armLength[4] = { 1, 1, 2, 2 };
    int armSteps[4] = { 0, 0, 0, 0 };
};

// Appends every pixel of the mask equal to value, row by row.
void fillPoints(const cv::Mat* mask, std::vector<cv::Point>& points, uchar value);

// Bounding rectangle of the pixels equal to value; width and height are one less than the
// extent (a single pixel gives width and height 0); with no such pixel both are -1.
cv::Rect calcRect(const cv::Mat* mask, uchar value);

// Appends the hole and filled pixels of rect (extent inclusive) by anti-diagonals, each
// from its bottom-left end to its top-right end.
void diagonalFill(const cv::Mat* mask, const cv::Rect& rect, std::vector<cv::Point>& points);

// Exchanges every step-th point from start on with a random one, drawn from a generator
// started from seed: the same hole is filled the same way every time.
void randomizePoints(std::vector<cv::Point>& points, int step, int start, uint64 seed = 0x5EED0002u);

// Synthesis of one pyramid level. With tiled set, each pass runs its points on OpenCV's
// thread pool (see synthesizeTiled); otherwise, or with one OpenCV thread, strictly in order.
class Inpaint {
public:
    Inpaint(int probes, int neighbourCount, double mapWeight, const std::atomic<bool>& cancel);

    bool synthesizeImage(InputImage* dst, InputImage* src, cv::Mat_<cv::Point>* sources,
        std::atomic<int>& percent);
    void synthesizePoint(const cv::Point& p) { synthesizePoint(p, neighbours_); }
    // The same with the caller's neighbour buffer, so that threads share no scratch state.
    void synthesizePoint(const cv::Point& p, std::vector<Neighbour>& neighbours);
    void findNeighbours(const cv::Point& p, std::vector<Neighbour>& out);
    void tryPoint(const std::vector<Neighbour>& neighbours, const cv::Point& candidate, int& best,
        cv::Point& bestPoint);
    void calcTables(double scale, double mapWeight);
    void setValue(const cv::Point& p, const cv::Point& source);
    bool isDonor(const cv::Point& p)
    {
        const cv::Mat& m = *src->mask;
        return p.x >= 0 && p.y >= 0 && p.x < m.cols && p.y < m.rows && m.ptr<uchar>(p.y)[p.x] == 128;
    }
    cv::Point getSource(const cv::Point& p)
    {
        const cv::Mat_<cv::Point>& s = *sources;
        if (p.x < 0 || p.y < 0 || p.x >= s.cols || p.y >= s.rows)
            return NO_SOURCE;
        return s(p.y, p.x);
    }

    int probes;
    int neighbourCount;
    int diffTable[512];
    int mapDiffTable[512];
    const std::atomic<bool>& cancel;
    std::vector<cv::Point> donors;
    InputImage* dst = nullptr;
    InputImage* src = nullptr;
    cv::Mat_<cv::Point>* sources = nullptr;
    double mapWeight;
    bool tiled = false;
    int currentPass = 0; // of synthesizeImage: with the point, it seeds the point's probes
    InpaintStats* stats = nullptr; // when set, the tiled passes add what they did

private:
    bool synthesizeTiled(const std::vector<cv::Point>& points, int pass, const cv::Mat& donorDistances,
        const cv::Point& origin, std::atomic<int>& percent);
    bool synthesizeColour(const std::vector<cv::Point>& inTiles, const std::vector<cv::Range>& colourTiles);

    std::vector<Neighbour> neighbours_; // reused from point to point
};

// Fills the hole (255) of img.mask in img.image in place from the donor area (128) and
// sets every filled pixel of the mask to 1. Always returns true; when cancel is set during
// the call it returns early with a partial fill, which the caller discards.
bool multiScaleInpaint(InputImage& img, Progress& progress, const std::atomic<bool>& cancel);
