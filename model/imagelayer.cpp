#include "imagelayer.h"

#include <QBuffer>
#include <QByteArray>
#include <QJsonValue>

ImageLayer::ImageLayer(const QImage& image)
    : Layer(image, "image")
{
}

void ImageLayer::read(const QJsonObject& json)
{
    // The project loader builds the document from the embedded picture itself.
    Q_UNUSED(json);
}

void ImageLayer::write(QJsonObject& json) const
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    layerImage.image().save(&buffer, "PNG");
    json["image"] = QString::fromLatin1(bytes.toBase64());
}

void ImageLayer::drawLayer(LayerImageImpl* image, const std::atomic<bool>& cancel)
{
    // The buffer keeps the picture.
    Q_UNUSED(image);
    Q_UNUSED(cancel);
}
