/*
 * Marker strokes and the scribble layers that replay them. A MarkerAction keeps its points, pen
 * width and colour, and paints through QPainter or, for a pen of two pixels or more on a plain
 * ARGB32 painter, by writing the pen's reach straight into the image. A Scribble keeps a list of
 * stroke pointers and queues a redraw on every change; its draw starts at the last stroke that
 * covers the whole image and returns the union of the strokes' rectangles, limited to the image.
 * Matting narrows that rectangle to pixels of its own mark colour. The undo commands add, remove,
 * clear or swap whole stroke lists on a layer.
 */
#include "scribble.h"

#include "strokeraster.h"

#include <QColor>
#include <QJsonValue>
#include <QPainter>
#include <QPolygon>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace {

// The diagonal of a 65535-pixel square, longer than that of any picture we open: a
// wider pen paints nothing more. Kept at this figure so that stored widths read back
// unchanged.
constexpr int kMaxLineWidth = 92682;

// The image a painter paints into pixel for pixel, as a layer's painter does, where the pen's
// reach may be painted straight into it; null for any other painter.
QImage* plainImage(QPainter* painter)
{
    // Any device transform, pixel ratio, clip, antialiasing, partial opacity or other composition
    // mode sends the stroke back to QPainter.
    QPaintDevice* device = painter->device();
    if (!device || device->devType() != QInternal::Image)
        return nullptr;
    auto* image = static_cast<QImage*>(device);
    const QImage::Format format = image->format();
    if ((format != QImage::Format_ARGB32 && format != QImage::Format_ARGB32_Premultiplied)
        || !painter->deviceTransform().isIdentity() || image->devicePixelRatioF() != 1 || painter->hasClipping()
        || painter->testRenderHint(QPainter::Antialiasing) || painter->opacity() != 1
        || painter->compositionMode() != QPainter::CompositionMode_SourceOver)
        return nullptr;
    return image;
}

// The index of the last stroke that covers an image of this size, 0 when none does.
int lastCoveringStroke(const QVector<ScribbleAction*>& strokes, const QSize& size)
{
    // Searches from the end and stops before index 0, so a covering first stroke also gives 0.
    // Example: strokes 2 and 4 of five covering gives 4, and strokes 0 to 3 are skipped.
    for (int i = strokes.size() - 1; i > 0; --i) {
        const auto* marker = dynamic_cast<const MarkerAction*>(strokes.at(i));
        if (marker && marker->coversImage(size))
            return i;
    }
    return 0;
}

} // namespace

QJsonArray point2json(const QPoint& p)
{
    return QJsonArray{p.x(), p.y()};
}

QPoint json2point(const QJsonValue& v)
{
    // A value that is no array, or has fewer than two members, reads as (0, 0); members after the
    // second are ignored and a non-number member reads as 0.
    if (!v.isArray())
        return QPoint();
    const QJsonArray a = v.toArray();
    if (a.size() < 2)
        return QPoint();
    return QPoint(a.at(0).toInt(0), a.at(1).toInt(0));
}

ScribbleAction::~ScribbleAction() = default;

MarkerAction::MarkerAction(int lineWidth, uint color)
    : lineWidth(lineWidth)
    , color(color)
{
}

MarkerAction::MarkerAction(const QJsonObject& json)
    : lineWidth(qBound(0, json["lineWidth"].toInt(0), kMaxLineWidth))
{
    QColor c;
    c.setNamedColor(json["color"].toString());
    color = c.rgb();
    read(json);
}

void MarkerAction::addPoint(const QPoint& p)
{
    points.append(p);
}

