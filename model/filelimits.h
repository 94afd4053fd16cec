#pragma once
// Bounds on what a marks or project file may bring, shared by its reader and by the cost
// of drawing its strokes, so that a file whose strokes may be drawn is never refused by
// the reader.

#include <QtGlobal>

// JSON values, counted by the commas and brackets that separate them, that the strokes
// of one file may hold. Reading a file of that many takes up to 0.75 GB for the text Qt
// parses, the document it makes of it and the strokes (strokes of one point or none, the
// most per value; 0.4 GB for drags of 300 points), and 3 to 8.5 seconds (see
// readingSeconds); no file within the reader's other bounds takes more than 0.9 GB.
constexpr qint64 kMaxStrokeValues = 9000000;
// What a project holds besides its strokes.
constexpr qint64 kMaxOtherValues = 100000;

// The separators the program writes for this many strokes and points: a stroke's object,
// its members and its point array take six, a point three.
constexpr qint64 strokeValues(qint64 strokes, qint64 points)
{
    return 6 * strokes + 3 * points;
}

// What Qt's document of a text and the strokes made of it take: measured per value, per
// member of an object, per object or array that holds something, and per byte of its
// strings (held as UTF-16). The program writes 4 members and 2 such containers for each
// stroke with points, 1 container for each point, and 37 bytes of strings for each stroke.
constexpr qint64 documentBytes(qint64 values, qint64 members, qint64 containers, qint64 stringBytes)
{
    return 16 * values + 64 * members + 80 * containers + 2 * stringBytes;
}

// What reading a file takes at most, from its first byte to its strokes made: the pass over
// its bytes, Qt's parsing, and the memory of the document and the strokes, and of a
// project's picture, decoded as it is read. That memory is new to the process: here it
// takes about as long to be had as to be filled, some 5 seconds a gigabyte.
constexpr double readingSeconds(qint64 bytes, qint64 values, qint64 documentBytes, qint64 pictureBytes)
{
    return 0.1 + 1.5e-9 * double(bytes) + 0.15e-6 * double(values) + 10e-9 * double(documentBytes)
        + 5e-9 * double(pictureBytes);
}
