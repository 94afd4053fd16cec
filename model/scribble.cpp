#include "scribble.h"

#include <QColor>
#include <QJsonValue>
#include <QPainter>
#include <QPolygon>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// The diagonal of a 65535-pixel square, longer than that of any picture we open: a
// wider pen paints nothing more. Kept at this figure so that stored widths read back
// unchanged.
constexpr int kMaxLineWidth = 92682;

// Qt's raster engine clips an outline wider or higher than this in its own way, which
// moves a few of its pixels: a stroke that may come near it is painted whole, as ever.
constexpr double kRasterCoordinateLimit = 32767;

// How far the pen reaches from the polyline, and the slack kept around that reach: Qt's
// curves for the round caps and joins stray from the true circle by far less (a few
// tenths of a pixel), its cubic arcs by at most 0.03 % of the radius.
double penRadius(int lineWidth)
{
    return std::max(lineWidth, 1) / 2.0;
}

double reachSlack(double radius)
{
    return 4 + radius / 1024;
}

double distanceToSegment(const QPointF& p, const QPointF& a, const QPointF& b)
{
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double length2 = dx * dx + dy * dy;
    const double t = length2 > 0 ? std::clamp(((p.x() - a.x()) * dx + (p.y() - a.y()) * dy) / length2, 0.0, 1.0) : 0.0;
    return std::hypot(a.x() + t * dx - p.x(), a.y() + t * dy - p.y());
}

// Whether the segment ab meets the rectangle [0, w] x [0, h].
bool meetsRect(const QPointF& a, const QPointF& b, double w, double h)
{
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x(), w - a.x(), a.y(), h - a.y()};
    double t0 = 0, t1 = 1;
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1)
            return false;
    }
    return true;
}

double distanceToRect(const QPointF& a, const QPointF& b, double w, double h)
{
    if (meetsRect(a, b, w, h))
        return 0;
    auto fromRect = [w, h](const QPointF& p) {
        return std::hypot(std::max({-p.x(), p.x() - w, 0.0}), std::max({-p.y(), p.y() - h, 0.0}));
    };
    double d = std::min(fromRect(a), fromRect(b));
    for (const QPointF& corner : {QPointF(0, 0), QPointF(w, 0), QPointF(0, h), QPointF(w, h)})
        d = std::min(d, distanceToSegment(corner, a, b));
    return d;
}

// The distance from ab to the corner of [0, w] x [0, h] farthest from it: a pen reaching
// beyond it covers the whole rectangle with this one segment.
double farthestCorner(const QPointF& a, const QPointF& b, double w, double h)
{
    double d = 0;
    for (const QPointF& corner : {QPointF(0, 0), QPointF(w, 0), QPointF(0, h), QPointF(w, h)})
        d = std::max(d, distanceToSegment(corner, a, b));
    return d;
}

// How a stroke is painted onto an image. A round-capped, round-joined polyline paints the
// points within the pen's radius of it and nothing else, so the result is the same pixels:
// a stroke that covers the whole image is a fill, and the segments that stay farther than
// the pen's reach from the image, with their caps and joins, are left out. What is left is
// painted by Qt as it was, in the pieces between the segments left out.
struct StrokePlan
{
    enum Kind { Nothing, Fill, Whole, Pieces } kind = Nothing;
    QVector<QPair<int, int>> pieces; // first and last point of each polyline painted
};

bool coversRect(const QVector<QPoint>& points, int lineWidth, const QSize& size)
{
    // A one-pixel pen never covers a rectangle; coinciding points paint no segment.
    if (lineWidth <= 1 || points.size() < 2 || size.isEmpty())
        return false;
    const double radius = penRadius(lineWidth);
    const double within = radius - reachSlack(radius);
    for (int i = 1; i < points.size(); ++i) {
        if (points.at(i) != points.at(i - 1)
            && farthestCorner(points.at(i - 1), points.at(i), size.width(), size.height()) <= within)
            return true;
    }
    return false;
}

