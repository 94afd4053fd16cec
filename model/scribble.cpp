#include "scribble.h"

#include <QColor>
#include <QJsonValue>
#include <QPainter>
#include <QPolygon>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace {

// The diagonal of a 65535-pixel square, longer than that of any picture we open: a
// wider pen paints nothing more. Kept at this figure so that stored widths read back
// unchanged.
constexpr int kMaxLineWidth = 92682;

// Qt's raster engine clips an outline wider or higher than this in its own way, which
// moves a few of its pixels: a stroke that may come near it is painted whole, as ever.
constexpr double kRasterCoordinateLimit = 32767;

// How far the pen reaches from the polyline, and the slack kept around that reach: Qt's
// curves for the round caps and joins stray from the true circle by far less (a few
// tenths of a pixel), its cubic arcs by at most 0.03 % of the radius.
double penRadius(int lineWidth)
{
    return std::max(lineWidth, 1) / 2.0;
}

double reachSlack(double radius)
{
    return 4 + radius / 1024;
}

double distanceToSegment(const QPointF& p, const QPointF& a, const QPointF& b)
{
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double length2 = dx * dx + dy * dy;
    const double t = length2 > 0 ? std::clamp(((p.x() - a.x()) * dx + (p.y() - a.y()) * dy) / length2, 0.0, 1.0) : 0.0;
    return std::hypot(a.x() + t * dx - p.x(), a.y() + t * dy - p.y());
}

// The part [t0, t1] of the segment ab that lies in the rectangle [0, w] x [0, h]; false
// where it does not meet it.
bool clipToRect(const QPointF& a, const QPointF& b, double w, double h, double& t0, double& t1)
{
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x(), w - a.x(), a.y(), h - a.y()};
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

// Whether the segment ab meets the rectangle [0, w] x [0, h].
bool meetsRect(const QPointF& a, const QPointF& b, double w, double h)
{
    double t0, t1;
    return clipToRect(a, b, w, h, t0, t1);
}

double distanceToRect(const QPointF& a, const QPointF& b, double w, double h)
{
    if (meetsRect(a, b, w, h))
        return 0;
    auto fromRect = [w, h](const QPointF& p) {
        return std::hypot(std::max({-p.x(), p.x() - w, 0.0}), std::max({-p.y(), p.y() - h, 0.0}));
    };
    double d = std::min(fromRect(a), fromRect(b));
    for (const QPointF& corner : {QPointF(0, 0), QPointF(w, 0), QPointF(0, h), QPointF(w, h)})
        d = std::min(d, distanceToSegment(corner, a, b));
    return d;
}

// The distance from ab to the corner of [0, w] x [0, h] farthest from it: a pen reaching
// beyond it covers the whole rectangle with this one segment.
double farthestCorner(const QPointF& a, const QPointF& b, double w, double h)
{
    double d = 0;
    for (const QPointF& corner : {QPointF(0, 0), QPointF(w, 0), QPointF(0, h), QPointF(w, h)})
        d = std::max(d, distanceToSegment(corner, a, b));
    return d;
}

// How a stroke is painted onto an image. A round-capped, round-joined polyline paints the
// points within the pen's radius of it and nothing else, so the result is the same pixels:
// a stroke that covers the whole image is a fill, and the segments that stay farther than
// the pen's reach from the image, with their caps and joins, are left out. What is left is
// painted by Qt as it was, in the pieces between the segments left out.
struct StrokePlan
{
    enum Kind { Nothing, Fill, Whole, Pieces } kind = Nothing;
    QVector<QPair<int, int>> pieces; // first and last point of each polyline painted
};

bool coversRect(const QVector<QPoint>& points, int lineWidth, const QSize& size)
{
    // A one-pixel pen never covers a rectangle; coinciding points paint no segment.
    if (lineWidth <= 1 || points.size() < 2 || size.isEmpty())
        return false;
    const double radius = penRadius(lineWidth);
    const double within = radius - reachSlack(radius);
    for (int i = 1; i < points.size(); ++i) {
        if (points.at(i) != points.at(i - 1)
            && farthestCorner(points.at(i - 1), points.at(i), size.width(), size.height()) <= within)
            return true;
    }
    return false;
}

