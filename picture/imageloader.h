#pragma once
// Picture files read upright by their Exif orientation.
//
// Every picture from outside is decoded by the decoder program, in a child process whose
// memory and time are bounded by the size the checks below find (see decoderclient.cpp):
// loadImage, imageRotation, isImageFileAcceptable, probeImageFile and
// readBoundedImage(QByteArray) run it and take its answer. The other functions are the
// decoder's own, and read a picture's bytes in the calling process.

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

class QImageReader;

namespace Exiv2 {
class ExifData;
}

// Reads fileName upright, as ARGB32 or RGB32, or a null image. On success exif
// holds the file's Exif list without thumbnail, its orientation set to "1".
// Only regular files are opened; pictures larger than 2^28 pixels or 32767 on a
// side are refused before decoding. A file the checks refused, or whose decoding the
// decoder gave up on, gives null at once while it stays as it was. Safe on any thread.
QImage loadImage(const QString& fileName, Exiv2::ExifData& exif);

// 0, 90, 180 or 270: the clockwise rotation the file's Exif orientation asks for.
// 0 for anything that is not a readable regular file.
int imageRotation(const QString& fileName);

// Whether fileName is a regular file whose picture passes checkBeforeDecoding; where it
// does, size receives the size it will decode at (invalid for ICNS, which has none before
// decoding) and rotation its Exif rotation, as imageRotation gives it. Decodes nothing (but
// the pictures an SVG embeds, bounded). Its answer, a refusal too, is kept while the file
// stays as it was. Safe on any thread.
bool probeImageFile(const QString& fileName, QSize* size = nullptr, int* rotation = nullptr);

// Prepares the metadata library for use from several threads (once per process;
// every metadata call in the model goes through it first). Cheap after the first call.
void initMetadataLibrary();

// The largest picture we decode or render, so that a small file cannot make us
// allocate gigabytes. Qt paints in 16.16 fixed point: beyond 32767 on a side a picture
// would be painted cut.
constexpr int MAX_IMAGE_SIDE = 32767;
constexpr qint64 MAX_IMAGE_PIXELS = qint64(1) << 28;

// Whether fileName names a regular file: a folder, pipe or device is no picture, and
// opening a pipe would block.
bool isRegularFile(const QString& fileName);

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

// probeImageFile without the size.
bool isImageFileAcceptable(const QString& fileName);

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

// bytes decoded as above, the reader chosen by their content: a picture held in memory (a
// project's, the clipboard's). Null where refused or unreadable; ARGB32 or RGB32, a picture
// of any other format converted to RGB32 as a document takes it.
QImage readBoundedImage(QByteArray bytes);

// The encodings one paste offers of its picture, read in turn as readBoundedImage reads
// each, all within the time one picture gets: bytes read already are not decoded again. An
// offer that fails quickly (refused by the checks, no picture, a decode that fails) leaves
// the next to be read; once one takes the decoder to its CPU or memory limit or to the wall
// clock (or the decoder cannot be started, or that time has passed) nothing more is read,
// since the other encodings of a picture the decoder cannot finish would take as long. One
// object for one paste, on one thread.
class OfferedPictures
{
public:
    OfferedPictures();

    // The picture bytes hold; null where refused, or where nothing more is read.
    QImage read(const QByteArray& bytes);
    // Whether nothing more is read.
    bool finished() const { return m_finished; }

private:
    QElapsedTimer m_clock;
    QList<QByteArray> m_refused; // digests of the bytes read that gave no picture
    bool m_finished = false;
};
