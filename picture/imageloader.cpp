#include "imageloader.h"
#include "picturechecks.h"
#include "picturedecoding.h"

#include <QBuffer>
#include <QIODevice>
#include <QImageReader>
#include <QtEndian>
#include <QTransform>

#include <exiv2/exiv2.hpp>

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>

namespace {

void xmpLockUnlock(void* data, bool lock)
{
    auto* mutex = static_cast<std::recursive_mutex*>(data);
    if (lock)
        mutex->lock();
    else
        mutex->unlock();
}

int rotationOf(long orientation)
{
    switch (orientation) {
    case 3: return 180;
    case 6: return 90;
    case 8: return 270;
    default: return 0;
    }
}

long orientationValue(const Exiv2::Exifdatum& datum)
{
#if EXIV2_TEST_VERSION(0, 28, 0)
    return static_cast<long>(datum.toInt64());
#else
    return datum.toLong();
#endif
}

quint32 bigEndian32(const char* bytes)
{
    return qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(bytes));
}

const QByteArray MNG_SIGNATURE("\x8aMNG\r\n\x1a\n", 8);

// Where a chunk declares a picture, the offset of its width and height in the chunk's
// data; -1 for every other chunk. (BASI and DHDR declare pictures too, but an MNG that
// holds them is refused whole: see mngChunkBounded.)
int declaredSizeOffset(const char* type, bool mng)
{
    if (std::memcmp(type, "IHDR", 4) == 0)
        return 0;
    if (mng && (std::memcmp(type, "MHDR", 4) == 0 || std::memcmp(type, "JHDR", 4) == 0))
        return 0;
    return -1;
}

// Reads a device through a small window, so that many small chunks cost no seek each
// while a large one is seeked over. Bytes are copied out: the next read may replace the
// window's buffer, so nothing may point into it.
class DeviceWindow
{
public:
    static constexpr int SIZE = 16 * 1024;

    explicit DeviceWindow(QIODevice* device) : m_device(device) {}

    // Copies the count bytes at offset (at most SIZE) to out; false where the device holds
    // fewer.
    bool read(qint64 offset, int count, char* out)
    {
        if (count < 0 || count > SIZE)
            return false;
        if (offset < m_start || offset + count > m_start + m_data.size()) {
            if (!m_device->seek(offset))
                return false;
            m_start = offset;
            m_data = m_device->read(SIZE);
            if (m_data.size() < count)
                return false;
        }
        std::memcpy(out, m_data.constData() + (offset - m_start), size_t(count));
        return true;
    }

    // Hands the length bytes at offset to take in pieces, read past the window, until take
    // returns false; false where the device holds fewer.
    template <class Take>
    bool pieces(qint64 offset, qint64 length, Take take)
    {
        if (length > 0 && !m_device->seek(offset))
            return false;
        while (length > 0) {
            const QByteArray piece = m_device->read(qMin<qint64>(length, 64 * 1024));
            if (piece.isEmpty())
                return false;
            length -= piece.size();
            if (!take(piece.constData(), piece.size()))
                return true;
        }
        return true;
    }

private:
    QIODevice* m_device;
    qint64 m_start = 0;
    QByteArray m_data;
};

// What the readers may be made to inflate, before any pixel, of the compressed chunks
// that hold no pixels (zTXt, compressed iTXt, iCCP): libpng inflates every text chunk of
// up to 8 MB twice and keeps up to 1000 of them, libmng inflates each up to 200 times
// its length. Real files hold kilobytes of it: a few text chunks, an ICC profile (a
// few MB at the very most), XMP. One budget serves a whole file, an ICNS's entries too,
// so that the walk's own inflating is bounded as well.
constexpr qint64 INFLATED_TEXT_BUDGET = qint64(32) << 20;

