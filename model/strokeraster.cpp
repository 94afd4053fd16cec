#include "strokeraster.h"

#include <QImage>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Where a pixel is sampled, from its top-left corner: Qt's raster engine moves aliased
// drawing by 0.5 - 1/64 so that points at whole coordinates fall just above and left of a
// pixel's centre. It also means a sample never lies exactly on the pen's edge for
// straight, level or upright strokes.
constexpr double kSample = 1.0 / 64;

// A batch merges at most this many spans (8 bytes each) row by row: long strokes are
// painted in a few batches of bounded memory, each one filling only what it reaches.
constexpr qint64 kBatchSpans = qint64(1) << 22;

// The coarse grid on which the pixels to fill are counted: at most this many cells.
constexpr qint64 kMaxCells = qint64(1) << 22;

struct Span
{
    int first;
    int last;
};

// The reach of the pen around one segment: the union of its two end discs and the band
// between them, convex, so that its slice on a row is one interval.
class SegmentReach
{
public:
    SegmentReach(QPointF a, QPointF b, double radius)
    {
        // The same segment gives the same pixels whichever way it was drawn.
        if (b.y() < a.y() || (b.y() == a.y() && b.x() < a.x()))
            std::swap(a, b);
        ax = a.x();
        ay = a.y();
        bx = b.x();
        by = b.y();
        r = radius;
        r2 = radius * radius;
        const double dx = bx - ax;
        const double dy = by - ay;
        length = std::hypot(dx, dy);
        ux = dx / length;
        uy = dy / length;
        // The normal, of either sign: the band is symmetric.
        nx = -uy;
        ny = ux;
        uyOverUx = ux != 0 ? uy / ux : 0;
        lengthOverUx = ux != 0 ? length / ux : 0;
        nyOverNx = nx != 0 ? ny / nx : 0;
        halfAcross = nx != 0 ? std::abs(r / nx) : 0;
    }

    // The interval [lo, hi] of x where the horizontal line at y meets the reach; false when
    // it does not.
    bool slice(double y, double& lo, double& hi) const
    {
        lo = std::numeric_limits<double>::infinity();
        hi = -lo;
        disc(ax, ay, y, lo, hi);
        disc(bx, by, y, lo, hi);
        // The band: 0 <= t <= length along the segment, -r <= s <= r across it, both linear
        // in x on the row.
        const double ey = y - ay;
        double bandLo = -std::numeric_limits<double>::infinity();
        double bandHi = -bandLo;
        if (ux == 0) {
            const double t = ey * uy;
            if (t < 0 || t > length)
                return lo <= hi;
        } else {
            double x1 = ax - ey * uyOverUx;
            double x2 = x1 + lengthOverUx;
            if (x1 > x2)
                std::swap(x1, x2);
            bandLo = x1;
            bandHi = x2;
        }
        if (nx == 0) {
            const double s = ey * ny;
            if (s < -r || s > r)
                return lo <= hi;
        } else {
            const double centre = ax - ey * nyOverNx;
            bandLo = std::max(bandLo, centre - halfAcross);
            bandHi = std::min(bandHi, centre + halfAcross);
        }
        if (bandLo <= bandHi) {
            lo = std::min(lo, bandLo);
            hi = std::max(hi, bandHi);
        }
        return lo <= hi;
    }

    double top() const { return ay - r; }
    double bottom() const { return by + r; }
    double left() const { return std::min(ax, bx) - r; }
    double right() const { return std::max(ax, bx) + r; }

    // The distance from the segment to p.
    double distance(double px, double py) const
    {
        const double t = std::clamp((px - ax) * ux + (py - ay) * uy, 0.0, length);
        return std::hypot(ax + t * ux - px, ay + t * uy - py);
    }

private:
    void disc(double cx, double cy, double y, double& lo, double& hi) const
    {
        const double d = y - cy;
        const double room = r2 - d * d;
        if (room < 0)
            return;
        const double half = std::sqrt(room);
        lo = std::min(lo, cx - half);
        hi = std::max(hi, cx + half);
    }

    double ax, ay, bx, by, r, r2, length, ux, uy, nx, ny;
    double uyOverUx, lengthOverUx, nyOverNx, halfAcross;
};

