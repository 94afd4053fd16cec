#pragma once
// PNG and MNG streams for the picture tables.
#include "craftedfiles.h"
#include "picturetable.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QImageWriter>

namespace fixtures {

namespace chunkrows {

inline QByteArray chunk(const char* type, const QByteArray& data = QByteArray())
{
    return detail::pngChunk(type, data);
}

inline QByteArray be32(quint32 value)
{
    return detail::bigEndian(value);
}

inline QByteArray be16(quint16 value)
{
    return be32(value).mid(2);
}

inline QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int value : values)
        result += char(value);
    return result;
}

// The chunks of a PNG file, without its signature.
inline QByteArray chunksOf(const QByteArray& png)
{
    return png.mid(8);
}

// The zlib stream of a PNG from blankPng: a width x height one-bit picture's rows.
inline QByteArray blankRows(quint32 width, quint32 height)
{
    const QByteArray png = blankPng(width, height);
    const int idat = png.indexOf("IDAT");
    const quint32 length = qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(png.constData() + idat - 4));
    return png.mid(idat + 4, int(length));
}

// A frame of three colour bands over a top-left colour, indexed or in full colour.
inline QImage banded(int width, int height, QRgb topLeft, bool indexed)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, x < width / 3 ? qRgb(200, 30, 30) : x < 2 * width / 3 ? qRgb(30, 200, 30) : qRgb(30, 30, 200));
    image.setPixel(0, 0, topLeft);
    return indexed ? image.convertToFormat(QImage::Format_Indexed8) : image;
}

// MHDR: the canvas, ticks a second, and the simplicity profile (1: a single picture, 3:
// an animation, 17: with JNG, as ImageMagick writes them).
inline QByteArray mhdr(quint32 width, quint32 height, quint32 ticks = 0, quint32 simplicity = 1)
{
    return chunk("MHDR", be32(width) + be32(height) + be32(ticks) + be32(0) + be32(0) + be32(0) + be32(simplicity));
}

inline QByteArray mng(const QByteArray& chunks)
{
    return QByteArray("\x8aMNG\r\n\x1a\n", 8) + chunks + chunk("MEND");
}

inline QByteArray png(const QByteArray& chunks)
{
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunks;
}

// FRAM: a framing mode, an empty name, and where changeDelay is 1 (for the next frame) or
// 2 (and the default) the delay in ticks; clipping, where given, for the next frame.
inline QByteArray fram(int mode, int changeDelay = -1, quint32 delay = 0, const QByteArray& clipping = QByteArray())
{
    if (changeDelay < 0 && clipping.isEmpty())
        return chunk("FRAM", bytes({mode}));
    const int change = qMax(changeDelay, 0);
    QByteArray data = bytes({mode, 0, change, 0, clipping.isEmpty() ? 0 : 1, 0});
    if (change)
        data += be32(delay);
    if (!clipping.isEmpty())
        data += bytes({0}) + clipping; // absolute: left, right, top, bottom
    return chunk("FRAM", data);
}

// TERM: repeat (action 3) with action 0 afterwards, a delay between repeats, iterations.
inline QByteArray term(quint32 delay, quint32 iterations = 0x7FFFFFFF)
{
    return chunk("TERM", bytes({3, 0}) + be32(delay) + be32(iterations));
}

// DEFI: the object the next picture goes to, whether hidden, whether concrete, where.
inline QByteArray defi(quint16 object, bool hidden = false, bool concrete = true, qint32 x = 0, qint32 y = 0)
{
    return chunk("DEFI", be16(object) + bytes({hidden ? 1 : 0, concrete ? 1 : 0}) + be32(quint32(x)) + be32(quint32(y)));
}

// FRAM in framing mode 1 with a delay of 0, for the next frame and as the default: libmng
// shows what follows without waiting, so Qt's reader, which takes the first frame, has
// libmng do all of it.
inline QByteArray noDelay(int mode = 1)
{
    return fram(mode, 2, 0);
}

