// The document's files: result image, alpha mask, marks file and project file.
#include "document.h"

#include "background.h"
#include "filelimits.h"
#include "filetext.h"
#include "foreground.h"
#include "imagelayer.h"
#include "decoderclient.h"
#include "imageloader.h"
#include "masklayer.h"
#include "regularfile.h"
#include "scribble.h"
#include "shadow.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSaveFile>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <initializer_list>
#include <new>
#include <utility>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

const int kMarksVersion = 2;

// Makes room for size bytes in the open file, whose state is status, without changing
// its content, so that a full disk fails here rather than half-way through the new content.
bool reserveSpace(int fd, qint64 size, const struct stat& status)
{
    if (size <= 0)
        return true;
#if defined(__APPLE__)
    if (size <= status.st_size)
        return true;
    fstore_t store {};
    store.fst_flags = F_ALLOCATEALL;
    store.fst_posmode = F_PEOFPOSMODE;
    store.fst_length = off_t(size - status.st_size);
    return ::fcntl(fd, F_PREALLOCATE, &store) != -1;
#else
    // The system call itself, not posix_fallocate: where the file system cannot reserve,
    // glibc would emulate it by reading and writing a byte per block, which a file we
    // may only write refuses.
    if (::fallocate(fd, 0, 0, off_t(size)) == 0)
        return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS)
        return false;
    // Nothing can be reserved here: what the new content adds must at least be free now.
    const qint64 growth = size - qint64(status.st_size);
    if (growth <= 0)
        return true;
    struct statvfs volume;
    if (::fstatvfs(fd, &volume) != 0 || volume.f_frsize == 0)
        return false;
    const qint64 block = qint64(volume.f_frsize);
    return qint64(volume.f_bavail) >= (growth + block - 1) / block;
#endif
}

// Whether this process may write a file of size bytes at all: past the file-size
// limit every write fails, which in place would cut the old file.
bool withinFileSizeLimit(qint64 size)
{
    struct rlimit limit;
    return ::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY
        || rlim_t(size) <= limit.rlim_cur;
}

// Rewrites an existing file in place: room for the new content is made first, then it
// goes over the old one and the file is cut to its length. Nothing is touched when what
// can be known beforehand (the file-size limit, the room on the disk) says it will not
// fit; a failure after that leaves neither the old nor the new content.
bool overwriteInPlace(const QString& fileName, const QByteArray& bytes)
{
    if (!withinFileSizeLimit(bytes.size()))
        return false;
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat before;
    bool ok = ::fstat(fd, &before) == 0;
    if (ok && !reserveSpace(fd, bytes.size(), before)) {
        // A reservation that failed part-way may have lengthened the file: the old
        // content keeps its own length.
        struct stat after;
        if (::fstat(fd, &after) == 0 && after.st_size > before.st_size)
            static_cast<void>(::ftruncate(fd, before.st_size));
        ok = false;
    }
    for (qint64 done = 0; ok && done < bytes.size();) {
        const ssize_t written = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), off_t(done));
        if (written < 0 && errno == EINTR)
            continue;
        ok = written > 0;
        done += written;
    }
    ok = ok && ::ftruncate(fd, off_t(bytes.size())) == 0 && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// Replaces fileName only by a complete file, so a failed save keeps the previous one.
// Where the folder forbids a temporary file next to the target, an existing target is
// rewritten in place. A link is written through, never replaced.
bool writeWholeFile(const QString& fileName, const QByteArray& bytes)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        // The temporary file goes next to the file a link points to: that folder decides.
        const QFileInfo target(QFileInfo(fileName).canonicalFilePath());
        if (target.isFile() && target.isWritable() && !QFileInfo(target.absolutePath()).isWritable())
            return overwriteInPlace(target.filePath(), bytes);
        return false;
    }
    // A short write is not always reported by commit(): flush() tells.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// The strokes a file brought may be read and drawn without keeping the program busy for
// long or filling its memory.
bool strokesAffordable(std::initializer_list<const QVector<ScribbleAction*>*> lists, const QSize& size,
    const FileText& text)
{
    DrawingCost cost;
    cost.seconds = readingSeconds(text.bytes, text.values,
        documentBytes(text.values, text.members, text.containers, text.stringBytes), text.pictureBytes);
    for (const QVector<ScribbleAction*>* list : lists)
        cost += Scribble::drawingCost(*list, size);
    return cost.affordable();
}

