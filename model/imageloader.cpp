#include "imageloader.h"

#include <QBuffer>
#include <QFileInfo>
#include <QIODevice>
#include <QImageReader>
#include <QtEndian>
#include <QTransform>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

namespace {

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

quint32 bigEndian32(const char* bytes)
{
    return qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(bytes));
}

const QByteArray PNG_SIGNATURE("\x89PNG\r\n\x1a\n", 8);
const QByteArray MNG_SIGNATURE("\x8aMNG\r\n\x1a\n", 8);

// Where a chunk declares a picture, the offset of its width and height in the chunk's
// data; -1 for every other chunk.
int declaredSizeOffset(const char* type, bool mng)
{
    if (std::memcmp(type, "IHDR", 4) == 0)
        return 0;
    if (!mng)
        return -1;
    if (std::memcmp(type, "MHDR", 4) == 0 || std::memcmp(type, "JHDR", 4) == 0 || std::memcmp(type, "BASI", 4) == 0)
        return 0;
    if (std::memcmp(type, "DHDR", 4) == 0)
        return 4; // after the object, image type and delta type
    return -1;
}

// Reads a device through a small window, so that many small chunks cost no seek each
// while a large one is seeked over.
class DeviceWindow
{
public:
    explicit DeviceWindow(QIODevice* device) : m_device(device) {}

    // The count bytes at offset, or null where the device holds fewer.
    const char* bytes(qint64 offset, int count)
    {
        if (offset < m_start || offset + count > m_start + m_data.size()) {
            if (!m_device->seek(offset))
                return nullptr;
            m_start = offset;
            m_data = m_device->read(16 * 1024);
            if (m_data.size() < count)
                return nullptr;
        }
        return m_data.constData() + (offset - m_start);
    }

private:
    QIODevice* m_device;
    qint64 m_start = 0;
    QByteArray m_data;
};

// libpng and libmng allocate what a chunk's length claims, and libmng every picture the
// stream declares, before reading them; Qt's MNG reader tells no size at all. So the
// chunks of the PNG or MNG stream whose signature is at start are walked up to its end
// chunk or to end: false when one claims more bytes than are left, when a declared
// picture is beyond the bounds, or when the stream does not open with its size (IHDR,
// MHDR). Where given, size receives that first size.
bool chunkStreamAcceptable(QIODevice* device, qint64 start, qint64 end, bool mng, QSize* size = nullptr)
{
    const char* first = mng ? "MHDR" : "IHDR";
    const char* last = mng ? "MEND" : "IEND";
    DeviceWindow window(device);
    bool sized = false;
    for (qint64 offset = start + 8; offset + 8 <= end;) {
        const char* header = window.bytes(offset, 8);
        if (!header)
            return false;
        const qint64 length = bigEndian32(header);
        const char* type = header + 4;
        // The data only: a missing CRC makes the decoder stop, not allocate.
        if (length > end - offset - 8 || (!sized && std::memcmp(type, first, 4) != 0))
            return false;
        const int at = declaredSizeOffset(type, mng);
        if (at >= 0 && length >= at + 8) {
            const char* declared = window.bytes(offset + 8 + at, 8);
            if (!declared)
                return false;
            const quint32 width = bigEndian32(declared);
            const quint32 height = bigEndian32(declared + 4);
            if (width > quint32(MAX_IMAGE_SIDE) || height > quint32(MAX_IMAGE_SIDE)
                || !isImageSizeAcceptable(QSize(int(width), int(height))))
                return false;
            if (!sized && size)
                *size = QSize(int(width), int(height));
            sized = true;
        }
        if (!sized)
            return false; // a first chunk too short to hold the size
        if (std::memcmp(type, last, 4) == 0)
            break;
        offset += 12 + length;
    }
    return sized;
}

// A stream that cannot be walked without consuming it is not decoded.
bool pictureStreamAcceptable(QIODevice* device, bool mng, QSize& size)
{
    if (!device || device->isSequential())
        return false;
    const qint64 start = device->pos();
    const bool ok = chunkStreamAcceptable(device, start, device->size(), mng, &size);
    return device->seek(start) && ok;
}

// Qt's ICNS reader tells no size before decoding, and an entry may hold a PNG or a
// JPEG 2000 stream of any size. A PNG has its chunks walked within the entry, a JPEG 2000
// stream is sized through its own reader; the other entries are raw pixels whose count
// follows from the entry's length, so they stay proportional to the file.
bool icnsEntriesAcceptable(QIODevice* device)
{
    if (!device || device->isSequential())
        return false;
    const qint64 start = device->pos();
    bool ok = device->seek(0);
    const QByteArray header = device->read(8);
    ok = ok && header.size() == 8 && header.startsWith("icns");
    // Every entry up to the end of the data, whatever length the header claims.
    const qint64 end = ok ? device->size() : 0;
    // A JPEG 2000 header tells the size within its first few hundred bytes.
    const qint64 probeLength = 64 * 1024;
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
            ok = chunkStreamAcceptable(device, offset + 8, qMin(offset + length, end), false);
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
    device->seek(start);
    return ok;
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

bool checkBeforeDecoding(QImageReader& reader, QSize& size)
{
    size = QSize();
    // Choosing the format opens the device; nothing is decoded yet. Asking the size would
    // already have libpng read every chunk before the pixels.
    const QByteArray format = reader.format();
    QIODevice* device = reader.device();
    const QByteArray signature = device && device->isOpen() ? device->peek(8) : QByteArray();
    const bool mng = signature == MNG_SIGNATURE;
    if ((mng || signature == PNG_SIGNATURE) && !pictureStreamAcceptable(device, mng, size))
        return false;
    if (format == "icns")
        return icnsEntriesAcceptable(device);
    // Qt's MNG reader tells no size: the header's frame size stands.
    if (!mng)
        size = reader.size();
    // A picture whose size is not known before decoding is not decoded.
    return size.isValid() && isImageSizeAcceptable(size);
}

bool isImageFileAcceptable(const QString& fileName)
{
    if (!isRegularFile(fileName))
        return false;
    QImageReader reader(fileName);
    QSize size;
    return checkBeforeDecoding(reader, size);
}

bool readBoundedImage(QImageReader& reader, QImage& image)
{
    QSize size;
    if (!checkBeforeDecoding(reader, size))
        return false;
    QImage decoded;
    if (!reader.read(&decoded) || decoded.isNull() || !isImageSizeAcceptable(decoded.size()))
        return false;
    image = decoded;
    return true;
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
        if (!readBoundedImage(reader, image))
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