// The pixel rows or columns whose samples lie in [lo, hi], within [0, size - 1].
bool samplesIn(double lo, double hi, int size, int& first, int& last)
{
    const double from = std::max(std::ceil(lo - kSample), 0.0);
    const double to = std::min(std::floor(hi - kSample), double(size - 1));
    if (from > to)
        return false;
    first = int(from);
    last = int(to);
    return true;
}

struct Segment
{
    QPoint from, to;
    SegmentReach reach;
    int top, bottom; // rows reached on the image
    bool joined;     // starts where the segment before it in the same batch ends
};

// The segments of a polyline that reach into the image, cut into batches of bounded spans.
class Walk
{
public:
    Walk(const QPoint* points, int count, int lineWidth, const QSize& size)
        : m_points(points)
        , m_count(count)
        , m_radius(std::max(lineWidth, 1) / 2.0)
        , m_size(size)
    {
    }

    double radius() const { return m_radius; }
    double segments() const { return m_segments; }

    // Calls batch(segments) for every batch, in order, while it returns true; segments is
    // the same vector each time.
    template <class Batch>
    void run(Batch&& batch)
    {
        std::vector<Segment>& list = scratch();
        list.clear();
        qint64 spans = 0;
        bool lastReached = false;
        for (int i = 1; i < m_count; ++i) {
            // Qt paints no segment of no length either.
            if (m_points[i] == m_points[i - 1])
                continue;
            ++m_segments;
            Segment segment {m_points[i - 1], m_points[i], SegmentReach(m_points[i - 1], m_points[i], m_radius), 0, 0,
                false};
            const bool reached = reaches(segment);
            if (reached) {
                const qint64 rows = segment.bottom - segment.top + 1;
                if (!list.empty() && spans + rows > kBatchSpans) {
                    if (!batch(list))
                        return;
                    list.clear();
                    spans = 0;
                    lastReached = false;
                }
                segment.joined = lastReached;
                list.push_back(segment);
                spans += rows;
            }
            lastReached = reached;
        }
        if (!list.empty())
            batch(list);
    }

private:
    static std::vector<Segment>& scratch()
    {
        static thread_local std::vector<Segment> list;
        return list;
    }

    bool reaches(Segment& segment) const
    {
        int first, last;
        if (!samplesIn(segment.reach.left(), segment.reach.right(), m_size.width(), first, last))
            return false;
        return samplesIn(segment.reach.top(), segment.reach.bottom(), m_size.height(), segment.top, segment.bottom);
    }

    const QPoint* m_points;
    int m_count;
    double m_radius;
    QSize m_size;
    double m_segments = 0;
};

int batchTop(const std::vector<Segment>& list)
{
    int top = INT_MAX;
    for (const Segment& s : list)
        top = std::min(top, s.top);
    return top;
}

int batchBottom(const std::vector<Segment>& list)
{
    int bottom = INT_MIN;
    for (const Segment& s : list)
        bottom = std::max(bottom, s.bottom);
    return bottom;
}

// Per-row counts from a difference array over the batch's rows.
void addRows(std::vector<int>& difference, int top, int first, int last)
{
    ++difference[size_t(first - top)];
    --difference[size_t(last + 1 - top)];
}

// How many spans each row of a batch may hold apart: one for each segment that reaches
// the row, less one for each join whose disc holds the sample of the join's own column on
// that row. There both segments' spans hold that sample, so the second meets the first,
// which is the last span on the row then, and joins it.
void rowCapacities(const std::vector<Segment>& list, int top, int rows, double radius, const QSize& size,
    std::vector<int>& capacity)
{
    static thread_local std::vector<int> joining;
    capacity.assign(size_t(rows) + 1, 0);
    joining.assign(size_t(rows) + 1, 0);
    const double joinReach = std::sqrt(std::max(0.0, radius * radius - kSample * kSample));
    for (const Segment& s : list) {
        addRows(capacity, top, s.top, s.bottom);
        int first, last;
        if (s.joined && s.from.x() >= 0 && s.from.x() < size.width()
            && samplesIn(s.from.y() - joinReach, s.from.y() + joinReach, size.height(), first, last))
            addRows(joining, top, std::max(first, s.top), std::min(last, s.bottom));
    }
    int k = 0, m = 0;
    for (int row = 0; row < rows; ++row) {
        k += capacity[size_t(row)];
        m += joining[size_t(row)];
        capacity[size_t(row)] = k - m;
    }
    capacity.resize(size_t(rows));
}

