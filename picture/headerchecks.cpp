#include "picturechecks.h"

#include "imageloader.h"

#include <QByteArray>
#include <QIODevice>
#include <QSize>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {


quint16 littleEndian16(const char* bytes)
{
    return qFromLittleEndian<quint16>(reinterpret_cast<const uchar*>(bytes));
}

quint32 littleEndian32(const char* bytes)
{
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(bytes));
}

// The count bytes at offset, fewer where the device ends first.
QByteArray bytesAt(QIODevice* device, qint64 offset, qint64 count)
{
    return device->seek(offset) ? device->read(count) : QByteArray();
}

// Reads a device forwards in large blocks, so that a walk over every byte of a large
// photo costs a few block reads and memchr calls rather than a call per byte.
class ForwardReader
{
public:
    explicit ForwardReader(QIODevice* device) : m_device(device) {}

    // The next byte, or -1 at the end of the data.
    int byte()
    {
        if (m_at == m_size && !fill())
            return -1;
        return uchar(m_block[m_at++]);
    }

    // Two bytes, most significant first; -1 at the end of the data.
    int bigEndian16()
    {
        const int high = byte();
        const int low = byte();
        return high < 0 || low < 0 ? -1 : high << 8 | low;
    }

    // The next count bytes, fewer where the data ends first.
    QByteArray take(int count)
    {
        QByteArray bytes;
        while (bytes.size() < count) {
            if (m_at == m_size && !fill())
                break;
            const int part = std::min(count - bytes.size(), m_size - m_at);
            bytes.append(m_block.constData() + m_at, part);
            m_at += part;
        }
        return bytes;
    }

    bool skip(qint64 count)
    {
        while (count > m_size - m_at) {
            count -= m_size - m_at;
            if (!fill())
                return false;
        }
        m_at += int(count);
        return true;
    }

    // Moves past the next 0xFF byte; false at the end of the data.
    bool skipPastFF()
    {
        for (;;) {
            const char* from = m_block.constData() + m_at;
            const void* found = std::memchr(from, 0xFF, size_t(m_size - m_at));
            if (found) {
                m_at += int(static_cast<const char*>(found) - from) + 1;
                return true;
            }
            if (!fill())
                return false;
        }
    }

private:
    // One buffer for every block: a new one each time would cost the kernel a page fault
    // for every 4 KB read, several times the walk itself.
    bool fill()
    {
        const int capacity = 1 << 18;
        m_block.resize(capacity);
        const qint64 count = m_device->read(m_block.data(), capacity);
        m_size = count > 0 ? int(count) : 0;
        m_at = 0;
        return m_size > 0;
    }

    QIODevice* m_device;
    QByteArray m_block;
    int m_size = 0;
    int m_at = 0;
};

} // namespace

// Qt's ICO reader decodes the first directory entry (and tells the directory's size for
// it, 256 for a zero byte). A PNG entry is decoded at its own size, after the reader read
// all the bytes the entry claims into memory; a bitmap entry takes its width and height
// from the directory, or where they are zero from its header (the height there counts
// the mask as well), and the reader refuses one beyond 256.
bool iconAcceptable(QIODevice* device, QSize& size)
{
    const qint64 start = device->pos();
    const qint64 end = device->size();
    const QByteArray directory = bytesAt(device, start, 6 + 16);
    if (directory.size() < 6 + 16 || littleEndian16(directory.constData() + 4) == 0)
        return false;
    const char* entry = directory.constData() + 6;
    const qint64 length = littleEndian32(entry + 8);
    const qint64 offset = start + littleEndian32(entry + 12);
    if (offset >= end)
        return false;
    const QByteArray header = bytesAt(device, offset, 40);
    if (header.startsWith(PNG_SIGNATURE))
        return length <= end - offset && chunkStreamAcceptable(device, offset, offset + length, false, &size);
    if (header.size() < 40)
        return false;
    const int width = uchar(entry[0]) ? uchar(entry[0]) : int(littleEndian32(header.constData() + 4));
    const int height = uchar(entry[1]) ? uchar(entry[1]) : int(littleEndian32(header.constData() + 8)) / 2;
    if (width <= 0 || height <= 0 || width > 256 || height > 256)
        return false;
    size = QSize(width, height);
    return true;
}

