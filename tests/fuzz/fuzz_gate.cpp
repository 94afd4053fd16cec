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

#include <cstdint>
#include <cstdlib>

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
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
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
