#pragma once
// What the decoder program is asked, the limits it decodes within, and the records of its
// answer with the writer it answers through: what both sides build on. The editor's reader
// of the answer is answerreader.h.

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace Exiv2 {
class ExifData;
}

namespace decoder {

// The descriptor of the shared pixel file the decoder may leave its picture in.
constexpr int PIXEL_FILE = 3;

// What the decoder is asked, its first argument. load and probe take a file name as
// the second; read decodes its standard input.
enum class Request { Load, Read, Probe };
QByteArray requestName(Request request);

// What the decoder may use. Its CPU time, address space and resident memory are a base, a
// share per checked pixel and a share per input byte, so that a small picture gets little,
// one at the size bound what such a picture needs, and a large file time to be parsed; the
// editor ends it at the wall-clock time, and past its resident memory, which bounds it also
// where the system has no address-space limit.
struct Limits
{
    qint64 cpuSeconds = 0;
    qint64 addressSpace = 0;
    qint64 residentSize = 0;
    qint64 wallMilliseconds = 0;
};

// What an input's first bytes show before any check, as the decoder and the editor each
// see for themselves: text, which may declare any canvas in a few bytes (SVG), that text
// compressed (SVGZ: gzip, which only the SVG reader reads), or any other picture.
enum class InputKind { Picture, Text, CompressedText };
// How many first bytes inputKind looks at.
constexpr int INPUT_KIND_BYTES = 64;
InputKind inputKind(const QByteArray& head);

// While the checks run, before any size is known. Compressed text (SVGZ) is charged as the
// text the checks let it inflate to, which they walk.
Limits checkLimits(qint64 inputBytes, bool compressedText = false);
// Decoding a picture the checks passed at size; an invalid size (ICNS) is charged as a
// large icon, compressed text as above.
Limits decodeLimits(qint64 inputBytes, const QSize& size, bool compressedText = false);

// The editor's deadlines for the child, in milliseconds after its start, from what the
// editor knows itself: the input's length and kind, and for the decode the size the child
// says it checked, counted only as far as an input of that length and kind can hold
// pixels that cost its decoder work. A child that sleeps is ended within what a working
// one could use of its CPU time.
qint64 checkDeadline(qint64 inputBytes, InputKind kind);
qint64 decodeDeadline(qint64 inputBytes, InputKind kind, const QSize& checked);

// Writes all length bytes to fd; false where it cannot.
bool writeAll(int fd, const char* data, qint64 length);

// The decoder's side, first of all: no core file, no life beyond the editor's, and no
// stop for writing to the editor's terminal.
void startAsChild();
// Limits this process as limits say: CPU time (SIGXCPU past it, SIGKILL a second later)
// and address space (allocations fail past it, which Qt's readers report as an
// unreadable picture). The last limits set cannot be lifted again.
void limitThisProcess(const Limits& limits, bool last);

// The answer is a run of records, each a tag, the payload's length (8 bytes) and the
// payload, in the machine's byte order: both ends are built together. The size checked
// comes first; nothing but a probe's rotation follows a refusal; done ends a whole answer.
namespace record {
constexpr char CHECKED = 'C'; // accepted (1 byte), width and height (4 bytes each), compressed text (1 byte)
constexpr char IMAGE = 'I'; // width, height, format and bytes per line (4 bytes each), then the pixels
constexpr char SHARED_IMAGE = 'M'; // the same header alone: the pixels are in the shared pixel file
constexpr char EXIF = 'E'; // the Exif list: its count, then each entry's key, type, index, value and data area
constexpr char ROTATION = 'R'; // the Exif rotation in degrees (4 bytes)
constexpr char DONE = 'D'; // nothing

constexpr int CHECKED_LENGTH = 10;
constexpr int IMAGE_HEADER_LENGTH = 16;
} // namespace record

// The decoder's side: each call writes one record to the file descriptor; false where it
// cannot be written (the editor has gone).
class AnswerWriter
{
public:
    explicit AnswerWriter(int fd) : m_fd(fd) {}

    bool checked(bool accepted, const QSize& size, bool compressedText = false);
    bool image(const QImage& image);
    // The picture's geometry only: its pixels are in the shared pixel file.
    bool sharedImage(const QImage& image);
    bool exif(const Exiv2::ExifData& exif);
    bool rotation(int degrees);
    bool done();

private:
    bool record(char tag, const QByteArray& payload, const uchar* tail = nullptr, qint64 tailLength = 0);

    int m_fd;
};

// The pixel formats an answer may hold, ARGB32 and RGB32: the decoder converts any other to
// RGB32, as a document takes it, so that an answer is never more than 4 bytes a pixel.
bool isAnswerFormat(QImage::Format format);

} // namespace decoder