// MAGN of objects first to last by factor on both axes (method 1, pixel replication).
inline QByteArray magn(quint16 first, quint16 last, quint16 factor)
{
    return chunk("MAGN", be16(first) + be16(last) + bytes({1}) + be16(factor) + be16(factor) + be16(factor)
            + be16(factor) + be16(factor) + be16(factor) + bytes({1}));
}

inline QByteArray loop(int level, quint32 iterations)
{
    return chunk("LOOP", bytes({level}) + be32(iterations));
}

inline QByteArray endl(int level)
{
    return chunk("ENDL", bytes({level}));
}

// CLON: a full copy of source as clone, shown.
inline QByteArray clon(quint16 source, quint16 clone)
{
    return chunk("CLON", be16(source) + be16(clone) + bytes({0, 0, 0}));
}

// PAST of source onto target, count times, each over side x side.
inline QByteArray past(quint16 target, quint16 source, int count, quint32 side)
{
    QByteArray data = be16(target) + bytes({0}) + be32(0) + be32(0);
    for (int i = 0; i < count; ++i)
        data += be16(source) + bytes({0, 0, 0}) + be32(0) + be32(0) + bytes({0}) + be32(0) + be32(side) + be32(0)
            + be32(side);
    return chunk("PAST", data);
}

// A delta-PNG that adds a width x height block of rows (a one-bit picture's, as from
// blankRows) to a PNG object.
inline QByteArray blockAddition(quint16 object, quint32 width, quint32 height, const QByteArray& rows)
{
    return chunk("DHDR", be16(object) + bytes({1, 1}) + be32(width) + be32(height) + be32(0) + be32(0))
        + chunk("IDAT", rows) + chunk("IEND");
}

inline QByteArray tIME()
{
    return chunk("tIME", be16(2024) + bytes({5, 17, 12, 30, 0}));
}

inline QByteArray sRGB()
{
    return chunk("sRGB", bytes({0}));
}

// A JNG picture as ImageMagick writes one into an MNG: JHDR (colour, 8 bits, baseline),
// sRGB, the JPEG stream in JDAT, IEND.
inline QByteArray jngPicture(const QImage& image)
{
    const QByteArray header = be32(quint32(image.width())) + be32(quint32(image.height()))
        + bytes({10, 8, 8, 0, 0, 0, 0, 0});
    return chunk("JHDR", header) + sRGB() + chunk("JDAT", encodedPicture(image, "jpg")) + chunk("IEND");
}

// The zlib stream of text, as zTXt, compressed iTXt and iCCP hold it.
inline QByteArray zlibOf(const QByteArray& text)
{
    return qCompress(text, 9).mid(4);
}

// A chunk whose data puts the next chunk header of a stream at at, where this chunk's
// header is at offset: a comment of the right length.
inline QByteArray paddingTo(qint64 offset, qint64 at)
{
    const QByteArray keyword("Comment", 8); // with its terminating zero
    return chunk("tEXt", keyword + QByteArray(int(at - offset - 12 - keyword.size()), 'x'));
}

} // namespace chunkrows

