#pragma once
// The result view's tool that moves and resizes the rectangle of the layer whose
// side panel is selected.

#include "layersview.h"

#include <QCursor>
#include <QRect>

// Draws the rectangle with eight handles, lets the user drag a corner, an edge or
// the whole rectangle (Shift keeps the aspect of a corner drag) and announces the
// rectangle at the end of each left-button gesture. It changes no layer itself.
// GUI thread only.
class RectTracker : public LayerTool
{
    Q_OBJECT

public:
    explicit RectTracker(LayersView* view);

    QCursor cursor() const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPainter* painter) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void finishGesture(bool keep) override;

    // Handle index under p, in table order; -1 for none or an invalid rectangle.
    int hitTest(const QPoint& p) const;

    QCursor hoverCursor;
    QRect rect;
    // Where the last left press inside the rectangle was, moved with each step of a
    // whole-rectangle drag.
    QPoint pressPos;
    // 0 top-left, 1 top-middle, 2 top-right, 3 middle-left, 4 middle-right,
    // 5 bottom-left, 6 bottom-middle, 7 bottom-right.
    QRect handles[8];
    int hoverHandle;
    int dragHandle;
    float aspect;
    // A left press inside the rectangle is under way (wherever it was). It outlasts a
    // switch to another tool of the view (Space), so that the drag goes on afterwards.
    bool dragging;

signals:
    // Always a valid rectangle.
    void rectChanged(const QRect& rect);

public slots:
    void setRect(const QRect& rect);

private:
    void calcCorpusHandles();
    void updateArea(const QRect& a, const QRect& b);
    // Ends a drag whose release this tool did not see, announcing its rectangle.
    void endMissedDrag();
    void dropDrag();

    // The view has handed its input to another tool in the middle of a drag.
    bool m_suspended;
};
