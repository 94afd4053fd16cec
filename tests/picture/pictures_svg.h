/*
 * Builds the SVG and SVGZ rows of the picture tables. Each row pairs a document and its suffix
 * with either the 8 x 6 size (and, for most PNG rows, the green) that decoding must give, or a
 * default QSize for a document that must give no picture. The svgrows helpers build documents from
 * an opening tag, image elements and base64 data URIs, and nest documents one inside another.
 * gzipped and storedGzip turn documents into SVGZ members. svgPictures builds every document from
 * one green 8 x 6 PNG and the crafted PNG and MNG files of the fixtures, and lists the accepted
 * rows before the refused ones.
 */
#pragma once
// SVG and SVGZ documents for the picture tables: pictures embedded as QtSvg decodes them
// while it parses, and the DTD text it expands.
#include "craftedfiles.h"
#include "picturetable.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <zlib.h>

namespace fixtures {

namespace svgrows {

// text as a gzip member; count spaces follow head before tail, fed to the compressor a
// block at a time, so that a bomb is never held inflated.
inline QByteArray gzipped(const QByteArray& head, qint64 count = 0, const QByteArray& tail = QByteArray())
{
    // Zero-initialised, so zalloc, zfree and opaque are null and zlib uses its own allocator.
    z_stream stream = {};
    // A windowBits of MAX_WBITS + 16 makes deflate write a gzip header and trailer instead of a
    // zlib wrapper. A bomb (count > 0) takes the fastest level and anything else the best.
    deflateInit2(&stream, count > 0 ? Z_BEST_SPEED : Z_BEST_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 8,
        Z_DEFAULT_STRATEGY);
    QByteArray out;
    // deflate writes into this 64 KiB buffer, which is appended to out after each call. The 1 MiB
    // of spaces is reused for every step of count.
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    const QByteArray spaces(1 << 20, ' ');
    // If a call fills the whole chunk, deflate may hold more output, so it is called again. A call
    // that leaves room has taken all the input or, with Z_FINISH, ended the stream.
    auto feed = [&](const char* data, int size, int flush) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        stream.avail_in = uInt(size);
        do {
            stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
            stream.avail_out = uInt(chunk.size());
            deflate(&stream, flush);
            out.append(chunk.constData(), chunk.size() - int(stream.avail_out));
        } while (stream.avail_out == 0);
    };
    feed(head.constData(), head.size(), Z_NO_FLUSH);
    // count = 256 << 20 feeds 256 whole blocks. A count of 1.5 MiB feeds one block, then qMin cuts
    // the last to 512 KiB. A count of 0 feeds nothing.
    for (qint64 left = count; left > 0; left -= spaces.size())
        feed(spaces.constData(), int(qMin<qint64>(left, spaces.size())), Z_NO_FLUSH);
    // The tail goes with Z_FINISH, so the trailer is written even when the tail is empty.
    feed(tail.constData(), tail.size(), Z_FINISH);
    deflateEnd(&stream);
    return out;
}

// text as a gzip member of one stored deflate block (text of at most 65535 bytes): 23
// bytes more than text.
inline QByteArray storedGzip(const QByteArray& text)
{
    // Writes the low byte first: littleEndian(0x1234, 2) gives 0x34 then 0x12. Higher bytes are
    // dropped, so the two-byte lengths below hold only up to 65535.
    auto littleEndian = [](quint32 value, int bytes) {
        QByteArray out;
        for (int i = 0; i < bytes; ++i)
            out += char(value >> (8 * i));
        return out;
    };
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(text.constData()), uInt(text.size())));
    // After the 11 fixed bytes come the length and its ones' complement (two bytes each), then the
    // text, then its CRC-32 and its length (four bytes each): 11 + 4 + 8 = 23 bytes around the
    // text.
    return QByteArray("\x1f\x8b\x08\0\0\0\0\0\0\xff\x01", 11) + littleEndian(quint32(text.size()), 2)
        + littleEndian(quint32(~text.size()) & 0xFFFF, 2) + text + littleEndian(crc, 4)
        + littleEndian(quint32(text.size()), 4);
}

inline QByteArray dataUri(const char* type, const QByteArray& bytes)
{
    // The result is "data:image/png;base64," followed by the bytes in base64, about 4/3 of their
    // size.
    return QByteArray("data:") + type + ";base64," + bytes.toBase64();
}

