#pragma once
// Marker strokes, the stroke layers and the undo commands that change their lists.

#include "layer.h"
#include "strokecost.h"

#include <QJsonArray>
#include <QPen>
#include <QPoint>
#include <QRgb>
#include <QUndoCommand>
#include <QVector>

// Pixels are compared with these exactly, so strokes are opaque and not antialiased.
constexpr QRgb FOREGROUND_MARK_COLOR = 0xFF00FF00;
constexpr QRgb BACKGROUND_MARK_COLOR = 0xFFFF0000;
constexpr QRgb MATTING_MARK_COLOR = 0xFFFFFF00;
// Painted in clear mode: leaves fully transparent pixels.
constexpr QRgb ERASE_MARK_COLOR = 0xFFFFFFFF;

QJsonArray point2json(const QPoint& p);
// (0, 0) unless v is an array of at least two elements; non-integral elements read 0.
QPoint json2point(const QJsonValue& v);

// One stroke record. Everything here runs on the GUI thread.
class ScribbleAction
{
public:
    virtual ~ScribbleAction();
    virtual void draw(QPainter* painter) = 0;
    virtual QRect boundingRect() = 0;
    virtual void read(const QJsonObject& json) = 0;
    virtual void write(QJsonObject& json) const = 0;
};

// A polyline with round caps and joins, painted opaque in color (clear mode for
// ERASE_MARK_COLOR).
class MarkerAction : public ScribbleAction
{
public:
    MarkerAction(int lineWidth, uint color);
    explicit MarkerAction(const QJsonObject& json);

    void addPoint(const QPoint& p);

    void draw(QPainter* painter) override;
    // Whether draw paints every pixel of an image of this size (and so hides what lies under it).
    bool coversImage(const QSize& size) const;
    // What draw takes on a layer's image of this size.
    DrawingCost drawingCost(const QSize& size) const;
    // Paints only the newest segment; returns the area to repaint (null when nothing).
    QRect drawLast(QPainter* painter);
    // Null when all points coincide.
    QRect boundingRect() override;
    void read(const QJsonObject& json) override;
    void write(QJsonObject& json) const override;

    QVector<QPoint> points;
    int lineWidth;
    uint color;

private:
    QPen pen() const;
    // Paints the polyline from points[first] through count points.
    void paint(QPainter* painter, int first, int count);
};

// A layer redrawn from its list of strokes. The list owns nothing: strokes belong
// to the undo commands that brought them, or to the document when read from a
// project file. GUI thread only.
class Scribble : public Layer
{
    Q_OBJECT

public:
    Scribble(QSize size, const QString& name);

    // Both ignore null; removeAction redraws only when the stroke was listed.
    void addAction(ScribbleAction* stroke);
    void removeAction(ScribbleAction* stroke);
    bool hasActions() const;

    // The strokes in drawing order.
    const QVector<ScribbleAction*>& actions() const;
    // Replaces the list and redraws.
    void setActions(const QVector<ScribbleAction*>& list);

    // Paints every stroke into image; returns their reach clamped to this layer's image.
    QRect drawActions(QImage* image);
    // Box of this layer's pixels equal to color inside rect; an empty QRect() when none.
    QRect calculateContentRect(const QRect& rect, uint color) const;

    // Appends a new MarkerAction for every "marker" element of json["actions"];
    // the caller owns them.
    static void loadScribbleActions(const QJsonObject& json, QVector<ScribbleAction*>& list);
    // What drawActions takes for these strokes on an image of this size; counted only until
    // it is beyond DrawingCost::affordable.
    static DrawingCost drawingCost(const QVector<ScribbleAction*>& strokes, const QSize& size);
    void saveActions(QJsonObject& json) const;

    // Properties, then the strokes appended to the list; nothing is redrawn.
    void read(const QJsonObject& json) override;
    void write(QJsonObject& json) const override;
    void drawLayer(LayerImageImpl* image, const std::atomic<bool>& cancel) override;

protected:
    QVector<ScribbleAction*> m_actions;
};

// The "matting" layer of yellow strokes; its content rectangle is the box of the
// yellow pixels the erase strokes left.
class Matting : public Scribble
{
public:
    explicit Matting(QSize size);

    void drawLayer(LayerImageImpl* image, const std::atomic<bool>& cancel) override;
};

// Adds one stroke; owns it for its whole life.
class ScribbleChangeCommand : public QUndoCommand
{
public:
    ScribbleChangeCommand(Scribble* layer, ScribbleAction* stroke);
    ~ScribbleChangeCommand() override;

    void undo() override;
    void redo() override;

private:
    Scribble* m_layer;
    ScribbleAction* m_stroke;
};

// Empties a layer's list; undo restores the strokes it held. Owns nothing.
class ScribbleClearCommand : public QUndoCommand
{
public:
    explicit ScribbleClearCommand(Scribble* layer);

    void undo() override;
    void redo() override;

private:
    Scribble* m_layer;
    QVector<ScribbleAction*> m_oldActions;
};

// Replaces a layer's list by loaded strokes, which it owns.
class ScribbleLoadCommand : public QUndoCommand
{
public:
    ScribbleLoadCommand(Scribble* layer, const QVector<ScribbleAction*>& strokes);
    ~ScribbleLoadCommand() override;

    void undo() override;
    void redo() override;

private:
    Scribble* m_layer;
    QVector<ScribbleAction*> m_newActions;
    QVector<ScribbleAction*> m_oldActions;
};