StrokePlan planStroke(const QVector<QPoint>& points, int lineWidth, const QSize& size)
{
    StrokePlan plan;
    if (points.size() < 2 || size.isEmpty())
        return plan;
    if (coversRect(points, lineWidth, size)) {
        plan.kind = StrokePlan::Fill;
        return plan;
    }
    const double w = size.width();
    const double h = size.height();
    const double radius = penRadius(lineWidth);
    const double slack = reachSlack(radius);

    double left = points.first().x(), right = left, top = points.first().y(), bottom = top;
    for (const QPoint& p : points) {
        left = std::min(left, double(p.x()));
        right = std::max(right, double(p.x()));
        top = std::min(top, double(p.y()));
        bottom = std::max(bottom, double(p.y()));
    }
    // A pen of one pixel is drawn line by line, each clipped to the image and capped where
    // its polyline starts or ends: cut into pieces it would move pixels at the image's edge.
    // The outline's control points stick out of the pen's circle by less than half its radius.
    const double outline = 2 * (1.5 * radius + slack) + 64;
    if (lineWidth <= 1 || right - left + outline >= kRasterCoordinateLimit
        || bottom - top + outline >= kRasterCoordinateLimit) {
        plan.kind = StrokePlan::Whole;
        return plan;
    }

    plan.kind = StrokePlan::Pieces;
    int first = -1;
    for (int i = 1; i < points.size(); ++i) {
        const bool reaches = distanceToRect(points.at(i - 1), points.at(i), w, h) <= radius + slack;
        if (reaches && first < 0)
            first = i - 1;
        if (!reaches && first >= 0) {
            plan.pieces.append({first, i - 1});
            first = -1;
        }
    }
    if (first >= 0)
        plan.pieces.append({first, points.size() - 1});
    return plan;
}

// What Qt's raster engine does to paint a polyline of a wide aliased pen with round caps and
// joins: QStroker walks along one side of the polyline and back along the other, joining
// consecutive offset edges by an arc of the pen's circle (the sweep is the difference of the
// edges' angles in [0, 360), so a polyline that turns across the +x axis gets a nearly whole
// circle there), by lines to the joint and back where the inner edge is longer than the
// pen's radius, and capping both ends with half circles; the arcs are flattened into lines
// 0.25 px from the curve. The scan converter then loops over every 64-row chunk and every
// line, inserts each line's crossing with each image row (beside the image, on its edge)
// into that row's unbalanced tree
// (the deeper the more crossings a row holds, quadratically so for circles laid out in
// order along a row) and fills the spans between them. Filling is bound by memory: a picture
// that stays in the caches fills quicker than a large one, and erasing reads every pixel
// back. The counts are worked out from the polyline; what each costs was measured on the
// layers' images (ARGB32) of pictures from 1 to 24 MP.
struct OutlineWork
{
    double offsetEdges = 0;  // and the lines to a joint and back
    double joins = 0;        // per side of the polyline
    double arcPieces = 0;    // cubic curves, one per quarter of a circle at most
    double arcLines = 0;     // the lines they are flattened into
    double rowLines = 0;     // lines that cross a pixel row of the image
    double crossings = 0;    // of lines with pixel rows
    double treeSteps = 0;    // sum over rows of k log2(k + 1), k crossings in the row
    double loopSquares = 0;  // sum over rows of the square of the circles' crossings
    double chunks = 0;       // of 64 rows
    double chunkCrossings = 0; // the most any chunk holds
    double pixels = 0;       // filled, within the image
};

// Angles as QLineF measures them: degrees counter-clockwise from +x with y up, in [0, 360).
double lineAngle(double dx, double dy)
{
    const double a = std::atan2(-dy, dx) * (180 / M_PI);
    return a < 0 ? a + 360 : a;
}

double sinDegrees(double a)
{
    return std::sin(a * (M_PI / 180));
}

// The lines QBezier::addToPolygon makes of a cubic piece of a circle spanning this many
// degrees: it halves the piece until each half strays less than 0.25 px from its chord.
double flattenedLines(double degrees, double radius)
{
    const double parts = degrees / (std::sqrt(0.9 / radius) * (180 / M_PI));
    return parts <= 1 ? 1 : std::min(512.0, std::exp2(std::ceil(std::log2(parts))));
}

// Crossings per image row, as a difference array over the rows a polyline reaches.
struct RowCrossings
{
    int top = 0;
    std::vector<double> all;
    std::vector<double> loops;

    void reset(int first, int last)
    {
        top = first;
        all.assign(size_t(last - first + 2), 0.0);
        loops.assign(all.size(), 0.0);
    }
    // density crossings in each row whose centre lies in [y0, y1)
    void add(std::vector<double>& rows, double y0, double y1, double density)
    {
        const int last = top + int(rows.size()) - 1;
        const int a = std::clamp(int(std::ceil(y0 - 0.5)), top, last);
        const int b = std::clamp(int(std::ceil(y1 - 0.5)), top, last);
        if (b <= a)
            return;
        rows[size_t(a - top)] += density;
        rows[size_t(b - top)] -= density;
    }
};

