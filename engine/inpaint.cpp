// Multi-scale inpainting: pixel-wise texture synthesis (each hole pixel copies the donor whose
// known surroundings match best under a Cauchy colour cost), coarse to fine on an image
// pyramid, with the sources of coarse pixels carried to the next finer level.
#include "inpaint.h"
#include "inpaintstats.h"
#include "seededrng.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

const cv::Point NO_SOURCE(-1, -1);

namespace {

constexpr uchar HOLE = 255;
constexpr uchar DONOR = 128;
constexpr uchar FILLED = 1;

// The coarsest level holds at most this many pixels (after halving by shifts).
constexpr long long MAX_COARSE_PIXELS = 9999;

// Tiles of the parallel passes, and the farthest a point running in a tile may read.
constexpr int TILE = 32;
constexpr int MAX_REACH = 8;
static_assert(MAX_REACH <= TILE, "tiles of one colour must lie farther apart than a point reads");

bool hasSource(const cv::Point& p) { return !(p.x == -1 && p.y == -1); }

bool inside(const cv::Mat& m, int x, int y)
{
    return x >= 0 && y >= 0 && x < m.cols && y < m.rows;
}

// Adds up the cost of candidate's neighbourhood: penalty for a neighbour outside the picture
// or in the hole, pixelCost(neighbour, x, y) for a known one. Gives up, returning false, as
// soon as the sum reaches best.
template <class PixelCost>
bool sumBelow(const cv::Mat& image, const cv::Mat& mask, const std::vector<Neighbour>& neighbours,
    const cv::Point& candidate, int penalty, int best, int& sum, PixelCost pixelCost)
{
    sum = 0;
    for (const Neighbour& n : neighbours) {
        const int x = candidate.x + n.dx;
        const int y = candidate.y + n.dy;
        if (!inside(image, x, y) || mask.ptr<uchar>(y)[x] == HOLE)
            sum += penalty;
        else
            sum += pixelCost(n, x, y);
        if (sum >= best)
            return false;
    }
    return true;
}

// Walks the square spiral around p over the positions inside a picture of the given size,
// calling visit(walker, x, y) for each until it returns false or every pixel was counted.
template <class Visit>
void walkSpiral(cv::Size size, const cv::Point& p, Visit visit)
{
    const long long total = static_cast<long long>(size.width) * size.height;
    long long counter = 1;
    RectWalker walker;
    for (;;) {
        walker.move();
        if (counter >= total)
            return;
        const int x = p.x + walker.x;
        const int y = p.y + walker.y;
        if (x < 0 || y < 0 || x >= size.width || y >= size.height)
            continue;
        ++counter;
        if (!visit(walker, x, y))
            return;
    }
}

// How far from p the neighbour search reads on the mask as it is now (the largest offset in
// either coordinate), or more than limit when it would read farther. Filling hole pixels only
// ends the search sooner, so the bound holds for the rest of a pass.
int spiralReach(const cv::Mat& mask, const cv::Point& p, int count, int limit)
{
    int reach = 0;
    if (count <= 0)
        return reach;
    int found = 0;
    walkSpiral(mask.size(), p, [&](const RectWalker& walker, int x, int y) {
        reach = std::max(std::abs(walker.x), std::abs(walker.y));
        return reach <= limit && (mask.ptr<uchar>(y)[x] == HOLE || ++found < count);
    });
    return reach;
}

// For each pixel of area, the distance (in either coordinate) to the nearest donor of mask,
// capped at cap. Donors farther than cap outside area do not matter.
cv::Mat donorDistanceMap(const cv::Mat& mask, const cv::Rect& area, int cap)
{
    cv::Mat distance;
    cv::distanceTransform(mask(area) != DONOR, distance, cv::DIST_C, 3);
    cv::Mat capped;
    distance.convertTo(capped, CV_8U);
    cv::min(capped, cap, capped);
    return capped;
}

// The points of a pass in consecutive stripes, handled on the thread pool.
class Stripes {
public:
    explicit Stripes(int points)
        : points_(points)
        , count_(std::max(1, std::min(points / 4096 + 1, 8 * cv::getNumThreads())))
        , size_((points + count_ - 1) / count_)
    {
    }

