// The document's files: result image, alpha mask, marks file and project file.
#include "document.h"

#include "background.h"
#include "foreground.h"
#include "imagelayer.h"
#include "imageloader.h"
#include "masklayer.h"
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

#include <new>

namespace {

const int kMarksVersion = 2;

// Replaces fileName only by a complete file, so a failed save keeps the previous one.
// Where the folder forbids a temporary file next to the target, the target itself is
// written, as a plain save would.
bool writeWholeFile(const QString& fileName, const QByteArray& bytes)
{
    QSaveFile file(fileName);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A short write is not always reported by commit(): flush() tells.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QJsonObject readJsonFile(QFile& file)
{
    // Text that does not parse reads as an empty object.
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The encoded image with the Exif list written into it by the metadata library, or
// the bytes as they were where the library cannot write the format.
QByteArray withExif(const QByteArray& encoded, Exiv2::ExifData& exif)
{
    initMetadataLibrary();
    try {
        Exiv2::Image::AutoPtr picture = Exiv2::ImageFactory::open(
            reinterpret_cast<const Exiv2::byte*>(encoded.constData()), long(encoded.size()));
        if (!picture.get())
            return encoded;
        exif["Exif.Image.Software"] = "Orvelle";
        picture->setExifData(exif);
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
        bytes = withExif(bytes, exif);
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
        QJsonObject root;
        {
            QFile file(fileName);
            if (!file.open(QIODevice::ReadOnly))
                return nullptr;
            root = readJsonFile(file);
        }
        QImage picture;
        {
            const QJsonObject imageObject = root.value(QStringLiteral("image")).toObject();
            if (imageObject.isEmpty())
                return nullptr;
            const QByteArray png = QByteArray::fromBase64(
                imageObject.value(QStringLiteral("image")).toString().toLatin1());
            root.remove(QStringLiteral("image"));
            if (!picture.loadFromData(png))
                return nullptr;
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
        if (document && !adopted) {
            // Shared copies: taking them allocates nothing.
            const QVector<ScribbleAction*> strokes = document->scribble->actions();
            const QVector<ScribbleAction*> yellow = document->matting->actions();
            const QVector<ScribbleAction*> manual = document->mask->actions();
            delete document;
            qDeleteAll(strokes);
            qDeleteAll(yellow);
            qDeleteAll(manual);
        } else {
            delete document;
        }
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
        QJsonObject root;
        {
            QFile file(fileName);
            if (!file.open(QIODevice::ReadOnly))
                return false;
            root = readJsonFile(file);
        }
        const QSize size(root.value(QStringLiteral("width")).toInt(), root.value(QStringLiteral("height")).toInt());
        if (root.value(QStringLiteral("version")).toInt() != kMarksVersion || size != scribble->size())
            return false;
        Scribble::loadScribbleActions(root.value(scribble->name()).toObject(), strokes);
        Scribble::loadScribbleActions(root.value(matting->name()).toObject(), yellow);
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