StrokePlan planStroke(const QVector<QPoint>& points, int lineWidth, const QSize& size)
{
    StrokePlan plan;
    if (points.size() < 2 || size.isEmpty())
        return plan;
    if (coversRect(points, lineWidth, size)) {
        plan.kind = StrokePlan::Fill;
        return plan;
    }
    const double w = size.width();
    const double h = size.height();
    const double radius = penRadius(lineWidth);
    const double slack = reachSlack(radius);

    double left = points.first().x(), right = left, top = points.first().y(), bottom = top;
    for (const QPoint& p : points) {
        left = std::min(left, double(p.x()));
        right = std::max(right, double(p.x()));
        top = std::min(top, double(p.y()));
        bottom = std::max(bottom, double(p.y()));
    }
    // A pen of one pixel is drawn line by line, each clipped to the image and capped where
    // its polyline starts or ends: cut into pieces it would move pixels at the image's edge.
    // The outline's control points stick out of the pen's circle by less than half its radius.
    const double outline = 2 * (1.5 * radius + slack) + 64;
    if (lineWidth <= 1 || right - left + outline >= kRasterCoordinateLimit
        || bottom - top + outline >= kRasterCoordinateLimit) {
        plan.kind = StrokePlan::Whole;
        return plan;
    }

    plan.kind = StrokePlan::Pieces;
    int first = -1;
    for (int i = 1; i < points.size(); ++i) {
        const bool reaches = distanceToRect(points.at(i - 1), points.at(i), w, h) <= radius + slack;
        if (reaches && first < 0)
            first = i - 1;
        if (!reaches && first >= 0) {
            plan.pieces.append({first, i - 1});
            first = -1;
        }
    }
    if (first >= 0)
        plan.pieces.append({first, points.size() - 1});
    return plan;
}

// What Qt takes to paint one polyline of a stroke, as measured on its raster engine: a
// fixed part per segment, the round joins (flattened into more lines the wider the pen),
// and every image row that the outline's edges cross, each the dearer the more edges a
// row holds (they are kept in order along it); a clipped outline costs more again, and
// erasing (clearing pixels) fills its rows more slowly than opaque colour does. A thin
// pen is drawn line by line, in time along the part of each line on the image.
DrawingCost polylineCost(const QPoint* points, int count, int lineWidth, bool erase, const QSize& size, bool clipped)
{
    DrawingCost cost;
    const double w = size.width();
    const double h = size.height();
    const double radius = penRadius(lineWidth);
    const double arc = std::sqrt(radius);
    double rows = 0;
    double area = 0;
    double left = points[0].x(), right = left, top = points[0].y(), bottom = top;
    for (int i = 1; i < count; ++i) {
        const QPointF a = points[i - 1];
        const QPointF b = points[i];
        left = std::min(left, b.x());
        right = std::max(right, b.x());
        top = std::min(top, b.y());
        bottom = std::max(bottom, b.y());
        if (lineWidth <= 1) {
            cost.seconds += 1e-6 + 50e-9 * std::min(std::hypot(b.x() - a.x(), b.y() - a.y()), w + h);
            continue;
        }
        rows += std::max(0.0,
            std::min(h, std::max(a.y(), b.y()) + radius) - std::max(0.0, std::min(a.y(), b.y()) - radius));
        area += (std::hypot(b.x() - a.x(), b.y() - a.y()) + 2 * radius) * 2 * radius;
        cost.seconds += 3e-6 + 0.3e-6 * arc + 15e-9 * std::min(w, std::abs(b.x() - a.x()));
        cost.bytes += 2048 + 400 * arc;
        if (clipped) {
            cost.seconds += 1e-6 * arc;
            cost.bytes += 400 * arc;
        }
    }
    cost.seconds += 50e-9 * rows * std::log2(2 + rows / h);
    // Every row of the polyline's box is scanned, and each pixel the pen passes is filled
    // once (none outside that box).
    const double spanX = std::max(0.0, std::min(w, right + radius) - std::max(0.0, left - radius));
    const double spanY = std::max(0.0, std::min(h, bottom + radius) - std::max(0.0, top - radius));
    cost.seconds += 5e-6 + (erase ? 300e-9 : 100e-9) * spanY
        + (erase ? 1e-9 : 0.8e-9) * std::min(area, spanX * spanY);
    return cost;
}

// The index of the last stroke that covers an image of this size, 0 when none does.
int lastCoveringStroke(const QVector<ScribbleAction*>& strokes, const QSize& size)
{
    for (int i = strokes.size() - 1; i > 0; --i) {
        const auto* marker = dynamic_cast<const MarkerAction*>(strokes.at(i));
        if (marker && marker->coversImage(size))
            return i;
    }
    return 0;
}

} // namespace

DrawingCost& DrawingCost::operator+=(const DrawingCost& other)
{
    seconds += other.seconds;
    bytes = std::max(bytes, other.bytes);
    return *this;
}

bool DrawingCost::affordable() const
{
    // The estimate runs above what Qt takes (by up to five times): at five estimated
    // seconds a file's strokes are drawn well within the ten its load may take.
    return seconds <= 10 && bytes <= 384.0 * 1024 * 1024;
}

QJsonArray point2json(const QPoint& p)
{
    return QJsonArray{p.x(), p.y()};
}

