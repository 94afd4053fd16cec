#include "filetext.h"

#include "filelimits.h"
#include "imageloader.h"

#include <QIODevice>
#include <QSize>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

// What the program writes, with room to spare: the indented text of a value takes at most
// 39.4 bytes (a point of two ten-digit coordinates), the strings of a stroke (its keys, its
// colour and its type) 37 bytes for its six values, a number 24 characters, an object a
// dozen members. A project's strings other than its picture are its properties: a background
// file's path is the longest, a few kilobytes even with every character escaped; a marks
// file holds nothing longer than a key.
constexpr qint64 kMaxValues = kMaxStrokeValues + kMaxOtherValues;
constexpr qint64 kMaxText = 40 * kMaxValues + (1 << 20);
constexpr qint64 kMaxStringBytes = 8 * kMaxValues;
constexpr qint64 kMaxMarksString = 4096;
constexpr qint64 kMaxProjectString = 64 * 1024;
constexpr qint64 kMaxScalar = 32;
constexpr int kMaxMembers = 1024;
// Qt's parser refuses deeper documents.
constexpr size_t kMaxDepth = 1024;

// The most a PNG of this header may take as Qt writes it: the filtered rows, deflate's
// stored blocks and the IDAT chunks around them (under a 1/256), and the other chunks.
qint64 pngBound(qint64 width, qint64 height, int bitsPerPixel, bool interlaced)
{
    qint64 raw = height * (1 + (width * bitsPerPixel + 7) / 8);
    if (interlaced)
        raw += 4 * height + 16; // the passes' own filter bytes and rounding
    return raw + raw / 256 + (1 << 20);
}

// A picture at the decoder's size bound, as Qt writes it (8-bit RGBA), at its largest: the
// side at 32767 and the other as long as the pixel count lets it be.
const qint64 kMaxPicture = pngBound(MAX_IMAGE_PIXELS / MAX_IMAGE_SIDE, MAX_IMAGE_SIDE, 32, false);

// The base64 text of that many bytes, with room for line breaks.
qint64 base64Bound(qint64 bytes)
{
    return (bytes + 2) / 3 * 4 + bytes / 64 + 16;
}

int bitsPerPixel(int depth, int colourType)
{
    static const int channels[] = {1, 0, 3, 1, 2, 0, 4};
    if (colourType < 0 || colourType > 6 || !channels[colourType])
        return 64;
    return std::min(depth, 16) * channels[colourType];
}

// Byte classes outside strings.
enum : quint8 { Space = 1, Bracket = 2, Mark = 4, Quote = 8, Scalar = 16 };
// Byte classes inside the picture's string: its base64 digits, and what ends a run of them.
constexpr quint8 kNotDigit = 0xFF;

struct Tables
{
    quint8 outside[256];
    quint8 digit[256];
    Tables()
    {
        for (int c = 0; c < 256; ++c) {
            outside[c] = Scalar;
            digit[c] = kNotDigit;
        }
        for (uchar c : {' ', '\t', '\n', '\r'})
            outside[c] = Space;
        for (uchar c : {'[', ']', '{', '}'})
            outside[c] = Bracket;
        for (uchar c : {',', ':'})
            outside[c] = Mark;
        outside[uchar('"')] = Quote;
        const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            digit[uchar(digits[i])] = quint8(i);
    }
};
const Tables kTables;

bool isHex(uchar c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A key's text names the picture when Qt reads it as "image": only escapes of ASCII
// characters may stand for its letters.
bool namesImage(const QByteArray& raw)
{
    QByteArray units;
    for (int i = 0; i < raw.size(); ++i) {
        uchar c = uchar(raw[i]);
        if (c == '\\') {
            if (++i >= raw.size())
                return false;
            c = uchar(raw[i]);
            if (c == 'u') {
                if (i + 4 >= raw.size())
                    return false;
                const uint unit = raw.mid(i + 1, 4).toUInt(nullptr, 16);
                i += 4;
                if (unit >= 0x80)
                    return false;
                c = uchar(unit);
            } else if (std::strchr("bfnrt", c) && c) {
                return false;
            }
        }
        if (c >= 0x80)
            return false;
        units += char(c);
    }
    return units == "image";
}

} // namespace

FileTextScanner::FileTextScanner(FileText::Kind kind, FileText& text)
    : m_text(text)
    , m_kind(kind)
{
    m_text = FileText();
}

