// libFuzzer target over the picture gate: whatever the bytes, reading them through the
// gate must neither crash nor do work that the checked size does not bound (libFuzzer's
// memory and time limits turn that into a finding). The same bytes are also read as the
// decoder's answer, as the editor reads it from a child that may send anything.
#include "answerreader.h"
#include "imageloader.h"

#include <exiv2/exiv2.hpp>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QtEndian>

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// libpng and libmng give up on a chunk whose CRC is wrong, so that mutated chunks would
// rarely reach them: the CRCs of a PNG, MNG or JNG stream are made right first.
QByteArray withRightCrcs(QByteArray bytes)
{
    const QByteArray tail("\r\n\x1a\n", 4);
    if (bytes.size() < 8 || bytes.mid(4, 4) != tail)
        return bytes;
    auto* data = reinterpret_cast<uchar*>(bytes.data());
    for (qint64 at = 8; at + 12 <= bytes.size();) {
        const qint64 length = qFromBigEndian<quint32>(data + at);
        if (length > bytes.size() - at - 12)
            break;
        qToBigEndian(quint32(crc32(0, data + at + 4, uInt(length + 4))), data + at + 8 + length);
        at += 12 + length;
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // SVG rendering needs the GUI application; it lives until the process ends.
    static int appArgc = 1;
    static char* appArgv[] = {(*argv)[0], nullptr};
    Q_UNUSED(argc);
    new QGuiApplication(appArgc, appArgv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = withRightCrcs(QByteArray(reinterpret_cast<const char*>(data), int(size)));
    {
        QByteArray copy = bytes;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        QImage image;
        readBoundedImage(reader, image);
    }
    for (decoder::Request request : {decoder::Request::Load, decoder::Request::Read, decoder::Request::Probe}) {
        qint64 at = 0;
        decoder::Answer answer;
        Exiv2::ExifData exif;
        decoder::readAnswer(
            request,
            [&](char* out, qint64 count) {
                if (count > qint64(size) - at)
                    return false;
                std::memcpy(out, data + at, size_t(count));
                at += count;
                return true;
            },
            answer, &exif, nullptr, [](const QSize& pictureSize, QImage::Format format, int) {
                return qint64(pictureSize.width()) * pictureSize.height() <= (1 << 20) ? QImage(pictureSize, format) : QImage();
            });
    }
    return 0;
}