// Inflates the compressed part of a zTXt or iCCP chunk (international: an iTXt, whose
// text may be plain) whose data is at offset, against what is left of budget; false
// where it inflates to more. A chunk the readers cannot parse or inflate costs them no
// more than the walk counted before it stopped there too.
bool compressedTextWithin(DeviceWindow& window, qint64 offset, qint64 length, bool international, qint64& budget)
{
    // The fields before the compressed text: the keyword, then the compression method;
    // for iTXt the keyword, whether compressed, the method, the language and the
    // translated keyword.
    enum Field { Terminated, Byte, Flag };
    static const Field plainFields[] = {Terminated, Byte};
    static const Field internationalFields[] = {Terminated, Flag, Byte, Terminated, Terminated};
    const Field* fields = international ? internationalFields : plainFields;
    const int fieldCount = international ? 5 : 2;
    int field = 0;

    z_stream stream {};
    if (inflateInit(&stream) != Z_OK)
        return false;
    bool within = true;
    static thread_local char out[16 * 1024];
    const bool read = window.pieces(offset, length, [&](const char* data, int size) {
        int at = 0;
        for (; field < fieldCount && at < size; ++at) {
            if (fields[field] != Terminated || data[at] == '\0') {
                if (fields[field] == Flag && data[at] == '\0')
                    return false; // plain text
                ++field;
            }
        }
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data + at));
        stream.avail_in = uInt(size - at);
        while (stream.avail_in > 0) {
            stream.next_out = reinterpret_cast<Bytef*>(out);
            stream.avail_out = sizeof out;
            const int result = inflate(&stream, Z_NO_FLUSH);
            if (qint64(stream.total_out) > budget) {
                within = false;
                return false;
            }
            if (result != Z_OK)
                return false; // the end of the stream, or data the readers stop at as well
        }
        return true;
    });
    budget -= qint64(stream.total_out);
    inflateEnd(&stream);
    return read && within;
}

// The critical chunks of an MNG whose cost libmng 1.0.10 keeps within what the walk
// checks; an MNG holding any other is refused. The pictures: IHDR (sized) with PLTE,
// IDAT, IEND, which decode into at most their own size, and JHDR (sized) with JDAT, JDAA,
// JSEP and IDAT, charged per scan (see walkChunks). The animation: MHDR (sized, the
// canvas), MEND, FRAM (a frame boundary: at most a background restored over the canvas,
// charged as such), TERM (what follows the end: libmng repeats from TERM, bounded by the
// simulation in mngPassesBeforeWaiting), BACK (the background colour, or an existing
// object tiled over the canvas at each restore, charged with the frame), DEFI (where the
// next picture goes and whether it shows: at most a picture stored per object, charged).
// Refused for what they make libmng do beyond the pictures' sizes: MAGN (magnifies
// objects up to 65535 times, and libmng writes out of bounds on some), CLON and PAST
// (copy and paste objects, any number of times), LOOP and ENDL (repeat up to 2^31 times,
// nested, even around nothing), DHDR with IPNG, IJNG, PPLT and PROM (change existing
// objects, PROM up to 8 times their memory), SHOW (shows a range of objects again), and
// those no converter writes that only serve the refused ones or jumps (BASI, MOVE, CLIP,
// DISC, SAVE, SEEK, DROP, DBYK, ORDR, JdAA). Ancillary chunks (a lower-case first letter)
// are kept: libmng only stores the values of those it knows (colour space, text, time,
// physical size, eXPI, fPRI, nEED, pHYg, sBIT, sPLT, hIST, bKGD, tRNS) and the bytes of
// the others; the compressed ones are inflated against INFLATED_TEXT_BUDGET.
bool mngChunkBounded(const char* type)
{
    if (type[0] & 0x20)
        return true;
    static const char* const bounded[] = {"MHDR", "MEND", "FRAM", "TERM", "BACK", "DEFI", "IHDR", "PLTE", "IDAT",
        "IEND", "JHDR", "JDAT", "JDAA", "JSEP"};
    for (const char* name : bounded)
        if (std::memcmp(type, name, 4) == 0)
            return true;
    return false;
}