    int count() const { return count_; }

    // Calls body(stripe, begin, end) for every stripe, on the pool.
    template <class Body>
    void forEach(const Body& body) const
    {
        cv::parallel_for_(cv::Range(0, count_), [&](const cv::Range& r) {
            for (int stripe = r.start; stripe < r.end; ++stripe)
                body(stripe, std::min(points_, stripe * size_), std::min(points_, (stripe + 1) * size_));
        });
    }

private:
    int points_;
    int count_;
    int size_;
};

// Per point of a pass, what bounds the reach R with which it may run in its tile: its neighbour
// search must end within R and its nearest donor lie farther than R. Both are capped just
// beyond MAX_REACH.
struct PointLimits {
    std::vector<uchar> reach;
    std::vector<uchar> donorGap;
    // Per stripe: at index r, the points that can run in a tile from R = r on, less those that
    // can only up to R = r - 1. Summed up to R, the points that can run in a tile at R.
    std::vector<std::array<long long, MAX_REACH + 2>> changeAt;

    bool fits(int i, int bound) const
    {
        return reach[static_cast<size_t>(i)] <= bound && donorGap[static_cast<size_t>(i)] > bound;
    }
};

PointLimits measureLimits(const std::vector<cv::Point>& points, const cv::Mat& mask, int neighbourCount,
    const cv::Mat& donorDistances, const cv::Point& origin, const Stripes& stripes)
{
    PointLimits limits;
    limits.reach.resize(points.size());
    limits.donorGap.resize(points.size());
    limits.changeAt.resize(static_cast<size_t>(stripes.count()));
    stripes.forEach([&](int stripe, int begin, int end) {
        std::array<long long, MAX_REACH + 2>& changes = limits.changeAt[static_cast<size_t>(stripe)];
        changes.fill(0);
        for (int i = begin; i < end; ++i) {
            const cv::Point& p = points[static_cast<size_t>(i)];
            const uchar r = static_cast<uchar>(spiralReach(mask, p, neighbourCount, MAX_REACH));
            const uchar d = donorDistances.ptr<uchar>(p.y - origin.y)[p.x - origin.x];
            limits.reach[static_cast<size_t>(i)] = r;
            limits.donorGap[static_cast<size_t>(i)] = d;
            if (r < d) {
                ++changes[r];
                --changes[d];
            }
        }
    });
    return limits;
}

// The reach bound that lets the most points run in tiles; the smallest such.
int chooseReachBound(const PointLimits& limits)
{
    int bound = 0;
    long long fitting = 0, most = -1;
    for (int r = 0; r <= MAX_REACH; ++r) {
        for (const std::array<long long, MAX_REACH + 2>& changes : limits.changeAt)
            fitting += changes[static_cast<size_t>(r)];
        if (fitting > most) {
            most = fitting;
            bound = r;
        }
    }
    return bound;
}

// A pass's points in the order they run: first those that run alone, one after another, then
// the tiles of each colour at the same time.
struct TiledPass {
    std::vector<cv::Point> alone;
    std::vector<cv::Point> inTiles; // tile after tile, the tiles of colour 0 first
    std::vector<cv::Range> colourTiles[4]; // per colour, the span of each of its tiles in inTiles
};

// Sorts the points into their TILE by TILE tiles, coloured by the parity of their column and
// row, or among those that run alone. Both keep the pass's order: each stripe's share of a
// tile (or of the alone points) goes after the shares of the stripes before it.
template <class InTile>
TiledPass sortIntoTiles(const std::vector<cv::Point>& points, cv::Size levelSize, const Stripes& stripes,
    InTile inTile)
{
    const int tilesX = (levelSize.width + TILE - 1) / TILE;
    const int tilesY = (levelSize.height + TILE - 1) / TILE;
    const size_t tileCount = static_cast<size_t>(tilesX) * tilesY;
    const size_t aloneColumn = tileCount;
    auto tileOf = [tilesX](const cv::Point& p) { return static_cast<size_t>(p.y / TILE) * tilesX + p.x / TILE; };

    // First how many points of each stripe go to each tile or alone, then where in the
    // result each stripe's share starts.
    std::vector<int> place(static_cast<size_t>(stripes.count()) * (tileCount + 1), 0);
    auto placeRow = [&](int stripe) { return &place[static_cast<size_t>(stripe) * (tileCount + 1)]; };
    stripes.forEach([&](int stripe, int begin, int end) {
        int* row = placeRow(stripe);
        for (int i = begin; i < end; ++i)
            ++row[inTile(i) ? tileOf(points[static_cast<size_t>(i)]) : aloneColumn];
    });
    // Turns the stripes' counts in one column into where each share starts, from total on.
    auto placeShares = [&](size_t column, int& total) {
        for (int stripe = 0; stripe < stripes.count(); ++stripe) {
            int& count = placeRow(stripe)[column];
            const int start = total;
            total += count;
            count = start;
        }
    };
    TiledPass run;
    int inTilesCount = 0;
    for (int colour = 0; colour < 4; ++colour) {
        for (int ty = colour >> 1; ty < tilesY; ty += 2) {
            for (int tx = colour & 1; tx < tilesX; tx += 2) {
                const int start = inTilesCount;
                placeShares(static_cast<size_t>(ty) * tilesX + tx, inTilesCount);
                if (inTilesCount > start)
                    run.colourTiles[colour].emplace_back(start, inTilesCount);
            }
        }
    }
    int aloneCount = 0;
    placeShares(aloneColumn, aloneCount);
    run.inTiles.resize(static_cast<size_t>(inTilesCount));
    run.alone.resize(static_cast<size_t>(aloneCount));
    stripes.forEach([&](int stripe, int begin, int end) {
        int* row = placeRow(stripe);
        for (int i = begin; i < end; ++i) {
            const cv::Point& p = points[static_cast<size_t>(i)];
            if (inTile(i))
                run.inTiles[static_cast<size_t>(row[tileOf(p)]++)] = p;
            else
                run.alone[static_cast<size_t>(row[aloneColumn]++)] = p;
        }
    });
    return run;
}

// The random donor probes of one point at one pass: a generator of their own, so that
// the probes do not depend on the order in which points (or threads) come.
cv::RNG probeGenerator(const cv::Point& p, int pass)
{
    return seededRng((uint64(uint32_t(p.y)) << 32 | uint32_t(p.x)) ^ (uint64(pass) << 62));
}

int levelCount(int width, int height)
{
    int n = 1;
    while (n < 31 && static_cast<long long>(width >> n) * (height >> n) > MAX_COARSE_PIXELS)
        ++n;
    return n;
}

// A source map of the given size with NO_SOURCE everywhere.
cv::Mat_<cv::Point> newSourceMap(cv::Size size)
{
    cv::Mat_<cv::Point> sources(size);
    for (int y = 0; y < size.height; ++y)
        std::fill_n(sources[y], size.width, NO_SOURCE);
    return sources;
}

// Carries the fill of a coarse level to the next finer one through the top-left pixel of
// each 2 by 2 block. Nearest-neighbour reduction of an odd size does not sample (2x, 2y), so
// that pixel may be known at the finer level, and a coarse donor may map onto a pixel that is
// no donor there: carry only onto finer hole pixels and only from finer donors.
void carryToFiner(const cv::Mat& coarseMask, const cv::Mat_<cv::Point>& coarseSources, cv::Mat& fineImage,
    cv::Mat& fineMask, cv::Mat_<cv::Point>& fineSources)
{
    for (int y = 0; y < coarseMask.rows; ++y) {
        const uchar* m = coarseMask.ptr<uchar>(y);
        const cv::Point* s = coarseSources[y];
        const int fy = 2 * y;
        if (fy >= fineMask.rows)
            break;
        uchar* fineMaskRow = fineMask.ptr<uchar>(fy);
        for (int x = 0; x < coarseMask.cols; ++x) {
            if (m[x] != FILLED || !hasSource(s[x]))
                continue;
            const int fx = 2 * x;
            if (fx >= fineMask.cols || fineMaskRow[fx] != HOLE)
                continue;
            const int sx = 2 * s[x].x;
            const int sy = 2 * s[x].y;
            if (!inside(fineMask, sx, sy) || fineMask.at<uchar>(sy, sx) != DONOR)
                continue;
            fineSources(fy, fx) = cv::Point(sx, sy);
            fineMaskRow[fx] = FILLED;
            fineImage.at<cv::Vec3b>(fy, fx) = fineImage.at<cv::Vec3b>(sy, sx);
        }
    }
}

} // namespace