// The pixels a polyline's pen reaches within the image, counted on cells of a quarter of the
// pen's radius (coarser on a huge image).
struct ReachCells
{
    double cell = 1;
    int columns = 0;
    int rows = 0;
    std::vector<quint32> stamp;
    quint32 generation = 0;
    double count = 0;

    void reset(const QSize& size, double radius)
    {
        // At most a few million cells, however large the image.
        cell = std::max(radius / 4, std::sqrt(double(size.width()) * size.height() / 4e6));
        const int c = int(std::ceil(size.width() / cell));
        const int r = int(std::ceil(size.height() / cell));
        if (c != columns || r != rows) {
            columns = c;
            rows = r;
            stamp.assign(size_t(c) * size_t(r), 0);
            generation = 0;
        }
        if (++generation == 0) {
            std::fill(stamp.begin(), stamp.end(), 0);
            generation = 1;
        }
        count = 0;
    }
    void disc(const QPointF& centre, double radius)
    {
        const double reach = radius / cell;
        const double cx = centre.x() / cell - 0.5;
        const double cy = centre.y() / cell - 0.5;
        const int y0 = std::max(0, int(std::ceil(cy - reach)));
        const int y1 = std::min(rows - 1, int(std::floor(cy + reach)));
        for (int y = y0; y <= y1; ++y) {
            const double half = std::sqrt(std::max(0.0, reach * reach - (y - cy) * (y - cy)));
            const int x0 = std::max(0, int(std::ceil(cx - half)));
            const int x1 = std::min(columns - 1, int(std::floor(cx + half)));
            quint32* line = stamp.data() + size_t(y) * size_t(columns);
            for (int x = x0; x <= x1; ++x) {
                if (line[x] != generation) {
                    line[x] = generation;
                    ++count;
                }
            }
        }
    }
};

