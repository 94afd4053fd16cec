#include "imageloader.h"

#include <QFileInfo>
#include <QImageReader>
#include <QTransform>

#include <exiv2/exiv2.hpp>

#include <mutex>
#include <new>

namespace {

constexpr int kMaxSide = 65535;
constexpr qint64 kMaxPixels = qint64(1) << 28;

void xmpLockUnlock(void* data, bool lock)
{
    auto* mutex = static_cast<std::recursive_mutex*>(data);
    if (lock)
        mutex->lock();
    else
        mutex->unlock();
}

// A folder, pipe or device is no picture, and opening a pipe would block.
bool isRegularFile(const QString& fileName)
{
    return !fileName.isEmpty() && QFileInfo(fileName).isFile();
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

} // namespace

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
    if (size.width() > kMaxSide || size.height() > kMaxSide)
        return false;
    return qint64(size.width()) * size.height() <= kMaxPixels;
}

QImage loadImage(const QString& fileName, Exiv2::ExifData& exif)
{
    if (!isRegularFile(fileName))
        return QImage();

    QImage image;
    {
        QImageReader reader(fileName);
        // We turn the picture ourselves, by the same orientation we rewrite below.
        reader.setAutoTransform(false);
        const QSize claimed = reader.size();
        if (claimed.isValid() && !isImageSizeAcceptable(claimed))
            return QImage();
        if (!reader.read(&image) || image.isNull())
            return QImage();
        if (!isImageSizeAcceptable(image.size()))
            return QImage();
    }

    initMetadataLibrary();
    // The list describes this picture only, never one loaded before.
    exif.clear();
    try {
        auto file = Exiv2::ImageFactory::open(fileName.toUtf8().toStdString());
        if (file.get()) {
            file->readMetadata();
            exif = file->exifData();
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
    } catch (...) {
        // Metadata trouble never stops a picture from loading, not even an allocation
        // the library failed on a crafted block: the picture itself is already decoded.
    }

    if (image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(QImage::Format_ARGB32);
    return image;
}

int imageRotation(const QString& fileName)
{
    if (!isRegularFile(fileName))
        return 0;
    initMetadataLibrary();
    try {
        auto file = Exiv2::ImageFactory::open(fileName.toUtf8().toStdString());
        if (!file.get())
            return 0;
        file->readMetadata();
        const Exiv2::ExifData& exif = file->exifData();
        auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (it == exif.end())
            return 0;
        return rotationOf(orientationValue(*it));
    } catch (...) {
        return 0;
    }
}