void fillPoints(const cv::Mat* mask, std::vector<cv::Point>& points, uchar value)
{
    for (int y = 0; y < mask->rows; ++y) {
        const uchar* row = mask->ptr<uchar>(y);
        for (int x = 0; x < mask->cols; ++x)
            if (row[x] == value)
                points.emplace_back(x, y);
    }
}

cv::Rect calcRect(const cv::Mat* mask, uchar value)
{
    int minX = INT_MAX, minY = INT_MAX, maxX = -1, maxY = -1;
    for (int y = 0; y < mask->rows; ++y) {
        const uchar* row = mask->ptr<uchar>(y);
        const uchar* end = row + mask->cols;
        const uchar* first = std::find(row, end, value);
        if (first == end)
            continue;
        const uchar* last = end - 1;
        while (*last != value)
            --last;
        minY = std::min(minY, y);
        maxY = y;
        minX = std::min(minX, static_cast<int>(first - row));
        maxX = std::max(maxX, static_cast<int>(last - row));
    }
    if (maxY < 0)
        return cv::Rect(0, 0, -1, -1);
    return cv::Rect(minX, minY, maxX - minX, maxY - minY);
}

void diagonalFill(const cv::Mat* mask, const cv::Rect& rect, std::vector<cv::Point>& points)
{
    if (rect.width < 0 || rect.height < 0)
        return;
    for (int d = 0; d <= rect.width + rect.height; ++d) {
        for (int r = std::min(d, rect.height); r >= std::max(0, d - rect.width); --r) {
            const int x = rect.x + d - r;
            const int y = rect.y + r;
            if (!inside(*mask, x, y))
                continue;
            const uchar v = mask->at<uchar>(y, x);
            if (v == HOLE || v == FILLED)
                points.emplace_back(x, y);
        }
    }
}

