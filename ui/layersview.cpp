/*
 * Paints a list of layers through one zoom-and-pan transform and turns widget input into events in
 * the active layer's coordinates for the current tool. The view owns the tool pointer, the active
 * layer and the transform; the tools read them back through their view pointer. MoveTool pans by
 * screen deltas. ScribbleMarker paints a stroke live into a Scribble layer's image and pushes it
 * as one command when the gesture ends. Before the tool or active layer changes, or the document
 * goes, finishToolGesture ends the gesture under way, so a stroke never outlives the layer it was
 * started in.
 */
#include "layersview.h"

#include "layer.h"
#include "scribble.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QUndoStack>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------------------
// LayerTool

LayerTool::LayerTool(LayersView* view, QObject* parent)
    : QObject(parent)
    , view(view)
    , undoStack(nullptr)
{
}

QCursor LayerTool::cursor() const
{
    return QCursor(Qt::ArrowCursor);
}

void LayerTool::paintEvent(QPainter*)
{
}

void LayerTool::keyPressEvent(QKeyEvent*)
{
}

void LayerTool::keyReleaseEvent(QKeyEvent*)
{
}

// The base tool keeps no gesture state, so there is nothing to end.
void LayerTool::finishGesture(bool)
{
}

// ---------------------------------------------------------------------------
// MoveTool

MoveTool::MoveTool(LayersView* view)
    : LayerTool(view, view)
{
}

QCursor MoveTool::cursor() const
{
    return QCursor(Qt::OpenHandCursor);
}

// Any mouse button starts a pan; the button is not checked.
void MoveTool::mousePressEvent(QMouseEvent* event)
{
    lastGlobalPos = event->screenPos();
    dragging = true;
}

void MoveTool::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging)
        return;
    // Screen positions, so the picture follows the pointer one to one at any zoom.
    const QPointF pos = event->screenPos();
    view->moveBy(pos - lastGlobalPos);
    lastGlobalPos = pos;
}

void MoveTool::mouseReleaseEvent(QMouseEvent*)
{
    finishGesture(true);
}

// Cleared so that a move arriving without a new press pans nothing.
void MoveTool::finishGesture(bool)
{
    dragging = false;
    lastGlobalPos = QPointF();
}

// ---------------------------------------------------------------------------
// ScribbleMarker

ScribbleMarker::ScribbleMarker(LayersView* view)
    : LayerTool(view)
    , current(nullptr)
    , lineWidth(60)
    , color(BACKGROUND_MARK_COLOR)
    , shiftCount(0)
    , horizontal(false)
    , m_layer(nullptr)
    , m_painted(false)
{
}

// A stroke still under way at destruction was never pushed, so the tool still owns it.
ScribbleMarker::~ScribbleMarker()
{
    delete current;
}

void ScribbleMarker::setLineWidth(int width)
{
    lineWidth = width;
    // The cursor's pixmap is drawn from lineWidth, so it must be rebuilt.
    view->updateCursor();
}

void ScribbleMarker::setColor(uint value)
{
    color = value;
    view->updateCursor();
}

QCursor ScribbleMarker::cursor() const
{
    // Widths up to 9 screen pixels keep the plain arrow. For lineWidth 20: s = 20.5, side 20,
    // ellipse (0,0)-(18,18), cross from 5 to 15 through 10.
    if (lineWidth <= 9)
        return QCursor(Qt::ArrowCursor);

    // A circle of the stroke's size on the screen with a cross at its centre.
    const float s = float(lineWidth) + 0.5f;
    const int side = int(s);
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setOpacity(0.4);
    painter.setBrush(QBrush(QColor(color), Qt::SolidPattern));
    painter.setPen(QColor(Qt::black));
    const int k = int(s - 1.0f) - 1;
    painter.drawEllipse(QRect(QPoint(0, 0), QPoint(k, k)));
    const int a = int(0.25f * s);
    const int m = int(0.5f * s);
    const int b = int(0.25f * s * 3.0f);
    painter.drawLine(a, m, b, m);
    painter.drawLine(m, a, m, b);
    painter.end();
    // Negative hotspot coordinates put the hotspot at the pixmap's centre, on the cross.
    return QCursor(pixmap, -1, -1);
}

