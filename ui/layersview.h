#pragma once
// The editor's canvas: paints a list of layers through a zoom-and-pan transform
// and hands mouse and key input, in the active layer's coordinates, to a tool.

#include <QCursor>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointF>
#include <QTransform>
#include <QWidget>

class Layer;
class LayersView;
class MarkerAction;
class QKeyEvent;
class QMouseEvent;
class QPainter;
class QUndoStack;
class Scribble;

// A tool of a canvas view. The events it receives carry positions in the active
// layer's pixel coordinates. GUI thread only.
class LayerTool : public QObject
{
    Q_OBJECT

public:
    explicit LayerTool(LayersView* view, QObject* parent = nullptr);

    virtual QCursor cursor() const;
    virtual void mousePressEvent(QMouseEvent* event) = 0;
    virtual void mouseMoveEvent(QMouseEvent* event) = 0;
    virtual void mouseReleaseEvent(QMouseEvent* event) = 0;
    // Paints the tool's overlay in layer coordinates.
    virtual void paintEvent(QPainter* painter);
    virtual void keyPressEvent(QKeyEvent* event);
    virtual void keyReleaseEvent(QKeyEvent* event);
    // The view stops sending this tool events of the gesture under way (its tool
    // or active layer changes, or it is unbound from its document). The gesture
    // ends here; keep is false when its result is to be dropped.
    virtual void finishGesture(bool keep);

    LayersView* view;
    // Where the tool pushes its commands; null without a document.
    QUndoStack* undoStack;
};

// The view's own tool: dragging pans the view one to one with the pointer.
class MoveTool : public LayerTool
{
    Q_OBJECT

public:
    explicit MoveTool(LayersView* view);

    QCursor cursor() const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void finishGesture(bool keep) override;

    // Screen position of the previous drag step.
    QPointF lastGlobalPos;
    // A press of this tool is under way (any position, the screen corner included).
    bool dragging = false;
};

// The marker pen of the left view: a left-button drag becomes one stroke, painted
// live into the active stroke layer and pushed as one undo command on release.
class ScribbleMarker : public LayerTool
{
public:
    explicit ScribbleMarker(LayersView* view);
    ~ScribbleMarker() override;

    // Marker size in screen pixels; the cursor follows at once.
    void setLineWidth(int width);
    void setColor(uint color);

    QCursor cursor() const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Pushes the stroke under way into the layer it was started in (keep), or drops it.
    void finishGesture(bool keep) override;

    // The stroke being drawn; null between strokes.
    MarkerAction* current;
    int lineWidth;
    uint color;
    // Points taken in a row with Shift held in the current stroke.
    int shiftCount;
    // Axis of the current Shift-held run: true horizontal, false vertical.
    bool horizontal;

private:
    void correctIfShift(QPoint& point, bool shift);
    void drawLast();

    // The layer the stroke under way was started in.
    Scribble* m_layer;
    // Live segments went into m_layer's buffer.
    bool m_painted;
};

// Paints its layers in list order; nothing is cached, every paint draws anew.
// GUI thread only.
class LayersView : public QWidget
{
    Q_OBJECT

public:
    explicit LayersView(QWidget* parent = nullptr);
    ~LayersView() override;

    // Null is ignored; the view does not own its layers.
    void addLayer(Layer* layer);
    void removeAllLayers();
    void setActiveLayer(Layer* layer);
    void setClipLayer(Layer* layer);
    // Null means the move tool.
    void setTool(LayerTool* tool);
    // On: pan with the move tool until off returns to the tool it replaced.
    void setMoveMode(bool on);
    void updateCursor();

    double scale() const;
    void setScale(double scale, QPoint center);
    void moveBy(const QPointF& offset);
    void centerImage();

    // Null layer means the active layer.
    QPointF mapToLayer(const QPointF& point, Layer* layer = nullptr) const;
    QRectF mapFromLayer(const QRectF& rect, Layer* layer = nullptr) const;
    // Repaints the widget area over a layer rectangle; an invalid one repaints all.
    void updateView(const QRect& rect, Layer* layer = nullptr);
    // A length in screen pixels as whole layer pixels, rounded up.
    int penSize(int screenPixels) const;

    QList<Layer*> layers;
    Layer* activeLayer;
    Layer* clipLayer;
    LayerTool* tool;
    MoveTool* moveTool;
    LayerTool* savedTool;
    QTransform viewTransform;
    QPixmap checkerboard;

signals:
    void transformChanged(const QTransform& transform);

public slots:
    void zoomOut();
    void zoomIn();
    void zoomToFit();
    void normalSize();
    void setTransform(const QTransform& transform);
    void layerChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void enterEvent(QEvent* event) override;

private:
    bool acceptsInput() const;
    QMouseEvent toLayerEvent(QMouseEvent* event) const;
    // Ends the current tool's gesture before the tool or the layer it works on changes.
    void finishToolGesture(bool keep);
};