void randomizePoints(std::vector<cv::Point>& points, int step, int start, uint64 seed)
{
    const int n = static_cast<int>(points.size()) - start;
    if (n <= 0)
        return;
    cv::RNG rng = seededRng(seed);
    for (int c = 0; c < n; c += step) {
        const int j = static_cast<int>(static_cast<unsigned>(rng.next()) % static_cast<unsigned>(n));
        std::swap(points[start + c], points[start + j]);
    }
}

Inpaint::Inpaint(int probes, int neighbourCount, double mapWeight, const std::atomic<bool>& cancel)
    : probes(probes)
    , neighbourCount(neighbourCount)
    , diffTable {}
    , mapDiffTable {}
    , cancel(cancel)
    , mapWeight(mapWeight)
{
}

bool Inpaint::synthesizeImage(InputImage* dst, InputImage* src, cv::Mat_<cv::Point>* sources,
    std::atomic<int>& percent)
{
    this->dst = dst;
    this->src = src;
    this->sources = sources;

    donors.clear();
    fillPoints(src->mask, donors, DONOR);
    std::vector<cv::Point> points;
    const cv::Rect rect = calcRect(dst->mask, HOLE);
    diagonalFill(dst->mask, rect, points);
    if (points.empty() || donors.empty())
        return false;

    // The donors stay as they are for the whole level; so do their distances to the points.
    cv::Mat distance;
    cv::Rect distanceArea;
    if (tiled) {
        const int m = MAX_REACH + 1;
        distanceArea = cv::Rect(rect.x - m, rect.y - m, rect.width + 1 + 2 * m, rect.height + 1 + 2 * m)
            & cv::Rect(0, 0, src->mask->cols, src->mask->rows);
        distance = donorDistanceMap(*src->mask, distanceArea, MAX_REACH + 1);
    }

    calcTables(0.0625, mapWeight);
    randomizePoints(points, 10, 0, 0x5EED0002u);
    const long long n = static_cast<long long>(points.size());
    for (int pass = 0; pass < 2; ++pass) {
        currentPass = pass;
        if (tiled) {
            if (!synthesizeTiled(points, pass, distance, distanceArea.tl(), percent))
                return true;
        } else {
            for (long long i = 0; i < n; ++i) {
                if (cancel.load(std::memory_order_relaxed))
                    return true;
                percent.store(static_cast<int>(50 * pass + (50 * i) / n), std::memory_order_relaxed);
                synthesizePoint(points[static_cast<size_t>(i)]);
            }
        }
        randomizePoints(points, 1, 0, 0x5EED0003u + uint64(pass));
    }
    return true;
}

