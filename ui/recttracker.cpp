/*
 * RectTracker draws a rectangle over the view with eight square handles; the left button moves the
 * whole rectangle or drags one edge or corner, and Shift on a corner keeps the aspect the
 * rectangle had at the press. Handles are recomputed from rect whenever it changes and before each
 * paint, so they follow the zoom. A drag announces itself through rectChanged only when it ends:
 * on the left release, or when a later press or move shows the release went elsewhere. setRect and
 * finishGesture cancel or suspend a drag when the view's input moves away.
 */
#include "recttracker.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cstdlib>

namespace {

// Indexed by handle number in the order calcCorpusHandles lays them out: top-left, top, top-right,
// left, right, bottom-left, bottom, bottom-right.
const Qt::CursorShape hanleCursors[8] = {
    Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor, Qt::SizeHorCursor,
    Qt::SizeHorCursor,   Qt::SizeBDiagCursor, Qt::SizeVerCursor, Qt::SizeFDiagCursor,
};

bool isCorner(int handle)
{
    return handle == 0 || handle == 2 || handle == 5 || handle == 7;
}

} // namespace

RectTracker::RectTracker(LayersView* view)
    : LayerTool(view)
    , hoverCursor(Qt::ArrowCursor)
    , hoverHandle(-1)
    , dragHandle(-1)
    , aspect(1.0f)
    , dragging(false)
    , m_suspended(false)
{
}

QCursor RectTracker::cursor() const
{
    return hoverCursor;
}

void RectTracker::setRect(const QRect& newRect)
{
    // A rectangle given while the view's input is elsewhere (another panel, an undo)
    // replaces the drag under way: nothing of it is announced later.
    if (m_suspended)
        dropDrag();
    if (newRect == rect)
        return;
    const QRect old = rect;
    rect = newRect;
    calcCorpusHandles();
    updateArea(old, rect);
}

void RectTracker::updateArea(const QRect& a, const QRect& b)
{
    // Grown by the outline's pen width, since half of its stroke lies outside rect and must be
    // repainted for both the old and the new rectangle.
    const int grow = view->penSize(2);
    view->updateView((a | b).adjusted(-grow, -grow, grow, grow));
}

void RectTracker::calcCorpusHandles()
{
    // About two average character widths on the screen at any zoom.
    const int charWidth = QFontMetrics(view->font()).averageCharWidth();
    // Example: an average width of 7 at scale 2.0 gives side 7.0, s 7 and h 3; for rect 0..99
    // wide, xr is 92, so the right handles cover 92..98 inside the rectangle. Below side 1 the
    // handles get size 0, are invalid and are neither painted nor hit.
    const float side = float(2.0 * charWidth / view->scale());
    const int s = int(side);
    const int h = int(0.5f * side);
    const QPoint c = rect.center();
    const int xr = int(float(rect.right()) - side);
    const int yb = int(float(rect.bottom()) - side);
    const QPoint corners[8] = {
        {rect.left(), rect.top()}, {c.x() - h, rect.top()}, {xr, rect.top()}, {rect.left(), c.y() - h},
        {xr, c.y() - h},           {rect.left(), yb},       {c.x() - h, yb},  {xr, yb},
    };
    for (int i = 0; i < 8; ++i)
        handles[i] = QRect(corners[i], QSize(s, s));
}

int RectTracker::hitTest(const QPoint& p) const
{
    // The first handle containing p wins, so where a small rectangle makes handles overlap, the
    // lower index is chosen.
    if (!rect.isValid())
        return -1;
    for (int i = 0; i < 8; ++i)
        if (handles[i].contains(p))
            return i;
    return -1;
}