// Counts the pixels a batch may fill on cells of a power-of-two side, each cell the pen
// may touch counted whole.
class CellCount
{
public:
    CellCount(const QSize& size, double radius)
    {
        // Cells of at least 4 pixels: finer ones cost more to count than the pixels to fill.
        int shift = 2;
        while (shift < 30 && (std::ceil(radius / 16) > (1 << shift) || cellsAt(size, shift) > kMaxCells))
            ++shift;
        m_grid = &grids()[size_t(shift)];
        if (m_grid->size != size) {
            m_grid->size = size;
            m_grid->shift = shift;
            m_grid->columns = int((qint64(size.width()) + (1 << shift) - 1) >> shift);
            m_grid->rows = int((qint64(size.height()) + (1 << shift) - 1) >> shift);
            m_grid->stamps.assign(size_t(m_grid->columns) * size_t(m_grid->rows), 0);
            m_grid->generation = 0;
        }
        m_radius = radius + (1 << shift);
    }

    void startBatch()
    {
        if (++m_grid->generation == 0) {
            std::fill(m_grid->stamps.begin(), m_grid->stamps.end(), 0);
            m_grid->generation = 1;
        }
    }

    // Returns the cells newly touched by this segment's reach; looked counts those it saw.
    qint64 stamp(const QPointF& a, const QPointF& b, qint64& looked)
    {
        const double side = 1 << m_grid->shift;
        const SegmentReach wide(a, b, m_radius);
        int firstRow, lastRow;
        if (!cellsIn(wide.top(), wide.bottom(), m_grid->rows, firstRow, lastRow))
            return 0;
        qint64 added = 0;
        for (int row = firstRow; row <= lastRow; ++row) {
            double lo, hi;
            int first, last;
            if (!wide.slice((row + 0.5) * side, lo, hi) || !cellsIn(lo, hi, m_grid->columns, first, last))
                continue;
            quint32* line = m_grid->stamps.data() + size_t(row) * size_t(m_grid->columns);
            // A row's slice costs about as much as looking at a few dozen cells.
            looked += last - first + 1 + 32;
            for (int x = first; x <= last; ++x) {
                if (line[x] != m_grid->generation) {
                    line[x] = m_grid->generation;
                    ++added;
                }
            }
        }
        return added;
    }

    double cellArea() const { return double(1 << m_grid->shift) * double(1 << m_grid->shift); }

private:
    struct Grid
    {
        QSize size;
        int shift = 0;
        int columns = 0;
        int rows = 0;
        std::vector<quint32> stamps;
        quint32 generation = 0;
    };

    static std::array<Grid, 31>& grids()
    {
        // One grid per cell side, so that strokes of different widths in turn refill nothing.
        static thread_local std::array<Grid, 31> all;
        return all;
    }

    static qint64 cellsAt(const QSize& size, int shift)
    {
        return ((qint64(size.width()) + (1 << shift) - 1) >> shift) * ((qint64(size.height()) + (1 << shift) - 1) >> shift);
    }

    // The cells whose centres lie in [lo, hi] (in pixels).
    bool cellsIn(double lo, double hi, int count, int& first, int& last) const
    {
        const double side = 1 << m_grid->shift;
        const double from = std::max(std::ceil(lo / side - 0.5), 0.0);
        const double to = std::min(std::floor(hi / side - 0.5), double(count - 1));
        if (from > to)
            return false;
        first = int(from);
        last = int(to);
        return true;
    }

    Grid* m_grid = nullptr;
    double m_radius = 0;
};

// The corners of the image's samples: a segment that reaches all four reaches every pixel.
bool reachesCorners(const SegmentReach& reach, double radius, const QSize& size)
{
    const double within = radius * (1 - 1e-12) - 1e-6;
    const double right = size.width() - 1 + kSample;
    const double bottom = size.height() - 1 + kSample;
    return reach.distance(kSample, kSample) <= within && reach.distance(right, kSample) <= within
        && reach.distance(kSample, bottom) <= within && reach.distance(right, bottom) <= within;
}

// A stroke that covers the image is one fill.
PenWork fillWork(const QPoint* points, int count, const QSize& size)
{
    PenWork work;
    for (int i = 1; i < count; ++i)
        work.segments += points[i] != points[i - 1];
    work.cells = double(size.width()) * size.height();
    return work;
}

} // namespace