namespace {

// Sums the pixels the codes of one GIF frame expand to, as Qt's decoder expands them,
// until the frame's end code, and stops once that passes limit. The decoder writes every
// expanded pixel, inside the frame or not, and goes on after the frame is full: a stream
// of repeated long codes makes a frame of one pixel cost minutes.
class GifCodeLengths
{
public:
    GifCodeLengths(int minimumCodeSize, qint64 limit)
        : m_clear(1 << minimumCodeSize), m_minimumCodeSize(minimumCodeSize), m_limit(limit)
    {
        reset();
    }

    // Takes the next data block; false once the frame has ended or passed the limit.
    bool take(const QByteArray& block)
    {
        for (char c : block) {
            m_bits |= quint32(uchar(c)) << m_bitCount;
            m_bitCount += 8;
            while (m_bitCount >= m_codeSize) {
                const int code = int(m_bits & ((1u << m_codeSize) - 1));
                m_bits >>= m_codeSize;
                m_bitCount -= m_codeSize;
                if (!expand(code))
                    return false;
            }
        }
        return true;
    }

    bool withinLimit() const { return m_pixels <= m_limit; }

private:
    static constexpr int TABLE = 1 << 12;
    // The decoder's stack: a longer expansion makes it stop with an error.
    static constexpr qint64 LONGEST = 2 * TABLE;

    void reset()
    {
        m_codeSize = m_minimumCodeSize + 1;
        m_nextCode = m_clear + 2;
        m_widenAt = 2 * m_clear;
    }

    // A code not yet in the table expands to whatever stale entry the decoder finds.
    qint64 lengthOf(int code) const
    {
        if (code < m_clear)
            return 1;
        return code >= m_clear + 2 && code < m_nextCode ? m_length[code] : LONGEST;
    }

    bool expand(int code)
    {
        if (code == m_clear) {
            if (!m_needFirst)
                reset();
            m_needFirst = true;
            return true;
        }
        if (code == m_clear + 1)
            return false;
        qint64 pixels = 1;
        if (!m_needFirst) {
            pixels = code < m_nextCode ? lengthOf(code) : lengthOf(m_previous) + 1;
            if (m_nextCode < TABLE) {
                m_length[m_nextCode] = std::min(lengthOf(m_previous) + 1, LONGEST);
                if (++m_nextCode >= m_widenAt && m_widenAt < TABLE) {
                    m_widenAt *= 2;
                    ++m_codeSize;
                }
            }
        }
        m_needFirst = false;
        m_previous = code;
        m_pixels += std::min(pixels, LONGEST);
        return withinLimit();
    }

    const int m_clear;
    const int m_minimumCodeSize;
    const qint64 m_limit;
    qint64 m_length[TABLE] = {};
    int m_codeSize = 0;
    int m_nextCode = 0;
    int m_widenAt = 0;
    int m_previous = 0;
    bool m_needFirst = true;
    quint32 m_bits = 0;
    int m_bitCount = 0;
    qint64 m_pixels = 0;
};

// Skips a GIF block's data: sub-blocks up to an empty one.
bool skipGifSubBlocks(ForwardReader& reader)
{
    for (;;) {
        const int count = reader.byte();
        if (count <= 0)
            return count == 0;
        if (!reader.skip(count))
            return false;
    }
}

} // namespace

