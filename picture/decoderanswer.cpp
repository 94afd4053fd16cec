#include "decoderanswer.h"

#include "imageloader.h"
#include "picturechecks.h"
#include "sanitizers.h"

#include <exiv2/exiv2.hpp>

#include <QtEndian>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>
#ifdef __linux__
#include <malloc.h>
#include <sys/prctl.h>
#endif

namespace decoder {

namespace {

// What the limits are made of, measured on real pictures (see bench_open): the decoder's
// libraries and Qt's plugins take some 300 MB of address space before any picture; Qt
// decodes a 16-bit PNG through a 64-bit picture and converts it, and a turn by the Exif
// orientation copies it once more; the slowest real decodes (a 16-bit interlaced PNG, an
// SVG filling its canvas) take some 100 ns a pixel, and parsing an SVG's text some 120 ns
// a byte. Each share leaves one and a half to twice that.
constexpr qint64 BASE_CPU_SECONDS = 4;
constexpr qint64 BYTES_PER_CPU_SECOND = qint64(8) << 20;
constexpr qint64 PIXELS_PER_CPU_SECOND = 7000000;
constexpr qint64 BASE_ADDRESS_SPACE = qint64(1) << 30;
constexpr qint64 ADDRESS_SPACE_PER_BYTE = 16;
constexpr qint64 ADDRESS_SPACE_PER_PIXEL = 24;
// Resident memory, measured the same way: some 25 MB before any picture; some 8 bytes an
// input byte while an SVG's text is parsed; 4 bytes a pixel for a picture decoded into the
// shared pixel file, 8 where the reader makes its own (WebP) or it is turned, 12 for a
// 16-bit PNG, 16 for one turned.
constexpr qint64 BASE_RESIDENT_SIZE = qint64(256) << 20;
constexpr qint64 RESIDENT_SIZE_PER_BYTE = 16;
constexpr qint64 RESIDENT_SIZE_PER_PIXEL = 24;
// What an ICNS, whose size is known only once decoded, is charged: a large icon.
constexpr qint64 UNSIZED_PIXELS = qint64(1) << 22;
// Outside SVG, the pixels that make a decoder work are coded in the picture's bytes, and
// no format Qt reads codes more than some 8000 of them a byte (deflate's 1032:1 on one-bit
// rows; a flat lossless WebP or a blank fax TIFF some more): a deadline counts eight times
// that at most. What a small file declares beyond (a GIF's screen around its frame, a BMP's
// skipped runs, a JPEG cut short) is only filled and converted, at up to some 20 ns a
// pixel, which the base pays for up to a hundred megapixels or so.
constexpr qint64 WORKING_PIXELS_PER_BYTE = 65536;

// An SVGZ's text is charged as what the checks let it inflate to (real ones inflate 4 to
// 33 times).
qint64 chargedBytes(qint64 inputBytes, bool compressedText)
{
    inputBytes = qMax<qint64>(inputBytes, 0);
    return compressedText ? svgzTextBound(inputBytes) : inputBytes;
}

qint64 pixelSeconds(qint64 pixels)
{
    return (pixels + PIXELS_PER_CPU_SECOND - 1) / PIXELS_PER_CPU_SECOND;
}

// A working child uses its CPU time at close to one second a second. A loaded machine gives
// it less: the slowest real pictures need half to two thirds of their CPU limit (a 40 MB
// SVG's checks 4.5 of 8 s here, a 16-bit interlaced PNG at the bound 30 s of at least 43),
// so that half a core is allowed for. A child that sleeps holds the editor no longer.
qint64 wallMilliseconds(qint64 cpuSeconds)
{
    return cpuSeconds * 1500 + 2000;
}

QByteArray int32s(std::initializer_list<qint32> values)
{
    QByteArray bytes;
    for (qint32 value : values)
        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    return bytes;
}

// The Exif list as entries of key, type, index, value bytes and data area.
QByteArray encodedExif(const Exiv2::ExifData& exif)
{
    QByteArray bytes;
    auto append32 = [&](quint32 value) { bytes.append(reinterpret_cast<const char*>(&value), sizeof value); };
    quint32 count = 0;
    append32(0);
    for (const Exiv2::Exifdatum& datum : exif) {
        const std::string key = datum.key();
        std::vector<Exiv2::byte> value(size_t(datum.size()));
        if (!value.empty())
            datum.copy(value.data(), Exiv2::littleEndian);
        const Exiv2::DataBuf area = datum.dataArea();
        append32(quint32(key.size()));
        bytes.append(key.data(), int(key.size()));
        // The library reads a user comment into a value of its own class under the type
        // "undefined"; its own type id makes that class again.
        const bool comment = dynamic_cast<const Exiv2::CommentValue*>(&datum.value()) != nullptr;
        append32(quint32(comment ? Exiv2::comment : datum.typeId()));
        append32(quint32(datum.idx()));
        append32(quint32(value.size()));
        bytes.append(reinterpret_cast<const char*>(value.data()), int(value.size()));
        append32(quint32(area.size_));
        if (area.size_ > 0)
            bytes.append(reinterpret_cast<const char*>(area.pData_), int(area.size_));
        ++count;
    }
    std::memcpy(bytes.data(), &count, sizeof count);
    return bytes;
}

void setLimit(int resource, qint64 value, qint64 hardOver)
{
    rlimit limit {};
    getrlimit(resource, &limit);
    rlim_t wanted = rlim_t(value);
    if (limit.rlim_max != RLIM_INFINITY && wanted > limit.rlim_max)
        wanted = limit.rlim_max;
    limit.rlim_cur = wanted;
    if (hardOver >= 0 && (limit.rlim_max == RLIM_INFINITY || wanted + rlim_t(hardOver) < limit.rlim_max))
        limit.rlim_max = wanted + rlim_t(hardOver);
    setrlimit(resource, &limit);
}

} // namespace

bool writeAll(int fd, const char* data, qint64 length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, size_t(qMin<qint64>(length, qint64(1) << 30)));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        length -= written;
    }
    return true;
}