OutlineWork outlineWork(const QPoint* points, int count, int lineWidth, const QSize& size)
{
    // Scratch kept between calls: the strokes of a file are estimated one after another.
    static thread_local RowCrossings rows;
    static thread_local ReachCells cells;
    static thread_local std::vector<QPointF> p;
    OutlineWork work;
    const double w = size.width();
    const double h = size.height();
    const double r = penRadius(lineWidth);

    // QStroker skips segments of no length.
    p.clear();
    for (int i = 0; i < count; ++i)
        if (p.empty() || QPointF(points[i]) != p.back())
            p.push_back(points[i]);
    const int n = int(p.size());
    if (n < 2)
        return work;
    double left = p[0].x(), right = left, top = p[0].y(), bottom = top;
    for (const QPointF& q : p) {
        left = std::min(left, q.x());
        right = std::max(right, q.x());
        top = std::min(top, q.y());
        bottom = std::max(bottom, q.y());
    }
    const double firstRow = std::max(0.0, top - r);
    const double endRow = std::min(h, bottom + r);
    if (endRow <= firstRow)
        return work;
    rows.reset(int(firstRow), int(std::ceil(endRow)));
    work.chunks = std::ceil((endRow - firstRow) / 64);

    auto rowsBetween = [h](double y0, double y1) {
        return std::max(0.0, std::min(h, std::max(y0, y1)) - std::max(0.0, std::min(y0, y1)));
    };
    auto line = [&](double y0, double y1) {
        const double crossed = rowsBetween(y0, y1);
        if (crossed <= 0)
            return;
        work.rowLines += 1;
        work.crossings += crossed;
        rows.add(rows.all, std::min(y0, y1), std::max(y0, y1), 1);
    };
    // An arc of the pen's circle around c, from angle a sweeping by sweep degrees.
    auto arc = [&](const QPointF& c, double a, double sweep) {
        const double lo = std::min(a, a + sweep);
        const double hi = std::max(a, a + sweep);
        // Qt flattens no curve that lies wholly beside the image.
        const bool beside = c.x() + r < 0 || c.x() - r > w || c.y() + r < 0 || c.y() - r > h;
        double lines = 0;
        for (double at = lo; at < hi - 1e-9;) {
            const double next = std::min(hi, (std::floor(at / 90 + 1e-9) + 1) * 90);
            work.arcPieces += 1;
            lines += beside ? 1 : flattenedLines(next - at, r);
            at = next;
        }
        work.arcLines += lines;
        // Its rows: the variation of y along it, between its lowest and highest points.
        double variation = 0, ymin = std::min(-sinDegrees(lo), -sinDegrees(hi)), ymax = std::max(-sinDegrees(lo), -sinDegrees(hi));
        double from = lo;
        for (double extreme = std::floor((lo - 90) / 180) * 180 + 90; extreme < hi; extreme += 180) {
            if (extreme <= lo)
                continue;
            variation += std::abs(sinDegrees(extreme) - sinDegrees(from));
            ymin = std::min(ymin, -sinDegrees(extreme));
            ymax = std::max(ymax, -sinDegrees(extreme));
            from = extreme;
        }
        variation += std::abs(sinDegrees(hi) - sinDegrees(from));
        const double y0 = c.y() + r * ymin;
        const double y1 = c.y() + r * ymax;
        const double inside = rowsBetween(y0, y1);
        if (y1 <= y0 || inside <= 0)
            return;
        const double density = r * variation / (y1 - y0);
        work.crossings += density * inside;
        work.rowLines += std::min(lines * inside / (y1 - y0), density * inside + 1);
        rows.add(rows.all, y0, y1, density);
        if (hi - lo >= 180)
            rows.add(rows.loops, y0, y1, density);
    };

    static thread_local std::vector<double> angle;
    static thread_local std::vector<double> length;
    angle.resize(size_t(n - 1));
    length.resize(size_t(n - 1));
    for (int i = 0; i + 1 < n; ++i) {
        const double dx = p[i + 1].x() - p[i].x();
        const double dy = p[i + 1].y() - p[i].y();
        angle[size_t(i)] = lineAngle(dx, dy);
        length[size_t(i)] = std::hypot(dx, dy);
        // The edges on both sides, the pen's radius off along the normal.
        const double oy = r * dx / length[size_t(i)];
        line(p[i].y() - oy, p[i + 1].y() - oy);
        line(p[i].y() + oy, p[i + 1].y() + oy);
        work.offsetEdges += 2;
    }
    arc(p[0], angle[0] + 90, 180);
    arc(p[n - 1], angle[size_t(n - 2)] - 90, 180);
    for (int i = 1; i + 1 < n; ++i) {
        const QPointF& c = p[i];
        const double dx1 = c.x() - p[i - 1].x(), dy1 = c.y() - p[i - 1].y();
        const double dx2 = p[i + 1].x() - c.x(), dy2 = p[i + 1].y() - c.y();
        const double cross = dx1 * dy2 - dy1 * dx2;
        // Edges in the same direction meet: there is nothing to join.
        if (cross == 0 && dx1 * dx2 + dy1 * dy2 > 0)
            continue;
        work.joins += 2;
        for (const bool forward : {true, false}) {
            // The forward side lies left of the way the polyline goes.
            const bool inner = forward ? cross < 0 : cross > 0;
            if (inner && (forward ? length[size_t(i)] : length[size_t(i - 1)]) > r) {
                line(c.y(), c.y() + r * dx1 / length[size_t(i - 1)]);
                line(c.y(), c.y() + r * dx2 / length[size_t(i)]);
                work.offsetEdges += 2;
                continue;
            }
            const double a1 = forward ? angle[size_t(i - 1)] : std::fmod(angle[size_t(i)] + 180, 360.0);
            const double a2 = forward ? angle[size_t(i)] : std::fmod(angle[size_t(i - 1)] + 180, 360.0);
            const double sweep = std::abs(a2 - a1);
            arc(c, a1 + 90, -sweep);
            // From the arc's end to where the next edge starts: long on the inner side.
            line(c.y() - r * sinDegrees(a1 + 90 - sweep), c.y() - r * sinDegrees(a2 + 90));
        }
    }

    double k = 0, circles = 0, chunk = 0;
    for (size_t i = 0; i + 1 < rows.all.size(); ++i) {
        k += rows.all[i];
        circles += rows.loops[i];
        // A chunk's trees beyond the caches (a row of tens of thousands of crossings, as in
        // files no pen makes) cost a miss at every step.
        if (k > 0.5)
            work.treeSteps += (k > 16384 ? 4 : 1) * k * std::log2(k + 1);
        work.loopSquares += circles * circles;
        chunk += std::max(k, 0.0);
        if ((i + 1) % 64 == 0 || i + 2 == rows.all.size()) {
            work.chunkCrossings = std::max(work.chunkCrossings, chunk);
            chunk = 0;
        }
    }

    // Every pixel the pen reaches is filled once, none outside the polyline's box.
    double sausage = M_PI * r * r;
    for (int i = 0; i + 1 < n; ++i)
        sausage += 2 * r * length[size_t(i)];
    const double box = std::max(0.0, std::min(w, right + r) - std::max(0.0, left - r)) * (endRow - firstRow);
    work.pixels = std::min(sausage, box);
    // A wide pen turning over itself fills much less than its length: count the cells it
    // reaches (its circle stamped every half radius along it, which misses a few hundredths
    // of its edge), unless it goes over its box so often that it fills nearly all of that.
    if (r >= 16 && sausage < 4 * box) {
        cells.reset(size, r);
        const double step = r / 2;
        double along = 0;
        for (int i = 0; i + 1 < n; ++i) {
            const QPointF a = p[i];
            const QPointF d = (p[i + 1] - a) / length[size_t(i)];
            for (; along <= length[size_t(i)]; along += step) {
                const QPointF at = a + d * along;
                if (at.x() > -r && at.x() < w + r && at.y() > -r && at.y() < h + r)
                    cells.disc(at, r);
            }
            along -= length[size_t(i)];
        }
        cells.disc(p[n - 1], r);
        work.pixels = std::min(work.pixels, cells.count * cells.cell * cells.cell);
    }
    return work;
}