PenWork& PenWork::operator+=(const PenWork& other)
{
    segments += other.segments;
    reached += other.reached;
    batches += other.batches;
    rows += other.rows;
    spans += other.spans;
    kept += other.kept;
    sortSteps += other.sortSteps;
    cells += other.cells;
    stamps += other.stamps;
    bytes = std::max(bytes, other.bytes);
    return *this;
}

namespace penreach {

bool clipSegment(const QPointF& a, const QPointF& b, const QRectF& rect, double& t0, double& t1)
{
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x() - rect.left(), rect.right() - a.x(), a.y() - rect.top(), rect.bottom() - a.y()};
    t0 = 0;
    t1 = 1;
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1)
            return false;
    }
    return true;
}

bool reachesWholeImage(const QPoint* points, int count, int lineWidth, const QSize& size)
{
    // A pen of two pixels never covers more than two rows and columns.
    if (lineWidth < 2 || size.isEmpty() || (size.width() > 2 && size.height() > 2 && lineWidth <= 2))
        return false;
    // No point lies within half the diagonal of all four corners.
    const double radius = lineWidth / 2.0;
    if (radius <= std::hypot(size.width() - 1, size.height() - 1) / 2)
        return false;
    for (int i = 1; i < count; ++i) {
        if (points[i] != points[i - 1] && reachesCorners(SegmentReach(points[i - 1], points[i], radius), radius, size))
            return true;
    }
    return false;
}

void paint(QImage& image, const QPoint* points, int count, int lineWidth, QRgb value, PenWork* done)
{
    if (image.isNull() || image.depth() != 32 || count < 2)
        return;
    const QSize size = image.size();
    PenWork counted;
    if (reachesWholeImage(points, count, lineWidth, size)) {
        image.fill(value);
        if (done)
            *done = fillWork(points, count, size);
        return;
    }
    uchar* const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();

    static thread_local std::vector<int> capacity;
    static thread_local std::vector<int> offsets;
    static thread_local std::vector<int> closed;
    static thread_local std::vector<Span> open;
    static thread_local std::vector<Span> spans;
    Walk walk(points, count, lineWidth, size);
    const int width = size.width();
    const Span none {INT_MAX, INT_MIN};
    walk.run([&](const std::vector<Segment>& list) {
        const int top = batchTop(list);
        const int rows = batchBottom(list) - top + 1;
        rowCapacities(list, top, rows, walk.radius(), size, capacity);
        offsets.resize(size_t(rows) + 1);
        int total = 0;
        for (int row = 0; row < rows; ++row) {
            offsets[size_t(row)] = total;
            total += capacity[size_t(row)];
        }
        offsets[size_t(rows)] = total;
        if (spans.size() < size_t(total))
            spans.resize(size_t(total));
        closed.assign(size_t(rows), 0);
        open.assign(size_t(rows), none);
        counted.batches += 1;
        counted.reached += double(list.size());
        counted.rows += rows;
        counted.bytes = std::max(counted.bytes, 8.0 * total + 24.0 * rows);

        // Each row keeps its newest span open: a span that meets it joins it at once (along a
        // drag consecutive segments overlap), one that does not closes it.
        for (const Segment& s : list) {
            counted.spans += s.bottom - s.top + 1;
            for (int y = s.top; y <= s.bottom; ++y) {
                double lo, hi;
                int first, last;
                if (!s.reach.slice(y + kSample, lo, hi) || !samplesIn(lo, hi, width, first, last))
                    continue;
                const size_t row = size_t(y - top);
                Span& current = open[row];
                if (first <= current.last + 1 && last >= current.first - 1) {
                    current.first = std::min(current.first, first);
                    current.last = std::max(current.last, last);
                    continue;
                }
                if (current.first <= current.last) {
                    int& n = closed[row];
                    if (n + 1 < capacity[row]) {
                        spans[size_t(offsets[row] + n++)] = current;
                    } else {
                        // Beyond what the row was counted for: painted now, to the same pixels.
                        quint32* const line = reinterpret_cast<quint32*>(bits + stride * (top + int(row)));
                        std::fill(line + current.first, line + current.last + 1, quint32(value));
                        counted.kept += 1;
                        counted.cells += current.last - current.first + 1;
                    }
                }
                current = Span {first, last};
            }
        }

        const auto byFirst = [](const Span& a, const Span& b) { return a.first < b.first; };
        for (int row = 0; row < rows; ++row) {
            if (open[size_t(row)].first > open[size_t(row)].last)
                continue;
            Span* const onRow = spans.data() + offsets[size_t(row)];
            int n = closed[size_t(row)];
            onRow[n++] = open[size_t(row)];
            counted.kept += n;
            if (n > 1) {
                counted.sortSteps += n * std::log2(double(n));
                if (!std::is_sorted(onRow, onRow + n, byFirst))
                    std::sort(onRow, onRow + n, byFirst);
            }
            quint32* const line = reinterpret_cast<quint32*>(bits + stride * (top + row));
            Span run = onRow[0];
            for (int i = 1; i <= n; ++i) {
                if (i < n && onRow[i].first <= run.last + 1) {
                    run.last = std::max(run.last, onRow[i].last);
                    continue;
                }
                std::fill(line + run.first, line + run.last + 1, quint32(value));
                counted.cells += run.last - run.first + 1;
                if (i < n)
                    run = onRow[i];
            }
        }
        return true;
    });
    counted.segments = walk.segments();
    if (done)
        *done = counted;
}

