#pragma once
// What drawing strokes takes, worked out before they are drawn, so that a file whose strokes
// would keep the program busy for long, or fill its memory, is refused.

#include <QPoint>
#include <QSize>

struct DrawingCost
{
    double seconds = 0; // the strokes drawn one after another
    double bytes = 0;   // the working memory of the largest stroke drawn at once
    double values = 0;  // the JSON values the strokes take in a file
    DrawingCost& operator+=(const DrawingCost& other);
    // Within what the strokes of one file may ask: ten estimated seconds, a few hundred
    // megabytes, and no more values than a file's reader takes.
    bool affordable() const;
};

// One stroke of this pen over an image of this size. The estimate follows from what the
// drawing does for every shape: the cost of each step of the walk that paints it (a wide
// pen) or of Qt's line by line drawing (a thin one), times how often it is taken.
DrawingCost strokeDrawingCost(const QPoint* points, int count, int lineWidth, bool erase, const QSize& size);
// What drawing the strokes of one layer costs beyond them: its painter.
DrawingCost layerDrawingCost();
// A stroke that is hidden by a later one that covers the image is not drawn, but read.
DrawingCost hiddenStrokeCost(int count);
