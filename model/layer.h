#pragma once
// Base of the document's layers.

#include "layerimage.h"
#include "propertycontainer.h"

#include <QJsonObject>
#include <QRect>
#include <QTransform>

#include <atomic>

class QPainter;
class QUndoStack;

// A property container with its own pixel buffer, placement and "opacity" (0 to
// 100). The document owns its layers. Non-result layers are drawn synchronously
// on the GUI thread by update(); result layers draw on threads of their own.
class Layer : public PropertyContainer
{
    Q_OBJECT
    Q_DISABLE_COPY(Layer)

public:
    Layer(QSize size, const QString& name);
    Layer(const QImage& image, const QString& name);
    ~Layer() override;

    int opacity() const;
    QSize size() const;
    QRect contentRect() const;

    // Emits boundingRectChanged(rect) and imageChanged(), even for the same rectangle.
    void setBoundingRect(const QRect& rect);
    void setVisible(bool visible);

    void read(const QJsonObject& json) override;
    void write(QJsonObject& json) const override;
    virtual bool isVisible() const;
    // Draws the layer's content into image (its own buffer) and sets the content
    // rectangle; returns early once cancel is true.
    virtual void drawLayer(LayerImageImpl* image, const std::atomic<bool>& cancel) = 0;
    // Paints the buffer at the layer origin (a null rect paints the whole image).
    virtual void paint(QPainter* painter, const QRect& rect);
    virtual void loadDefaults();
    virtual void saveDefaults();
    virtual void resetToDefaults(QUndoStack* stack);
    // Drops the layer's group from the settings store; values stay as they are.
    virtual void restoreToFactory();

    QTransform transform;
    bool visible;
    QRect boundingRect;
    LayerImageImpl layerImage;

signals:
    void imageChanged();
    void boundingRectChanged(const QRect& rect);

public slots:
    // "opacity" only repaints; every other key redraws.
    // This slot has the signature of PropertyContainer's signal: string connections
    // find the signal, but a QSignalSpy made from the SIGNAL() string finds this
    // slot and records nothing. Spy with &PropertyContainer::propertyChanged.
    virtual void propertyChanged(const QString& key, const QVariant& value);
    void repaint();
    // Synchronous redraw on the calling (GUI) thread, then imageChanged().
    virtual void update();
    // Shows message in a MessageDlg with one "OK" button, modally.
    void infoMsgBox(const QString& message);

private:
    void setUp();
};

// Coordinates and sizes read from files are kept within this, so that no sum or
// difference of a few of them can overflow an int.
constexpr int FILE_COORDINATE_LIMIT = 1 << 28;
inline int boundedFileCoordinate(int value)
{
    return qBound(-FILE_COORDINATE_LIMIT, value, FILE_COORDINATE_LIMIT);
}

// {"x", "y", "width", "height"}; the null rectangle gives width and height 0.
QJsonObject rect2json(const QRect& rect);
// The null rectangle for a value that is not an object; non-integral members read 0.
// Every member is kept within FILE_COORDINATE_LIMIT.
QRect json2rect(const QJsonValue& value);