// Deletes a document that is still being loaded, with the strokes read into it: they
// belong to nothing yet.
void discardLoaded(Document* document)
{
    // Shared copies: taking them allocates nothing.
    const QVector<ScribbleAction*> strokes = document->scribble->actions();
    const QVector<ScribbleAction*> yellow = document->matting->actions();
    const QVector<ScribbleAction*> manual = document->mask->actions();
    delete document;
    qDeleteAll(strokes);
    qDeleteAll(yellow);
    qDeleteAll(manual);
}

// Tags about the opened file's own layout and size; the result has its own.
const char* const kSourceLayoutTags[] = {"Exif.Image.NewSubfileType", "Exif.Image.SubfileType",
    "Exif.Image.ImageWidth", "Exif.Image.ImageLength", "Exif.Image.BitsPerSample", "Exif.Image.Compression",
    "Exif.Image.PhotometricInterpretation", "Exif.Image.FillOrder", "Exif.Image.StripOffsets",
    "Exif.Image.SamplesPerPixel", "Exif.Image.RowsPerStrip", "Exif.Image.StripByteCounts",
    "Exif.Image.PlanarConfiguration", "Exif.Image.Predictor", "Exif.Image.TileWidth", "Exif.Image.TileLength",
    "Exif.Image.TileOffsets", "Exif.Image.TileByteCounts", "Exif.Image.ExtraSamples", "Exif.Image.SampleFormat",
    "Exif.Image.YCbCrSubSampling", "Exif.Image.SubIFDs"};

bool describesSourceLayout(const Exiv2::Exifdatum& datum)
{
    const std::string key = datum.key();
    for (const char* tag : kSourceLayoutTags)
        if (key == tag)
            return true;
    // The other pages and sub-images of the opened file.
    const std::string group = datum.groupName();
    return group.rfind("SubImage", 0) == 0
        || (group.size() > 5 && group.rfind("Image", 0) == 0 && std::isdigit(static_cast<unsigned char>(group[5])));
}

// The document's list as it fits the result: its resolution and size, not the opened file's.
Exiv2::ExifData resultExif(const Exiv2::ExifData& exif, const QSize& size)
{
    Exiv2::ExifData fitted;
    for (const Exiv2::Exifdatum& datum : exif)
        if (!describesSourceLayout(datum))
            fitted.add(datum);
    fitted["Exif.Image.XResolution"] = Exiv2::URational(300, 1);
    fitted["Exif.Image.YResolution"] = Exiv2::URational(300, 1);
    fitted["Exif.Image.ResolutionUnit"] = uint16_t(2); // inches
    const std::pair<const char*, int> dimensions[] = {
        {"Exif.Photo.PixelXDimension", size.width()}, {"Exif.Photo.PixelYDimension", size.height()}};
    for (const auto& dimension : dimensions) {
        auto it = fitted.findKey(Exiv2::ExifKey(dimension.first));
        if (it != fitted.end())
            *it = uint32_t(dimension.second);
    }
    return fitted;
}

// The encoded image with the Exif list written into it by the metadata library, or
// the bytes as they were where the library cannot write the format.
QByteArray withExif(const QByteArray& encoded, Exiv2::ExifData& exif, const QSize& size)
{
    initMetadataLibrary();
    try {
        Exiv2::Image::AutoPtr picture = Exiv2::ImageFactory::open(
            reinterpret_cast<const Exiv2::byte*>(encoded.constData()), long(encoded.size()));
        if (!picture.get())
            return encoded;
        exif["Exif.Image.Software"] = "Orvelle";
        picture->setExifData(resultExif(exif, size));
        picture->writeMetadata();

        Exiv2::BasicIo& io = picture->io();
        if (io.open() != 0)
            return encoded;
        Exiv2::IoCloser closer(io);
        const long size = io.size();
        const Exiv2::byte* data = io.mmap();
        if (!data || size <= 0)
            return encoded;
        return QByteArray(reinterpret_cast<const char*>(data), int(size));
    } catch (...) {
        // A metadata failure never fails the save.
        return encoded;
    }
}

