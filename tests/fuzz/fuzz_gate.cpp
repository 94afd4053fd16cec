// libFuzzer target over the picture gate: whatever the bytes, reading them through the
// gate must neither crash nor do work that the checked size does not bound (libFuzzer's
// memory and time limits turn that into a finding).
#include "clipboardimage.h"
#include "imageloader.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QtEndian>

#include <zlib.h>

#include <cstdint>
#include <cstdlib>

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
    {
        // The clipboard path fetches by the offered type and guesses the reader from the bytes.
        static const char* types[] = {"image/png", "image/jpeg", "image/gif", "image/bmp", "image/x-icon", "image/svg+xml"};
        QMimeData offered;
        offered.setData(types[size % (sizeof types / sizeof *types)], bytes);
        readClipboardImage(&offered);
    }
    return 0;
}
