#include "clipboardimage.h"

#include "decoderclient.h"
#include "imageloader.h"

#include <QImageReader>
#include <QMimeData>
#include <QMimeDatabase>

namespace {

const QString HELD_IMAGE = QStringLiteral("application/x-qt-image");

// What QClipboard::setImage and setMimeData hold in this process is the plain class, its
// picture already decoded. Another program's clipboard comes in the platform's subclass,
// which decodes the encoded bytes when asked for a picture, with no bound on their claims.
bool madeHere(const QMimeData* data)
{
    return data->metaObject() == &QMimeData::staticMetaObject;
}

// Programs name a type by its aliases too ("image/x-icon"), Qt by the reader ("image/jpg",
// "image/ico"), and some put "x-" before that.
bool readable(const QString& type)
{
    if (!type.startsWith(QLatin1String("image/")))
        return false;
    if (!QImageReader::imageFormatsForMimeType(type.toLatin1()).isEmpty())
        return true;
    const QMimeType known = QMimeDatabase().mimeTypeForName(type);
    if (known.isValid() && !QImageReader::imageFormatsForMimeType(known.name().toLatin1()).isEmpty())
        return true;
    QString name = type.mid(6).toLower();
    if (name.startsWith(QLatin1String("x-")))
        name.remove(0, 2);
    return QImageReader::supportedImageFormats().contains(name.toLatin1());
}

// PNG first, as lossless and offered by nearly every program; the rest in the order given,
// and only those a reader here takes, each fetch being a round trip to the owner. A held
// picture's type is not among them: asking another program's clipboard for it converts on
// some platforms, and on X11 it carries the PNG offered as well.
QStringList encodedTypes(const QMimeData* data)
{
    QStringList types;
    for (const QString& type : data->formats())
        if (readable(type) && !types.contains(type))
            types << type;
    const int png = types.indexOf(QLatin1String("image/png"));
    if (png > 0)
        types.move(png, 0);
    return types;
}

} // namespace

QImage readClipboardImage(const QMimeData* data)
{
    if (!data)
        return QImage();
    // The same picture is often offered under many types: together they get one picture's time.
    OfferedPictures offered;
    if (madeHere(data) && data->hasImage()) {
        const QVariant held = data->imageData();
        if (held.userType() == QMetaType::QImage || held.userType() == QMetaType::QPixmap) {
            const QImage image = qvariant_cast<QImage>(held);
            if (!image.isNull() && isImageSizeAcceptable(image.size()))
                return image;
        } else {
            const QImage image = offered.read(data->data(HELD_IMAGE));
            if (!image.isNull())
                return image;
        }
    }
    for (const QString& type : encodedTypes(data)) {
        if (offered.finished())
            break;
        const QImage image = offered.read(data->data(type));
        if (!image.isNull())
            return image;
    }
    return QImage();
}
