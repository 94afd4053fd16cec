#pragma once
// ICO, CUR, BMP, GIF and JPEG files for the picture tables.
#include "craftedfiles.h"
#include "picturetable.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QRect>

namespace fixtures {

namespace detail {

inline QByteArray littleEndian16(quint16 value)
{
    return QByteArray(1, char(value & 0xFF)) + char(value >> 8);
}

inline QByteArray littleEndian32(quint32 value)
{
    return littleEndian16(quint16(value & 0xFFFF)) + littleEndian16(quint16(value >> 16));
}

// A picture with something in every block, so that an encoder has work in each scan.
inline QImage speckled(int width, int height, QRgb topLeft)
{
    QImage image(width, height, QImage::Format_RGB32);
    quint32 seed = 7;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            image.setPixel(x, y, qRgb(int(seed >> 24), x * 255 / width, y * 255 / height));
        }
    image.setPixel(0, 0, topLeft);
    return image;
}

} // namespace detail

// One entry of an ICO or CUR directory. A zero width or height byte means 256 or
// "see the entry's header"; claimed and offset, where not -1, replace the true length
// of data and where it is placed.
struct IconEntry
{
    int width;
    int height;
    QByteArray data;
    qint64 claimed = -1;
    qint64 offset = -1;
};

// An ICO (type 1) or CUR (type 2) whose directory claims count entries (their number
// where -1), the entries' data following the directory in order.
inline QByteArray iconFile(const std::vector<IconEntry>& entries, int type = 1, int count = -1)
{
    QByteArray directory = detail::littleEndian16(0) + detail::littleEndian16(quint16(type))
        + detail::littleEndian16(quint16(count < 0 ? int(entries.size()) : count));
    QByteArray data;
    const int first = 6 + 16 * int(entries.size());
    for (const IconEntry& entry : entries) {
        directory += char(entry.width) + QByteArray(1, char(entry.height)) + QByteArray(2, '\0');
        directory += detail::littleEndian16(1) + detail::littleEndian16(32); // planes, bits (a cursor's hotspot)
        directory += detail::littleEndian32(quint32(entry.claimed >= 0 ? entry.claimed : entry.data.size()));
        directory += detail::littleEndian32(quint32(entry.offset >= 0 ? entry.offset : first + data.size()));
        data += entry.data;
    }
    return directory + data;
}

// A bitmap icon entry of width x height at depth bits a pixel, every pixel colour and
// opaque; its header says headerWidth x headerHeight (its own size, the mask's rows
// counted, where -1).
inline QByteArray bitmapIcon(int width, int height, int depth, QRgb colour, qint32 headerWidth = -1,
    qint32 headerHeight = -1)
{
    const int colours = depth <= 8 ? 1 << depth : 0;
    QByteArray bytes = detail::littleEndian32(40)
        + detail::littleEndian32(quint32(headerWidth < 0 ? width : headerWidth))
        + detail::littleEndian32(quint32(headerHeight < 0 ? 2 * height : headerHeight)) + detail::littleEndian16(1)
        + detail::littleEndian16(quint16(depth)) + QByteArray(24, '\0');
    const QByteArray bgr = QByteArray(1, char(qBlue(colour))) + char(qGreen(colour)) + char(qRed(colour));
    for (int i = 0; i < colours; ++i)
        bytes += i == 1 ? bgr + '\0' : QByteArray(4, '\0');
    const int stride = (width * depth + 31) / 32 * 4;
    QByteArray row;
    for (int x = 0; x < width; ++x) {
        if (depth == 32)
            row += bgr + char(0xFF);
        else if (depth == 24)
            row += bgr;
    }
    if (depth <= 8) // every pixel the palette's second colour
        row = QByteArray(width * depth / 8, char(depth == 8 ? 1 : depth == 4 ? 0x11 : 0xFF));
    row = row.leftJustified(stride, '\0', true);
    for (int y = 0; y < height; ++y)
        bytes += row;
    const QByteArray mask((width + 31) / 32 * 4 * height, '\0'); // opaque
    return bytes + mask;
}

