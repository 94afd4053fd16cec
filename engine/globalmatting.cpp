// Global sampling matting, He et al., "A Global Sampling Method for Alpha
// Matting" (CVPR 2011): random pairs of boundary samples, propagation between
// neighbouring unknown pixels and random re-sampling, coarse to fine.
#include "globalmatting.h"
#include "seededrng.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace {

// Positions on one pyramid level. The boundary lists hold known pixels that have an unknown
// 4-neighbour; unknown holds every pixel with value 128.
struct LevelPoints {
    std::vector<cv::Point> foreground;
    std::vector<cv::Point> background;
    std::vector<cv::Point> unknown;
};

bool cancelled(const std::atomic<bool>& cancel)
{
    // Relaxed order is enough because only the flag itself is read. Callers test it between steps,
    // so a run stops at its next check.
    return cancel.load(std::memory_order_relaxed);
}

// Boundary and unknown pixels of one trimap level in one parallel pass over
// the rows. Unknown pixels come row by row; boundary pixels are then put in
// column order (by x, then y), the order the random draws index into.
LevelPoints scanLevel(const cv::Mat_<uchar>& trimap)
{
    const int rows = trimap.rows, cols = trimap.cols;
    // There is one band per 32 rows, at most 4 per OpenCV thread, and at least 1. For example,
    // 1500 rows with 8 threads give min(46, 32) = 32 bands.
    const int bands = std::max(1, std::min(rows / 32, 4 * std::max(1, cv::getNumThreads())));
    std::vector<LevelPoints> parts(bands);
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        for (int band = range.start; band < range.end; ++band) {
            LevelPoints& part = parts[band];
            // The 64-bit products keep rows * band from overflowing. The bands tile the rows
            // without gaps: 100 rows in 3 bands split at 0, 33, 66 and 100.
            const int y0 = int(int64_t(rows) * band / bands), y1 = int(int64_t(rows) * (band + 1) / bands);
            for (int y = y0; y < y1; ++y) {
                const uchar* row = trimap[y];
                // The first and last rows and columns are never boundary pixels, because their
                // neighbours would fall outside the image. Unknown pixels there are still listed.
                const bool interiorRow = y >= 1 && y <= rows - 2;
                const uchar* above = interiorRow ? trimap[y - 1] : nullptr;
                const uchar* below = interiorRow ? trimap[y + 1] : nullptr;
                for (int x = 0; x < cols; ++x) {
                    const uchar v = row[x];
                    // Trimap values other than 0, 128 and 255 fall through both branches and are
                    // not listed.
                    if (v == 128) {
                        part.unknown.emplace_back(x, y);
                    } else if ((v == 255 || v == 0) && interiorRow && x >= 1 && x <= cols - 2
                               && (above[x] == 128 || below[x] == 128 || row[x - 1] == 128 || row[x + 1] == 128)) {
                        (v == 255 ? part.foreground : part.background).emplace_back(x, y);
                    }
                }
            }
        }
    }, bands);
    LevelPoints all;
    size_t nf = 0, nb = 0, nu = 0;
    for (const auto& part : parts) {
        nf += part.foreground.size();
        nb += part.background.size();
        nu += part.unknown.size();
    }
    all.foreground.reserve(nf);
    all.background.reserve(nb);
    all.unknown.reserve(nu);
    // Parts are joined in band order, which is row order, so the lists do not depend on how
    // threads were scheduled.
    for (const auto& part : parts) {
        all.foreground.insert(all.foreground.end(), part.foreground.begin(), part.foreground.end());
        all.background.insert(all.background.end(), part.background.begin(), part.background.end());
        all.unknown.insert(all.unknown.end(), part.unknown.begin(), part.unknown.end());
    }
    // Row order is y then x; a stable sort by x gives x then y.
    auto byColumn = [](const cv::Point& a, const cv::Point& b) { return a.x < b.x; };
    // The sort must be stable: an unstable one could order equal-x points differently between
    // runs, changing which pixel a random index picks.
    std::stable_sort(all.foreground.begin(), all.foreground.end(), byColumn);
    std::stable_sort(all.background.begin(), all.background.end(), byColumn);
    return all;
}

// The cost is the colour error of the blend plus the Manhattan distances from p to F and to B, in
// pixels of this level. The pair is taken only when its cost is strictly lower, so on a tie the
// pair already held stays.
inline void evaluate(const cv::Mat_<cv::Vec3b>& image, const cv::Point& p, const cv::Point& F, const cv::Point& B,
                     Sample& sample)
{
    const cv::Vec3b& fc = image(F);
    const cv::Vec3b& bc = image(B);
    const cv::Vec3b& ic = image(p);
    const float alpha = calculateAlpha(fc, bc, ic);
    float cost = colorCost(fc, bc, ic, alpha);
    cost += float(std::abs(p.x - F.x));
    cost += float(std::abs(p.y - F.y));
    cost += float(std::abs(p.x - B.x));
    cost += float(std::abs(p.y - B.y));
    if (sample.cost > cost) {
        sample.fg = F;
        sample.bg = B;
        sample.cost = cost;
        sample.alpha = alpha;
    }
}

