/*
 * Reads the decoder's answer as a stream of records, each a one-byte tag and an eight-byte length,
 * and checks every record against the request and the records before it. The checked record must
 * come first. A refusal ends a Load or Read answer at once, and only a probe may still go on.
 * Pixels either come inline, read straight into a QImage, or are left in the shared pixel file and
 * mapped only at DONE. The Exif payload is rebuilt into a list by decodedExif and handed out only
 * once DONE shows every part the request needs has come.
 */
#include "answerreader.h"

#include "imageloader.h"

#include <exiv2/exiv2.hpp>

#include <cstring>

namespace decoder {

namespace {

// Exif lists are at most a few hundred entries of a few kilobytes in all (an APP1 segment
// holds 64 KB); a TIFF's may be larger. These bound what a lying answer makes us allocate.
constexpr qint64 MAX_EXIF_BYTES = qint64(64) << 20;
// That is 262144 entries. The count is bounded before the loop, and each entry needs at least 20
// bytes of lengths, type and index.
constexpr quint32 MAX_EXIF_ENTRIES = 1u << 18;

// Reads a native-order 32-bit value through memcpy, so no alignment is needed; callers pass
// offsets inside the fixed-length payloads they have just read.
qint32 int32At(const QByteArray& bytes, int offset)
{
    qint32 value;
    std::memcpy(&value, bytes.constData() + offset, sizeof value);
    return value;
}

// The list back from its entries; false where they do not parse.
bool decodedExif(const QByteArray& bytes, Exiv2::ExifData& exif)
{
    // The payload is a 32-bit entry count, then for each entry: key length and key, type, index,
    // value length and value, area length and area, all lengths native 32-bit.
    int at = 0;
    auto take32 = [&](quint32& value) {
        if (bytes.size() - at < 4)
            return false;
        std::memcpy(&value, bytes.constData() + at, 4);
        at += 4;
        return true;
    };
    auto takeBytes = [&](quint32 length, const char*& data) {
        // The remaining count is never negative, since at never passes the size, so comparing it
        // unsigned makes a length such as 0xFFFFFFFF fail instead of overflowing at.
        if (quint32(bytes.size() - at) < length)
            return false;
        data = bytes.constData() + at;
        at += int(length);
        return true;
    };
    quint32 count = 0;
    if (!take32(count) || count > MAX_EXIF_ENTRIES)
        return false;
    try {
        for (quint32 i = 0; i < count; ++i) {
            quint32 keyLength, type, index, valueLength, areaLength;
            const char* key;
            const char* value;
            const char* area;
            if (!take32(keyLength) || !takeBytes(keyLength, key) || !take32(type) || !take32(index)
                || !take32(valueLength) || !takeBytes(valueLength, value) || !take32(areaLength)
                || !takeBytes(areaLength, area))
                return false;
            // The type number is checked before it is cast to TypeId, so no out-of-range
            // enumerator is made.
            if (type > quint32(Exiv2::lastTypeId))
                return false;
            Exiv2::ExifKey exifKey(std::string(key, keyLength));
            exifKey.setIdx(int(index));
            auto parsed = Exiv2::Value::create(Exiv2::TypeId(type));
            if (parsed->read(reinterpret_cast<const Exiv2::byte*>(value), long(valueLength), Exiv2::littleEndian) != 0)
                return false;
            if (areaLength > 0 && parsed->setDataArea(reinterpret_cast<const Exiv2::byte*>(area), long(areaLength)) != 0)
                return false;
            exif.add(exifKey, parsed.get());
        }
    } catch (...) {
        return false; // a key the library does not know, or a value it cannot hold
    }
    // Trailing bytes after the last entry reject the list: the count must use the payload exactly.
    return at == bytes.size();
}

// The pixel format an answer names, told from its number: a number no enumerator has is no
// QImage::Format, and must not be made one.
bool answerFormat(qint32 value, QImage::Format& format)
{
    for (const QImage::Format known : {QImage::Format_ARGB32, QImage::Format_RGB32}) {
        if (value == qint32(known)) {
            format = known;
            return true;
        }
    }
    return false;
}

} // namespace

bool readAnswer(Request request, const ReadBytes& read, Answer& answer, Exiv2::ExifData* exif,
    const std::function<void(const Answer&)>& checkedAt, const MapPixels& mapPixels)
{
    using namespace record;
    // Starts from a default answer, so nothing from an earlier call survives; a false return may
    // still leave fields set by the records read so far.
    answer = Answer();
    bool checked = false;
    bool imaged = false;
    bool shared = false;
    QSize sharedSize;
    QImage::Format sharedFormat = QImage::Format_Invalid;
    int sharedBytesPerLine = 0;
    bool exifed = false;
    bool rotated = false;
    Exiv2::ExifData list;
    for (;;) {
        // One byte of tag, then the record's length in eight bytes, native order.
        char head[9];
        if (!read(head, sizeof head))
            return false;
        quint64 length;
        std::memcpy(&length, head + 1, sizeof length);
        const char tag = head[0];
        // The size checked comes first, and nothing but a probe's rotation follows a refusal.
        if (tag != CHECKED && (!checked || (!answer.accepted && request != Request::Probe)))
            return false;
        switch (tag) {
        case CHECKED: {
            if (checked || length != CHECKED_LENGTH)
                return false;
            // Byte 0 is the accepted flag, width and height are at 1 and 5, and byte 9 is the
            // compressed-text flag.
            QByteArray payload(CHECKED_LENGTH, Qt::Uninitialized);
            if (!read(payload.data(), CHECKED_LENGTH))
                return false;
            checked = true;
            answer.accepted = payload.at(0) == char(1);
            const QSize size(int32At(payload, 1), int32At(payload, 5));
            if (!answer.accepted) {
                // For Load and Read a refusal is a complete answer: true comes back with accepted
                // false.
                if (request != Request::Probe)
                    return true;
                break;
            }
            // A valid size must pass the bound; an invalid one must be exactly QSize(), so a size
            // such as (-1, 5) is rejected.
            if (size.isValid() ? !isImageSizeAcceptable(size) : size != QSize())
                return false;
            // Whether the child charged it as an SVGZ: the editor looks at the input itself.
            if (payload.at(9) != 0 && payload.at(9) != 1)
                return false;
            answer.size = size;
            if (checkedAt)
                checkedAt(answer);
            break;
        }
        case IMAGE:
        case SHARED_IMAGE: {
            if (request == Request::Probe || imaged || length < IMAGE_HEADER_LENGTH)
                return false;
            if (tag == SHARED_IMAGE && (!mapPixels || length != IMAGE_HEADER_LENGTH))
                return false;
            QByteArray header(IMAGE_HEADER_LENGTH, Qt::Uninitialized);
            if (!read(header.data(), IMAGE_HEADER_LENGTH))
                return false;
            const QSize size(int32At(header, 0), int32At(header, 4));
            QImage::Format format;
            // Header layout: width at 0, height at 4, format number at 8, bytes per line at 12.
            const int bytesPerLine = int32At(header, 12);
            if (size.isEmpty() || !isImageSizeAcceptable(size) || !answerFormat(int32At(header, 8), format))
                return false;
            // The picture checked, or for a file that one turned upright.
            if (answer.size.isValid() && size != answer.size
                && !(request == Request::Load && size == answer.size.transposed()))
                return false;
            if (tag == SHARED_IMAGE) {
                // Taken once the decoder has ended, so that it cannot change it any more.
                if (qint64(bytesPerLine) != qint64(size.width()) * 4)
                    return false;
                // Only the geometry is kept here; the pixels are mapped at DONE.
                shared = imaged = true;
                sharedSize = size;
                sharedFormat = format;
                sharedBytesPerLine = bytesPerLine;
                break;
            }
            QImage image(size, format);
            // A null picture means this process could not allocate it, and that is reported apart
            // from a broken answer.
            if (image.isNull()) {
                answer.outOfMemory = true;
                return false;
            }
            // The stated line length and the record length must both match this QImage exactly, so
            // the read fills its whole buffer and reads nothing past the record.
            if (image.bytesPerLine() != bytesPerLine
                || length != quint64(IMAGE_HEADER_LENGTH) + quint64(image.sizeInBytes()))
                return false;
            if (!read(reinterpret_cast<char*>(image.bits()), image.sizeInBytes()))
                return false;
            answer.image = image;
            imaged = true;
            break;
        }
        case EXIF: {
            // Bounding the length first keeps it within int before the buffer is allocated.
            if (request != Request::Load || exifed || length > quint64(MAX_EXIF_BYTES))
                return false;
            QByteArray payload(int(length), Qt::Uninitialized);
            if (payload.size() != int(length) || !read(payload.data(), payload.size()))
                return false;
            if (!decodedExif(payload, list))
                return false;
            exifed = true;
            break;
        }
        case ROTATION: {
            if (request != Request::Probe || rotated || length != 4)
                return false;
            qint32 degrees;
            if (!read(reinterpret_cast<char*>(&degrees), sizeof degrees))
                return false;
            // Only quarter turns are accepted; 45, for example, is rejected.
            if (degrees != 0 && degrees != 90 && degrees != 180 && degrees != 270)
                return false;
            answer.rotation = degrees;
            rotated = true;
            break;
        }
        case DONE:
            if (length != 0)
                return false;
            // Every part the request brings.
            if (request == Request::Probe ? !rotated : (!imaged || (request == Request::Load && !exifed)))
                return false;
            if (shared) {
                // The mapped picture must match the announced size, format and line length
                // exactly, or the answer is rejected.
                const QImage image = mapPixels(sharedSize, sharedFormat, sharedBytesPerLine);
                if (image.isNull() || image.size() != sharedSize || image.format() != sharedFormat
                    || image.bytesPerLine() != sharedBytesPerLine)
                    return false;
                answer.image = image;
            }
            // The caller's list is written only on success, so a rejected answer leaves it
            // untouched.
            if (exif)
                *exif = list;
            return true;
        default:
            // Any tag not handled above rejects the whole answer.
            return false;
        }
    }
}

} // namespace decoder