// Measured on this kind of machine (Release build), per unit of the work above, on the
// layers' images of pictures of 1 to 24 MP.
constexpr double kPerPolyline = 2e-6;
constexpr double kPerOffsetEdge = 55e-9;
constexpr double kPerJoin = 355e-9;
constexpr double kPerArcPiece = 100e-9;
constexpr double kPerArcLine = 246e-9;
constexpr double kPerChunkLine = 2e-9;
constexpr double kPerCrossing = 14e-9;
constexpr double kPerCrossingOfLargeImage = 2.9e-9;
constexpr double kPerErasedCrossing = 12e-9;
constexpr double kPerTreeStep = 2.84e-9;
constexpr double kPerLoopSquare = 0.21e-9;
constexpr double kPerPixel = 0.3e-9;
constexpr double kPerPixelOfLargeImage = 0.28e-9;
constexpr double kPerErasedPixelOfLargeImage = 0.26e-9;
// A thin pen: each line, and each pixel along it (erasing reads it back).
constexpr double kPerThinLine = 40e-9;
constexpr double kPerThinPixel = 20e-9;
constexpr double kPerThinPixelOfLargeImage = 8e-9;
constexpr double kPerErasedThinPixel = 9e-9;
constexpr double kPerErasedThinPixelOfLargeImage = 11e-9;
// Over drags of every pen width on pictures of 1 to 24 MP the counts above came to 1.1 to
// 1.8 times the real drawing (best of three passes; the same drawing ran up to a third
// slower while other work loaded the machine).
constexpr double kMargin = 1.11;

// How far the image's pixels are from the caches, from 0 (1 MP, a few megabytes) to 1
// (24 MP and larger: main memory).
double memoryFactor(const QSize& size)
{
    const double megapixels = double(size.width()) * size.height() / 1e6;
    return std::clamp(std::log2(std::max(megapixels, 1.0)) / std::log2(24.0), 0.0, 1.0);
}

// The pixels a thin pen steps through on the part of the line ab within the image.
double stepsOnImage(const QPointF& a, const QPointF& b, const QSize& size)
{
    double t0, t1;
    if (!clipToRect(a, b, size.width(), size.height(), t0, t1) || t1 <= t0)
        return 0;
    return (t1 - t0) * std::max(std::abs(b.x() - a.x()), std::abs(b.y() - a.y())) + 1;
}

