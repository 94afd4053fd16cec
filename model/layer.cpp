/*
 * Implements the base layer: a property container that owns a LayerImageImpl buffer, an "opacity"
 * setting and a bounding rectangle. The layer's own propertyChanged slot handles its property
 * changes. "opacity" only emits imageChanged, while any other key calls update(), which runs the
 * subclass's drawLayer synchronously and then emits imageChanged. Defaults are loaded, saved and
 * reset through QSettings.
 */
#include "layer.h"

#include "messagedlg.h"

#include <QJsonValue>
#include <QPainter>
#include <QSettings>

#include <climits>

Layer::Layer(QSize size, const QString& name)
    : PropertyContainer(name)
{
    // The buffer comes from zeroed memory and its content rectangle stays null until drawLayer
    // sets one.
    layerImage.create(size, QImage::Format_ARGB32);
    setUp();
}

Layer::Layer(const QImage& image, const QString& name)
    : PropertyContainer(name)
{
    // Shares the given image, so the content rectangle covers the whole picture at once.
    layerImage.setImage(image);
    setUp();
}

Layer::~Layer() = default;

void Layer::setUp()
{
    initValue("opacity", 100, 0, 100);
    visible = true;
    boundingRect = QRect(0, 0, layerImage.size().width(), layerImage.size().height());
    // Without this connection, property changes would neither repaint nor redraw the layer.
    const bool ok = connect(this, SIGNAL(propertyChanged(QString,QVariant)), this, SLOT(propertyChanged(QString,QVariant)));
    Q_ASSERT(ok);
    Q_UNUSED(ok);
}

int Layer::opacity() const
{
    return value("opacity").toInt();
}

QSize Layer::size() const
{
    return layerImage.size();
}

QRect Layer::contentRect() const
{
    return layerImage.contentRect();
}

void Layer::setBoundingRect(const QRect& rect)
{
    boundingRect = rect;
    emit boundingRectChanged(rect);
    emit imageChanged();
}

void Layer::setVisible(bool visible)
{
    this->visible = visible;
}

void Layer::read(const QJsonObject& json)
{
    PropertyContainer::read(json);
}

void Layer::write(QJsonObject& json) const
{
    PropertyContainer::write(json);
}

bool Layer::isVisible() const
{
    return visible;
}

void Layer::paint(QPainter* painter, const QRect& rect)
{
    if (!painter)
        return;
    const QImage& image = layerImage.image();
    // A non-null rect is painted at its own top-left, so only that part of the layer is drawn, in
    // place.
    if (rect.isNull())
        painter->drawImage(QPoint(0, 0), image);
    else
        painter->drawImage(rect.topLeft(), image, rect);
}

void Layer::loadDefaults()
{
    QSettings settings;
    loadProperties(settings);
}

void Layer::saveDefaults()
{
    QSettings settings;
    saveProperties(settings);
}

void Layer::resetToDefaults(QUndoStack* stack)
{
    QSettings settings;
    resetProperties(settings, stack);
}

void Layer::restoreToFactory()
{
    QSettings settings;
    // Removes the whole settings group named after the layer.
    settings.remove(name());
}

void Layer::propertyChanged(const QString& key, const QVariant& value)
{
    Q_UNUSED(value);
    if (key == QLatin1String("opacity"))
        emit imageChanged();
    else
        update();
}

void Layer::repaint()
{
    emit imageChanged();
}

void Layer::update()
{
    const std::atomic<bool> cancel(false); // nothing cancels a synchronous redraw
    drawLayer(&layerImage, cancel);
    emit imageChanged();
}

void Layer::infoMsgBox(const QString& message)
{
    MessageDlg::inform(message);
}

QJsonObject rect2json(const QRect& rect)
{
    QJsonObject json;
    // QRect's own width() overflows for a rectangle spanning more than the int range.
    auto extent = [](int first, int last) {
        // For example, left INT_MIN and right INT_MAX give 2^32 in 64 bits, stored as INT_MAX.
        return int(qBound<qint64>(INT_MIN, qint64(last) - first + 1, INT_MAX));
    };
    json["x"] = rect.left();
    json["y"] = rect.top();
    json["width"] = extent(rect.left(), rect.right());
    json["height"] = extent(rect.top(), rect.bottom());
    return json;
}

QRect json2rect(const QJsonValue& value)
{
    if (!value.isObject())
        return QRect();
    const QJsonObject json = value.toObject();
    // For example, an "x" of 1000000000 reads as 268435456 (2^28).
    return QRect(boundedFileCoordinate(json["x"].toInt(0)), boundedFileCoordinate(json["y"].toInt(0)),
        boundedFileCoordinate(json["width"].toInt(0)), boundedFileCoordinate(json["height"].toInt(0)));
}