// What an MNG's pictures and frames may cost libmng before Qt's reader has its first
// frame, counted in pixels decoded: libmng takes 50 to 110 ns for each pixel of a
// picture (some 25 s for one of MAX_IMAGE_PIXELS, which the sizes let through), and some
// 1.6 ns for each pixel of the canvas it restores the background over (at every frame
// boundary, and under every picture), so such a pixel counts as MNG_RESTORE_SHARE-th of
// one. The budget is half as much again as one picture of the largest size on its
// canvas: some 150 frames of 1920 x 1080, 1000 of 640 x 480, any number of small ones.
constexpr qint64 MNG_PIXEL_BUDGET = MAX_IMAGE_PIXELS + MAX_IMAGE_PIXELS / 2;
constexpr qint64 MNG_RESTORE_SHARE = 8;
// What an MNG may keep decoded in objects other than object 0, which libmng keeps until
// the end: one picture of the largest size.
constexpr qint64 MNG_STORED_PIXEL_BUDGET = MAX_IMAGE_PIXELS;
constexpr size_t MNG_EVENTS = size_t(1) << 20;

// A FRAM boundary or a shown picture, in the order the stream holds them.
struct MngEvent
{
    bool layer = false; // a shown picture; a FRAM otherwise
    quint8 mode = 0; // the FRAM's framing mode, 0 keeps the default
    quint8 changeDelay = 0; // 0: none, 1: for the next frame, 2: and the default
    quint32 delay = 0;
};

struct MngTerm
{
    bool present = false;
    quint8 action = 0;
    quint8 iterationAction = 0;
    quint32 delay = 0;
    quint32 iterations = 0;
    size_t firstEvent = 0; // libmng goes back to the TERM chunk: the events after it
};

// libmng shows an MNG until a frame is due to wait its delay, where Qt's reader takes the
// frame and stops; at MEND it goes back to TERM as TERM says. With no delay in a pass
// (FRAM can set it to 0) and TERM repeating, it loops for ever. The passes over the
// stream that run before the first wait or the end, counted as libmng 1.0.10's
// next_frame, next_layer, interframe_delay, restore_state and MEND handling count them
// (libmng_display.c); -1 where it would not stop within 4. It may miss a wait libmng
// makes (a picture hidden by an object's DEFI is taken as no layer), never adds one.
int mngPassesBeforeWaiting(const std::vector<MngEvent>& events, MngTerm term)
{
    quint8 frameMode = 1;
    quint8 defaultMode = 1;
    quint32 frameDelay = 1;
    quint32 defaultDelay = 1;
    quint32 nextDelay = 1;
    qint64 layers = 0;
    qint64 frames = 0;
    bool frameDone = false;
    bool waits = false;
    auto interframeDelay = [&] {
        if (frameDelay > 0)
            waits = true;
        else
            frameDelay = nextDelay;
    };
    auto restoreState = [&] {
        frameDone = false;
        defaultMode = 1;
        nextDelay = frameDelay;
    };
    auto termDelay = [&] {
        frameDelay = qMax(qMax(term.delay, frameDelay), 1u);
    };
    for (int pass = 1; pass <= 4; ++pass) {
        for (size_t i = pass == 1 ? 0 : term.firstEvent; i < events.size() && !waits; ++i) {
            const MngEvent& event = events[i];
            if (event.layer) {
                if (layers > 0 && (frameMode == 1 || frameMode == 3))
                    interframeDelay();
                else
                    frameDelay = nextDelay;
                layers += layers > 0 ? 1 : 2; // the first layer of an MNG has its background as another
                continue;
            }
            const quint8 oldMode = frameMode;
            if (oldMode == 2 || oldMode == 4) {
                if (frames > 0 && event.mode != 1 && event.mode != 3)
                    interframeDelay();
                else
                    frameDelay = nextDelay;
            } else if (frameDone && event.mode == 4) {
                interframeDelay();
            }
            if (waits)
                break;
            if (event.mode)
                defaultMode = event.mode;
            frameMode = defaultMode;
            if (event.changeDelay) {
                nextDelay = event.delay;
                if (oldMode == 2 || oldMode == 4)
                    frameDelay = defaultDelay;
                if (event.changeDelay == 2)
                    defaultDelay = event.delay;
            } else {
                nextDelay = defaultDelay;
            }
            ++frames;
            frameDone = true;
        }
        if (waits || !term.present)
            return pass;
        // MEND
        int action = term.action;
        if (action == 3) {
            if (term.iterations && term.iterations < 0x7FFFFFFFu)
                --term.iterations;
            if (term.iterations) {
                restoreState();
                if (term.delay)
                    termDelay();
                continue;
            }
            action = term.iterationAction == 2 ? 2 : 0; // 1 stops too, after a wait
        }
        if (action != 2)
            return pass; // 0 shows the last frame, 1 waits and stops
        restoreState(); // and show the first frame after TERM
        termDelay();
    }
    return -1;
}