QPoint json2point(const QJsonValue& v)
{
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

void MarkerAction::draw(QPainter* painter)
{
    if (!painter)
        return;
    if (color == ERASE_MARK_COLOR)
        painter->setCompositionMode(QPainter::CompositionMode_Clear);
    painter->setPen(pen());
    if (points.size() < 2)
        return;
    // The plan holds for a painter that maps points to pixels one to one, as a layer's does.
    const QPaintDevice* device = painter->device();
    if (!device || !painter->deviceTransform().isIdentity() || device->devicePixelRatioF() != 1
        || painter->hasClipping() || painter->testRenderHint(QPainter::Antialiasing)) {
        painter->drawPolyline(points.constData(), points.size());
        return;
    }
    const QSize size(device->width(), device->height());
    const StrokePlan plan = planStroke(points, lineWidth, size);
    switch (plan.kind) {
    case StrokePlan::Nothing:
        break;
    case StrokePlan::Fill:
        painter->fillRect(QRect(QPoint(0, 0), size), QColor(QRgb(color)));
        break;
    case StrokePlan::Whole:
        painter->drawPolyline(points.constData(), points.size());
        break;
    case StrokePlan::Pieces:
        for (const QPair<int, int>& piece : plan.pieces)
            painter->drawPolyline(points.constData() + piece.first, piece.second - piece.first + 1);
        break;
    }
}

bool MarkerAction::coversImage(const QSize& size) const
{
    return coversRect(points, lineWidth, size);
}

DrawingCost MarkerAction::drawingCost(const QSize& size) const
{
    // Planning looks at every segment, whatever is painted of them.
    const bool erase = color == ERASE_MARK_COLOR;
    DrawingCost cost;
    cost.seconds = 0.3e-6 * points.size();
    const StrokePlan plan = planStroke(points, lineWidth, size);
    switch (plan.kind) {
    case StrokePlan::Nothing:
        break;
    case StrokePlan::Fill:
        cost.seconds += 1e-9 * size.width() * size.height();
        break;
    case StrokePlan::Whole:
        cost += polylineCost(points.constData(), points.size(), lineWidth, erase, size, true);
        break;
    case StrokePlan::Pieces:
        for (const QPair<int, int>& piece : plan.pieces)
            cost += polylineCost(points.constData() + piece.first, piece.second - piece.first + 1, lineWidth, erase,
                size, false);
        break;
    }
    return cost;
}

QRect MarkerAction::drawLast(QPainter* painter)
{
    if (!painter || points.size() < 2)
        return QRect();
    if (color == ERASE_MARK_COLOR)
        painter->setCompositionMode(QPainter::CompositionMode_Clear);
    painter->setPen(pen());
    const QPoint p1 = points.at(points.size() - 2);
    const QPoint p2 = points.last();
    painter->drawLine(p1, p2);
    const int grow = lineWidth / 2 + 1;
    return QRect(p1, p2).normalized().adjusted(-grow, -grow, grow, grow);
}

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
    initValue("opacity", 60);
}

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
    m_actions = list;
    update();
}

QRect Scribble::drawActions(QImage* image)
{
    QRect r;
    if (!image || image->isNull())
        return r;
    // A stroke that covers the whole image hides everything painted before it.
    const int from = lastCoveringStroke(m_actions, image->size());
    QPainter painter(image);
    for (int i = 0; i < m_actions.size(); ++i) {
        ScribbleAction* stroke = m_actions.at(i);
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
    const QRect bounds = layerImage.imageRect();
    r.setLeft(qMax(r.left(), 0));
    r.setTop(qMax(r.top(), 0));
    r.setRight(qMin(r.right(), bounds.right()));
    r.setBottom(qMin(r.bottom(), bounds.bottom()));
    return r;
}

QRect Scribble::calculateContentRect(const QRect& rect, uint color) const
{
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
    DrawingCost cost;
    for (int i = lastCoveringStroke(strokes, size); i < strokes.size(); ++i) {
        cost.seconds += 2e-6;
        if (const auto* marker = dynamic_cast<const MarkerAction*>(strokes.at(i)))
            cost += marker->drawingCost(size);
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
    image->setContentRect(calculateContentRect(image->contentRect(), MATTING_MARK_COLOR));
}

ScribbleChangeCommand::ScribbleChangeCommand(Scribble* layer, ScribbleAction* stroke)
    : m_layer(layer)
    , m_stroke(stroke)
{
}

ScribbleChangeCommand::~ScribbleChangeCommand()
{
    delete m_stroke;
}

void ScribbleChangeCommand::redo()
{
    m_layer->addAction(m_stroke);
}

void ScribbleChangeCommand::undo()
{
    m_layer->removeAction(m_stroke);
}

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

ScribbleLoadCommand::~ScribbleLoadCommand()
{
    qDeleteAll(m_newActions);
}

void ScribbleLoadCommand::redo()
{
    m_layer->setActions(m_newActions);
}

void ScribbleLoadCommand::undo()
{
    m_layer->setActions(m_oldActions);
}
