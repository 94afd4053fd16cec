#pragma once
// The gate every outside picture passes before it is decoded, and the bounds it holds
// pictures to. The checks and readBoundedImage are the decoder program's own: they read a
// picture's bytes in the calling process, which only the decoder is to do with pictures
// from outside (the editor asks it through decoderclient.h). The bounds, boundedRect and
// the metadata library's set-up serve the editor as well.

#include <QImage>
#include <QRect>
#include <QString>

class QImageReader;

// Prepares the metadata library for use from several threads (once per process;
// every metadata call in the model goes through it first). Cheap after the first call.
void initMetadataLibrary();

// The largest picture we decode or render, so that a small file cannot make us
// allocate gigabytes. Qt paints in 16.16 fixed point: beyond 32767 on a side a picture
// would be painted cut.
constexpr int MAX_IMAGE_SIDE = 32767;
constexpr qint64 MAX_IMAGE_PIXELS = qint64(1) << 28;

// Whether a picture of this size may be decoded: at most MAX_IMAGE_SIDE on a side and
// MAX_IMAGE_PIXELS in all.
bool isImageSizeAcceptable(const QSize& size);

// rect shrunk about its centre, keeping its proportions, until isImageSizeAcceptable
// takes its size; an acceptable or empty rect comes back as it is. For every rectangle
// that a result is rendered at or a layer is painted into.
QRect boundedRect(const QRect& rect);

// What can be known of the reader's picture without decoding it: false where it is
// refused before decoding (see readBoundedImage). size is the size the reader will decode
// where the format, its header or a walk of it tells it first; invalid for ICNS, whose
// entries are checked one by one instead. The reader is to be made without a format: one
// given is what the reader reports, whichever reader the content then gets.
bool checkBeforeDecoding(QImageReader& reader, QSize& size);

// Decodes the reader's picture into image unless it is larger than isImageSizeAcceptable
// allows; false when refused or unreadable. The size is learned before anything is
// decoded, of what the reader will decode: from the reader, from an MNG's header chunks,
// from each entry of an ICNS, from the entry an ICO or CUR reader decodes, from a GIF's
// logical screen; a picture whose size cannot be learned, or that decodes at another
// size, is refused. So is a picture whose reader's work no size bounds: a PNG or MNG chunk
// claiming more bytes than follow it, more compressed text than a small budget, an MNG
// that magnifies, copies or repeats its pictures, a JPEG of far more scans than encoders
// write, an SVG that names a picture the same checks refuse. Those walks read only from
// random-access devices.
bool readBoundedImage(QImageReader& reader, QImage& image);