// Walks the chunks of the PNG or MNG stream whose signature is at start (see
// chunkStreamAcceptable), its compressed text inflated against textBudget.
bool walkChunks(QIODevice* device, qint64 start, qint64 end, bool mng, QSize* size, qint64& textBudget)
{
    const char* first = mng ? "MHDR" : "IHDR";
    const char* last = mng ? "MEND" : "IEND";
    DeviceWindow window(device);
    bool sized = false;
    // The MNG's canvas, what its pictures and frames cost, and the pass libmng repeats.
    qint64 canvas = 0;
    qint64 pixels = 0;
    qint64 pixelsAfterTerm = 0;
    qint64 stored = 0;
    bool storing = false; // a DEFI named an object other than 0
    bool hiding = false; // a DEFI hid its object
    qint64 picture = 0; // the JNG being read, for its scans
    qint64 scans = 0;
    bool byteWasFF = false;
    std::vector<MngEvent> events;
    MngTerm term;
    auto charge = [&](qint64 cost) {
        pixels += cost;
        if (term.present)
            pixelsAfterTerm += cost;
    };
    // No converter writes a million frames; the simulation keeps one event for each.
    auto add = [&](const MngEvent& event) {
        events.push_back(event);
        return events.size() <= MNG_EVENTS;
    };
    for (qint64 offset = start + 8; offset + 8 <= end;) {
        char header[8];
        if (!window.read(offset, 8, header))
            return false;
        const qint64 length = bigEndian32(header);
        const char* type = header + 4; // the copy: it outlives every later read
        const qint64 data = offset + 8;
        // The data only: a missing CRC makes the decoder stop, not allocate.
        if (length > end - data || (!sized && std::memcmp(type, first, 4) != 0))
            return false;
        if (mng && !mngChunkBounded(type))
            return false;
        const int at = declaredSizeOffset(type, mng);
        qint64 area = 0;
        if (at >= 0 && length >= at + 8) {
            char declared[8];
            if (!window.read(data + at, 8, declared))
                return false;
            const quint32 width = bigEndian32(declared);
            const quint32 height = bigEndian32(declared + 4);
            if (width > quint32(MAX_IMAGE_SIDE) || height > quint32(MAX_IMAGE_SIDE)
                || !isImageSizeAcceptable(QSize(int(width), int(height))))
                return false;
            if (!sized && size)
                *size = QSize(int(width), int(height));
            sized = true;
            area = qint64(width) * height;
        }
        if (!sized)
            return false; // a first chunk too short to hold the size
        const bool international = std::memcmp(type, "iTXt", 4) == 0;
        if ((international || std::memcmp(type, "zTXt", 4) == 0 || std::memcmp(type, "iCCP", 4) == 0)
            && !compressedTextWithin(window, data, length, international, textBudget))
            return false;
        if (mng) {
            // The fields the simulation and the charges need lie within the first bytes.
            char fields[96] = {};
            const int known = int(qMin<qint64>(length, sizeof fields));
            if (std::memcmp(type, "MHDR", 4) == 0) {
                canvas = area;
            } else if (std::memcmp(type, "IHDR", 4) == 0 || std::memcmp(type, "JHDR", 4) == 0) {
                // Decoded (a JPEG's first scan: see JDAT for the others) and composed onto
                // the canvas, which may first have its background restored.
                charge(area + canvas / MNG_RESTORE_SHARE);
                if (storing)
                    stored += area;
                if (!hiding && !add(MngEvent {true, 0, 0, 0}))
                    return false;
                picture = type[0] == 'J' ? area : 0;
                scans = 0;
                byteWasFF = false;
            } else if (std::memcmp(type, "JDAT", 4) == 0 || std::memcmp(type, "JDAA", 4) == 0) {
                // libmng shows a progressive JPEG scan by scan, each over the whole picture:
                // every start of scan (0xFF 0xDA; counted in the other segments too) costs
                // the picture again.
                const bool read = window.pieces(data, length, [&](const char* bytes, int count) {
                    for (int i = 0; i < count; ++i) {
                        const bool ff = bytes[i] == '\xff';
                        if (byteWasFF && bytes[i] == '\xda' && ++scans > 1)
                            charge(picture);
                        byteWasFF = ff;
                    }
                    return true;
                });
                if (!read)
                    return false;
            } else if (std::memcmp(type, "FRAM", 4) == 0 || std::memcmp(type, "TERM", 4) == 0
                || std::memcmp(type, "DEFI", 4) == 0) {
                if (!window.read(data, known, fields))
                    return false;
                const uchar* bytes = reinterpret_cast<const uchar*>(fields);
                if (type[0] == 'F') {
                    // The framing mode, a name of at most 79 bytes ended by 0 (or by the
                    // chunk, where no field follows), whether the delay, timeout, clipping
                    // and sync change, then the delay where it does.
                    MngEvent frame;
                    frame.mode = length > 0 ? bytes[0] : 0;
                    if (frame.mode > 4)
                        return false; // libmng stops there; so does the walk
                    const char* nameEnd
                        = length > 1 ? static_cast<const char*>(std::memchr(fields + 1, 0, size_t(known - 1))) : nullptr;
                    if ((nameEnd ? nameEnd - (fields + 1) : length - 1) > 79)
                        return false;
                    const int flags = nameEnd ? int(nameEnd - fields) + 1 : known;
                    if (flags < length) {
                        if (flags + 4 > known)
                            return false; // libmng wants all four flags
                        // Then the fields the flags announce, exactly: libmng's own check of
                        // this length wraps below zero, and it then allocates and copies the
                        // wrapped count of sync ids.
                        const qint64 rest = length - flags;
                        const int required = 4 + (bytes[flags] ? 4 : 0) + (bytes[flags + 1] ? 4 : 0)
                            + (bytes[flags + 2] ? 17 : 0);
                        if (rest < required || (bytes[flags + 3] ? (rest - required) % 4 != 0 : rest != required))
                            return false;
                        frame.changeDelay = bytes[flags];
                        if (frame.changeDelay > 2 || (frame.changeDelay && flags + 8 > known))
                            return false;
                        if (frame.changeDelay)
                            frame.delay = bigEndian32(fields + flags + 4);
                    }
                    charge(canvas / MNG_RESTORE_SHARE); // a background restored over the canvas
                    if (!add(frame))
                        return false;
                } else if (type[0] == 'T') {
                    // The action, then the action after the iterations, the delay and
                    // the iterations.
                    if (term.present || (length != 1 && length != 10))
                        return false; // libmng takes one TERM of these lengths
                    term.present = true;
                    term.action = bytes[0];
                    if (length == 10) {
                        term.iterationAction = bytes[1];
                        term.delay = bigEndian32(fields + 2);
                        term.iterations = bigEndian32(fields + 6);
                    }
                    if (term.action > 3 || term.iterationAction > 2)
                        return false;
                    term.firstEvent = events.size();
                } else {
                    // The object, then whether it is hidden.
                    if (length < 2)
                        return false;
                    storing = storing || bytes[0] || bytes[1];
                    hiding = hiding || (length > 2 && bytes[2]);
                }
            }
        }
        if (pixels > MNG_PIXEL_BUDGET || stored > MNG_STORED_PIXEL_BUDGET)
            return false;
        if (std::memcmp(type, last, 4) == 0)
            break;
        offset += 12 + length;
    }
    if (!mng)
        return sized;
    const int passes = mngPassesBeforeWaiting(events, term);
    return sized && passes > 0 && pixels + (passes - 1) * pixelsAfterTerm <= MNG_PIXEL_BUDGET;
}