inline QByteArray openingTag(int width = 8, int height = 6)
{
    // Both namespaces are declared so that imageElement's xlink:href has its prefix bound.
    return QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"")
        + QByteArray::number(width) + "\" height=\"" + QByteArray::number(height) + "\">";
}

inline QByteArray imageElement(const QByteArray& href, int width = 8, int height = 6)
{
    // href goes in unescaped, so it may be an entity reference such as &picture; in byEntity.
    return "<image width=\"" + QByteArray::number(width) + "\" height=\"" + QByteArray::number(height)
        + "\" xlink:href=\"" + href + "\"/>";
}

// An 8 x 6 document whose picture covers it.
inline QByteArray showing(const QByteArray& href)
{
    return openingTag() + imageElement(href) + "</svg>";
}

inline QImage filled(QRgb colour)
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// A document showing png, inside depth - 1 documents each showing the next.
inline QByteArray nested(int depth, const QByteArray& png)
{
    // The innermost document shows the PNG. Each further level base64-encodes the whole document
    // so far into an image/svg+xml URI, so depth 4 wraps it three times and each level grows the
    // text by about a third.
    QByteArray document = showing(dataUri("image/png", png));
    for (int level = 1; level < depth; ++level)
        document = showing(dataUri("image/svg+xml", document));
    return document;
}

} // namespace svgrows

