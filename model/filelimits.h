#pragma once
// Bounds on what a marks or project file may bring, shared by its reader and by the cost
// of drawing its strokes, so that a file whose strokes may be drawn is never refused by
// the reader.

#include <QtGlobal>

// JSON values, counted by the commas and brackets that separate them, that the strokes
// of one file may hold.
constexpr qint64 kMaxStrokeValues = 12000000;
// What a project holds besides its strokes.
constexpr qint64 kMaxOtherValues = 100000;

// The separators the program writes for this many strokes and points: a stroke's object,
// its members and its point array take six, a point three.
constexpr qint64 strokeValues(qint64 strokes, qint64 points)
{
    return 6 * strokes + 3 * points;
}