// Qt's ICNS reader tells no size before decoding, and an entry may hold a PNG or a
// JPEG 2000 stream of any size. A PNG has its chunks walked within the entry, a JPEG 2000
// stream is sized through its own reader; the other entries are raw pixels whose count
// follows from the entry's length, so they stay proportional to the file.
bool icnsEntriesAcceptable(QIODevice* device)
{
    bool ok = device->seek(0);
    const QByteArray header = device->read(8);
    ok = ok && header.size() == 8 && header.startsWith("icns");
    // Every entry up to the end of the data, whatever length the header claims.
    const qint64 end = ok ? device->size() : 0;
    // A JPEG 2000 header tells the size within its first few hundred bytes.
    const qint64 probeLength = 64 * 1024;
    qint64 textBudget = INFLATED_TEXT_BUDGET;
    for (qint64 offset = 8; ok && offset + 8 <= end;) {
        ok = device->seek(offset);
        const QByteArray entry = ok ? device->read(8) : QByteArray();
        if (!ok || entry.size() != 8)
            break;
        const qint64 length = bigEndian32(entry.constData() + 4);
        if (length < 8) {
            ok = false; // a broken table, which no program writes
            break;
        }
        QByteArray data = device->read(qMin(length - 8, probeLength));
        const bool jpeg2000 = data.startsWith(QByteArray("\0\0\0\x0cjP  \r\n\x87\n", 12)) || data.startsWith("\xff\x4f\xff\x51");
        if (data.startsWith(PNG_SIGNATURE)) {
            // The entry's reader sees the entry only, whatever the file holds past it.
            ok = walkChunks(device, offset + 8, qMin(offset + length, end), false, nullptr, textBudget);
        } else if (jpeg2000) {
            QBuffer buffer(&data);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer);
            // A stream no reader here takes is not decoded by the ICNS reader either.
            if (reader.canRead()) {
                const QSize size = reader.size();
                ok = size.isValid() && isImageSizeAcceptable(size);
            }
        }
        offset += length;
    }
    return ok;
}

} // namespace

