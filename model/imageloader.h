#pragma once
// Picture files read upright by their Exif orientation.

#include <QImage>
#include <QString>

namespace Exiv2 {
class ExifData;
}

// Reads fileName upright, as ARGB32 or RGB32, or a null image. On success exif
// holds the file's Exif list without thumbnail, its orientation set to "1".
// Only regular files are opened; pictures larger than 2^28 pixels or 65535 on a
// side are refused before decoding. Safe on any thread.
QImage loadImage(const QString& fileName, Exiv2::ExifData& exif);

// 0, 90, 180 or 270: the clockwise rotation the file's Exif orientation asks for.
// 0 for anything that is not a readable regular file.
int imageRotation(const QString& fileName);

// Prepares the metadata library for use from several threads (once per process;
// every metadata call in the model goes through it first). Cheap after the first call.
void initMetadataLibrary();

// Whether a picture of this size may be decoded: at most 65535 on a side and
// 2^28 pixels, so that a small file cannot make us allocate gigabytes.
bool isImageSizeAcceptable(const QSize& size);
