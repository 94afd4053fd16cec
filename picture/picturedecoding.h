#pragma once
// The decoder program's steps, in the process that calls them (see imageloader.h).

#include <QImage>
#include <QSize>

class QImageReader;
class QString;

namespace Exiv2 {
class ExifData;
}

// Decodes the reader's picture after checkBeforeDecoding passed it at size: false where
// it is unreadable, beyond the bound, or of another size than the one checked (image is
// then null). Where image already has the size and format the reader decodes to, Qt's
// readers write into its buffer.
bool decodeCheckedImage(QImageReader& reader, const QSize& size, QImage& image);

// The rest of loadImage once the picture is decoded: exif receives fileName's Exif list
// without thumbnail, its orientation turned into image and set to "1"; image ends as
// ARGB32 or RGB32.
void readExifUpright(const QString& fileName, QImage& image, Exiv2::ExifData& exif);
// The same of the regular file descriptor fd holds open, which the decoder reads by.
void readExifUpright(int fd, QImage& image, Exiv2::ExifData& exif);

// imageRotation of the regular file descriptor fd holds open, read here.
int readImageRotation(int fd);