// A BMP as Qt writes it, its rows stored top-down as the negative height in its header
// says.
inline QByteArray topDownBmp(const QImage& image)
{
    QByteArray bmp = encodedPicture(image, "bmp");
    const auto* header = reinterpret_cast<const uchar*>(bmp.constData());
    const quint32 offset = qFromLittleEndian<quint32>(header + 10);
    const qint32 height = qFromLittleEndian<qint32>(header + 22);
    const int stride = (image.width() * qFromLittleEndian<quint16>(header + 28) + 31) / 32 * 4;
    QByteArray rows;
    for (int y = height - 1; y >= 0; --y)
        rows += bmp.mid(int(offset) + y * stride, stride);
    bmp.replace(int(offset), rows.size(), rows);
    return bmp.replace(22, 4, detail::littleEndian32(quint32(-height)));
}

// GIF data blocks: data in sub-blocks of at most 255 bytes, and the empty one.
inline QByteArray gifSubBlocks(const QByteArray& data)
{
    QByteArray blocks;
    for (int at = 0; at < data.size(); at += 255) {
        const QByteArray part = data.mid(at, 255);
        blocks += char(part.size()) + part;
    }
    return blocks + '\0';
}

// GIF codes, least significant bit first, each codeSize bits.
class GifCodeWriter
{
public:
    void write(int code, int codeSize)
    {
        for (int bit = 0; bit < codeSize; ++bit)
            m_bits.bits(quint32(code >> bit) & 1u, 1);
    }
    QByteArray bytes() const { return m_bits.bytes(); }

private:
    detail::BitWriter m_bits;
};

// The pixels, palette indices, as LZW codes that never grow the table past the first
// code size: a clear code before it would widen, as simple encoders write them. A
// leading clear code where clearFirst.
inline QByteArray gifCodes(const QByteArray& pixels, int minimumCodeSize, bool clearFirst = true)
{
    const int clear = 1 << minimumCodeSize;
    const int codeSize = minimumCodeSize + 1;
    // Each code after the first of a run adds an entry; the width grows at 2 * clear.
    const int run = clear - 2;
    GifCodeWriter codes;
    int inRun = 0;
    if (clearFirst)
        codes.write(clear, codeSize);
    for (char pixel : pixels) {
        if (inRun == run) {
            codes.write(clear, codeSize);
            inRun = 0;
        }
        codes.write(uchar(pixel), codeSize);
        ++inRun;
    }
    codes.write(clear + 1, codeSize);
    return codes.bytes();
}

struct GifFrame
{
    QRect rect;
    uchar index = 1; // of every pixel
    bool interlaced = false;
    QByteArray before {}; // extensions ahead of the frame
    int pixels = -1; // coded, the frame's own number where -1
    bool clearFirst = true;
};

// A graphic control extension: the frame's delay and how it is disposed of.
inline QByteArray gifGraphicControl(int delay, int disposal = 1)
{
    return QByteArray("!\xf9\x04", 3) + char(disposal << 2) + detail::littleEndian16(quint16(delay)) + '\0' + '\0';
}

inline QByteArray gifComment(const QByteArray& text)
{
    return "!\xfe" + gifSubBlocks(text);
}

inline QByteArray gifLoop(int count)
{
    return QByteArray("!\xff\x0bNETSCAPE2.0\x03\x01", 16) + detail::littleEndian16(quint16(count)) + '\0';
}