// The buffers drawn on the GUI thread; the result layers' belong to their drawing threads.
bool buffersAllocated(const Document& document)
{
    for (const Layer* layer : {static_cast<const Layer*>(document.image), static_cast<const Layer*>(document.scribble),
             static_cast<const Layer*>(document.matting), static_cast<const Layer*>(document.mask)})
        if (layer->layerImage.image().isNull())
            return false;
    return true;
}

} // namespace

void writeLayer(PropertyContainer* layer, QJsonObject& root)
{
    QJsonObject json;
    layer->write(json);
    root.insert(layer->name(), json);
}

void readLayer(PropertyContainer* layer, const QJsonObject& root)
{
    const QJsonObject json = root.value(layer->name()).toObject();
    if (!json.isEmpty())
        layer->read(json);
}

bool Document::saveResult(const QString& fileName, int quality)
{
    try {
        const QImage result = renderImage();
        if (result.isNull())
            return false;

        // Encoded in memory in the format the suffix selects, as QImage::save would.
        const QByteArray format = QFileInfo(fileName).suffix().toLower().toLatin1();
        if (format.isEmpty())
            return false;
        QByteArray bytes;
        {
            QBuffer buffer(&bytes);
            if (!buffer.open(QIODevice::WriteOnly))
                return false;
            QImageWriter writer(&buffer, format);
            writer.setQuality(quality);
            if (!writer.write(result))
                return false;
        }
        bytes = withExif(bytes, exif, result.size());
        return writeWholeFile(fileName, bytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool Document::saveAlphaMask(const QString& fileName)
{
    try {
        foreground->waitForDraws();
        QImage cutOut = foreground->layerImage.image();
        if (cutOut.isNull())
            return false;
        if (cutOut.format() != QImage::Format_ARGB32)
            cutOut = cutOut.convertToFormat(QImage::Format_ARGB32);

        QImage alpha(cutOut.size(), QImage::Format_Indexed8);
        if (alpha.isNull())
            return false;
        QVector<QRgb> greys(256);
        for (int i = 0; i < 256; ++i)
            greys[i] = 0xFF000000u + uint(i) * 0x010101u;
        alpha.setColorTable(greys);
        for (int y = 0; y < cutOut.height(); ++y) {
            const QRgb* from = reinterpret_cast<const QRgb*>(cutOut.constScanLine(y));
            uchar* to = alpha.scanLine(y);
            for (int x = 0; x < cutOut.width(); ++x)
                to[x] = uchar(qAlpha(from[x]));
        }

        QByteArray bytes;
        {
            QBuffer buffer(&bytes);
            if (!buffer.open(QIODevice::WriteOnly))
                return false;
            QImageWriter writer(&buffer, "PNG");
            if (!writer.write(alpha))
                return false;
        }
        return writeWholeFile(fileName, bytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool Document::save(const QString& fileName)
{
    try {
        QJsonObject root;
        writeLayer(image, root);
        // A picture that could not be encoded would make a project no one can open.
        if (root.value(image->name()).toObject().value(QStringLiteral("image")).toString().isEmpty())
            return false;
        writeLayer(scribble, root);
        writeLayer(matting, root);
        writeLayer(mask, root);
        writeLayer(foreground, root);
        writeLayer(background, root);
        writeLayer(shadow, root);
        return writeWholeFile(fileName, QJsonDocument(root).toJson());
    } catch (const std::bad_alloc&) {
        return false;
    }
}

Document* Document::load(const QString& fileName)
{
    Document* document = nullptr;
    bool adopted = false;
    try {
        FileText text;
        {
            // A pipe or a device would block the read, or never end it.
            RegularFile file(fileName);
            if (!file.open(QIODevice::ReadOnly))
                return nullptr;
            if (!readFileText(file, FileText::Project, text))
                return nullptr;
        }
        // The picture first, so that its bytes are gone before Qt's document is made.
        // A few kilobytes of PNG can claim gigapixels: the size is looked at first.
        if (text.picture.isEmpty())
            return nullptr;
        QImage picture = readBoundedImage(std::move(text.picture));
        text.picture = QByteArray();
        if (picture.isNull())
            return nullptr;
        QJsonObject root = QJsonDocument::fromJson(text.json).object();
        text.json = QByteArray();
        {
            const QJsonObject imageObject = root.value(QStringLiteral("image")).toObject();
            if (imageObject.isEmpty() || !imageObject.value(QStringLiteral("image")).isString())
                return nullptr;
            root.remove(QStringLiteral("image"));
        }

        document = new Document(picture);
        picture = QImage();
        // Layer pixels that could not be allocated are null images, not exceptions.
        if (!buffersAllocated(*document))
            throw std::bad_alloc();
        readLayer(document->matting, root);
        readLayer(document->mask, root);
        readLayer(document->foreground, root);
        readLayer(document->background, root);
        readLayer(document->shadow, root);
        readLayer(document->scribble, root);
        root = QJsonObject();
        // The result is rendered at the background's rectangle and the cut-out and shadow
        // are painted into theirs: none may be larger than what is painted whole.
        for (Layer* layer : std::initializer_list<Layer*> {document->background, document->foreground, document->shadow}) {
            const QRect bounded = boundedRect(layer->boundingRect);
            if (bounded != layer->boundingRect)
                layer->setBoundingRect(bounded);
        }

        if (!strokesAffordable({&document->scribble->actions(), &document->matting->actions(),
                                   &document->mask->actions()}, document->scribble->size(), text)) {
            discardLoaded(document);
            return nullptr;
        }

        // A fresh document holds no strokes of its own: all of these came from the file.
        document->m_loadedActions = document->scribble->actions() + document->matting->actions()
            + document->mask->actions();
        adopted = true;

        // The scribble's change queues the segmentation, which redraws the mask and the
        // result layers; the matting strokes take effect at once.
        document->scribble->update();
        document->matting->update();
        return document;
    } catch (const std::bad_alloc&) {
        if (document && !adopted)
            discardLoaded(document);
        else
            delete document;
        return nullptr;
    }
}

bool Document::saveMarkings(const QString& fileName)
{
    try {
        QJsonObject root;
        root.insert(QStringLiteral("version"), kMarksVersion);
        root.insert(QStringLiteral("width"), scribble->size().width());
        root.insert(QStringLiteral("height"), scribble->size().height());
        QJsonObject strokes;
        scribble->saveActions(strokes);
        root.insert(scribble->name(), strokes);
        QJsonObject yellow;
        matting->saveActions(yellow);
        root.insert(matting->name(), yellow);
        return writeWholeFile(fileName, QJsonDocument(root).toJson());
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool Document::loadMarkings(const QString& fileName)
{
    QVector<ScribbleAction*> strokes;
    QVector<ScribbleAction*> yellow;
    try {
        FileText text;
        {
            // A pipe or a device would block the read, or never end it.
            RegularFile file(fileName);
            if (!file.open(QIODevice::ReadOnly))
                return false;
            if (!readFileText(file, FileText::Marks, text))
                return false;
        }
        QJsonObject root = QJsonDocument::fromJson(text.json).object();
        text.json = QByteArray();
        const QSize size(root.value(QStringLiteral("width")).toInt(), root.value(QStringLiteral("height")).toInt());
        if (root.value(QStringLiteral("version")).toInt() != kMarksVersion || size != scribble->size())
            return false;
        Scribble::loadScribbleActions(root.value(scribble->name()).toObject(), strokes);
        Scribble::loadScribbleActions(root.value(matting->name()).toObject(), yellow);
        root = QJsonObject();
        if (!strokesAffordable({&strokes, &yellow}, size, text)) {
            qDeleteAll(strokes);
            qDeleteAll(yellow);
            return false;
        }
    } catch (const std::bad_alloc&) {
        qDeleteAll(strokes);
        qDeleteAll(yellow);
        return false;
    }

    // One undo step, also when both lists are empty.
    stack.beginMacro(QString());
    if (!strokes.isEmpty())
        stack.push(new ScribbleLoadCommand(scribble, strokes));
    if (!yellow.isEmpty())
        stack.push(new ScribbleLoadCommand(matting, yellow));
    stack.endMacro();
    return true;
}