// What Qt takes to paint one polyline of a stroke. A thin pen is drawn line by line, in
// time along the part of each line on the image; a clipped outline costs more again.
DrawingCost polylineCost(const QPoint* points, int count, int lineWidth, bool erase, const QSize& size, bool clipped)
{
    DrawingCost cost;
    cost.seconds = kPerPolyline;
    const double memory = memoryFactor(size);
    if (lineWidth <= 1) {
        const double perPixel = kPerThinPixel + kPerThinPixelOfLargeImage * memory
            + (erase ? kPerErasedThinPixel + kPerErasedThinPixelOfLargeImage * memory : 0);
        double seconds = 0;
        for (int i = 1; i < count; ++i)
            seconds += kPerThinLine + perPixel * stepsOnImage(points[i - 1], points[i], size);
        cost.seconds += kMargin * seconds;
        cost.bytes = 4096;
        return cost;
    }
    const OutlineWork work = outlineWork(points, count, lineWidth, size);
    double seconds = kPerOffsetEdge * work.offsetEdges + kPerJoin * work.joins + kPerArcPiece * work.arcPieces
        + kPerArcLine * work.arcLines + kPerChunkLine * work.rowLines * work.chunks
        + (kPerCrossing + kPerCrossingOfLargeImage * memory + (erase ? kPerErasedCrossing : 0)) * work.crossings
        + kPerTreeStep * work.treeSteps
        + kPerLoopSquare * work.loopSquares
        + (kPerPixel + (kPerPixelOfLargeImage + (erase ? kPerErasedPixelOfLargeImage : 0)) * memory) * work.pixels;
    // The outline's points as the stroker, the outline mapper and the scan converter hold
    // them (their buffers grow by doubling), and one chunk's crossings.
    const double outlinePoints = work.offsetEdges + work.arcLines + 3 * work.arcPieces + 2 * work.joins;
    cost.bytes = 2 * 64 * outlinePoints + 16 * (64 + work.chunkCrossings);
    if (clipped) {
        // Qt clips an outline beyond its coordinate limit as a path, point by point.
        seconds += 1e-6 * outlinePoints;
        cost.bytes += 2 * 64 * outlinePoints;
    }
    cost.seconds += kMargin * seconds;
    return cost;
}

// The index of the last stroke that covers an image of this size, 0 when none does.
int lastCoveringStroke(const QVector<ScribbleAction*>& strokes, const QSize& size)
{
    for (int i = strokes.size() - 1; i > 0; --i) {
        const auto* marker = dynamic_cast<const MarkerAction*>(strokes.at(i));
        if (marker && marker->coversImage(size))
            return i;
    }
    return 0;
}

} // namespace

DrawingCost& DrawingCost::operator+=(const DrawingCost& other)
{
    seconds += other.seconds;
    bytes = std::max(bytes, other.bytes);
    return *this;
}

bool DrawingCost::affordable() const
{
    // For the drags of a session (pens of 1 to 1600 pixels on pictures of 1 to 24 MP, see
    // bench_document) the estimate came to about 1.2 to 2 times what Qt took: a file within
    // the bound draws in the ten seconds its load may take, and one refused would have taken
    // five seconds or more.
    return seconds <= 10 && bytes <= 384.0 * 1024 * 1024;
}

QJsonArray point2json(const QPoint& p)
{
    return QJsonArray{p.x(), p.y()};
}

QPoint json2point(const QJsonValue& v)
{
    if (!v.isArray())
        return QPoint();
    const QJsonArray a = v.toArray();
    if (a.size() < 2)
        return QPoint();
    return QPoint(a.at(0).toInt(0), a.at(1).toInt(0));
}

ScribbleAction::~ScribbleAction() = default;

MarkerAction::MarkerAction(int lineWidth, uint color)
    : lineWidth(lineWidth)
    , color(color)
{
}

MarkerAction::MarkerAction(const QJsonObject& json)
    : lineWidth(qBound(0, json["lineWidth"].toInt(0), kMaxLineWidth))
{
    QColor c;
    c.setNamedColor(json["color"].toString());
    color = c.rgb();
    read(json);
}

void MarkerAction::addPoint(const QPoint& p)
{
    points.append(p);
}