PenWork work(const QPoint* points, int count, int lineWidth, const QSize& size, double (*price)(const PenWork&),
    double stopAt)
{
    PenWork work;
    if (size.isEmpty() || count < 2)
        return work;
    if (reachesWholeImage(points, count, lineWidth, size))
        return fillWork(points, count, size);
    static thread_local std::vector<int> capacity;
    Walk walk(points, count, lineWidth, size);
    const double radius = walk.radius();
    // The pixels to fill: for a pen of a few pixels, each segment's reach within the image
    // (a grid fine enough for it would cost more to count than to paint); for a wider pen,
    // the cells of a grid of a 16th of its radius (coarser on a huge image) that it may
    // touch, which counts what consecutive segments reach twice only once.
    const bool onGrid = radius >= 8;
    CellCount cells(size, onGrid ? radius : 8);
    const QRectF reach(-radius, -radius, size.width() + 2 * radius, size.height() + 2 * radius);
    walk.run([&](const std::vector<Segment>& list) {
        const int top = batchTop(list);
        const int rows = batchBottom(list) - top + 1;
        rowCapacities(list, top, rows, radius, size, capacity);
        cells.startBatch();
        qint64 spans = 0, stamped = 0, looked = 0;
        double area = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            const Segment& s = list[i];
            spans += s.bottom - s.top + 1;
            if (onGrid) {
                stamped += cells.stamp(s.from, s.to, looked);
            } else {
                double t0, t1;
                if (clipSegment(s.from, s.to, reach, t0, t1)) {
                    const double length = (t1 - t0) * std::hypot(s.to.x() - s.from.x(), s.to.y() - s.from.y());
                    area += (2 * radius + 2) * (length + 2) + M_PI * (radius + 1) * (radius + 1);
                }
            }
            // The count itself may be long for long segments of a thin pen: it stops as soon as
            // what it found is beyond the bound.
            if (price && i % 256 == 255) {
                PenWork sofar = work;
                sofar.reached += double(i + 1);
                sofar.spans += double(spans);
                sofar.stamps += double(looked);
                if (price(sofar) > stopAt) {
                    work = sofar;
                    return false;
                }
            }
        }
        double kept = 0, sortSteps = 0;
        for (int row = 0; row < rows; ++row) {
            const int apart = capacity[size_t(row)];
            kept += apart;
            if (apart > 1)
                sortSteps += apart * std::log2(double(apart));
        }
        work.batches += 1;
        work.reached += double(list.size());
        work.rows += rows;
        work.spans += double(spans);
        work.kept += kept;
        work.sortSteps += sortSteps;
        work.cells += std::min(onGrid ? double(stamped) * cells.cellArea() : area, double(rows) * size.width());
        work.bytes = std::max(work.bytes, 8.0 * kept + 24.0 * rows);
        work.stamps += double(looked) + rows;
        return !price || price(work) <= stopAt;
    });
    work.segments = walk.segments();
    return work;
}

} // namespace penreach
