#pragma once
// The pixels a round pen reaches along a polyline, found row by row so that what painting
// them costs follows from counts known before it starts.

#include <QPoint>
#include <QRectF>
#include <QSize>
#include <QRgb>

class QImage;

// What painting one polyline of a round pen takes, counted by the same walk that paints.
struct PenWork
{
    double segments = 0; // of non-zero length, all looked at
    double reached = 0;  // segments that reach into the image
    double batches = 0;  // parts of the polyline whose reach is merged row by row at once
    double rows = 0;     // rows of the image the batches span
    double spans = 0;    // a segment's reach on one row
    double kept = 0;     // at most this many spans stay apart once merged with the one before
    double sortSteps = 0; // sum over rows of k log2 k for the kept spans, k > 1
    double cells = 0;    // pixels filled (estimated: at most this many, counted on a coarse grid)
    double bytes = 0;    // the largest batch's working memory
    double stamps = 0;   // cells of the coarse grid looked at (estimate only)
    PenWork& operator+=(const PenWork& other);
};

namespace penreach {

// A pixel is reached when its sample point, 1/64 right of and below its top-left corner,
// lies within lineWidth / 2 of the polyline: the round-capped, round-joined pen that Qt's
// raster engine draws without antialiasing, without that engine's cost of many crossings
// on one row. Points that coincide paint nothing, as in Qt.
bool reachesWholeImage(const QPoint* points, int count, int lineWidth, const QSize& size);
// Paints the reached pixels of image (32 bits a pixel) with value; what it did goes to done.
void paint(QImage& image, const QPoint* points, int count, int lineWidth, QRgb value, PenWork* done = nullptr);
// The part [t0, t1] of the segment ab that lies in rect; false where it does not meet it.
bool clipSegment(const QPointF& a, const QPointF& b, const QRectF& rect, double& t0, double& t1);
// What paint does for a polyline on an image of this size, without doing it; counted only
// until price of what is counted is beyond stopAt.
PenWork work(const QPoint* points, int count, int lineWidth, const QSize& size,
    double (*price)(const PenWork&) = nullptr, double stopAt = 0);

} // namespace penreach