void startAsChild()
{
    const rlimit noCore {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // In a process group of its own, this is in the background of the editor's terminal:
    // a warning written there would stop it where the terminal stops background writers.
    signal(SIGTTOU, SIG_IGN);
#ifdef __linux__
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Each thread's malloc arena reserves 64 MB of address space, which the limit counts.
    mallopt(M_ARENA_MAX, 2);
#endif
}

void limitThisProcess(const Limits& limits, bool last)
{
    setLimit(RLIMIT_CPU, limits.cpuSeconds, last ? 1 : -1);
    // A sanitizer's shadow memory leaves no room for it; the editor's watch of the resident
    // memory still holds.
    if (!BUILT_WITH_SANITIZER)
        setLimit(RLIMIT_AS, limits.addressSpace, last ? 0 : -1);
}

QByteArray requestName(Request request)
{
    switch (request) {
    case Request::Load: return "load";
    case Request::Read: return "read";
    case Request::Probe: return "probe";
    }
    return QByteArray();
}

InputKind inputKind(const QByteArray& head)
{
    if (head.startsWith("\x1f\x8b"))
        return InputKind::CompressedText;
    // XML in UTF-16, or in UTF-8 after a byte-order mark and white space.
    if (head.startsWith("\xff\xfe") || head.startsWith("\xfe\xff"))
        return InputKind::Text;
    int at = head.startsWith("\xef\xbb\xbf") ? 3 : 0;
    while (at < head.size() && (head.at(at) == ' ' || head.at(at) == '\t' || head.at(at) == '\r' || head.at(at) == '\n'))
        ++at;
    return at < head.size() && head.at(at) == '<' ? InputKind::Text : InputKind::Picture;
}

Limits checkLimits(qint64 inputBytes, bool compressedText)
{
    Limits limits;
    inputBytes = chargedBytes(inputBytes, compressedText);
    limits.cpuSeconds = BASE_CPU_SECONDS + inputBytes / BYTES_PER_CPU_SECOND;
    limits.addressSpace = BASE_ADDRESS_SPACE + ADDRESS_SPACE_PER_BYTE * inputBytes;
    limits.residentSize = BASE_RESIDENT_SIZE + RESIDENT_SIZE_PER_BYTE * inputBytes;
    limits.wallMilliseconds = wallMilliseconds(limits.cpuSeconds);
    return limits;
}

Limits decodeLimits(qint64 inputBytes, const QSize& size, bool compressedText)
{
    const qint64 pixels = size.isValid() ? qint64(size.width()) * size.height() : UNSIZED_PIXELS;
    Limits limits = checkLimits(inputBytes, compressedText);
    limits.cpuSeconds += pixelSeconds(pixels);
    limits.addressSpace += ADDRESS_SPACE_PER_PIXEL * pixels;
    limits.residentSize += RESIDENT_SIZE_PER_PIXEL * pixels;
    limits.wallMilliseconds = wallMilliseconds(limits.cpuSeconds);
    return limits;
}

qint64 checkDeadline(qint64 inputBytes, InputKind kind)
{
    return checkLimits(inputBytes, kind == InputKind::CompressedText).wallMilliseconds;
}

qint64 decodeDeadline(qint64 inputBytes, InputKind kind, const QSize& checked)
{
    qint64 pixels = checked.isValid() ? qint64(checked.width()) * checked.height() : UNSIZED_PIXELS;
    pixels = qBound<qint64>(0, pixels, MAX_IMAGE_PIXELS);
    if (kind == InputKind::Picture)
        pixels = qMin(pixels, qMax<qint64>(inputBytes, 0) * WORKING_PIXELS_PER_BYTE);
    return wallMilliseconds(checkLimits(inputBytes, kind == InputKind::CompressedText).cpuSeconds + pixelSeconds(pixels));
}

bool isAnswerFormat(QImage::Format format)
{
    return format == QImage::Format_ARGB32 || format == QImage::Format_RGB32;
}

bool AnswerWriter::record(char tag, const QByteArray& payload, const uchar* tail, qint64 tailLength)
{
    QByteArray head(1, tag);
    const quint64 length = quint64(payload.size()) + quint64(tailLength);
    head.append(reinterpret_cast<const char*>(&length), sizeof length);
    head.append(payload);
    return writeAll(m_fd, head.constData(), head.size())
        && writeAll(m_fd, reinterpret_cast<const char*>(tail), tailLength);
}

bool AnswerWriter::checked(bool accepted, const QSize& size, bool compressedText)
{
    QByteArray payload(1, accepted ? 1 : 0);
    payload.append(int32s({size.width(), size.height()}));
    payload.append(char(compressedText ? 1 : 0));
    return record(record::CHECKED, payload);
}

bool AnswerWriter::image(const QImage& image)
{
    const QByteArray header = int32s({image.width(), image.height(), int(image.format()), int(image.bytesPerLine())});
    return record(record::IMAGE, header, image.constBits(), image.sizeInBytes());
}

bool AnswerWriter::sharedImage(const QImage& image)
{
    return record(record::SHARED_IMAGE, int32s({image.width(), image.height(), int(image.format()), int(image.bytesPerLine())}));
}

bool AnswerWriter::exif(const Exiv2::ExifData& exif)
{
    return record(record::EXIF, encodedExif(exif));
}

bool AnswerWriter::rotation(int degrees)
{
    return record(record::ROTATION, int32s({degrees}));
}

bool AnswerWriter::done()
{
    return record(record::DONE, QByteArray());
}

} // namespace decoder