// Qt's GIF reader decodes the first frame into a picture of the logical screen, a zero
// side of which takes the frame's far edge; the size it tells (from a walk over every
// frame) is the frame's for a screen much larger, so it is not asked. Only the first
// frame is read.
bool gifAcceptable(QIODevice* device, QSize& size)
{
    ForwardReader reader(device);
    const QByteArray header = reader.take(13);
    if (header.size() < 13 || !(header.startsWith("GIF87a") || header.startsWith("GIF89a")))
        return false;
    int width = littleEndian16(header.constData() + 6);
    int height = littleEndian16(header.constData() + 8);
    const uchar flags = uchar(header[10]);
    if (flags & 0x80 && !reader.skip(3 << ((flags & 7) + 1)))
        return false;
    // Extensions, a label and data blocks each, up to the first frame.
    int introducer = reader.byte();
    for (; introducer == '!'; introducer = reader.byte())
        if (reader.byte() < 0 || !skipGifSubBlocks(reader))
            return false;
    const QByteArray descriptor = reader.take(9);
    if (introducer != ',' || descriptor.size() < 9)
        return false; // no frame, which the reader fails on
    const int left = littleEndian16(descriptor.constData());
    const int top = littleEndian16(descriptor.constData() + 2);
    const int frameWidth = littleEndian16(descriptor.constData() + 4);
    const int frameHeight = littleEndian16(descriptor.constData() + 6);
    if (width == 0)
        width = left + frameWidth;
    if (height == 0)
        height = top + frameHeight;
    size = QSize(width, height);
    if (!isImageSizeAcceptable(size))
        return false;
    const uchar frameFlags = uchar(descriptor[8]);
    if (frameFlags & 0x80 && !reader.skip(3 << ((frameFlags & 7) + 1)))
        return false;
    const int codeSize = reader.byte();
    if (codeSize < 0 || codeSize > 12)
        return false;
    // A frame's codes expand to its own pixels, also where it reaches past the screen (Qt
    // decodes the frame whole and keeps what lies on the screen), and never past the
    // work of the largest picture decoded.
    const qint64 framePixels = qint64(frameWidth) * frameHeight;
    GifCodeLengths lengths(codeSize, std::min(framePixels, MAX_IMAGE_PIXELS) + (1 << 16));
    int count = reader.byte();
    while (count > 0 && lengths.take(reader.take(count)))
        count = reader.byte();
    return lengths.withinLimit();
}

namespace {

// JPEG markers that stand alone, without a length: the restart markers and TEM.
bool isStandaloneMarker(int marker)
{
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

bool isFrameMarker(int marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// libjpeg decodes every scan of the stream before it gives the first line, each one a
// pass over all the blocks of its components however few bytes the scan holds. Encoders
// write a few scans a component (libjpeg's progressive script ten for a colour photo,
// six for a grey one); a script that gives every coefficient its own scan writes 64 a
// component. So a component may take part in 64 scans on average: the decoder makes at
// most 64 passes over the picture, and any script a person would write still opens.
const int MAX_SCANS_PER_COMPONENT = 64;

} // namespace

// Walks the markers as libjpeg reads them: segments by their length, and past a scan's
// header its entropy-coded data up to the next marker that is neither a restart nor a
// stuffed zero; fill bytes and stray bytes between markers are skipped as libjpeg does.
bool jpegAcceptable(QIODevice* device)
{
    ForwardReader reader(device);
    if (reader.byte() != 0xFF || reader.byte() != 0xD8)
        return false;
    qint64 components = 0;
    qint64 componentScans = 0;
    for (;;) {
        if (!reader.skipPastFF())
            return true; // the decoder ends the picture where the data ends
        int marker = reader.byte();
        while (marker == 0xFF)
            marker = reader.byte();
        if (marker < 0 || marker == 0xD9 || marker == 0xD8)
            return true; // EOI ends the decoding; a second SOI makes libjpeg stop
        if (marker == 0x00 || isStandaloneMarker(marker))
            continue;
        const int length = reader.bigEndian16();
        if (length < 0)
            return true;
        int read = 0;
        if (isFrameMarker(marker)) {
            // Precision, height, width, then the number of components.
            if (length < 8 || !reader.skip(5))
                return false;
            components = reader.byte();
            read = 6;
        } else if (marker == 0xDA) {
            if (length < 3)
                return false;
            const int scanComponents = reader.byte();
            read = 1;
            componentScans += std::max(scanComponents, 0);
            if (components <= 0 || componentScans > MAX_SCANS_PER_COMPONENT * components)
                return false;
        }
        if (length < 2 + read || !reader.skip(length - 2 - read))
            return length >= 2 + read; // a length libjpeg fails on, or the data's end
    }
}