void ScribbleMarker::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Only a stroke layer can take a stroke; on any other active layer a press does nothing.
    auto* layer = qobject_cast<Scribble*>(view->activeLayer);
    if (!layer)
        return;
    // A press without the release of the previous stroke (the release went elsewhere).
    finishGesture(true);

    shiftCount = 0;
    // Narrowed to single precision before truncation: 30 / (float)(1/6) gives 180.
    const int width = int(float(double(lineWidth) / view->scale()));
    // The width is fixed in layer pixels at press time, e.g. lineWidth 60 at scale 0.5 gives 120,
    // so zooming mid-stroke does not change it.
    current = new MarkerAction(width, color);
    current->addPoint(event->pos());
    // The stroke stays tied to this layer even if the active layer changes before it ends.
    m_layer = layer;
    m_painted = false;
}

void ScribbleMarker::mouseMoveEvent(QMouseEvent* event)
{
    // Moves with no stroke under way, such as hover from mouse tracking, are ignored.
    if (!current)
        return;
    QPoint p = event->pos();
    correctIfShift(p, event->modifiers() & Qt::ShiftModifier);
    current->addPoint(p);
    // Only the newest segment is painted, not the whole stroke.
    drawLast();
}

void ScribbleMarker::mouseReleaseEvent(QMouseEvent* event)
{
    // Any button's release ends the stroke under way.
    if (!current)
        return;
    QPoint p = event->pos();
    correctIfShift(p, event->modifiers() & Qt::ShiftModifier);
    current->addPoint(p);
    finishGesture(true);
}

void ScribbleMarker::finishGesture(bool keep)
{
    if (!current)
        return;
    // State is cleared before either branch, so the tool is ready for the next press whichever way
    // the stroke ends.
    MarkerAction* stroke = current;
    Scribble* layer = m_layer;
    const bool painted = m_painted;
    current = nullptr;
    m_layer = nullptr;
    m_painted = false;

    // Without an undo stack, or with a null bounding rectangle, the stroke is dropped instead of
    // pushed.
    if (keep && undoStack && !stroke->boundingRect().isNull()) {
        // The push redraws the layer from all its strokes, replacing the live pixels.
        undoStack->push(new ScribbleChangeCommand(layer, stroke));
        return;
    }
    // After a push the command holds the stroke; on this path the tool still owns it.
    delete stroke;
    // A dropped stroke must leave no live pixels behind; a layer being unbound is left alone.
    if (keep && painted)
        layer->update();
}

// The first Shift-held point passes unchanged; the second picks the axis from its offset to the
// last point, and it and later points are locked to that axis. From (10,10), a point at (30,14) is
// horizontal (20 > 4) and becomes (30,10). Releasing Shift resets the count, so the next run picks
// anew.
void ScribbleMarker::correctIfShift(QPoint& point, bool shift)
{
    if (!shift) {
        shiftCount = 0;
        return;
    }
    // Called only while current is set, and the press already added a point, so last() has an
    // element.
    const QPoint last = current->points.last();
    const int n = shiftCount++;
    if (n == 1)
        horizontal = std::abs(point.x() - last.x()) > std::abs(point.y() - last.y());
    if (n >= 1) {
        if (horizontal)
            point.setY(last.y());
        else
            point.setX(last.x());
    }
}

void ScribbleMarker::drawLast()
{
    // The painter detaches the layer's image from the copies worker threads read.
    QPainter painter(&m_layer->layerImage.image());
    // The returned rectangle is in layer pixels; updateView maps it to widget pixels.
    const QRect rect = current->drawLast(&painter);
    painter.end();
    m_painted = true;
    view->updateView(rect, m_layer);
}