// libpng and libmng allocate what a chunk's length claims, and libmng every picture the
// stream declares, before reading them; Qt's MNG reader tells no size at all. So the
// chunks of the PNG or MNG stream whose signature is at start are walked up to its end
// chunk or to end: false when one claims more bytes than are left, when a declared
// picture is beyond the bounds, when the stream does not open with its size (IHDR,
// MHDR), when its compressed text inflates past INFLATED_TEXT_BUDGET, or, for an MNG,
// when it holds a chunk whose cost libmng does not keep within those sizes
// (mngChunkBounded), would repeat without end (mngPassesBeforeWaiting), or has more
// pictures and frames than MNG_PIXEL_BUDGET pays for. Where given, size receives that
// first size.
bool chunkStreamAcceptable(QIODevice* device, qint64 start, qint64 end, bool mng, QSize* size)
{
    qint64 textBudget = INFLATED_TEXT_BUDGET;
    return walkChunks(device, start, end, mng, size, textBudget);
}

void initMetadataLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Never freed: the XMP toolkit may take the lock until the process ends.
        static auto* mutex = new std::recursive_mutex;
        Exiv2::XmpParser::initialize(xmpLockUnlock, mutex);
        // The program writes no log; the library's warnings on odd files go nowhere.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

bool isImageSizeAcceptable(const QSize& size)
{
    if (size.width() < 0 || size.height() < 0)
        return false;
    if (size.width() > MAX_IMAGE_SIDE || size.height() > MAX_IMAGE_SIDE)
        return false;
    return qint64(size.width()) * size.height() <= MAX_IMAGE_PIXELS;
}