// Grid of the next finer level: every pixel takes the sample of its coarse
// parent with both points doubled, to be evaluated afresh.
void carryDown(const std::vector<std::vector<Sample>>& coarse, std::vector<std::vector<Sample>>& fine, int rows,
               int cols)
{
    // Every row is filled by exactly one task, so the parallel loop needs no locking.
    fine.assign(rows, std::vector<Sample>());
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y) {
            // pyrDown rounds sizes up, so y / 2 and x / 2 always land inside the coarse grid,
            // including for an odd last row or column.
            const std::vector<Sample>& parent = coarse[y / 2];
            std::vector<Sample>& row = fine[y];
            row.reserve(cols);
            for (int x = 0; x < cols; ++x) {
                const Sample& s = parent[x / 2];
                Sample t;
                t.fg = cv::Point(s.fg.x * 2, s.fg.y * 2);
                t.bg = cv::Point(s.bg.x * 2, s.bg.y * 2);
                // FLT_MAX makes the first evaluation at the new level accept a pair. The
                // propagation window includes the pixel itself, so the carried pair gets its cost
                // recomputed there.
                t.cost = FLT_MAX;
                t.alpha = s.alpha;
                row.push_back(t);
            }
        }
    }, std::max(1, std::min(rows / 16, 4 * std::max(1, cv::getNumThreads()))));
}

} // namespace

float calculateAlpha(const cv::Vec3b& F, const cv::Vec3b& B, const cv::Vec3b& I)
{
    // Alpha is the projection of I - B onto F - B, clamped to 0..1. For example, F = 200, B = 0
    // and I = 100 in all channels give 60000 / 120000 = 0.5. The 1e-6 start of div makes F == B
    // yield 0 instead of dividing by zero.
    float result = 0.0f;
    float div = 1e-6f;
    for (int c = 0; c < 3; ++c) {
        const float f = float(F[c]);
        const float b = float(B[c]);
        const float i = float(I[c]);
        result += (i - b) * (f - b);
        div += (f - b) * (f - b);
    }
    return std::min(std::max(result / div, 0.0f), 1.0f);
}

float colorCost(const cv::Vec3b& F, const cv::Vec3b& B, const cv::Vec3b& I, float alpha)
{
    float result = 0.0f;
    for (int c = 0; c < 3; ++c) {
        const float foreground = alpha * F[c];
        const double blend = foreground + (1.0 - alpha) * B[c];
        result = float(result + std::abs(I[c] - blend));
    }
    return result;
}

void randomizePoints(std::vector<cv::Point>& points, uint64 seed)
{
    if (points.empty())
        return;
    cv::RNG rng = seededRng(seed);
    const int n = int(points.size());
    // Each position is swapped with an index drawn uniformly from 0..n-1. The result depends only
    // on the seed and the input order.
    for (int i = 0; i < n; ++i)
        std::swap(points[i], points[rng.uniform(0, n)]);
}

void calculateAlphaPatchMatch(const cv::Mat_<cv::Vec3b>& image, const cv::Mat_<uchar>& trimap,
                              const std::vector<cv::Point>& foregroundBoundary,
                              const std::vector<cv::Point>& backgroundBoundary, std::vector<cv::Point>& unknown,
                              std::vector<std::vector<Sample>>& samples, int iterations,
                              const std::atomic<bool>& cancel)
{
    const int rows = image.rows, cols = image.cols;
    // globalMatting returns before this call when either boundary list is empty, so uniform(0, nf)
    // and uniform(0, nb) get a range of at least 1.
    const int nf = int(foregroundBoundary.size()), nb = int(backgroundBoundary.size());
    cv::RNG rng; // the same sequence on every level and every run
    for (int iteration = 0; iteration < iterations; ++iteration) {
        if (cancelled(cancel))
            return;
        // Another order for each iteration, the same ones on every run.
        randomizePoints(unknown, 0x5EED0001u + uint64(iteration));

        // In place: a pixel later in the order sees the pairs improved before it.
        for (const cv::Point& p : unknown) {
            if (cancelled(cancel))
                break;
            Sample& sample = samples[p.y][p.x];
            for (int y = p.y - 1; y <= p.y + 1; ++y) {
                if (y < 0 || y >= rows)
                    continue;
                const uchar* t = trimap[y];
                const std::vector<Sample>& row = samples[y];
                for (int x = p.x - 1; x <= p.x + 1; ++x) {
                    // Only unknown neighbours are read, because only unknown pixels of the
                    // coarsest grid receive initial pairs.
                    if (x < 0 || x >= cols || t[x] != 128)
                        continue;
                    const cv::Point F = row[x].fg, B = row[x].bg;
                    evaluate(image, p, F, B, sample);
                }
            }
        }

        for (const cv::Point& p : unknown) {
            if (cancelled(cancel))
                break;
            Sample& sample = samples[p.y][p.x];
            // Each unknown pixel tries 10 pairs drawn from the whole boundary lists on every
            // iteration.
            for (int k = 0; k < 10; ++k) {
                const cv::Point& F = foregroundBoundary[rng.uniform(0, nf)];
                const cv::Point& B = backgroundBoundary[rng.uniform(0, nb)];
                evaluate(image, p, F, B, sample);
            }
        }
    }
}