// A GIF89a of that logical screen with the four colours black, red, green and blue.
inline QByteArray gifFile(
    int width, int height, const std::vector<GifFrame>& frames, const QByteArray& afterHeader = {})
{
    QByteArray bytes = "GIF89a" + detail::littleEndian16(quint16(width)) + detail::littleEndian16(quint16(height));
    bytes += QByteArray("\x81\0\0", 3); // a global table of four colours
    bytes += QByteArray("\0\0\0\xff\0\0\0\xff\0\0\0\xff", 12) + afterHeader;
    for (const GifFrame& frame : frames) {
        bytes += frame.before + ',' + detail::littleEndian16(quint16(frame.rect.x()))
            + detail::littleEndian16(quint16(frame.rect.y())) + detail::littleEndian16(quint16(frame.rect.width()))
            + detail::littleEndian16(quint16(frame.rect.height())) + char(frame.interlaced ? 0x40 : 0);
        const int pixels = frame.pixels >= 0 ? frame.pixels : frame.rect.width() * frame.rect.height();
        bytes += char(2) + gifSubBlocks(gifCodes(QByteArray(pixels, char(frame.index)), 2, frame.clearFirst));
    }
    return bytes + ';';
}

// A GIF of one pixel whose codes fill the table with ever longer strings and then repeat
// the longest, repeats times: every one of those expands to over 4000 pixels.
inline QByteArray gifOfLongCodes(int repeats)
{
    GifCodeWriter codes;
    int codeSize = 3;
    codes.write(4, codeSize); // clear, then a literal, then each next entry its own code
    codes.write(0, codeSize);
    for (int next = 6; next < 4096;) {
        codes.write(next, codeSize);
        if (++next >= 1 << codeSize && codeSize < 12)
            ++codeSize;
    }
    for (int i = 0; i < repeats; ++i)
        codes.write(4095, 12);
    QByteArray bytes = gifFile(1, 1, {});
    bytes.chop(1);
    bytes += ',' + QByteArray(4, '\0') + detail::littleEndian16(1) + detail::littleEndian16(1) + '\0';
    return bytes + char(2) + gifSubBlocks(codes.bytes()) + ';';
}

// A progressive JPEG with count more scans before its end: each refines the luminance's
// AC coefficients by a bit and holds no data, so it costs the decoder a pass over every
// luminance block for ten bytes.
inline QByteArray jpegWithScans(const QByteArray& progressive, int count)
{
    const QByteArray scan("\xff\xda\x00\x08\x01\x01\x00\x01\x3f\x10", 10);
    QByteArray scans;
    scans.reserve(scan.size() * count);
    for (int i = 0; i < count; ++i)
        scans += scan;
    return QByteArray(progressive).insert(progressive.lastIndexOf("\xff\xd9"), scans);
}