bool FileTextScanner::fail()
{
    m_failed = true;
    m_text = FileText();
    return false;
}

bool FileTextScanner::open(char bracket)
{
    if (m_open.size() >= kMaxDepth)
        return false;
    m_open.push_back(bracket);
    if (bracket == '{')
        m_members.push_back(0);
    m_state = bracket == '{' ? State::KeyOrClose : State::ValueOrClose;
    return true;
}

bool FileTextScanner::close(char bracket)
{
    if (m_open.empty() || m_open.back() != (bracket == '}' ? '{' : '['))
        return false;
    if (m_imageObjectDepth && int(m_open.size()) == m_imageObjectDepth)
        m_imageObjectDepth = 0;
    m_open.pop_back();
    if (bracket == '}')
        m_members.pop_back();
    endValue();
    return true;
}

void FileTextScanner::endValue()
{
    m_state = m_open.empty() ? State::End : State::CommaOrClose;
}

void FileTextScanner::resetPicture()
{
    m_text.picture.clear();
    m_pictureSize = 0;
    m_pictureLimit = kMaxPicture;
    m_pictureTextLimit = base64Bound(kMaxPicture);
    m_bits = 0;
    m_bitCount = 0;
    m_headerSeen = false;
}

// A value starts with c, in state Start, Value or ValueOrClose.
bool FileTextScanner::startValue(char c)
{
    const size_t depth = m_open.size();
    // Qt keeps the last of members of the same name: a later "image" replaces the picture.
    bool picture = false;
    if (m_kind == FileText::Project && m_memberIsImage) {
        if (depth == 1)
            resetPicture();
        else if (int(depth) == m_imageObjectDepth) {
            resetPicture();
            picture = true;
        }
    }
    const bool imageObject = m_kind == FileText::Project && m_memberIsImage && depth == 1;
    m_memberIsImage = false;
    if (depth == 0 && c != '{' && c != '[')
        return false; // Qt reads only an object or an array
    switch (c) {
    case '{':
    case '[':
        ++m_text.values;
        if (!open(c))
            return false;
        if (imageObject && c == '{')
            m_imageObjectDepth = 2;
        return true;
    case '"':
        m_role = picture ? Role::Picture : Role::Value;
        m_part = Part::Plain;
        m_tokenSize = 0;
        m_state = State::String;
        return true;
    default:
        m_tokenSize = 0;
        m_state = State::Scalar;
        return true;
    }
}

void FileTextScanner::takeUnit(uint unit)
{
    if (unit >= 0x80 || kTables.digit[unit] == kNotDigit)
        return;
    m_bits = (m_bits << 6) | kTables.digit[unit];
    m_bitCount += 6;
    if (m_bitCount >= 8) {
        m_bitCount -= 8;
        m_text.picture.append(char(m_bits >> m_bitCount));
        m_bits &= (1u << m_bitCount) - 1;
        ++m_pictureSize;
    }
}

bool FileTextScanner::pictureBytesWithin()
{
    if (!m_headerSeen && m_pictureSize >= 29) {
        m_headerSeen = true;
        const uchar* png = reinterpret_cast<const uchar*>(m_text.picture.constData());
        if (std::memcmp(png, "\x89PNG\r\n\x1a\n", 8) == 0 && std::memcmp(png + 12, "IHDR", 4) == 0) {
            const quint32 width = qFromBigEndian<quint32>(png + 16);
            const quint32 height = qFromBigEndian<quint32>(png + 20);
            // The decoder refuses it: nothing more of it need be read.
            if (width > quint32(MAX_IMAGE_SIDE) || height > quint32(MAX_IMAGE_SIDE)
                || !isImageSizeAcceptable(QSize(int(width), int(height))))
                return false;
            m_pictureLimit = std::min(m_pictureLimit, pngBound(width, height, bitsPerPixel(png[24], png[25]), png[28] != 0));
            m_pictureTextLimit = base64Bound(m_pictureLimit);
        }
    }
    return m_pictureSize <= m_pictureLimit;
}

