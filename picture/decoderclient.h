#pragma once
// The editor's side of reading outside pictures: picture files read upright by their Exif
// orientation, and pictures held in memory. Every one is decoded by the decoder program, in a
// child process whose memory and time are bounded by the size its checks find
// (imageloader.h); these functions run it and take its answer, and read no picture's bytes
// themselves. Defined in decoderclient.cpp.

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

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

// probeImageFile without the size.
bool isImageFileAcceptable(const QString& fileName);

// bytes decoded as readBoundedImage(QImageReader&, QImage&) decodes a reader's picture, the
// reader chosen by their content: a picture held in memory (a project's, the clipboard's).
// Null where refused or unreadable; ARGB32 or RGB32, a picture of any other format
// converted to RGB32 as a document takes it.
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