// One pass on the thread pool. The level is cut into TILE by TILE tiles, coloured by the parity
// of their column and row, so that two tiles of one colour are more than TILE pixels apart; the
// tiles of one colour run at the same time, each in the pass's order. A point runs in its tile
// only when all it reads lies within a reach R <= TILE of it, so that no other tile running then
// writes there: its neighbour search must end within R (checked on the mask at the start of the
// pass), and it must lie farther than R from every donor, since a candidate's patch is read
// around that donor, within the same offsets, by whichever tile tries it. Donors themselves are
// never written. Every other point runs alone, before the tiles, in the pass's order. R is
// chosen per pass to leave the fewest points alone.
bool Inpaint::synthesizeTiled(const std::vector<cv::Point>& points, int pass, const cv::Mat& donorDistances,
    const cv::Point& origin, std::atomic<int>& percent)
{
    const cv::Mat& mask = *dst->mask;
    const int n = static_cast<int>(points.size());
    const Stripes stripes(n);
    TiledPass run;
    {
        const PointLimits limits = measureLimits(points, mask, neighbourCount, donorDistances, origin, stripes);
        const int bound = chooseReachBound(limits);
        run = sortIntoTiles(points, mask.size(), stripes, [&](int i) { return limits.fits(i, bound); });
    }
    if (stats) {
        stats->points[pass] += n;
        stats->inTiles[pass] += static_cast<long long>(run.inTiles.size());
    }

    // The points that run alone first, then the four colours one after another.
    long long done = 0;
    for (const cv::Point& p : run.alone) {
        if (cancel.load(std::memory_order_relaxed))
            return false;
        percent.store(static_cast<int>(50 * pass + (50 * done) / n), std::memory_order_relaxed);
        synthesizePoint(p);
        ++done;
    }
    for (const std::vector<cv::Range>& colourTiles : run.colourTiles) {
        percent.store(static_cast<int>(50 * pass + (50 * done) / n), std::memory_order_relaxed);
        if (!synthesizeColour(run.inTiles, colourTiles))
            return false;
        for (const cv::Range& tile : colourTiles)
            done += tile.size();
    }
    return true;
}