QRect boundedRect(const QRect& rect)
{
    if (rect.width() <= 0 || rect.height() <= 0 || isImageSizeAcceptable(rect.size()))
        return rect;
    const double width = rect.width();
    const double height = rect.height();
    double scale = std::min({MAX_IMAGE_SIDE / width, MAX_IMAGE_SIDE / height,
        std::sqrt(double(MAX_IMAGE_PIXELS) / (width * height))});
    QSize size;
    do {
        size = QSize(std::max(1, int(width * scale)), std::max(1, int(height * scale)));
        scale *= 0.999; // rounding may leave it a pixel over
    } while (!isImageSizeAcceptable(size));
    QRect bounded(QPoint(0, 0), size);
    bounded.moveCenter(rect.center());
    return bounded;
}

namespace {

using Walk = bool (*)(QImageReader& reader, QSize& size);

// The walk of what the reader of format decodes, beyond a PNG or MNG stream's chunks;
// null for a format that has none. format is what a reader made without one reports,
// which its handler names: "ico" for a cursor too, "jpeg" whatever the suffix.
Walk walkFor(const QByteArray& format)
{
    static const std::pair<const char*, Walk> walks[] = {
        {"icns", [](QImageReader& reader, QSize&) { return icnsEntriesAcceptable(reader.device()); }},
        {"ico", [](QImageReader& reader, QSize& size) { return iconAcceptable(reader.device(), size); }},
        {"gif", [](QImageReader& reader, QSize& size) { return gifAcceptable(reader.device(), size); }},
        {"jpeg", [](QImageReader& reader, QSize&) { return jpegAcceptable(reader.device()); }},
        {"svg", [](QImageReader& reader, QSize&) { return svgAcceptable(reader.device(), reader.fileName(), false); }},
        {"svgz", [](QImageReader& reader, QSize&) { return svgAcceptable(reader.device(), reader.fileName(), true); }},
    };
    for (const auto& [name, walk] : walks)
        if (format == name)
            return walk;
    return nullptr;
}

} // namespace

bool checkBeforeDecoding(QImageReader& reader, QSize& size)
{
    size = QSize();
    // Choosing the format opens the device; nothing is decoded yet. Asking the size would
    // already have libpng read every chunk before the pixels.
    const QByteArray format = reader.format();
    QIODevice* device = reader.device();
    const QByteArray signature = device && device->isOpen() ? device->peek(8) : QByteArray();
    const bool mng = signature == MNG_SIGNATURE;
    const bool chunks = mng || signature == PNG_SIGNATURE;
    const Walk walk = walkFor(format);
    if (chunks || walk) {
        // The walks read around in the stream, as the readers themselves do: a stream that
        // cannot be walked without consuming it is not decoded.
        if (!device || !device->isOpen() || device->isSequential())
            return false;
        const qint64 start = device->pos();
        const bool ok = (!chunks || chunkStreamAcceptable(device, start, device->size(), mng, &size))
            && (!walk || walk(reader, size));
        if (!device->seek(start) || !ok)
            return false;
        // ICNS entries are checked one by one: there is no one size.
        if (format == "icns")
            return true;
    }
    // Qt's MNG reader tells no size: the header's frame size stands; so does the size a
    // walk learned of what the reader decodes.
    if (!size.isValid()) {
        size = reader.size();
        // Qt's BMP reader tells a top-down picture's height as its header holds it,
        // negative, and decodes it at the absolute height.
        if ((format == "bmp" || format == "dib") && size.height() < 0 && size.height() > INT_MIN)
            size.setHeight(-size.height());
    }
    // A picture whose size is not known before decoding is not decoded.
    return size.isValid() && isImageSizeAcceptable(size);
}

