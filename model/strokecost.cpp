#include "strokecost.h"

#include "filelimits.h"
#include "strokeraster.h"

#include <QPointF>

#include <algorithm>
#include <cmath>

namespace {

// What one step of the wide pen's walk (strokeraster.cpp), its count included, takes at
// most: measured on the layers' images (ARGB32) of pictures of 1 to 67 MP, on shapes that
// each load one step (segments beside the image, tiny strokes by the hundred thousand,
// zigzags over thousands of rows, combs whose spans stay apart, random points, drags of the
// widest pen, fills, hand-like fills), with room: on a quiet machine a file is estimated at
// 1.3 to 2 times what it takes (see bench_document), so that other work on the machine may
// slow the drawing by a third to a half before it takes longer than its estimate.
constexpr double kPerStroke = 0.5e-6;
constexpr double kPerPoint = 5e-9;
constexpr double kPerSegment = 60e-9;
constexpr double kPerReachedSegment = 300e-9;
constexpr double kPerBatch = 1e-6;
constexpr double kPerRow = 15e-9;
constexpr double kPerSpan = 14e-9;
constexpr double kPerKeptSpan = 7e-9;
constexpr double kPerSortStep = 4e-9;
constexpr double kPerPixel = 1.2e-9;
constexpr double kPerStamp = 1.5e-9;
// A thin pen is Qt's line by line drawing, which clips each line to the image and steps
// through its pixels there (erasing reads each back), each pixel on a row of its own far from
// the caches on a large picture.
constexpr double kPerThinLine = 75e-9;
constexpr double kPerThinPixel = 20e-9;
constexpr double kPerThinPixelOfLargeImage = 14e-9;
constexpr double kPerErasedThinPixel = 12e-9;
constexpr double kPerErasedThinPixelOfLargeImage = 20e-9;
// The painter a layer opens on its image.
constexpr double kPerLayer = 100e-6;

// What the strokes of one file may take; a stroke's count stops beyond it.
constexpr double kMostSeconds = 10;

// How far the image's pixels are from the caches, from 0 (1 MP) to 1 (24 MP and larger).
double memoryFactor(const QSize& size)
{
    const double megapixels = double(size.width()) * size.height() / 1e6;
    return std::clamp(std::log2(std::max(megapixels, 1.0)) / std::log2(24.0), 0.0, 1.0);
}

// The pixels a thin pen steps through on the part of the line ab within the image.
double stepsOnImage(const QPointF& a, const QPointF& b, const QSize& size)
{
    double t0, t1;
    if (!penreach::clipSegment(a, b, QRectF(0, 0, size.width(), size.height()), t0, t1) || t1 <= t0)
        return 0;
    return (t1 - t0) * std::max(std::abs(b.x() - a.x()), std::abs(b.y() - a.y())) + 1;
}

double wideSeconds(const PenWork& work)
{
    return kPerSegment * work.segments + kPerReachedSegment * work.reached + kPerBatch * work.batches + kPerRow * work.rows + kPerSpan * work.spans
        + kPerKeptSpan * work.kept + kPerSortStep * work.sortSteps + kPerPixel * work.cells + kPerStamp * work.stamps;
}

// Reading a stroke's points, drawn or not.
DrawingCost readingCost(int count)
{
    DrawingCost cost;
    cost.values = double(strokeValues(1, count));
    cost.seconds = kPerStroke + kPerPoint * count;
    return cost;
}

} // namespace

DrawingCost& DrawingCost::operator+=(const DrawingCost& other)
{
    seconds += other.seconds;
    bytes = std::max(bytes, other.bytes);
    values += other.values;
    return *this;
}

bool DrawingCost::affordable() const
{
    return seconds <= kMostSeconds && bytes <= 384.0 * 1024 * 1024 && values <= double(kMaxStrokeValues);
}

DrawingCost strokeDrawingCost(const QPoint* points, int count, int lineWidth, bool erase, const QSize& size)
{
    DrawingCost cost = readingCost(count);
    if (count < 2 || size.isEmpty())
        return cost;
    if (lineWidth <= 1) {
        const double memory = memoryFactor(size);
        const double perPixel = kPerThinPixel + kPerThinPixelOfLargeImage * memory
            + (erase ? kPerErasedThinPixel + kPerErasedThinPixelOfLargeImage * memory : 0);
        for (int i = 1; i < count; ++i)
            cost.seconds += kPerThinLine + perPixel * stepsOnImage(points[i - 1], points[i], size);
        cost.bytes = 4096;
        return cost;
    }
    const PenWork work = penreach::work(points, count, lineWidth, size, wideSeconds, kMostSeconds);
    cost.seconds += wideSeconds(work);
    cost.bytes = work.bytes;
    return cost;
}

DrawingCost layerDrawingCost()
{
    DrawingCost cost;
    cost.seconds = kPerLayer;
    return cost;
}

DrawingCost hiddenStrokeCost(int count)
{
    return readingCost(count);
}