// The tiles of one colour at the same time, each tile's points in order.
bool Inpaint::synthesizeColour(const std::vector<cv::Point>& inTiles, const std::vector<cv::Range>& colourTiles)
{
    cv::parallel_for_(cv::Range(0, static_cast<int>(colourTiles.size())), [&](const cv::Range& r) {
        std::vector<Neighbour> neighbours;
        neighbours.reserve(static_cast<size_t>(std::max(neighbourCount, 0)));
        for (int k = r.start; k < r.end; ++k) {
            const cv::Range& tile = colourTiles[static_cast<size_t>(k)];
            for (int i = tile.start; i < tile.end; ++i) {
                if (cancel.load(std::memory_order_relaxed))
                    return;
                synthesizePoint(inTiles[static_cast<size_t>(i)], neighbours);
            }
        }
    });
    return !cancel.load(std::memory_order_relaxed);
}

void Inpaint::synthesizePoint(const cv::Point& p, std::vector<Neighbour>& neighbours)
{
    findNeighbours(p, neighbours);
    int best = INT_MAX;
    cv::Point bestPoint(0, 0);

    // Own source first: at the finer levels the carried one, in the second pass the first
    // pass's choice.
    const cv::Point own = getSource(p);
    if (hasSource(own))
        tryPoint(neighbours, own, best, bestPoint);

    // Coherence: a neighbour copied from s suggests that p continues the same patch.
    if (!neighbours.empty()) {
        for (const Neighbour& n : neighbours) {
            if (best == 0)
                break;
            const cv::Point s = getSource(cv::Point(p.x + n.dx, p.y + n.dy));
            if (!hasSource(s))
                continue;
            const cv::Point c(s.x - n.dx, s.y - n.dy);
            if (isDonor(c))
                tryPoint(neighbours, c, best, bestPoint);
        }
    }

    if (probes > 0) {
        cv::RNG rng = probeGenerator(p, currentPass);
        const unsigned count = static_cast<unsigned>(donors.size());
        for (int k = 0; k < probes && best != 0; ++k)
            tryPoint(neighbours, donors[static_cast<unsigned>(rng.next()) % count], best, bestPoint);
    } else {
        for (const cv::Point& d : donors)
            tryPoint(neighbours, d, best, bestPoint);
    }

    setValue(p, bestPoint);
}

void Inpaint::findNeighbours(const cv::Point& p, std::vector<Neighbour>& out)
{
    out.clear();
    if (neighbourCount <= 0)
        return;
    const cv::Mat& image = *dst->image;
    const cv::Mat& mask = *dst->mask;
    const cv::Mat* map = dst->map;
    walkSpiral(image.size(), p, [&](const RectWalker& walker, int x, int y) {
        if (mask.ptr<uchar>(y)[x] == HOLE)
            return true;
        Neighbour n;
        n.dx = walker.x;
        n.dy = walker.y;
        n.colour = image.ptr<cv::Vec3b>(y)[x];
        if (map)
            n.mapColour = map->ptr<cv::Vec3b>(y)[x];
        out.push_back(n);
        return static_cast<int>(out.size()) < neighbourCount;
    });
}

void Inpaint::tryPoint(const std::vector<Neighbour>& neighbours, const cv::Point& candidate, int& best,
    cv::Point& bestPoint)
{
    const cv::Mat& image = *src->image;
    const cv::Mat& mask = *src->mask;
    const cv::Mat* map = src->map;
    int sum;
    bool better;
    if (!map) {
        better = sumBelow(image, mask, neighbours, candidate, 3 * diffTable[0], best, sum,
            [&](const Neighbour& n, int x, int y) {
                const uchar* q = image.ptr<uchar>(y) + 3 * x;
                return diffTable[256 + n.colour[0] - q[0]] + diffTable[256 + n.colour[1] - q[1]]
                    + diffTable[256 + n.colour[2] - q[2]];
            });
    } else {
        better = sumBelow(image, mask, neighbours, candidate, 3 * mapDiffTable[0] + 3 * 65536, best, sum,
            [&](const Neighbour& n, int x, int y) {
                const uchar* q = image.ptr<uchar>(y) + 3 * x;
                const uchar* m = map->ptr<uchar>(y) + 3 * x;
                int cost = 0;
                for (int k = 0; k < 3; ++k) {
                    const int d = q[k] - n.colour[k];
                    cost += d * d + mapDiffTable[256 + n.mapColour[k] - m[k]];
                }
                return cost;
            });
    }
    if (!better)
        return;
    best = sum;
    bestPoint = candidate;
}