inline std::vector<PictureRow> chunkStreamPictures()
{
    using namespace chunkrows;
    std::vector<PictureRow> rows;
    const QRgb red = qRgb(255, 0, 0);
    const QRgb black = qRgb(0, 0, 0);

    // Real streams, as ImageMagick's MNG writer and common PNG writers make them.
    const QImage photo = banded(64, 48, qRgb(250, 250, 10), false);
    QByteArray pictureChunks = chunksOf(encodedPicture(photo, "png"));
    pictureChunks = insertBeforeChunk("\x89PNG\r\n\x1a\n" + pictureChunks, "IDAT", tIME()).mid(8);
    rows.push_back({"a single-picture MNG as converters write it", mng(mhdr(64, 48) + pictureChunks), "mng",
        QSize(64, 48), true, qRgb(250, 250, 10)});

    QByteArray frames;
    QByteArray framesWithFram;
    for (QRgb colour : {red, qRgb(0, 255, 0), qRgb(0, 0, 255)}) {
        QByteArray picture = chunksOf(encodedPicture(banded(64, 48, colour, true), "png"));
        picture = insertBeforeChunk("\x89PNG\r\n\x1a\n" + picture, "IDAT", tIME()).mid(8);
        frames += picture;
        framesWithFram += fram(1, 2, 20) + picture;
    }
    rows.push_back({"an animated GIF made an MNG, each frame with its delay in a FRAM",
        mng(mhdr(64, 48, 100, 3) + term(10) + sRGB() + framesWithFram), "mng", QSize(64, 48), true, red});
    rows.push_back({"an animated GIF made an MNG, one delay for all frames",
        mng(mhdr(64, 48, 5, 3) + term(1) + sRGB() + frames), "mng", QSize(64, 48), true, red});
    rows.push_back({"an animated GIF made an MNG, looping twice", mng(mhdr(64, 48, 10, 1) + term(1, 2) + sRGB() + frames),
        "mng", QSize(64, 48), true, red});
    // A GIF whose frames are disposed to the background: a smaller frame placed by DEFI,
    // and at the end a frame clipped to it with no delay.
    const QByteArray small = chunksOf(encodedPicture(banded(20, 10, red, true), "png"));
    const QByteArray clipping = be32(10) + be32(30) + be32(5) + be32(15);
    rows.push_back({"an animated GIF disposing to the background made an MNG",
        mng(mhdr(64, 48, 100, 3) + term(20) + sRGB() + fram(1, 2, 20) + chunksOf(encodedPicture(banded(64, 48, red, true), "png"))
            + defi(0, false, true, 10, 5) + fram(3) + small + fram(4, 1, 0, clipping)),
        "mng", QSize(64, 48), true, red});
    // A FRAM's name may run to the chunk's end where no field follows (libmng takes it).
    rows.push_back({"an MNG whose FRAM's name runs to the chunk's end",
        mng(mhdr(64, 48, 100, 3) + chunk("FRAM", bytes({1}) + "First frame") + pictureChunks), "mng", QSize(64, 48),
        true, qRgb(250, 250, 10)});
    const QImage jpegPhoto = banded(64, 48, red, false);
    rows.push_back({"a JPEG-compressed picture made an MNG (JNG inside)", mng(mhdr(64, 48, 0, 17) + jngPicture(jpegPhoto)),
        "mng", QSize(64, 48)});
    rows.push_back({"a JPEG-compressed animation made an MNG",
        mng(mhdr(64, 48, 5, 17) + term(1) + sRGB() + jngPicture(jpegPhoto) + jngPicture(jpegPhoto.mirrored())
            + jngPicture(jpegPhoto.rgbSwapped())),
        "mng", QSize(64, 48)});

    // Text, an ICC profile and XMP of ordinary sizes, as cameras, editors and converters
    // write them.
    QByteArray comment;
    for (int i = 0; comment.size() < 2000; ++i)
        comment += "Line " + QByteArray::number(i) + " of a long comment. ";
    const QByteArray xmp = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
        + QByteArray(3000, ' ') + "</x:xmpmeta><?xpacket end='w'?>";
    const QByteArray icc = QColorSpace(QColorSpace::SRgb).iccProfile();
    const QByteArray texts = chunk("iCCP", QByteArray("sRGB IEC61966-2.1", 18) + bytes({0}) + zlibOf(icc))
        + chunk("tEXt", QByteArray("Title\0A title", 13))
        + chunk("zTXt", QByteArray("Comment\0\0", 9) + zlibOf(comment))
        + chunk("iTXt", QByteArray("XML:com.adobe.xmp\0\0\0\0\0", 22) + xmp)
        + chunk("iTXt", QByteArray("Description\0\1\0en\0Beschreibung\0", 30) + zlibOf(comment))
        + chunk("zTXt", QByteArray("Raw profile type exif\0\0", 23) + zlibOf("\nexif\n    1000\n" + QByteArray(2000, 'a')));
    const QByteArray written64 = encodedPicture(photo, "png");
    rows.push_back({"a PNG with text, compressed text, XMP and an ICC profile",
        insertBeforeChunk(written64, "IDAT", texts), "png", QSize(64, 48), true, qRgb(250, 250, 10)});
    rows.push_back({"an MNG with text, compressed text, XMP and an ICC profile",
        mng(mhdr(64, 48) + texts + pictureChunks), "mng", QSize(64, 48)}); // libmng applies the profile

    // Compressed text that inflates far beyond the file: libpng inflates every zTXt and
    // compressed iTXt of up to 8 MB twice, and keeps the text.
    const QByteArray inflating = zlibOf(QByteArray(7000000, 'a'));
    QByteArray inflatingText;
    QByteArray inflatingInternational;
    for (int i = 0; i < 40; ++i) {
        inflatingText += chunk("zTXt", QByteArray("Comment\0\0", 9) + inflating);
        inflatingInternational += chunk("iTXt", QByteArray("Comment\0\1\0\0\0", 12) + inflating);
    }
    const QByteArray blank = blankPng(8, 6);
    rows.push_back({"a PNG with 40 zTXt chunks of 7 MB each inflated", insertBeforeChunk(blank, "IDAT", inflatingText),
        "png", QSize()});
    rows.push_back({"a PNG with 40 compressed iTXt chunks of 7 MB each inflated",
        insertBeforeChunk(blank, "IDAT", inflatingInternational), "png", QSize()});
    rows.push_back({"an ICNS whose PNG entry has 40 zTXt chunks of 7 MB each inflated",
        icnsFile("ic07", insertBeforeChunk(blank, "IDAT", inflatingText)), "icns", QSize()});

    // A chunk header declaring a picture in the last 8 to 15 bytes of the walk's 16 KB
    // window, which starts at the first chunk: reading its size moves the window. In a
    // PNG only a second IHDR can be there, which libpng refuses; the walk refuses the
    // chunk after it, which claims more bytes than follow.
    const qint64 edge = 8 + 16 * 1024 - 12;
    const QByteArray pngHeader = chunksOf(blank).left(25);
    const QByteArray edgePng = png(pngHeader + paddingTo(8 + 25, edge) + pngHeader
        + chunkClaiming("tEXt", QByteArray("Comment\0", 8), 1u << 30) + chunksOf(blank).mid(25));
    rows.push_back({"a PNG whose second IHDR lies at the walk's window edge", edgePng, "png", QSize()});
    const QByteArray header8x6 = mhdr(8, 6);
    rows.push_back({"an MNG whose IHDR lies at the walk's window edge",
        mng(header8x6 + paddingTo(8 + header8x6.size(), edge) + chunksOf(blank)), "mng", QSize(8, 6), true, black});

    // MNGs whose chunks have libmng magnify, copy, paste, repeat or change pictures far
    // beyond the sizes their headers declare.
    const QByteArray tiny = chunksOf(blank);
    rows.push_back({"an MNG magnifying an existing 8 x 6 picture 65535 times",
        mng(mhdr(8, 6) + defi(1) + tiny + magn(1, 1, 65535)), "mng", QSize()});
    rows.push_back({"an MNG magnifying an existing 8 x 6 picture 5000 times",
        mng(mhdr(8, 6) + defi(1) + tiny + magn(1, 1, 5000)), "mng", QSize()});
    rows.push_back({"an MNG magnifying an existing 8 x 6 picture 3000 times",
        mng(mhdr(8, 6) + defi(1) + tiny + magn(1, 1, 3000)), "mng", QSize()});
    rows.push_back({"an MNG magnifying a picture twice over in a LOOP of 1000",
        mng(mhdr(8, 6, 100) + noDelay() + defi(1) + tiny + loop(0, 1000) + magn(1, 1, 2) + endl(0)), "mng", QSize()});
    const QByteArray large = chunksOf(blankPng(4096, 4096));
    QByteArray clones;
    for (quint16 i = 0; i < 64; ++i)
        clones += clon(1, 2 + i);
    rows.push_back({"an MNG cloning a 4096 x 4096 picture 64 times",
        mng(mhdr(64, 64, 100) + noDelay() + defi(1) + large + clones), "mng", QSize()});
    rows.push_back({"an MNG cloning an 8000 x 8000 picture 8 times",
        mng(mhdr(64, 64, 100) + noDelay() + defi(1) + chunksOf(blankPng(8000, 8000)) + clones.left(8 * 19)), "mng",
        QSize()});
    rows.push_back({"an MNG looping 2^31 times over a picture shown without delay",
        mng(mhdr(8, 6, 100) + noDelay() + loop(0, 0x7FFFFFFF) + tiny + endl(0)), "mng", QSize()});
    rows.push_back({"an MNG of three nested LOOPs of 60000",
        mng(mhdr(8, 6, 100) + noDelay() + loop(0, 60000) + loop(1, 60000) + loop(2, 60000) + tiny + endl(2) + endl(1)
            + endl(0)),
        "mng", QSize()});
    rows.push_back({"an MNG looping 2^31 times over nothing", mng(mhdr(8, 6, 100) + tiny + loop(0, 0x7FFFFFFF) + endl(0)),
        "mng", QSize()});
    const QByteArray square = chunksOf(blankPng(4000, 4000));
    rows.push_back({"an MNG pasting a 4000 x 4000 picture 500 times",
        mng(mhdr(64, 64, 100) + noDelay() + defi(1, true, false) + square + defi(2, true) + square + past(1, 2, 500, 4000)),
        "mng", QSize()});
    const QByteArray rows4000 = blankRows(4000, 4000);
    QByteArray deltas;
    for (int i = 0; i < 40; ++i)
        deltas += blockAddition(1, 4000, 4000, rows4000);
    rows.push_back({"an MNG adding 40 delta blocks to a 4000 x 4000 picture",
        mng(mhdr(8, 6, 100) + noDelay() + defi(1) + square + deltas), "mng", QSize()});

    // MNGs of chunks whose cost is bounded, but not by how many they are: libmng repeats
    // from TERM until a frame waits, and shows every frame of no delay at once.
    rows.push_back({"an MNG repeating from TERM over frames of no delay",
        mng(mhdr(8, 6, 100) + term(0) + noDelay() + tiny + noDelay() + tiny), "mng", QSize()});
    rows.push_back({"an MNG repeating from TERM with nothing to show", mng(mhdr(8, 6, 100) + term(0)), "mng", QSize()});
    rows.push_back({"an MNG repeating from TERM over a hidden picture",
        mng(mhdr(8, 6, 100) + term(0) + defi(1, true) + tiny), "mng", QSize()});
    QByteArray restores;
    for (int i = 0; i < 2000; ++i)
        restores += noDelay(3);
    rows.push_back({"an MNG of 2000 frames of no delay restoring a 3000 x 2000 background",
        mng(mhdr(3000, 2000, 100) + restores), "mng", QSize()});
    const QByteArray full = chunksOf(blankPng(2000, 2000));
    QByteArray fullFrames = noDelay();
    for (int i = 0; i < 120; ++i)
        fullFrames += full;
    rows.push_back({"an MNG of 120 pictures of 2000 x 2000 shown without delay", mng(mhdr(2000, 2000, 100) + fullFrames),
        "mng", QSize()});
    // Clipping and sync ids announced, one byte given: libmng's length check wraps, and it
    // allocates and copies some 2^30 sync ids (found by the fuzz target).
    rows.push_back({"an MNG whose FRAM announces more fields than it holds",
        mng(mhdr(32, 49) + chunk("FRAM", bytes({2, 0, 0, 0, 1, 1, 0}))), "mng", QSize()});
    for (const QByteArray& end : {QByteArray(1, '\0'), QByteArray()})
        rows.push_back({std::string("an MNG whose FRAM's name is 80 bytes long") + (end.isEmpty() ? ", to its end" : ""),
            mng(mhdr(8, 6) + chunk("FRAM", bytes({1}) + QByteArray(80, 'n') + end) + tiny), "mng", QSize()});
    return rows;
}

} // namespace fixtures