void RectTracker::paintEvent(QPainter* painter)
{
    if (!rect.isValid())
        return;
    painter->setPen(QPen(QBrush(Qt::black, Qt::SolidPattern), view->penSize(2), Qt::SolidLine, Qt::SquareCap,
                         Qt::BevelJoin));
    painter->setBrush(Qt::NoBrush);
    painter->drawRects(&rect, 1);

    calcCorpusHandles();
    painter->setPen(QPen(QBrush(Qt::white), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    for (int i = 0; i < 8; ++i) {
        if (!handles[i].isValid())
            continue;
        const QColor fill = i == hoverHandle ? QColor(255, 0, 0, 127) : QColor(0, 0, 0, 127);
        painter->fillRect(handles[i], QBrush(fill, Qt::SolidPattern));
        painter->drawRects(&handles[i], 1);
    }
}

void RectTracker::mousePressEvent(QMouseEvent* event)
{
    // A left press, or any press without the left button down, follows a release
    // that went elsewhere.
    if (dragging && (event->button() == Qt::LeftButton || !(event->buttons() & Qt::LeftButton)))
        endMissedDrag();
    if (!rect.isValid() || event->button() != Qt::LeftButton)
        return;
    // rect is valid here, so the height is at least 1.
    aspect = float(rect.width()) / float(rect.height());
    const QPoint p = event->pos();
    if (rect.contains(p)) {
        pressPos = p;
        // A press inside the body but on no handle gives -1, which mouseMoveEvent's default branch
        // treats as moving the whole rectangle.
        dragHandle = hitTest(p);
        dragging = true;
    } else {
        // A press outside grabs nothing.
        dragHandle = -1;
        dragging = false;
    }
}

void RectTracker::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging && !(event->buttons() & Qt::LeftButton))
        endMissedDrag();
    // Any move means the view feeds this tool again, so a drag suspended by finishGesture resumes.
    m_suspended = false;
    if (!rect.isValid())
        return;
    // Repaints the previously hovered handle so its red fill is cleared.
    if (hoverHandle != -1)
        view->updateView(handles[hoverHandle]);
    const QPoint p = event->pos();

    if (!(event->buttons() & Qt::LeftButton)) {
        hoverHandle = hitTest(p);
        if (hoverHandle != -1) {
            hoverCursor = QCursor(hanleCursors[hoverHandle]);
            view->updateView(handles[hoverHandle]);
        } else {
            hoverCursor = QCursor(rect.contains(p) ? Qt::SizeAllCursor : Qt::ArrowCursor);
        }
        view->updateCursor();
        return;
    }

    // A dragged edge stops at the opposite edge, so the rectangle stays valid.
    QRect n = rect;
    switch (dragHandle) {
    case 0:
        n.setLeft(std::min(p.x(), n.right()));
        n.setTop(std::min(p.y(), n.bottom()));
        break;
    case 1:
        n.setTop(std::min(p.y(), n.bottom()));
        break;
    case 2:
        n.setRight(std::max(p.x(), n.left()));
        n.setTop(std::min(p.y(), n.bottom()));
        break;
    case 3:
        n.setLeft(std::min(p.x(), n.right()));
        break;
    case 4:
        n.setRight(std::max(p.x(), n.left()));
        break;
    case 5:
        n.setLeft(std::min(p.x(), n.right()));
        n.setBottom(std::max(p.y(), n.top()));
        break;
    case 6:
        n.setBottom(std::max(p.y(), n.top()));
        break;
    case 7:
        n.setRight(std::max(p.x(), n.left()));
        n.setBottom(std::max(p.y(), n.top()));
        break;
    default:
        if (dragging) {
            // pressPos follows the pointer, so each move adds only its own step. Example: presses
            // at (10,10) then moves to (13,12) and (15,12) shift the rectangle by (3,2) and then
            // (2,0).
            n.translate(p - pressPos);
            pressPos = p;
        }
        break;
    }

    // Example: a 100x50 press gives aspect 2.0; corner 7 dragged so n spans 0..119 by 0..79 with p
    // at (119,79) gives width 160 and height 60, yA 59 and xB 159, so dA is 20 and dB is 40, and
    // the bottom moves to 59, making 120x60.
    if ((event->modifiers() & Qt::ShiftModifier) && isCorner(dragHandle)) {
        // Of the two rectangles with the press-time aspect, take the one whose free
        // edge lies nearer the pointer; a tie derives the width from the height.
        const int width = std::max(1, int(float(n.height()) * aspect));
        const int height = std::max(1, int(float(n.width()) / aspect));
        const bool top = dragHandle == 0 || dragHandle == 2;
        const bool left = dragHandle == 0 || dragHandle == 5;
        const int yA = top ? n.bottom() - height + 1 : n.top() + height - 1;
        const int xB = left ? n.right() - width + 1 : n.left() + width - 1;
        const int dA = std::abs(p.y() - yA);
        const int dB = std::abs(p.x() - xB);
        if (dB > dA) {
            if (top)
                n.setTop(yA);
            else
                n.setBottom(yA);
        } else {
            if (left)
                n.setLeft(xB);
            else
                n.setRight(xB);
        }
    }

    const QRect old = rect;
    // The rectangle changes on screen at once, but rectChanged waits until the drag ends.
    rect = n;
    calcCorpusHandles();
    updateArea(old, rect);
}

void RectTracker::mouseReleaseEvent(QMouseEvent* event)
{
    // Any left release over a valid rectangle emits, even when the press grabbed nothing or the
    // rectangle did not change.
    if (!rect.isValid() || event->button() != Qt::LeftButton)
        return;
    dropDrag();
    emit rectChanged(rect);
}

void RectTracker::finishGesture(bool keep)
{
    // Called when the view hands its input to another tool. A drag held through the
    // Space pan goes on when the pointer comes back with the button still down.
    if (!keep)
        dropDrag();
    else if (dragging)
        m_suspended = true;
}

void RectTracker::endMissedDrag()
{
    // A missed release emits the final rectangle just as mouseReleaseEvent does, provided it is
    // still valid.
    if (!dragging)
        return;
    dropDrag();
    if (rect.isValid())
        emit rectChanged(rect);
}

// Clears the drag without announcing anything; callers that need rectChanged emit it themselves.
void RectTracker::dropDrag()
{
    dragHandle = -1;
    dragging = false;
    m_suspended = false;
}

void RectTracker::keyPressEvent(QKeyEvent* event)
{
    if (!rect.isValid())
        return;
    // Arrow keys move the centre by one unit; setRect repaints but emits no rectChanged, and keys
    // other than the four arrows leave the rectangle untouched.
    QPoint c = rect.center();
    if (event->matches(QKeySequence::MoveToPreviousChar))
        c.rx() -= 1;
    else if (event->matches(QKeySequence::MoveToNextChar))
        c.rx() += 1;
    else if (event->matches(QKeySequence::MoveToPreviousLine))
        c.ry() -= 1;
    else if (event->matches(QKeySequence::MoveToNextLine))
        c.ry() += 1;
    else
        return;
    QRect moved = rect;
    moved.moveCenter(c);
    setRect(moved);
}

void RectTracker::keyReleaseEvent(QKeyEvent*)
{
}
