#pragma once
// The editor's side of the decoder's answer (decoderanswer.h). The answer is written by a
// process that may have decoded a hostile picture, so it is read as outside input: every
// length and size is checked before it is used.

#include "decoderanswer.h"

#include <QImage>
#include <QSize>

#include <functional>

namespace Exiv2 {
class ExifData;
}

namespace decoder {

// Where the editor reads the answer from: count bytes into out, false where fewer come.
using ReadBytes = std::function<bool(char* out, qint64 count)>;
// The picture of that geometry the decoder left in the shared pixel file, once it has
// ended; null where there is none that holds it.
using MapPixels = std::function<QImage(const QSize& size, QImage::Format format, int bytesPerLine)>;

struct Answer
{
    bool accepted = false; // the checks passed it
    QSize size; // the size they checked; invalid where none is known before decoding
    QImage image;
    int rotation = 0;
    // The answer was whole so far, but this process could not allocate its picture: no
    // fault of the picture's.
    bool outOfMemory = false;
};

// Reads one whole answer to request: false where it is broken, incomplete, or holds what
// the request cannot bring (a size beyond the bound, a picture of another size than the one
// checked, an unknown pixel format, a rotation other than a quarter turn). exif, for Load,
// receives the Exif list. checkedAt is called once the checked size has come, before the
// pixels are read, with the answer so far.
// mapPixels takes a picture left in the shared pixel file; without it, none is taken.
bool readAnswer(Request request, const ReadBytes& read, Answer& answer, Exiv2::ExifData* exif,
    const std::function<void(const Answer&)>& checkedAt = nullptr, const MapPixels& mapPixels = nullptr);

} // namespace decoder