QPen MarkerAction::pen() const
{
    return QPen(QBrush(QColor(QRgb(color)), Qt::SolidPattern), lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void MarkerAction::paint(QPainter* painter, int first, int count)
{
    // A pen of two pixels or more paints the pixels it reaches straight into a layer's image,
    // in a time that follows from the stroke's shape (see strokecost.h); a live segment and
    // the whole stroke then give the same pixels. A thin pen is Qt's line by line drawing.
    if (lineWidth >= 2) {
        if (QImage* image = plainImage(painter)) {
            // The erase colour writes fully transparent pixels; any other colour gets its alpha
            // forced to 0xFF, so 0x00FF0000 is written as 0xFFFF0000.
            const QRgb value = color == ERASE_MARK_COLOR ? 0u : (0xFF000000u | color);
            penreach::paint(*image, points.constData() + first, count, lineWidth, value);
            return;
        }
    }
    // The composition mode stays set on the painter after return; drawActions restores it through
    // save() and restore() around each stroke.
    if (color == ERASE_MARK_COLOR)
        painter->setCompositionMode(QPainter::CompositionMode_Clear);
    painter->setPen(pen());
    painter->drawPolyline(points.constData() + first, count);
}

void MarkerAction::draw(QPainter* painter)
{
    if (!painter || points.size() < 2)
        return;
    paint(painter, 0, points.size());
}

bool MarkerAction::coversImage(const QSize& size) const
{
    return penreach::reachesWholeImage(points.constData(), points.size(), lineWidth, size);
}

DrawingCost MarkerAction::drawingCost(const QSize& size) const
{
    return strokeDrawingCost(points.constData(), points.size(), lineWidth, color == ERASE_MARK_COLOR, size);
}

// Paints only the newest segment. Example: points (10,10) and (20,5) at width 6 give grow 4, so
// (10,5)-(20,10) grows to (6,1)-(24,14).
QRect MarkerAction::drawLast(QPainter* painter)
{
    if (!painter || points.size() < 2)
        return QRect();
    paint(painter, points.size() - 2, 2);
    const QPoint p1 = points.at(points.size() - 2);
    const QPoint p2 = points.last();
    const int grow = lineWidth / 2 + 1;
    return QRect(p1, p2).normalized().adjusted(-grow, -grow, grow, grow);
}

// A stroke whose points all lie on one spot yields an empty rectangle. The margin is one pixel
// wider than in drawLast: width 6 grows by 5.
QRect MarkerAction::boundingRect()
{
    const QRect b = QPolygon(points).boundingRect();
    if (b.topLeft() == b.bottomRight())
        return QRect();
    const int grow = lineWidth / 2 + 2;
    return b.adjusted(-grow, -grow, grow, grow);
}

void MarkerAction::read(const QJsonObject& json)
{
    // Replaces any points already held rather than adding to them.
    points.clear();
    const QJsonArray array = json["points"].toArray();
    points.reserve(array.size());
    for (const QJsonValue& v : array) {
        // Bounded, so that the stroke's rectangle and its pen's reach stay within an int.
        const QPoint p = json2point(v);
        points.append(QPoint(boundedFileCoordinate(p.x()), boundedFileCoordinate(p.y())));
    }
}

void MarkerAction::write(QJsonObject& json) const
{
    json["lineWidth"] = lineWidth;
    json["color"] = QColor(QRgb(color)).name();
    json["type"] = QStringLiteral("marker");
    QJsonArray array;
    for (const QPoint& p : points)
        array.append(point2json(p));
    json["points"] = array;
}

Scribble::Scribble(QSize size, const QString& name)
    : Layer(size, name)
{
    // Sets both the starting opacity and its factory default to 60.
    initValue("opacity", 60);
}

// A null stroke is ignored; the same pointer may be appended more than once.
void Scribble::addAction(ScribbleAction* stroke)
{
    if (!stroke)
        return;
    m_actions.append(stroke);
    update();
}

void Scribble::removeAction(ScribbleAction* stroke)
{
    if (!stroke)
        return;
    // Only the first occurrence is removed; a stroke not in the list changes nothing and queues no
    // redraw.
    const int index = m_actions.indexOf(stroke);
    if (index < 0)
        return;
    m_actions.remove(index);
    update();
}

bool Scribble::hasActions() const
{
    return !m_actions.isEmpty();
}

const QVector<ScribbleAction*>& Scribble::actions() const
{
    return m_actions;
}

void Scribble::setActions(const QVector<ScribbleAction*>& list)
{
    // Only the pointers are copied; the strokes themselves are shared with whoever passed the
    // list.
    m_actions = list;
    update();
}

QRect Scribble::drawActions(QImage* image)
{
    // An empty or null image returns an empty rectangle and paints nothing.
    QRect r;
    if (!image || image->isNull())
        return r;
    // A stroke that covers the whole image hides everything painted before it.
    const int from = lastCoveringStroke(m_actions, image->size());
    QPainter painter(image);
    for (int i = 0; i < m_actions.size(); ++i) {
        ScribbleAction* stroke = m_actions.at(i);
        // Hidden strokes still count toward the rectangle, since it is taken before the skip.
        r |= stroke->boundingRect();
        if (i < from)
            continue;
        painter.save();
        stroke->draw(&painter);
        painter.restore();
    }
    painter.end();
    if (r.isNull())
        return r;
    // Negative edges are raised to 0 and the far edges lowered to the image's. Example:
    // (-5,-5)-(40,40) on a 30 by 30 image becomes (0,0)-(29,29).
    const QRect bounds = layerImage.imageRect();
    r.setLeft(qMax(r.left(), 0));
    r.setTop(qMax(r.top(), 0));
    r.setRight(qMin(r.right(), bounds.right()));
    r.setBottom(qMin(r.bottom(), bounds.bottom()));
    return r;
}

QRect Scribble::calculateContentRect(const QRect& rect, uint color) const
{
    // Only 32-bit images are scanned, and only inside rect limited to the image; a pixel must
    // equal color exactly, alpha included.
    const QImage& image = layerImage.image();
    if (image.isNull() || image.depth() != 32)
        return QRect();
    const int top = qMax(rect.top(), 0);
    const int bottom = qMin(rect.bottom(), image.height() - 1);
    const int left = qMax(rect.left(), 0);
    const int right = qMin(rect.right(), image.width() - 1);
    int minX = INT_MAX, minY = INT_MAX, maxX = INT_MIN, maxY = INT_MIN;
    for (int y = top; y <= bottom; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = left; x <= right; ++x) {
            if (line[x] != color)
                continue;
            minX = qMin(minX, x);
            maxX = qMax(maxX, x);
            minY = qMin(minY, y);
            maxY = qMax(maxY, y);
        }
    }
    // The sentinels would overflow inside QRect's arithmetic: no match is an empty QRect().
    if (maxX < minX)
        return QRect();
    return QRect(QPoint(minX, minY), QPoint(maxX, maxY));
}

// Appends to list without clearing it; entries whose type is not "marker" are skipped.
void Scribble::loadScribbleActions(const QJsonObject& json, QVector<ScribbleAction*>& list)
{
    const QJsonArray array = json["actions"].toArray();
    for (const QJsonValue& v : array) {
        const QJsonObject object = v.toObject();
        if (object["type"].toString() == QLatin1String("marker"))
            list.append(new MarkerAction(object));
    }
}

DrawingCost Scribble::drawingCost(const QVector<ScribbleAction*>& strokes, const QSize& size)
{
    // No strokes costs nothing, not even the layer's own cost.
    DrawingCost cost;
    if (strokes.isEmpty())
        return cost;
    cost += layerDrawingCost();
    const int from = lastCoveringStroke(strokes, size);
    for (int i = 0; i < strokes.size(); ++i) {
        if (const auto* marker = dynamic_cast<const MarkerAction*>(strokes.at(i)))
            cost += i < from ? hiddenStrokeCost(marker->points.size()) : marker->drawingCost(size);
        // Millions of strokes would keep the estimate itself busy: past the bound the rest
        // changes nothing.
        if (!cost.affordable())
            break;
    }
    return cost;
}

void Scribble::saveActions(QJsonObject& json) const
{
    QJsonArray array;
    for (ScribbleAction* stroke : m_actions) {
        QJsonObject object;
        stroke->write(object);
        array.append(object);
    }
    json["actions"] = array;
}

void Scribble::read(const QJsonObject& json)
{
    // Reads the container's properties first, then appends the stored strokes to the layer's list.
    PropertyContainer::read(json);
    loadScribbleActions(json, m_actions);
}

void Scribble::write(QJsonObject& json) const
{
    PropertyContainer::write(json);
    saveActions(json);
}

void Scribble::drawLayer(LayerImageImpl* image, const std::atomic<bool>& cancel)
{
    Q_UNUSED(cancel);
    // Clears the buffer so that removed strokes leave no pixels behind.
    image->clear();
    image->setContentRect(drawActions(&image->image()));
}

Matting::Matting(QSize size)
    : Scribble(size, "matting")
{
}

void Matting::drawLayer(LayerImageImpl* image, const std::atomic<bool>& cancel)
{
    Scribble::drawLayer(image, cancel);
    // Narrows the rectangle from Scribble::drawLayer to the pixels that are exactly the matting
    // mark colour.
    image->setContentRect(calculateContentRect(image->contentRect(), MATTING_MARK_COLOR));
}

ScribbleChangeCommand::ScribbleChangeCommand(Scribble* layer, ScribbleAction* stroke)
    : m_layer(layer)
    , m_stroke(stroke)
{
}

// Destroying the command deletes its stroke.
ScribbleChangeCommand::~ScribbleChangeCommand()
{
    delete m_stroke;
}

void ScribbleChangeCommand::redo()
{
    // Redo re-adds the same stroke pointer, so redo and undo alternate add and remove.
    m_layer->addAction(m_stroke);
}

void ScribbleChangeCommand::undo()
{
    m_layer->removeAction(m_stroke);
}

// Keeps the layer's current pointer list, so undo restores those same strokes.
ScribbleClearCommand::ScribbleClearCommand(Scribble* layer)
    : m_layer(layer)
    , m_oldActions(layer->actions())
{
}

void ScribbleClearCommand::redo()
{
    m_layer->setActions(QVector<ScribbleAction*>());
}

void ScribbleClearCommand::undo()
{
    m_layer->setActions(m_oldActions);
}

ScribbleLoadCommand::ScribbleLoadCommand(Scribble* layer, const QVector<ScribbleAction*>& strokes)
    : m_layer(layer)
    , m_newActions(strokes)
    , m_oldActions(layer->actions())
{
}

// Destroying the command deletes every stroke of the loaded list; the old list is not deleted.
ScribbleLoadCommand::~ScribbleLoadCommand()
{
    qDeleteAll(m_newActions);
}

void ScribbleLoadCommand::redo()
{
    // Redo installs the loaded strokes, and undo puts back the list the layer had when the command
    // was made.
    m_layer->setActions(m_newActions);
}

void ScribbleLoadCommand::undo()
{
    m_layer->setActions(m_oldActions);
}