namespace detail {

// A baseline JPEG's start: flat quantisation, the frame header, and the standard
// luminance tables (Annex K) for every component, the AC one cut to its first codes.
inline QByteArray flatJpegHeader(int width, int height, int components)
{
    const QByteArray quantisation = QByteArray("\xff\xdb\x00\x43\x00", 5) + QByteArray(64, char(1));
    QByteArray frame = QByteArray("\xff\xc0\x00", 3) + char(8 + 3 * components) + char(8) + char(height >> 8)
        + char(height & 0xFF) + char(width >> 8) + char(width & 0xFF) + char(components);
    for (int id = 1; id <= components; ++id)
        frame += char(id) + QByteArray("\x11\x00", 2);
    const QByteArray dc = QByteArray("\xff\xc4\x00\x1f\x00", 5)
        + QByteArray("\x00\x01\x05\x01\x01\x01\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00", 16)
        + QByteArray("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b", 12);
    const QByteArray ac = QByteArray("\xff\xc4\x00\x19\x10", 5)
        + QByteArray("\x00\x02\x01\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 16)
        + QByteArray("\x01\x02\x03\x00\x04\x11", 6);
    return QByteArray("\xff\xd8", 2) + quantisation + frame + dc + ac;
}

// A sequential scan of the component with that id.
inline QByteArray jpegScan(int id)
{
    return QByteArray("\xff\xda\x00\x08\x01", 5) + char(id) + QByteArray("\x00\x00\x3f\x00", 4);
}

// Entropy-coded flat blocks: each a zero DC difference (00) and an end of block (1010),
// padded with ones to a byte; with a restart marker between blocks where restarts.
inline QByteArray flatBlocks(int count, bool restarts)
{
    if (restarts) {
        QByteArray data;
        for (int i = 0; i < count; ++i) {
            data += char(0x2B);
            if (i + 1 < count)
                data += QByteArray(1, char(0xFF)) + char(0xD0 + i % 8);
        }
        return data;
    }
    // Most significant bit first; 001010 repeated is never a 0xFF to stuff.
    QByteArray data;
    quint32 pending = 0;
    int bits = 0;
    for (int i = 0; i < count; ++i) {
        pending = (pending << 6 | 0x0A) & 0xFFFF;
        for (bits += 6; bits >= 8; bits -= 8)
            data += char(pending >> (bits - 8));
    }
    if (bits)
        data += char(pending << (8 - bits) | 0xFF >> bits);
    return data;
}

} // namespace detail

// A grey baseline JPEG of flat blocks with a restart marker after every block.
inline QByteArray jpegWithRestarts(int width, int height)
{
    const QByteArray restart("\xff\xdd\x00\x04\x00\x01", 6);
    const int blocks = ((width + 7) / 8) * ((height + 7) / 8);
    return detail::flatJpegHeader(width, height, 1) + restart + detail::jpegScan(1) + detail::flatBlocks(blocks, true)
        + QByteArray("\xff\xd9", 2);
}

// A flat baseline JPEG of three components, each in a scan of its own, and then repeats
// more scans of the first that hold no data: libjpeg decodes each one over every block.
inline QByteArray jpegOfSeparateScans(int width, int height, int repeats)
{
    const QByteArray blocks = detail::flatBlocks(((width + 7) / 8) * ((height + 7) / 8), false);
    QByteArray bytes = detail::flatJpegHeader(width, height, 3);
    for (int id = 1; id <= 3; ++id)
        bytes += detail::jpegScan(id) + blocks;
    for (int i = 0; i < repeats; ++i)
        bytes += detail::jpegScan(1);
    return bytes + QByteArray("\xff\xd9", 2);
}

inline std::vector<PictureRow> headerPictures()
{
    const QRgb orange = qRgb(240, 120, 20);
    const QByteArray largePng = blankPng(32767, 32767);
    const QByteArray text = QByteArray("Comment\0", 8) + QByteArray(4000, 'x');
    auto pngClaiming = [&](quint32 claimed) {
        return insertBeforeChunk(blankPng(64, 64), "IDAT", chunkClaiming("tEXt", text, claimed));
    };
    const QByteArray colourPng = encodedPicture(detail::speckled(256, 256, orange), "png");
    const QImage photo = detail::speckled(1024, 1024, orange);
    const QByteArray progressive = encodedPicture(photo, "jpeg", true);
    QImage grey = detail::speckled(40, 30, orange).convertToFormat(QImage::Format_Grayscale8);

    std::vector<PictureRow> rows = {
        // The first directory entry is what Qt decodes, at the size its own data says.
        {"an ICO whose 256 entry holds a 20000x20000 PNG", iconFile({{0, 0, blankPng(20000, 20000)}}), "ico", {}},
        {"an ICO whose 256 entry holds a 32767x32767 PNG", iconFile({{0, 0, largePng}}), "ico", {}},
        {"a CUR whose 256 entry holds a 32767x32767 PNG", iconFile({{0, 0, largePng}}, 2), "cur", {}},
        {"a .tga file that Qt reads as an ICO, its entry a 32767x32767 PNG", iconFile({{0, 0, largePng}}), "tga", {}},
        {"an ICO whose 16 entry holds a 32767x32767 PNG", iconFile({{16, 16, largePng}}), "ico", {}},
        {"an ICO whose PNG entry has a text chunk claiming 2^31-1 bytes", iconFile({{64, 64, pngClaiming(0x7fffffff)}}),
            "ico", {}},
        {"an ICO whose PNG entry has a text chunk claiming 200 MB", iconFile({{64, 64, pngClaiming(200 << 20)}}), "ico",
            {}},
        {"a CUR whose PNG entry has a text chunk claiming 2^31-1 bytes",
            iconFile({{64, 64, pngClaiming(0x7fffffff)}}, 2), "cur", {}},
        // The reader allocates the bytes an entry claims before reading them.
        {"an ICO whose PNG entry claims 2^31-1 bytes", iconFile({{64, 64, blankPng(64, 64), 0x7fffffff}}), "ico", {}},
        {"an ICO whose bitmap entry's header claims 100000x100000",
            iconFile({{0, 0, bitmapIcon(16, 16, 32, orange, 100000, 200000)}}), "ico", {}},
        {"an ICO whose entry lies past the data", iconFile({{16, 16, bitmapIcon(16, 16, 32, orange), -1, 1 << 20}}),
            "ico", {}},
        {"an ICO of no entries", iconFile({}), "ico", {}},

        {"a GIF whose 23000x23000 screen holds a 100x100 frame",
            gifFile(23000, 23000, {{QRect(0, 0, 100, 100), 1, false, {}, 0}}), "gif", {}},
        {"a GIF whose 40000x600 screen holds a 100x100 frame",
            gifFile(40000, 600, {{QRect(0, 0, 100, 100), 1, false, {}, 0}}), "gif", {}},
        {"a GIF whose zero-width screen takes a frame reaching past 32767",
            gifFile(0, 10, {{QRect(32000, 0, 1000, 10), 1, false, {}, 0}}), "gif", {}},
        {"a GIF of one pixel whose codes expand to 80 million pixels", gifOfLongCodes(20000), "gif", {}},

        {"a progressive JPEG of 10,000 scans", jpegWithScans(progressive, 10000), "jpg", {}},
        {"a progressive JPEG of 100,000 scans", jpegWithScans(progressive, 100000), "jpg", {}},
        {"a baseline JPEG whose first component's scan comes again 10,000 times",
            jpegOfSeparateScans(1024, 1024, 10000), "jpg", {}},

        {"Qt's ICO of a 256x256 picture", encodedPicture(detail::speckled(256, 256, orange), "ico"), "ico",
            QSize(256, 256), true, orange},
        {"Qt's CUR of a 48x48 picture", encodedPicture(detail::speckled(48, 48, orange), "cur"), "cur", QSize(48, 48),
            true, orange},
        {"an ICO of a 256 PNG entry and 64 and 16 bitmap entries",
            iconFile({{0, 0, colourPng}, {64, 64, bitmapIcon(64, 64, 32, orange)},
                {16, 16, bitmapIcon(16, 16, 32, orange)}}),
            "ico", QSize(256, 256), true, orange},
        {"an ICO whose first entry is a 16 bitmap, before a 256 PNG",
            iconFile({{16, 16, bitmapIcon(16, 16, 32, orange)}, {0, 0, colourPng}}), "ico", QSize(16, 16), true,
            orange},
        {"an ICO whose bitmap entry leaves its 48x48 size to its header",
            iconFile({{0, 0, bitmapIcon(48, 48, 32, orange)}}), "ico", QSize(48, 48), true, orange},
        {"an ICO whose PNG entry is 64x64 under a 16 directory entry", iconFile({{16, 16, blankPng(64, 64)}}), "ico",
            QSize(64, 64), true, qRgb(0, 0, 0)},
        {"an ICO whose directory claims 65535 entries", iconFile({{16, 16, bitmapIcon(16, 16, 32, orange)}}, 1, 65535),
            "ico", QSize(16, 16), true, orange},

        {"a still GIF", gifFile(30, 20, {{QRect(0, 0, 30, 20), 1}}), "gif", QSize(30, 20), true, qRgb(255, 0, 0)},
        {"an interlaced GIF", gifFile(30, 21, {{QRect(0, 0, 30, 21), 2, true}}), "gif", QSize(30, 21), true,
            qRgb(0, 255, 0)},
        {"an animated GIF of smaller frames, with a comment and a loop",
            gifFile(40, 30,
                {{QRect(0, 0, 40, 30), 1, false, gifGraphicControl(10)},
                    {QRect(5, 5, 10, 10), 2, false, gifGraphicControl(10) + gifComment("second")},
                    {QRect(10, 12, 30, 18), 3, false, gifGraphicControl(10)}},
                gifLoop(0) + gifComment("made here")),
            "gif", QSize(40, 30), true, qRgb(255, 0, 0)},
        {"a GIF whose frame is smaller than its screen", gifFile(100, 80, {{QRect(10, 10, 20, 20), 3}}), "gif",
            QSize(100, 80)},
        {"a GIF whose 3000x100 screen holds a 100x100 frame", gifFile(3000, 100, {{QRect(0, 0, 100, 100), 1}}), "gif",
            QSize(3000, 100), true, qRgb(255, 0, 0)},
        {"a GIF whose zero screen takes its frame's far edge", gifFile(0, 0, {{QRect(5, 4, 20, 10), 1}}), "gif",
            QSize(25, 14)},
        {"a GIF whose 10x10 screen holds a 300x300 frame", gifFile(10, 10, {{QRect(0, 0, 300, 300), 1}}), "gif",
            QSize(10, 10), true, qRgb(255, 0, 0)},
        {"a GIF whose codes start without a clear code", gifFile(8, 8, {{QRect(0, 0, 8, 8), 3, false, {}, -1, false}}),
            "gif", QSize(8, 8), true, qRgb(0, 0, 255)},

        {"a top-down BMP", topDownBmp(detail::speckled(40, 30, orange)), "bmp", QSize(40, 30), true, orange},

        {"a progressive JPEG", progressive, "jpg", photo.size()},
        {"a baseline JPEG", encodedPicture(photo, "jpeg"), "jpeg", photo.size()},
        {"a progressive grey JPEG", encodedPicture(grey, "jpeg", true), "jpg", grey.size()},
        {"a JPEG with a restart marker after every block", jpegWithRestarts(64, 40), "jpg", QSize(64, 40), true,
            qRgb(128, 128, 128)},
        {"a baseline JPEG of a scan a component", jpegOfSeparateScans(64, 40, 0), "jpg", QSize(64, 40), true,
            qRgb(128, 128, 128)},
        // As much work as a script of one scan a coefficient for a colour photo: its ten
        // scans hold 14 components, the 176 added one each.
        {"a progressive JPEG of 186 scans", jpegWithScans(progressive, 176), "jpg", photo.size()},
    };
    // A thumbnail in an APP segment is data, however many scans it holds.
    QByteArray withThumbnail = encodedPicture(photo, "jpeg");
    const QByteArray thumbnail = jpegWithScans(encodedPicture(detail::speckled(16, 16, orange), "jpeg", true), 5000);
    withThumbnail.insert(2, QByteArray("\xff\xe1", 2) + char((thumbnail.size() + 2) >> 8)
        + char((thumbnail.size() + 2) & 0xFF) + thumbnail);
    rows.push_back({"a JPEG whose APP segment holds a JPEG of 5000 scans", withThumbnail, "jpg", photo.size()});
    // Each entry depth the format has, as the first entry.
    for (int depth : {1, 4, 8, 24, 32})
        rows.push_back({"an ICO of a " + std::to_string(depth) + "-bit bitmap entry",
            iconFile({{32, 32, bitmapIcon(32, 32, depth, orange)}}), "ico", QSize(32, 32), true, orange});
    return rows;
}

} // namespace fixtures