// ---------------------------------------------------------------------------
// LayersView

LayersView::LayersView(QWidget* parent)
    : QWidget(parent)
    , activeLayer(nullptr)
    , clipLayer(nullptr)
    , tool(nullptr)
    , moveTool(nullptr)
    , savedTool(nullptr)
    , checkerboard(":/img/chess.png")
{
    // The move tool is a child of the view and the initial tool.
    moveTool = new MoveTool(this);
    tool = moveTool;
    // Tracking delivers moves without a button held, so mouseMoveEvent can drop the cursor when
    // input is not accepted.
    setAttribute(Qt::WA_MouseTracking);
}

LayersView::~LayersView() = default;

void LayersView::addLayer(Layer* layer)
{
    if (!layer)
        return;
    layers.append(layer);
    // The connection result is checked in debug builds only.
    const bool ok = connect(layer, SIGNAL(imageChanged()), this, SLOT(layerChanged()));
    Q_ASSERT(ok);
    Q_UNUSED(ok);
}

void LayersView::removeAllLayers()
{
    // The document is going: a stroke under way is dropped, not pushed.
    finishToolGesture(false);
    clipLayer = nullptr;
    setActiveLayer(nullptr);
    for (Layer* layer : qAsConst(layers))
        disconnect(layer, SIGNAL(imageChanged()), this, SLOT(layerChanged()));
    layers.clear();
}

void LayersView::setActiveLayer(Layer* layer)
{
    // Setting the same layer again keeps the gesture going.
    if (layer != activeLayer)
        finishToolGesture(true);
    activeLayer = layer;
    updateCursor();
    if (layer)
        update();
}

void LayersView::setClipLayer(Layer* layer)
{
    clipLayer = layer;
    if (layer)
        update();
}

void LayersView::setTool(LayerTool* newTool)
{
    if (!newTool)
        newTool = moveTool;
    // The old tool's gesture is ended with keep, so a stroke in progress is pushed.
    if (newTool != tool)
        finishToolGesture(true);
    tool = newTool;
    updateCursor();
    update();
}

void LayersView::setMoveMode(bool on)
{
    // setTool ends the previous tool's gesture before the previous tool is saved.
    if (on) {
        LayerTool* previous = tool;
        setTool(moveTool);
        savedTool = previous;
    } else if (savedTool) {
        // The saved tool is restored directly rather than through setTool.
        LayerTool* previous = savedTool;
        savedTool = nullptr;
        if (previous != tool)
            finishToolGesture(true);
        tool = previous;
        updateCursor();
        update();
    }
}

void LayersView::finishToolGesture(bool keep)
{
    tool->finishGesture(keep);
}

void LayersView::updateCursor()
{
    // Matches acceptsInput: no tool cursor unless the active layer is visible.
    if (activeLayer && activeLayer->isVisible())
        setCursor(tool->cursor());
    else
        unsetCursor();
}

double LayersView::scale() const
{
    // setScale writes the same value to m11 and m22, so m11 stands for the zoom.
    return viewTransform.m11();
}

void LayersView::setTransform(const QTransform& transform)
{
    // The other view echoes a new transform once; the equal echo stops here.
    if (qFuzzyCompare(transform, viewTransform))
        return;
    viewTransform = transform;
    update();
    emit transformChanged(viewTransform);
}

void LayersView::moveBy(const QPointF& offset)
{
    // The translation is applied after the current transform, so offset is in widget pixels at any
    // zoom.
    setTransform(viewTransform * QTransform::fromTranslate(offset.x(), offset.y()));
}