void createAlpha(const std::vector<std::vector<Sample>>& samples, const cv::Mat& trimap, cv::Mat& alpha)
{
    // An existing 8-bit alpha of the right size is reused; its pixels with other trimap values
    // keep their earlier content.
    if (alpha.dims != 2 || alpha.type() != CV_8UC1 || !alpha.data || alpha.rows != trimap.rows
        || alpha.cols != trimap.cols) {
        // Zero first: pixels of other trimap values are not written below.
        alpha.create(trimap.rows, trimap.cols, CV_8UC1);
        alpha.setTo(cv::Scalar(0));
    }
    cv::parallel_for_(cv::Range(0, trimap.rows), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y) {
            const uchar* t = trimap.ptr<uchar>(y);
            uchar* a = alpha.ptr<uchar>(y);
            for (int x = 0; x < trimap.cols; ++x) {
                if (t[x] == 0)
                    a[x] = 0;
                else if (t[x] == 255)
                    a[x] = 255;
                else if (t[x] == 128)
                    a[x] = uchar(samples[y][x].alpha * 255.0f);
            }
        }
    });
}

void globalMatting(cv::Mat& image, cv::Mat& trimap, cv::Mat& alpha, const std::atomic<bool>& cancel)
{
    // CV_Error throws a cv::Exception, so invalid input never reaches the pyramid.
    if (image.empty())
        CV_Error(cv::Error::StsBadArg, "image is empty");
    if (image.type() != CV_8UC3)
        CV_Error(cv::Error::StsBadArg, "image mush have CV_8UC3 type");
    if (trimap.empty())
        CV_Error(cv::Error::StsBadArg, "trimap is empty");
    if (trimap.type() != CV_8UC1)
        CV_Error(cv::Error::StsBadArg, "trimap mush have CV_8UC1 type");
    if (image.rows != trimap.rows || image.cols != trimap.cols)
        CV_Error(cv::Error::StsBadArg, "image and trimap mush have same size");

    // Halves until the area is at most 9999. 2000 x 1500 passes 1000x750, 500x375, 250x187, 125x93
    // and 62x46, giving 5 levels; index 4 is four pyrDown steps down.
    int levels = 0;
    for (int w = image.cols, h = image.rows;;) {
        w /= 2;
        h /= 2;
        ++levels;
        if (int64_t(w) * h <= 9999)
            break;
    }
    levels = std::max(levels, 1);

    std::vector<cv::Mat> images(levels), trimaps(levels);
    images[0] = image;
    trimaps[0] = trimap;
    for (int i = 1; i < levels; ++i) {
        if (cancelled(cancel))
            return;
        cv::pyrDown(images[i - 1], images[i]);
        // Nearest-neighbour resizing keeps trimap values at 0, 128 and 255. Matching the pyrDown
        // size keeps the image and trimap of each level aligned.
        cv::resize(trimaps[i - 1], trimaps[i], images[i].size(), 0, 0, cv::INTER_NEAREST);
    }
    std::vector<std::vector<std::vector<Sample>>> grids(levels);

    cv::RNG initial; // seeds the pairs of the coarsest level
    for (int level = levels - 1; level >= 0; --level) {
        if (cancelled(cancel))
            return;
        const cv::Mat_<cv::Vec3b> levelImage(images[level]);
        const cv::Mat_<uchar> levelTrimap(trimaps[level]);
        LevelPoints points = scanLevel(levelTrimap);
        if (points.foreground.empty() || points.background.empty())
            return;
        std::vector<std::vector<Sample>>& grid = grids[level];
        // Only the coarsest level draws random initial pairs; finer levels inherit theirs through
        // carryDown.
        if (level == levels - 1 && !points.unknown.empty()) {
            grid.assign(levelImage.rows, std::vector<Sample>(levelImage.cols));
            const int nf = int(points.foreground.size()), nb = int(points.background.size());
            for (const cv::Point& p : points.unknown) {
                Sample& s = grid[p.y][p.x];
                s.fg = points.foreground[initial.uniform(0, nf)];
                s.bg = points.background[initial.uniform(0, nb)];
                s.cost = FLT_MAX;
            }
        }
        if (points.unknown.empty())
            return;

        calculateAlphaPatchMatch(levelImage, levelTrimap, points.foreground, points.background, points.unknown, grid,
                                 level == levels - 1 ? 10 : 1, cancel);
        if (cancelled(cancel))
            return;

        if (level > 0) {
            // Once the finer grid is built, this level's image, trimap and grid are freed;
            // swapping with an empty vector also releases its capacity.
            carryDown(grid, grids[level - 1], images[level - 1].rows, images[level - 1].cols);
            images[level].release();
            trimaps[level].release();
            std::vector<std::vector<Sample>>().swap(grid);
        }
    }
    if (cancelled(cancel))
        return;
    // The full-size trimap and the finest grid make the final alpha.
    createAlpha(grids[0], trimap, alpha);
}