bool readBoundedImage(QImageReader& reader, QImage& image)
{
    QSize size;
    QImage decoded;
    if (!checkBeforeDecoding(reader, size) || !decodeCheckedImage(reader, size, decoded))
        return false;
    image = decoded;
    return true;
}

bool decodeCheckedImage(QImageReader& reader, const QSize& size, QImage& image)
{
    if (!reader.read(&image) || image.isNull() || !isImageSizeAcceptable(image.size())) {
        image = QImage();
        return false;
    }
    // What was checked is what we take: a reader that decoded another size did work that
    // nothing bounded.
    if (size.isValid() && image.size() != size) {
        image = QImage();
        return false;
    }
    return true;
}

namespace {

// exif receives file's Exif list without thumbnail, its orientation turned into image and
// set to "1".
void takeExifUpright(Exiv2::Image& file, QImage& image, Exiv2::ExifData& exif)
{
    file.readMetadata();
    exif = file.exifData();
    Exiv2::ExifThumb(exif).erase();
    auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it != exif.end()) {
        const long orientation = orientationValue(*it);
        if (orientation != 1) {
            const int rotation = rotationOf(orientation);
            if (rotation != 0)
                image = image.transformed(QTransform().rotate(rotation), Qt::FastTransformation);
            it->setValue("1");
        }
    }
}

void toDocumentFormat(QImage& image)
{
    if (image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(QImage::Format_ARGB32);
}

// Calls read with the metadata library's view of the regular file that fd holds, its bytes
// mapped: the library opens files by name only, and the name may stand for another file by
// now. Not called where the library finds nothing to read; what the library throws ends
// the reading, as metadata trouble never stops a picture from loading, not even an
// allocation the library failed on a crafted block.
template <class Read>
void readMetadataOf(int fd, Read read)
{
    initMetadataLibrary();
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0
        || status.st_size > std::numeric_limits<long>::max())
        return;
    void* data = mmap(nullptr, size_t(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED)
        return;
    try {
        // Read where it lies: the library copies the bytes only to write them.
        auto file = Exiv2::ImageFactory::open(static_cast<const Exiv2::byte*>(data), long(status.st_size));
        if (file.get())
            read(*file);
    } catch (...) {
    }
    munmap(data, size_t(status.st_size));
}

} // namespace

void readExifUpright(const QString& fileName, QImage& image, Exiv2::ExifData& exif)
{
    initMetadataLibrary();
    // The list describes this picture only, never one loaded before.
    exif.clear();
    try {
        auto file = Exiv2::ImageFactory::open(fileName.toUtf8().toStdString());
        if (file.get())
            takeExifUpright(*file, image, exif);
    } catch (...) {
        // Metadata trouble never stops a picture from loading, not even an allocation
        // the library failed on a crafted block: the picture itself is already decoded.
    }
    toDocumentFormat(image);
}

void readExifUpright(int fd, QImage& image, Exiv2::ExifData& exif)
{
    exif.clear();
    readMetadataOf(fd, [&](Exiv2::Image& file) { takeExifUpright(file, image, exif); });
    toDocumentFormat(image);
}

int readImageRotation(int fd)
{
    int rotation = 0;
    readMetadataOf(fd, [&](Exiv2::Image& file) {
        file.readMetadata();
        const Exiv2::ExifData& exif = file.exifData();
        auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (it != exif.end())
            rotation = rotationOf(orientationValue(*it));
    });
    return rotation;
}