void LayersView::setScale(double s, QPoint center)
{
    if (!activeLayer)
        return;
    // The comparison comes before clamping, so requests within 0.0001 of the current scale are
    // ignored.
    if (std::fabs(s - scale()) < double(0.0001f))
        return;
    s = std::clamp(s, 0.0625, 16.0);
    // A null point means the widget centre, so a pointer exactly at (0,0) also zooms about the
    // centre.
    if (center.isNull())
        center = QPoint(width() / 2, height() / 2);

    const QPointF before = mapToLayer(center);
    const QTransform& t = viewTransform;
    setTransform(QTransform(s, t.m12(), t.m13(), t.m21(), s, t.m23(), t.m31(), t.m32(), t.m33()));
    // Bring the layer point that was under the centre back under it.
    const QPointF after = mapToLayer(center);
    // With an identity layer transform, zooming 1 to 2 about (100,100): before (100,100), after
    // (50,50), moveBy(-100,-100), and (100,100) maps to itself again.
    moveBy(scale() * (after - before));
}

void LayersView::centerImage()
{
    if (!activeLayer)
        return;
    // Uses the layer's size only; its own transform is not applied.
    const QSize size = activeLayer->size();
    const double s = scale();
    const double dx = width() * 0.5 - size.width() * s * 0.5;
    const double dy = height() * 0.5 - size.height() * s * 0.5;
    const QTransform& t = viewTransform;
    setTransform(QTransform(t.m11(), t.m12(), t.m13(), t.m21(), t.m22(), t.m23(), dx, dy, t.m33()));
}

void LayersView::zoomIn()
{
    // A zoom in followed by a zoom out gives 0.9856 of the start scale, not 1.
    setScale(scale() * 1.12, QPoint());
}

void LayersView::zoomOut()
{
    setScale(scale() * 0.88, QPoint());
}

void LayersView::normalSize()
{
    setScale(1.0, QPoint());
    centerImage();
}

void LayersView::zoomToFit()
{
    if (!activeLayer)
        return;
    const QSize size = activeLayer->size();
    if (size.isEmpty())
        return;
    // E.g. a 800x600 widget and a 1600x900 layer give sx 0.5, sy 0.667, so scale 0.5.
    const float sx = float(width()) / float(size.width());
    const float sy = float(height()) / float(size.height());
    setScale(std::min(sx, sy), QPoint());
    centerImage();
}

QPointF LayersView::mapToLayer(const QPointF& point, Layer* layer) const
{
    if (!layer)
        layer = activeLayer;
    // Undoes the view transform first, then the layer's own transform.
    const QPointF document = viewTransform.inverted().map(point);
    return layer ? layer->transform.inverted().map(document) : document;
}

QRectF LayersView::mapFromLayer(const QRectF& rect, Layer* layer) const
{
    if (!layer)
        layer = activeLayer;
    // Layer transform first, then the view's, the reverse of mapToLayer.
    const QTransform t = layer ? layer->transform * viewTransform : viewTransform;
    return t.mapRect(rect);
}

void LayersView::updateView(const QRect& rect, Layer* layer)
{
    if (!rect.isValid()) {
        update();
        return;
    }
    const QRectF pixels(rect.left(), rect.top(), rect.width(), rect.height());
    update(mapFromLayer(pixels, layer).toRect());
}

int LayersView::penSize(int screenPixels) const
{
    // E.g. 5 screen pixels at scale 2 give 2.5, rounded up to 3.
    return int(std::ceil(float(double(screenPixels) / scale())));
}

void LayersView::layerChanged()
{
    update();
}

void LayersView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // The style sheet's background.
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    if (!activeLayer)
        return;

    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.setClipRect(event->rect());
    painter.save();
    if (clipLayer) {
        // The checkerboard covers only the clip layer's rectangle, mapped to widget pixels.
        const QRect area = viewTransform.mapRect(clipLayer->boundingRect);
        painter.drawTiledPixmap(area, checkerboard);
    }
    painter.setWorldTransform(viewTransform);
    for (Layer* layer : qAsConst(layers)) {
        if (!layer->isVisible())
            continue;
        painter.save();
        if (clipLayer)
            painter.setClipRect(clipLayer->boundingRect, Qt::ReplaceClip);
        // Layer opacity is a percentage.
        painter.setOpacity(float(layer->opacity()) / 100.0f);
        layer->paint(&painter, QRect());
        painter.restore();
    }
    if (activeLayer->isVisible()) {
        painter.save();
        // The tool overlay draws in the active layer's coordinates, like its events.
        painter.setWorldTransform(activeLayer->transform, true);
        tool->paintEvent(&painter);
        painter.restore();
    }
    painter.restore();
}

