#pragma once
// The walks that learn a picture's size, and bound its reader's work, before Qt decodes
// it (see checkBeforeDecoding). Each reads a random-access device from the given offsets
// or its current position, which checkBeforeDecoding gives back afterwards; false means
// the picture is not decoded.

#include <QByteArray>

class QIODevice;
class QSize;
class QString;

inline const QByteArray PNG_SIGNATURE("\x89PNG\r\n\x1a\n", 8);

// The chunks of the PNG or MNG stream whose signature is at start, walked to its end
// chunk or to end. size, where given, receives the stream's first declared size.
bool chunkStreamAcceptable(QIODevice* device, qint64 start, qint64 end, bool mng, QSize* size = nullptr);

// ICO and CUR: the directory, and the entry Qt decodes sized by its own header; size
// receives that entry's size.
bool iconAcceptable(QIODevice* device, QSize& size);

// GIF: size receives the logical screen, which is what Qt decodes each frame into.
bool gifAcceptable(QIODevice* device, QSize& size);

// JPEG: the markers walked, so that a stream of far more scans than encoders write is
// not decoded.
bool jpegAcceptable(QIODevice* device);

// SVG and SVGZ: every picture its image elements name that QtSvg decodes passes the same
// gate as a picture file. fileName is the SVG's own file, where it is one (relative
// references resolve against its folder).
bool svgAcceptable(QIODevice* device, const QString& fileName, bool compressed);

// What the gzip streams of an SVG picture of length bytes may inflate to in all, as the
// checks let them: what its text is charged as.
qint64 svgzTextBound(qint64 length);