void Inpaint::calcTables(double scale, double mapWeight)
{
    // Negative log of a Cauchy distribution, scaled so that a difference of 256 costs 65536.
    const double c = std::log(1.0 + (1.0 / scale) * (1.0 / scale));
    for (int v = -256; v < 256; ++v) {
        const double t = v / 256.0 / scale;
        diffTable[256 + v] = static_cast<int>(std::log(1.0 + t * t) / c * 65536.0);
        mapDiffTable[256 + v] = static_cast<int>(v * v * mapWeight);
    }
}

void Inpaint::setValue(const cv::Point& p, const cv::Point& source)
{
    dst->image->at<cv::Vec3b>(p) = src->image->at<cv::Vec3b>(source);
    dst->mask->at<uchar>(p) = FILLED;
    (*sources)(p) = source;
}

namespace {

bool inpaintPyramid(InputImage& img, Progress& progress, const std::atomic<bool>& cancel, InpaintStats* stats)
{
    const int levels = levelCount(img.image->cols, img.image->rows);
    progress.percent = 0;
    progress.level = 0;
    progress.levels = levels;

    // Level 0 shares the caller's pixels, so that it is filled in place.
    const bool withMap = img.map != nullptr;
    std::vector<cv::Mat> images(levels), masks(levels), maps(levels);
    images[0] = *img.image;
    masks[0] = *img.mask;
    if (withMap)
        maps[0] = *img.map;
    for (int i = 0; i + 1 < levels; ++i) {
        if (cancel.load(std::memory_order_relaxed))
            return true;
        cv::pyrDown(images[i], images[i + 1]);
        const cv::Size size = images[i + 1].size();
        cv::resize(masks[i], masks[i + 1], size, 0, 0, cv::INTER_NEAREST);
        if (withMap)
            cv::resize(maps[i], maps[i + 1], size, 0, 0, cv::INTER_LINEAR);
    }

    cv::Mat_<cv::Point> sources = newSourceMap(masks[levels - 1].size());
    for (int i = levels - 1; i >= 0; --i) {
        if (cancel.load(std::memory_order_relaxed))
            return true;
        progress.percent = 0;
        progress.level = levels - 1 - i;
        const bool coarsest = i == levels - 1;
        InputImage level;
        level.image = &images[i];
        level.mask = &masks[i];
        level.map = withMap ? &maps[i] : nullptr;
        {
            Inpaint inpaint(coarsest ? 200 : 10, coarsest ? 100 : 16, withMap ? 5.0 : 0.0, cancel);
            // The coarsest level is small and its neighbour search has no bound: it runs in order.
            inpaint.tiled = !coarsest && cv::getNumThreads() > 1;
            inpaint.stats = stats;
            inpaint.synthesizeImage(&level, &level, &sources, progress.percent);
        }
        if (i == 0 || cancel.load(std::memory_order_relaxed))
            continue;
        cv::Mat_<cv::Point> finer = newSourceMap(masks[i - 1].size());
        carryToFiner(masks[i], sources, images[i - 1], masks[i - 1], finer);
        sources = finer;
        images[i].release();
        masks[i].release();
        maps[i].release();
    }
    return true;
}

} // namespace

bool multiScaleInpaint(InputImage& img, Progress& progress, const std::atomic<bool>& cancel)
{
    return inpaintPyramid(img, progress, cancel, nullptr);
}

bool multiScaleInpaint(InputImage& img, Progress& progress, const std::atomic<bool>& cancel, InpaintStats& stats)
{
    return inpaintPyramid(img, progress, cancel, &stats);
}