// refused is a default-constructed QSize, which is invalid. It marks a document that must give no
// picture.
inline std::vector<PictureRow> svgPictures()
{
    using namespace svgrows;
    const QRgb green = qRgb(10, 200, 30);
    const QByteArray png = encodedPicture(filled(green), "PNG");
    const QByteArray jpeg = encodedPicture(filled(qRgb(250, 250, 250)), "JPEG");
    const QByteArray withPng = showing(dataUri("image/png", png));
    const QByteArray withJpeg = showing(dataUri("image/jpeg", jpeg));
    const QByteArray imageMagick = "<?xml version=\"1.0\" standalone=\"no\"?>\n"
                                   "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\"\n"
                                   "  \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n"
        + openingTag() + "\n  " + imageElement(dataUri("image/png", png)) + "\n</svg>\n";
    const QByteArray inkscape
        = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
          "<!-- Created with Inkscape (http://www.inkscape.org/) -->\n"
          "<svg width=\"8\" height=\"6\" viewBox=\"0 0 8 6\" version=\"1.1\" id=\"svg5\"\n"
          "   xmlns:inkscape=\"http://www.inkscape.org/namespaces/inkscape\"\n"
          "   xmlns:sodipodi=\"http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd\"\n"
          "   xmlns:xlink=\"http://www.w3.org/1999/xlink\" xmlns=\"http://www.w3.org/2000/svg\"\n"
          "   xmlns:svg=\"http://www.w3.org/2000/svg\">\n"
          "  <sodipodi:namedview id=\"namedview7\" pagecolor=\"#ffffff\" inkscape:zoom=\"1\"/>\n"
          "  <defs id=\"defs2\"/>\n"
          "  <g inkscape:label=\"Layer 1\" inkscape:groupmode=\"layer\" id=\"layer1\">\n"
          "    <image width=\"8\" height=\"6\" preserveAspectRatio=\"none\" id=\"image1\" xlink:href=\""
        + dataUri("image/png", png)
        + "\"/>\n  </g>\n</svg>\n";
    // Illustrator names its namespaces by entities in the DTD.
    const QByteArray illustrator
        = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
          "<!-- Generator: Adobe Illustrator 24.0.0, SVG Export Plug-In . SVG Version: 6.00 Build 0)  -->\n"
          "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" [\n"
          "\t<!ENTITY ns_svg \"http://www.w3.org/2000/svg\">\n"
          "\t<!ENTITY ns_xlink \"http://www.w3.org/1999/xlink\">\n"
          "]>\n"
          "<svg version=\"1.1\" xmlns=\"&ns_svg;\" xmlns:xlink=\"&ns_xlink;\" width=\"8\" height=\"6\">\n"
        + imageElement(dataUri("image/png", png)) + "\n</svg>\n";

    QImage small(64, 64, QImage::Format_RGB32);
    small.fill(green);
    // The tEXt payload is a keyword, its zero separator and then 4000 bytes. chunkClaiming gives
    // it a claimed length of 0x7fffffff here, and 200 << 20 = 209,715,200 in the next one.
    const QByteArray text = QByteArray("Comment\0", 8) + QByteArray(4000, 'x');
    const QByteArray claiming2G = fixtures::insertBeforeChunk(
        encodedPicture(small, "PNG"), "IDAT", fixtures::chunkClaiming("tEXt", text, 0x7fffffff));
    const QByteArray claiming200M = fixtures::insertBeforeChunk(
        encodedPicture(small, "PNG"), "IDAT", fixtures::chunkClaiming("tEXt", text, 200 << 20));
    // One URI of an MNG whose frame claims 200000 x 200000, shared by every MNG row below.
    const QByteArray mngUri = dataUri("video/x-mng", fixtures::mngFile(200000, 200000, png));
    const QByteArray mng = showing(mngUri);
    // QtSvg takes the element by its local name, and the reader expands entities and gives
    // attribute defaults: the same picture named three ways a text search would miss.
    const QByteArray prefixed = "<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\" "
                                "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"8\" height=\"6\">"
                                "<svg:image width=\"8\" height=\"6\" xlink:href=\""
        + mngUri + "\"/></svg:svg>";
    // The image names the URI only as &picture;, which the reader expands.
    const QByteArray byEntity = "<!DOCTYPE svg [<!ENTITY picture \"" + mngUri + "\">]>" + showing("&picture;");
    // No href is written: the image takes it from the DTD's default for xlink:href.
    const QByteArray byDefault = "<!DOCTYPE svg [<!ATTLIST image xlink:href CDATA \"" + mngUri + "\">]>" + openingTag()
        + "<image width=\"8\" height=\"6\"/></svg>";
    const QByteArray text2G = showing(dataUri("image/png", claiming2G));
    const QByteArray text200M = showing(dataUri("image/png", claiming200M));
    const QByteArray huge = showing(dataUri("image/png", fixtures::blankPng(20000, 20000)));

    // Each within the bounds, sixteen of them far beyond.
    const QByteArray large = imageElement(dataUri("image/png", fixtures::blankPng(16000, 16000)));
    // Each image is 16000 x 16000 = 256,000,000 pixels, so sixteen make 4,096,000,000 pixels in
    // one document.
    QByteArray many = openingTag();
    for (int i = 0; i < 16; ++i)
        many += large;
    many += "</svg>";

    // 100000 references of three bytes (about 300 KB) expand to 100000 x 4000 = 400,000,000
    // characters of desc text.
    QByteArray entities = "<!DOCTYPE svg [<!ENTITY a \"" + QByteArray(4000, 'x') + "\">]>" + openingTag() + "<desc>";
    for (int i = 0; i < 100000; ++i)
        entities += "&a;";
    entities += "</desc></svg>";
    // Each of the 100000 <g/> elements takes the 10000-character class default, giving
    // 1,000,000,000 characters of attribute text from about 400 KB of document.
    QByteArray defaults = "<!DOCTYPE svg [<!ATTLIST g class CDATA \"" + QByteArray(10000, 'x') + "\">]>" + openingTag();
    for (int i = 0; i < 100000; ++i)
        defaults += "<g/>";
    defaults += "</svg>";

    // gzipped puts its spaces between these two, so the 256 MiB row inflates to a well-formed
    // document whose desc holds 268,435,456 spaces.
    const QByteArray bombHead = openingTag() + "<desc>";
    const QByteArray bombTail = "</desc></svg>";

    // QtSvg leaves out an image of no width, and a picture no reader takes.
    const QByteArray noWidth = openingTag() + imageElement(mngUri, 0, 6) + imageElement(dataUri("image/png", png))
        + "</svg>";
    // The first data URI holds plain text, not a PNG. The row expects the green picture of the
    // second image.
    const QByteArray noPicture = openingTag() + imageElement(dataUri("image/png", "no picture at all"))
        + imageElement(dataUri("image/png", png)) + "</svg>";
    // 0.5mm is a nonzero width, unlike the 0 of noWidth, so this image is not left out.
    const QByteArray inMillimetres
        = openingTag() + "<image width=\"0.5mm\" height=\"6\" xlink:href=\"" + mngUri + "\"/></svg>";

    // QtSvg reads an SVGZ in blocks of 4096 bytes and stops at the end of a member that ends
    // a block: what follows, broken or not, it never sees. Where it sees a broken member,
    // it parses nothing.
    QByteArray block = withPng;
    // block.size() is read before the insert. 13 is the length of <desc></desc> and 23 is
    // storedGzip's overhead, so block grows to 4096 - 23 bytes and its member is exactly 4096
    // bytes.
    block.insert(block.indexOf("</svg>"), "<desc>" + QByteArray(4096 - 23 - 13 - block.size(), 'x') + "</desc>");
    const QByteArray blockAndJunk = storedGzip(block) + "not a gzip member";
    QByteArray badCheck = gzipped(withPng);
    // The byte at size - 8 is the first byte of the trailer's CRC-32, which precedes the four-byte
    // length (as storedGzip lays them out). Flipping every bit leaves the text whole while its
    // check value fails.
    badCheck[badCheck.size() - 8] = char(badCheck[badCheck.size() - 8] ^ 0xFF);

    const QSize refused;
    return {
        {"an SVG showing a PNG from a data URI", withPng, "svg", QSize(8, 6), true, green},
        {"an SVG showing a JPEG from a data URI", withJpeg, "svg", QSize(8, 6)},
        {"an SVGZ showing a PNG from a data URI", gzipped(withPng), "svgz", QSize(8, 6), true, green},
        {"an SVGZ showing a JPEG from a data URI", gzipped(withJpeg), "svgz", QSize(8, 6)},
        {"an SVGZ whose member ends QtSvg's first block, junk after it", blockAndJunk, "svgz", QSize(8, 6), true,
            green},
        {"an SVG as ImageMagick writes it, with its DOCTYPE line", imageMagick, "svg", QSize(8, 6), true, green},
        {"an SVG as Inkscape writes it, with its namespaces", inkscape, "svg", QSize(8, 6), true, green},
        {"an SVG as Illustrator writes it, with entities in its DTD", illustrator, "svg", QSize(8, 6), true, green},
        {"an SVG showing an SVG, four documents deep", nested(4, png), "svg", QSize(8, 6), true, green},
        {"an SVG whose image of width 0 names a 200000 x 200000 MNG", noWidth, "svg", QSize(8, 6), true, green},
        {"an SVG whose data URI holds no picture", noPicture, "svg", QSize(8, 6), true, green},

        {"an SVG showing an MNG from a data URI whose frame claims 200000 x 200000", mng, "svg", refused},
        {"an SVGZ showing an MNG from a data URI whose frame claims 200000 x 200000", gzipped(mng), "svgz", refused},
        {"an SVG showing that MNG through a prefixed svg:image", prefixed, "svg", refused},
        {"an SVG showing that MNG 0.5 mm wide", inMillimetres, "svg", refused},
        {"an SVG naming that MNG's data URI by an entity", byEntity, "svg", refused},
        {"an SVG naming that MNG's data URI as its DTD's attribute default", byDefault, "svg", refused},
        {"an SVG showing a PNG from a data URI with a chunk claiming 2^31-1 bytes", text2G, "svg", refused},
        {"an SVGZ showing a PNG from a data URI with a chunk claiming 2^31-1 bytes", gzipped(text2G), "svgz", refused},
        {"an SVG showing a PNG from a data URI with a chunk claiming 200 MB", text200M, "svg", refused},
        {"an SVGZ showing a PNG from a data URI with a chunk claiming 200 MB", gzipped(text200M), "svgz", refused},
        {"an SVG showing a 20000 x 20000 PNG from a data URI", huge, "svg", refused},
        {"an SVGZ showing a 20000 x 20000 PNG from a data URI", gzipped(huge), "svgz", refused},
        {"an SVG showing sixteen 16000 x 16000 PNGs from data URIs", many, "svg", refused},
        {"an SVGZ inflating to 256 MB", gzipped(bombHead, qint64(256) << 20, bombTail), "svgz", refused},
        {"an SVGZ whose check value is wrong", badCheck, "svgz", refused},
        {"an SVG showing an SVG, five documents deep", nested(5, png), "svg", refused},
        {"an SVG naming a 4000-character entity 100000 times", entities, "svg", refused},
        {"an SVG whose DTD gives 100000 elements a 10000-character default", defaults, "svg", refused},
        {"an SVG whose style sheet is /dev/zero",
            "<?xml-stylesheet type=\"text/css\" href=\"/dev/zero\"?>" + openingTag() + "</svg>", "svg", refused},
    };
}

} // namespace fixtures