bool LayersView::acceptsInput() const
{
    return activeLayer && activeLayer->isVisible();
}

QMouseEvent LayersView::toLayerEvent(QMouseEvent* event) const
{
    const QPointF local = mapToLayer(QPointF(event->pos()));
    // The global position is read from the pointer itself; MoveTool pans by it.
    return QMouseEvent(event->type(), local, QPointF(QCursor::pos()), event->button(), event->buttons(),
                       event->modifiers());
}

void LayersView::mousePressEvent(QMouseEvent* event)
{
    if (!acceptsInput())
        return;
    QMouseEvent layerEvent = toLayerEvent(event);
    tool->mousePressEvent(&layerEvent);
    QWidget::mousePressEvent(event);
}

void LayersView::mouseMoveEvent(QMouseEvent* event)
{
    if (!acceptsInput()) {
        unsetCursor();
        return;
    }
    QMouseEvent layerEvent = toLayerEvent(event);
    tool->mouseMoveEvent(&layerEvent);
    QWidget::mouseMoveEvent(event);
}

void LayersView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!acceptsInput())
        return;
    QMouseEvent layerEvent = toLayerEvent(event);
    tool->mouseReleaseEvent(&layerEvent);
    QWidget::mouseReleaseEvent(event);
}

void LayersView::wheelEvent(QWheelEvent* event)
{
    // Accepted even without a layer, so the wheel never scrolls a parent.
    event->accept();
    if (!activeLayer)
        return;
    // The dominant axis, as the wheel's single delta reports it.
    const QPoint angle = event->angleDelta();
    const int delta = std::abs(angle.x()) > std::abs(angle.y()) ? angle.x() : angle.y();
    // A delta of 120 gives 1.12 and -120 gives 0.88, the same factors as zoomIn and zoomOut.
    setScale((delta * 0.001 + 1.0) * scale(), event->position().toPoint());
}

void LayersView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    // The arrow keys pan even without an active layer; Left moves the picture 10 pixels right.
    case Qt::Key_Left:
        moveBy(QPointF(10, 0));
        return;
    case Qt::Key_Up:
        moveBy(QPointF(0, 10));
        return;
    case Qt::Key_Right:
        moveBy(QPointF(-10, 0));
        return;
    case Qt::Key_Down:
        moveBy(QPointF(0, -10));
        return;
    case Qt::Key_Space:
        // Only the first Space press enters move mode; repeats fall through to the tool.
        if (!event->isAutoRepeat()) {
            setMoveMode(true);
            return;
        }
        break;
    default:
        break;
    }
    if (!acceptsInput())
        return;
    tool->keyPressEvent(event);
    QWidget::keyPressEvent(event);
}

void LayersView::keyReleaseEvent(QKeyEvent* event)
{
    // Auto-repeat releases are dropped, so a held Space stays in move mode.
    if (event->isAutoRepeat())
        return;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
        return;
    case Qt::Key_Space:
        setMoveMode(false);
        return;
    default:
        break;
    }
    if (!acceptsInput())
        return;
    tool->keyReleaseEvent(event);
    QWidget::keyReleaseEvent(event);
}

void LayersView::enterEvent(QEvent* event)
{
    // Taking focus on entry lets Space and the arrow keys reach the view without a click.
    setFocus(Qt::OtherFocusReason);
    QWidget::enterEvent(event);
}