// The picture's string from p on, up to its closing quote or to end; its characters are
// decoded as they go by and none of them is kept in the text.
bool FileTextScanner::scanPicture(const uchar*& p, const uchar* end, const uchar*& kept)
{
    const uchar* const start = p;
    while (p < end) {
        if (m_part == Part::Plain) {
            // Runs of four digits, as most of the string is.
            if (m_bitCount == 0) {
                const qint64 quads = std::min<qint64>((end - p) / 4, (m_pictureLimit - m_pictureSize) / 3 + 1);
                if (quads > 0) {
                    const int at = m_text.picture.size();
                    m_text.picture.resize(at + int(3 * quads));
                    char* out = m_text.picture.data() + at;
                    qint64 done = 0;
                    for (; done < quads; ++done) {
                        const uint a = kTables.digit[p[0]], b = kTables.digit[p[1]], c = kTables.digit[p[2]],
                                   d = kTables.digit[p[3]];
                        if ((a | b | c | d) & 0xC0)
                            break; // one of them is no digit
                        const uint v = (a << 18) | (b << 12) | (c << 6) | d;
                        *out++ = char(v >> 16);
                        *out++ = char(v >> 8);
                        *out++ = char(v);
                        p += 4;
                    }
                    m_text.picture.resize(at + int(3 * done));
                    m_pictureSize += 3 * done;
                    if (!pictureBytesWithin())
                        return false;
                    if (p >= end)
                        break;
                }
            }
            const uchar c = *p++;
            if (c == '"') {
                m_tokenSize += p - start - 1;
                m_pictureText += p - start - 1;
                kept = p - 1; // the closing quote stays
                endValue();
                return m_tokenSize <= m_pictureTextLimit;
            }
            if (c == '\\') {
                m_part = Part::Escape;
            } else if (c < 0x80) {
                takeUnit(c);
            } else if (c >= 0xC2 && c <= 0xDF) {
                m_part = Part::Utf8, m_pending = 1, m_low = 0x80, m_high = 0xBF;
            } else if (c >= 0xE0 && c <= 0xEF) {
                m_part = Part::Utf8, m_pending = 2;
                m_low = c == 0xE0 ? 0xA0 : 0x80;
                m_high = c == 0xED ? 0x9F : 0xBF;
            } else if (c >= 0xF0 && c <= 0xF4) {
                m_part = Part::Utf8, m_pending = 3;
                m_low = c == 0xF0 ? 0x90 : 0x80;
                m_high = c == 0xF4 ? 0x8F : 0xBF;
            } else {
                return false; // not UTF-8, which Qt refuses
            }
        } else {
            const uchar c = *p++;
            switch (m_part) {
            case Part::Escape:
                if (c == 'u') {
                    m_part = Part::Hex, m_pending = 4, m_unit = 0;
                    continue;
                }
                // Qt takes any other character after a backslash as itself.
                if (!std::memchr("bfnrt", c, 5))
                    takeUnit(c);
                m_part = Part::Plain;
                break;
            case Part::Hex:
                if (!isHex(c))
                    return false;
                m_unit = (m_unit << 4) | uint(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
                if (--m_pending == 0) {
                    takeUnit(m_unit);
                    m_part = Part::Plain;
                }
                break;
            case Part::Utf8:
                if (c < m_low || c > m_high)
                    return false;
                m_low = 0x80, m_high = 0xBF;
                if (--m_pending == 0)
                    m_part = Part::Plain;
                break;
            case Part::Plain:
                break;
            }
        }
        if (!pictureBytesWithin())
            return false;
    }
    m_tokenSize += p - start;
    m_pictureText += p - start;
    return m_tokenSize <= m_pictureTextLimit;
}

bool FileTextScanner::feed(const char* data, qint64 size)
{
    if (m_failed)
        return false;
    const uchar* p = reinterpret_cast<const uchar*>(data);
    const uchar* const end = p + size;
    // Qt skips a byte-order mark at the very start, and nothing else there.
    for (; m_markBytes < 3 && p < end; ++p, ++m_markBytes) {
        if (*p != uchar("\xEF\xBB\xBF"[m_markBytes])) {
            if (m_markBytes > 0)
                return fail();
            m_markBytes = 3;
            break;
        }
    }
    m_text.bytes += size;
    const qint64 stringLimit = m_kind == FileText::Marks ? kMaxMarksString : kMaxProjectString;
    // The text is kept as it is but for what is dropped: from kept on, it is still to be kept.
    const uchar* kept = m_state == State::String && m_role == Role::Picture ? end : p;
    auto keep = [&](const uchar* upTo) {
        m_text.json.append(reinterpret_cast<const char*>(kept), int(upTo - kept));
    };

    while (p < end) {
        if (m_state == State::String) {
            if (m_role == Role::Picture) {
                if (!scanPicture(p, end, kept))
                    return fail();
                continue;
            }
            // Escapes need only be stepped over: Qt reads the string itself.
            const uchar* const start = p;
            while (p < end) {
                if (m_part == Part::Escape) {
                    m_part = Part::Plain;
                    ++p;
                    continue;
                }
                while (p < end && *p != '"' && *p != '\\')
                    ++p;
                if (p == end || *p == '"')
                    break;
                m_part = Part::Escape;
                ++p;
            }
            const qint64 run = p - start;
            m_tokenSize += run;
            m_text.stringBytes += run;
            if (m_tokenSize > stringLimit || m_text.stringBytes > kMaxStringBytes)
                return fail();
            if (m_keyMatters && m_key.size() < 32)
                m_key.append(reinterpret_cast<const char*>(start), int(std::min<qint64>(run, 32)));
            if (p == end)
                break;
            ++p;
            if (m_role == Role::Key) {
                m_memberIsImage = m_keyMatters && m_key.size() <= 30 && namesImage(m_key);
                m_state = State::Colon;
            } else {
                endValue();
            }
            continue;
        }
        if (m_state == State::Scalar) {
            const uchar* const start = p;
            while (p < end && kTables.outside[*p] == Scalar)
                ++p;
            m_tokenSize += p - start;
            if (m_tokenSize > kMaxScalar)
                return fail();
            if (p < end)
                endValue();
            continue;
        }

        const uchar c = *p;
        const quint8 kind = kTables.outside[c];
        if (kind == Space) {
            keep(p);
            ++p;
            while (p < end && kTables.outside[*p] == Space)
                ++p;
            kept = p;
            continue;
        }
        ++p;
        switch (m_state) {
        case State::Start:
        case State::Value:
        case State::ValueOrClose:
            if (c == ']' && m_state == State::ValueOrClose) {
                if (!close(']'))
                    return fail();
                break;
            }
            if (m_state == State::ValueOrClose)
                ++m_text.containers; // its first value: an empty one takes nothing
            if (kind == Mark || c == ']' || c == '}' || !startValue(char(c))) {
                return fail();
            } else if (m_state == State::Scalar) {
                --p; // read again as the scalar's first byte
            } else if (m_state == State::String && m_role == Role::Picture) {
                keep(p); // the opening quote, not what follows
                kept = end;
            }
            break;
        case State::Key:
        case State::KeyOrClose:
            if (c == '}' && m_state == State::KeyOrClose) {
                if (!close('}'))
                    return fail();
            } else if (c == '"') {
                if (m_members.back() == 0)
                    ++m_text.containers;
                if (++m_members.back() > kMaxMembers)
                    return fail();
                ++m_text.members;
                m_role = Role::Key;
                m_part = Part::Plain;
                m_tokenSize = 0;
                m_keyMatters = m_kind == FileText::Project
                    && (m_open.size() == 1 || int(m_open.size()) == m_imageObjectDepth);
                m_key.clear();
                m_state = State::String;
            } else {
                return fail();
            }
            break;
        case State::Colon:
            if (c != ':')
                return fail();
            m_state = State::Value;
            break;
        case State::CommaOrClose:
            if (c == ',') {
                if (++m_text.values > kMaxValues)
                    return fail();
                m_state = m_open.back() == '{' ? State::Key : State::Value;
            } else if (c == ']' || c == '}') {
                if (!close(char(c)))
                    return fail();
            } else {
                return fail();
            }
            break;
        case State::End:
        case State::String:
        case State::Scalar:
            return fail();
        }
        if (m_text.values > kMaxValues)
            return fail();
    }
    if (kept < end)
        keep(end);
    if (m_text.bytes - m_pictureText > kMaxText || m_pictureText > base64Bound(kMaxPicture))
        return fail();
    return true;
}

bool FileTextScanner::finish()
{
    if (m_failed)
        return false;
    if (m_state != State::End)
        return fail();
    m_text.json.squeeze();
    m_text.pictureBytes = m_pictureText / 4 * 3;
    if (m_kind == FileText::Project && m_text.picture.capacity() > m_text.picture.size())
        m_text.picture.squeeze();
    return true;
}

bool readFileText(QIODevice& device, FileText::Kind kind, FileText& text)
{
    FileTextScanner scanner(kind, text);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 got = device.read(chunk.data(), chunk.size());
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (!scanner.feed(chunk.constData(), got))
            return false;
    }
    return scanner.finish();
}