QPen MarkerAction::pen() const
{
    return QPen(QBrush(QColor(QRgb(color)), Qt::SolidPattern), lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void MarkerAction::draw(QPainter* painter)
{
    if (!painter)
        return;
    if (color == ERASE_MARK_COLOR)
        painter->setCompositionMode(QPainter::CompositionMode_Clear);
    painter->setPen(pen());
    if (points.size() < 2)
        return;
    // The plan holds for a painter that maps points to pixels one to one, as a layer's does.
    const QPaintDevice* device = painter->device();
    if (!device || !painter->deviceTransform().isIdentity() || device->devicePixelRatioF() != 1
        || painter->hasClipping() || painter->testRenderHint(QPainter::Antialiasing)) {
        painter->drawPolyline(points.constData(), points.size());
        return;
    }
    const QSize size(device->width(), device->height());
    const StrokePlan plan = planStroke(points, lineWidth, size);
    switch (plan.kind) {
    case StrokePlan::Nothing:
        break;
    case StrokePlan::Fill:
        painter->fillRect(QRect(QPoint(0, 0), size), QColor(QRgb(color)));
        break;
    case StrokePlan::Whole:
        painter->drawPolyline(points.constData(), points.size());
        break;
    case StrokePlan::Pieces:
        for (const QPair<int, int>& piece : plan.pieces)
            painter->drawPolyline(points.constData() + piece.first, piece.second - piece.first + 1);
        break;
    }
}

bool MarkerAction::coversImage(const QSize& size) const
{
    return coversRect(points, lineWidth, size);
}

DrawingCost MarkerAction::drawingCost(const QSize& size) const
{
    // Planning looks at every segment, whatever is painted of them.
    const bool erase = color == ERASE_MARK_COLOR;
    DrawingCost cost;
    cost.seconds = 20e-9 * points.size();
    const StrokePlan plan = planStroke(points, lineWidth, size);
    switch (plan.kind) {
    case StrokePlan::Nothing:
        break;
    case StrokePlan::Fill:
        cost.seconds += 1e-9 * size.width() * size.height();
        break;
    case StrokePlan::Whole:
        cost += polylineCost(points.constData(), points.size(), lineWidth, erase, size, true);
        break;
    case StrokePlan::Pieces:
        for (const QPair<int, int>& piece : plan.pieces)
            cost += polylineCost(points.constData() + piece.first, piece.second - piece.first + 1, lineWidth, erase,
                size, false);
        break;
    }
    return cost;
}

QRect MarkerAction::drawLast(QPainter* painter)
{
    if (!painter || points.size() < 2)
        return QRect();
    if (color == ERASE_MARK_COLOR)
        painter->setCompositionMode(QPainter::CompositionMode_Clear);
    painter->setPen(pen());
    const QPoint p1 = points.at(points.size() - 2);
    const QPoint p2 = points.last();
    painter->drawLine(p1, p2);
    const int grow = lineWidth / 2 + 1;
    return QRect(p1, p2).normalized().adjusted(-grow, -grow, grow, grow);
}

QRect MarkerAction::boundingRect()
{
    const QRect b = QPolygon(points).boundingRect();
    if (b.topLeft() == b.bottomRight())
        return QRect();
    const int grow = lineWidth / 2 + 2;
    return b.adjusted(-grow, -grow, grow, grow);
}

void MarkerAction::read(const QJsonObject& json)
{
    points.clear();
    const QJsonArray array = json["points"].toArray();
    points.reserve(array.size());
    for (const QJsonValue& v : array) {
        // Bounded, so that the stroke's rectangle and its pen's reach stay within an int.
        const QPoint p = json2point(v);
        points.append(QPoint(boundedFileCoordinate(p.x()), boundedFileCoordinate(p.y())));
    }
}

void MarkerAction::write(QJsonObject& json) const
{
    json["lineWidth"] = lineWidth;
    json["color"] = QColor(QRgb(color)).name();
    json["type"] = QStringLiteral("marker");
    QJsonArray array;
    for (const QPoint& p : points)
        array.append(point2json(p));
    json["points"] = array;
}

Scribble::Scribble(QSize size, const QString& name)
    : Layer(size, name)
{
    initValue("opacity", 60);
}

void Scribble::addAction(ScribbleAction* stroke)
{
    if (!stroke)
        return;
    m_actions.append(stroke);
    update();
}

void Scribble::removeAction(ScribbleAction* stroke)
{
    if (!stroke)
        return;
    const int index = m_actions.indexOf(stroke);
    if (index < 0)
        return;
    m_actions.remove(index);
    update();
}

bool Scribble::hasActions() const
{
    return !m_actions.isEmpty();
}

const QVector<ScribbleAction*>& Scribble::actions() const
{
    return m_actions;
}

void Scribble::setActions(const QVector<ScribbleAction*>& list)
{
    m_actions = list;
    update();
}

QRect Scribble::drawActions(QImage* image)
{
    QRect r;
    if (!image || image->isNull())
        return r;
    // A stroke that covers the whole image hides everything painted before it.
    const int from = lastCoveringStroke(m_actions, image->size());
    QPainter painter(image);
    for (int i = 0; i < m_actions.size(); ++i) {
        ScribbleAction* stroke = m_actions.at(i);
        r |= stroke->boundingRect();
        if (i < from)
            continue;
        painter.save();
        stroke->draw(&painter);
        painter.restore();
    }
    painter.end();
    if (r.isNull())
        return r;
    const QRect bounds = layerImage.imageRect();
    r.setLeft(qMax(r.left(), 0));
    r.setTop(qMax(r.top(), 0));
    r.setRight(qMin(r.right(), bounds.right()));
    r.setBottom(qMin(r.bottom(), bounds.bottom()));
    return r;
}

QRect Scribble::calculateContentRect(const QRect& rect, uint color) const
{
    const QImage& image = layerImage.image();
    if (image.isNull() || image.depth() != 32)
        return QRect();
    const int top = qMax(rect.top(), 0);
    const int bottom = qMin(rect.bottom(), image.height() - 1);
    const int left = qMax(rect.left(), 0);
    const int right = qMin(rect.right(), image.width() - 1);
    int minX = INT_MAX, minY = INT_MAX, maxX = INT_MIN, maxY = INT_MIN;
    for (int y = top; y <= bottom; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = left; x <= right; ++x) {
            if (line[x] != color)
                continue;
            minX = qMin(minX, x);
            maxX = qMax(maxX, x);
            minY = qMin(minY, y);
            maxY = qMax(maxY, y);
        }
    }
    // The sentinels would overflow inside QRect's arithmetic: no match is an empty QRect().
    if (maxX < minX)
        return QRect();
    return QRect(QPoint(minX, minY), QPoint(maxX, maxY));
}

void Scribble::loadScribbleActions(const QJsonObject& json, QVector<ScribbleAction*>& list)
{
    const QJsonArray array = json["actions"].toArray();
    for (const QJsonValue& v : array) {
        const QJsonObject object = v.toObject();
        if (object["type"].toString() == QLatin1String("marker"))
            list.append(new MarkerAction(object));
    }
}

DrawingCost Scribble::drawingCost(const QVector<ScribbleAction*>& strokes, const QSize& size)
{
    DrawingCost cost;
    if (strokes.isEmpty())
        return cost;
    // The painter on the image and the first buffers of Qt's stroker and scan converter.
    cost.seconds = 100e-6;
    for (int i = lastCoveringStroke(strokes, size); i < strokes.size(); ++i) {
        cost.seconds += 2e-6;
        if (const auto* marker = dynamic_cast<const MarkerAction*>(strokes.at(i)))
            cost += marker->drawingCost(size);
        // Millions of strokes would keep the estimate itself busy: past the bound the rest
        // changes nothing.
        if (!cost.affordable())
            break;
    }
    return cost;
}

void Scribble::saveActions(QJsonObject& json) const
{
    QJsonArray array;
    for (ScribbleAction* stroke : m_actions) {
        QJsonObject object;
        stroke->write(object);
        array.append(object);
    }
    json["actions"] = array;
}

void Scribble::read(const QJsonObject& json)
{
    PropertyContainer::read(json);
    loadScribbleActions(json, m_actions);
}

void Scribble::write(QJsonObject& json) const
{
    PropertyContainer::write(json);
    saveActions(json);
}

void Scribble::drawLayer(LayerImageImpl* image, const std::atomic<bool>& cancel)
{
    Q_UNUSED(cancel);
    image->clear();
    image->setContentRect(drawActions(&image->image()));
}

Matting::Matting(QSize size)
    : Scribble(size, "matting")
{
}

void Matting::drawLayer(LayerImageImpl* image, const std::atomic<bool>& cancel)
{
    Scribble::drawLayer(image, cancel);
    image->setContentRect(calculateContentRect(image->contentRect(), MATTING_MARK_COLOR));
}

ScribbleChangeCommand::ScribbleChangeCommand(Scribble* layer, ScribbleAction* stroke)
    : m_layer(layer)
    , m_stroke(stroke)
{
}

ScribbleChangeCommand::~ScribbleChangeCommand()
{
    delete m_stroke;
}

void ScribbleChangeCommand::redo()
{
    m_layer->addAction(m_stroke);
}

void ScribbleChangeCommand::undo()
{
    m_layer->removeAction(m_stroke);
}

ScribbleClearCommand::ScribbleClearCommand(Scribble* layer)
    : m_layer(layer)
    , m_oldActions(layer->actions())
{
}

void ScribbleClearCommand::redo()
{
    m_layer->setActions(QVector<ScribbleAction*>());
}

void ScribbleClearCommand::undo()
{
    m_layer->setActions(m_oldActions);
}

ScribbleLoadCommand::ScribbleLoadCommand(Scribble* layer, const QVector<ScribbleAction*>& strokes)
    : m_layer(layer)
    , m_newActions(strokes)
    , m_oldActions(layer->actions())
{
}

ScribbleLoadCommand::~ScribbleLoadCommand()
{
    qDeleteAll(m_newActions);
}

void ScribbleLoadCommand::redo()
{
    m_layer->setActions(m_newActions);
}

void ScribbleLoadCommand::undo()
{
    m_layer->setActions(m_oldActions);
}
