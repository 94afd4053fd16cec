// The rectangle tool: handle and whole-rectangle drags, the Shift aspect lock, what
// it announces, hover cursors, handle sizes across zooms, nudges and its painting.
#include "imagelayer.h"
#include "recttracker.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QSignalSpy>

#include <memory>

namespace {

// Wraps the view-local position as a QPointF and derives the global position from the widget.
// sendEvent delivers the event synchronously, so the tool has handled it by the time this returns.
void sendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, modifiers);
    QApplication::sendEvent(w, &event);
}

// Key events carry no modifiers and are delivered synchronously to the given widget.
void sendKey(QWidget* w, QEvent::Type type, int key)
{
    QKeyEvent event(type, key, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// Counts paint events reaching the watched object. It returns false, so the widget still handles
// and paints every event it sees.
class PaintSpy : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    int paints = 0;
};

// Each test starts with a white 400 x 300 layer shown in a view of the same size, with the tracker
// as the active tool and a rectangle of (100, 100)-(299, 199).
class RectTrackerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QImage white(400, 300, QImage::Format_ARGB32);
        white.fill(Qt::white);
        layer = std::make_unique<ImageLayer>(white);
        view = std::make_unique<LayersView>();
        view->resize(400, 300);
        view->addLayer(layer.get());
        view->setActiveLayer(layer.get());
        tracker = std::make_unique<RectTracker>(view.get());
        view->setTool(tracker.get());
        tracker->setRect(QRect(100, 100, 200, 100));
        // The spy is created after the fixture's own setRect, so that call is never among the
        // recorded announcements.
        spy = std::make_unique<QSignalSpy>(tracker.get(), SIGNAL(rectChanged(QRect)));
    }

    // Members are destroyed in reverse order: spy, tracker, view, then layer. The view drops its
    // tool and layers first so it holds no pointer to an object that is already gone.
    void TearDown() override
    {
        view->setTool(nullptr);
        view->removeAllLayers();
    }

    // Press at from, drag through to, release there; returns what was announced.
    QList<QRect> drag(QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Clearing first makes the returned list hold only this gesture's announcements, not
        // leftovers from earlier calls.
        spy->clear();
        sendMouse(view.get(), QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, modifiers);
        if (to != from) { // a click sends no move
            // The midpoint move makes every drag pass through an intermediate position. A case
            // that expects a single announcement therefore also proves that moves announce nothing
            // and only the release does.
            sendMouse(view.get(), QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton, modifiers);
            sendMouse(view.get(), QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, modifiers);
        }
        // On release the button is LeftButton while the held buttons are already NoButton, as Qt
        // reports a real release.
        sendMouse(view.get(), QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, modifiers);
        QList<QRect> announced;
        // Each spy entry is one emission's argument list; its first argument is the QRect that was
        // announced.
        for (const QList<QVariant>& args : *spy)
            announced << args.at(0).toRect();
        return announced;
    }

    // The index order, as the cases below show, is 0 top-left, 1 top, 2 top-right, 3 left, 4
    // right, 5 bottom-left, 6 bottom, 7 bottom-right.
    QPoint handle(int i) const { return tracker->handles[i].center(); }

    std::unique_ptr<ImageLayer> layer;
    std::unique_ptr<LayersView> view;
    std::unique_ptr<RectTracker> tracker;
    std::unique_ptr<QSignalSpy> spy;
};

// QRect(QPoint, QPoint) treats both corners as inclusive, so corners(100, 100, 299, 199) is 200 x
// 100.
QRect corners(int left, int top, int right, int bottom)
{
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace

TEST_F(RectTrackerTest, HandlesAndWholeMovesChangeTheirEdges)
{
    // The rectangle is (100, 100)-(299, 199), 200 x 100.
    struct Case {
        const char* name;
        int handle; // -1: press inside, away from the handles
        QPoint to;
        Qt::KeyboardModifiers modifiers;
        QRect expected;
    };
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    // An edge drag takes only the coordinate of its own axis: the right edge dragged to (350, 150)
    // ignores y and gives right = 350. Shift does not change edge drags. With the bottom-right
    // corner at (399, 219) the pointer asks for 300 x 120; keeping the aspect of 2 gives 300 x
    // 150, so the bottom becomes 249. A whole move adds the pointer's travel: (200, 150) to (215,
    // 135) is (+15, -15), giving (115, 85).
    const Case cases[] = {
        {"right edge", 4, {350, 150}, Qt::NoModifier, corners(100, 100, 350, 199)},
        {"right edge, Shift", 4, {350, 120}, shift, corners(100, 100, 350, 199)},
        {"top edge", 1, {180, 60}, Qt::NoModifier, corners(100, 60, 299, 199)},
        {"top edge, Shift", 1, {250, 60}, shift, corners(100, 60, 299, 199)},
        {"left edge", 3, {40, 10}, Qt::NoModifier, corners(40, 100, 299, 199)},
        {"bottom edge", 6, {0, 260}, Qt::NoModifier, corners(100, 100, 299, 260)},
        {"top-left corner", 0, {80, 90}, Qt::NoModifier, corners(80, 90, 299, 199)},
        {"top-right corner", 2, {320, 95}, Qt::NoModifier, corners(100, 95, 320, 199)},
        {"bottom-left corner", 5, {90, 210}, Qt::NoModifier, corners(90, 100, 299, 210)},
        {"bottom-right corner", 7, {310, 230}, Qt::NoModifier, corners(100, 100, 310, 230)},
        {"bottom-right corner, Shift: 300 x 120 becomes 300 x 150", 7, {399, 219}, shift,
         corners(100, 100, 399, 249)},
        {"whole rectangle", -1, {215, 135}, Qt::NoModifier, QRect(115, 85, 200, 100)},
        {"whole rectangle, Shift", -1, {190, 170}, shift, QRect(90, 120, 200, 100)},
    };
    for (const Case& c : cases) {
        // Each case starts again from the fixture rectangle, because the previous case has moved
        // it.
        tracker->setRect(QRect(100, 100, 200, 100));
        // (200, 150) is the rectangle's centre, far from every handle, so the press there starts a
        // whole move.
        const QPoint from = c.handle >= 0 ? handle(c.handle) : QPoint(200, 150);
        // This checks that the press lands on the intended handle. Without it, a handle layout
        // that changed would make a case test the wrong drag while still passing or failing for an
        // unrelated reason.
        ASSERT_EQ(tracker->hitTest(from), c.handle) << c.name;
        // An edge goes to the pointer; a whole move follows the pointer's travel.
        const QList<QRect> announced = drag(from, c.to, c.modifiers);
        EXPECT_EQ(tracker->rect, c.expected) << c.name;
        ASSERT_EQ(announced.size(), 1) << c.name;
        EXPECT_EQ(announced.first(), c.expected) << c.name;
    }
}

TEST_F(RectTrackerTest, ShiftOnASquareCornerKeepsTheOppositeCornerAndTheSquare)
{
    tracker->setRect(QRect(100, 100, 100, 100));
    // The pointer asks for 140 x 120 from the fixed bottom-right corner (199, 199). The result is
    // 120 x 120, so the left edge ends at 80.
    drag(handle(0), QPoint(60, 80), Qt::ShiftModifier);
    EXPECT_EQ(tracker->rect.bottomRight(), QPoint(199, 199));
    EXPECT_EQ(tracker->rect.width(), tracker->rect.height());
    EXPECT_EQ(tracker->rect, corners(80, 80, 199, 199)); // a tie derives the width from the height

    // A tall rectangle (aspect 0.5) dragged to 120 x 300: the width follows the height.
    tracker->setRect(QRect(100, 0, 100, 200));
    // With handle 7 the top-left (100, 0) stays put. The pointer at (219, 299) gives 120 x 300;
    // the height is kept and the width becomes 300 * 0.5 = 150.
    drag(handle(7), QPoint(219, 299), Qt::ShiftModifier);
    EXPECT_EQ(tracker->rect, QRect(100, 0, 150, 300));
}

TEST_F(RectTrackerTest, ClicksAndPressesOutsideAnnounceTheUnchangedRectangle)
{
    const QRect start(100, 100, 200, 100);
    const struct {
        const char* name;
        int handle; // -1: press at from
        QPoint from;
        QPoint to; // null: no movement
    } cases[] = {
        {"click inside", -1, {200, 150}, {}},
        {"click on a handle", 7, {}, {}},
        {"drag from outside", -1, {20, 20}, {220, 160}},
    };
    for (const auto& c : cases) {
        tracker->setRect(start);
        // A case with a handle presses on that handle's centre; otherwise it presses at its own
        // point.
        const QPoint from = c.handle >= 0 ? handle(c.handle) : c.from;
        // A null "to" turns the gesture into a click: press and release at the same point, with no
        // move in between.
        const QList<QRect> announced = drag(from, c.to.isNull() ? from : c.to);
        EXPECT_EQ(tracker->rect, start) << c.name;
        // The rectangle is unchanged, yet the left release still announces it exactly once.
        EXPECT_EQ(announced, QList<QRect>({start})) << c.name;
    }
    // Only a left-button release announces.
    spy->clear();
    // The right button is pressed and released over the rectangle's interior.
    sendMouse(view.get(), QEvent::MouseButtonPress, QPoint(200, 150), Qt::RightButton, Qt::RightButton);
    sendMouse(view.get(), QEvent::MouseButtonRelease, QPoint(200, 150), Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(spy->count(), 0);
}

TEST_F(RectTrackerTest, EveryAnnouncedRectangleIsValid)
{
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    const struct {
        const char* name;
        int handle;
        QPoint to;
        Qt::KeyboardModifiers modifiers;
    } cases[] = {
        {"right edge past the left", 4, {20, 150}, Qt::NoModifier},
        {"left edge past the right", 3, {390, 150}, Qt::NoModifier},
        {"top edge past the bottom", 1, {200, 290}, Qt::NoModifier},
        {"bottom edge past the top", 6, {200, 5}, Qt::NoModifier},
        {"top-left corner past the opposite one", 0, {390, 290}, Qt::NoModifier},
        {"bottom-right corner past the opposite one, Shift", 7, {5, 5}, shift},
        {"top-right corner flattened, Shift", 2, {101, 199}, shift},
        {"bottom-left corner thinned, Shift", 5, {299, 101}, shift},
    };
    for (const auto& c : cases) {
        tracker->setRect(QRect(100, 100, 200, 100));
        const QList<QRect> announced = drag(handle(c.handle), c.to, c.modifiers);
        ASSERT_EQ(announced.size(), 1) << c.name;
        // QRect::isValid needs a positive width and height, so the announced rectangle can be
        // neither inverted nor empty.
        EXPECT_TRUE(announced.first().isValid()) << c.name;
        EXPECT_TRUE(tracker->rect.isValid()) << c.name;
    }
    // The tool still works on from there.
    tracker->setRect(QRect(100, 100, 200, 100));
    // This leaves whatever rectangle the inverted right-edge drag produced. The drag that follows
    // starts from the old left edge at (100, 150).
    drag(handle(4), QPoint(20, 150));
    const QList<QRect> again = drag(QPoint(100, 150), QPoint(150, 150));
    // Whatever shape the inverted drag left behind, a later drag still announces exactly one valid
    // rectangle.
    ASSERT_EQ(again.size(), 1);
    EXPECT_TRUE(again.first().isValid());
}

TEST_F(RectTrackerTest, AWholeMoveMayStartAtTheTopLeftPixel)
{
    // The rectangle spans (-50, -50)-(149, 149), so the view's pixel (0, 0) lies inside it and
    // away from its handles.
    tracker->setRect(QRect(-50, -50, 200, 200));
    ASSERT_EQ(tracker->hitTest(QPoint(0, 0)), -1);
    // QPoint(0, 0) is a null QPoint, yet the press there must still start a whole move. A travel
    // of (+10, +5) shifts the rectangle to (-40, -45).
    const QList<QRect> announced = drag(QPoint(0, 0), QPoint(10, 5));
    EXPECT_EQ(tracker->rect, QRect(-40, -45, 200, 200));
    EXPECT_EQ(announced, QList<QRect>({QRect(-40, -45, 200, 200)}));
}

TEST_F(RectTrackerTest, ADragGoesOnThroughTheSpacePan)
{
    // Tapped or held during the drag, Space hands the view to the move tool; once it
    // is released the rectangle follows the pointer again, and only the release
    // announces it.
    const QPoint from = handle(7);
    spy->clear();
    // Handle 7 is the bottom-right corner, so its position follows the pointer.
    sendMouse(view.get(), QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    sendMouse(view.get(), QEvent::MouseMove, QPoint(320, 220), Qt::NoButton, Qt::LeftButton);
    // Space is pressed in the middle of the drag, while the left button is still held.
    sendKey(view.get(), QEvent::KeyPress, Qt::Key_Space);
    sendMouse(view.get(), QEvent::MouseMove, QPoint(330, 230), Qt::NoButton, Qt::LeftButton);
    sendKey(view.get(), QEvent::KeyRelease, Qt::Key_Space);
    // A right click on the way neither ends nor announces it.
    const Qt::MouseButtons both = Qt::LeftButton | Qt::RightButton;
    // The right button goes down while the left is still held, so the buttons held are both.
    sendMouse(view.get(), QEvent::MouseButtonPress, QPoint(330, 230), Qt::RightButton, both);
    // After the right release the left button is still held, so the drag must survive it.
    sendMouse(view.get(), QEvent::MouseButtonRelease, QPoint(330, 230), Qt::RightButton, Qt::LeftButton);
    EXPECT_EQ(spy->count(), 0);
    sendMouse(view.get(), QEvent::MouseMove, QPoint(350, 250), Qt::NoButton, Qt::LeftButton);
    // After the pan and the right click, the bottom-right corner is again at the pointer, (350,
    // 250).
    EXPECT_EQ(tracker->rect, corners(100, 100, 350, 250)) << "the drag goes on";
    sendMouse(view.get(), QEvent::MouseButtonRelease, QPoint(350, 250), Qt::LeftButton, Qt::NoButton);
    // Exactly one announcement, made by the left release that ends the drag.
    ASSERT_EQ(spy->count(), 1);
    EXPECT_EQ(spy->at(0).at(0).toRect(), corners(100, 100, 350, 250));
}

TEST_F(RectTrackerTest, ADragReleasedDuringTheSpacePanIsAnnouncedWhenThePointerReturns)
{
    const QRect start(100, 100, 200, 100);
    const QRect dragged = corners(100, 100, 320, 220);
    // Replays a drag of handle 7 to (320, 220) whose left release happens while Space is held. The
    // tool never receives that release, so the drag is left pending once Space goes up.
    auto releaseDuringPan = [&]() {
        tracker->setRect(start);
        spy->clear();
        sendMouse(view.get(), QEvent::MouseButtonPress, handle(7), Qt::LeftButton, Qt::LeftButton);
        sendMouse(view.get(), QEvent::MouseMove, dragged.bottomRight(), Qt::NoButton, Qt::LeftButton);
        sendKey(view.get(), QEvent::KeyPress, Qt::Key_Space);
        sendMouse(view.get(), QEvent::MouseButtonRelease, dragged.bottomRight(), Qt::LeftButton, Qt::NoButton);
        sendKey(view.get(), QEvent::KeyRelease, Qt::Key_Space);
    };

    // The first event back in the tool ends the drag where it stood; nothing of it
    // is left for a later click.
    releaseDuringPan();
    // A button-less move is the first event the tool receives after the pan. It announces the
    // pending drag's rectangle, once.
    sendMouse(view.get(), QEvent::MouseMove, QPoint(380, 280), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(*spy, QList<QList<QVariant>>({{dragged}}));
    // The drag is finished, so the click outside announces the same rectangle again, unchanged.
    const QList<QRect> click = drag(QPoint(20, 20), QPoint(20, 20));
    EXPECT_EQ(click, QList<QRect>({dragged})) << "a click outside changes nothing";

    // The same when the next event is a press, which starts a drag of its own.
    releaseDuringPan();
    // This press already announces the pending drag before it starts its own whole move.
    sendMouse(view.get(), QEvent::MouseButtonPress, QPoint(200, 150), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(*spy, QList<QList<QVariant>>({{dragged}}));
    // Releasing ends the press's own drag. Its announcement is not checked here.
    sendMouse(view.get(), QEvent::MouseButtonRelease, QPoint(200, 150), Qt::LeftButton, Qt::NoButton);

    // A rectangle given meanwhile (an undo) replaces the drag: nothing is announced.
    releaseDuringPan();
    // setRect while the drag is pending replaces it, so the move that follows announces nothing
    // and the rectangle stays at start.
    tracker->setRect(start);
    sendMouse(view.get(), QEvent::MouseMove, QPoint(380, 280), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(spy->count(), 0);
    EXPECT_EQ(tracker->rect, start);

    // So does another layer's, even when it is the same rectangle.
    releaseDuringPan();
    QImage picture(400, 300, QImage::Format_ARGB32);
    picture.fill(Qt::gray);
    ImageLayer other(picture);
    // Another layer becomes active, and setRect is given the very rectangle the pending drag would
    // have announced.
    view->addLayer(&other);
    view->setActiveLayer(&other);
    tracker->setRect(dragged);
    sendMouse(view.get(), QEvent::MouseMove, QPoint(380, 280), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(spy->count(), 0);
    // After the discarded drag, a click inside still announces exactly once.
    EXPECT_EQ(drag(QPoint(200, 150), QPoint(200, 150)), QList<QRect>({dragged})) << "the tool works on";
    // other is a local that dies at the end of this test, so the view must drop it before then.
    view->removeAllLayers();
}

TEST_F(RectTrackerTest, HoverShowsTheHandleCursors)
{
    // The cursors are indexed like the handles. Top-left and bottom-right use SizeFDiag, top-right
    // and bottom-left SizeBDiag, top and bottom SizeVer, and left and right SizeHor.
    const Qt::CursorShape expected[8] = {Qt::SizeFDiagCursor, Qt::SizeVerCursor,   Qt::SizeBDiagCursor,
                                         Qt::SizeHorCursor,   Qt::SizeHorCursor,   Qt::SizeBDiagCursor,
                                         Qt::SizeVerCursor,   Qt::SizeFDiagCursor};
    for (int i = 0; i < 8; ++i) {
        sendMouse(view.get(), QEvent::MouseMove, handle(i), Qt::NoButton, Qt::NoButton);
        EXPECT_EQ(tracker->hoverHandle, i);
        EXPECT_EQ(view->cursor().shape(), expected[i]) << "handle " << i;
    }
    // Inside the rectangle but off the handles the cursor is SizeAll and no handle is hovered.
    // Outside, at (20, 20), it is the arrow.
    sendMouse(view.get(), QEvent::MouseMove, QPoint(200, 150), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(view->cursor().shape(), Qt::SizeAllCursor);
    EXPECT_EQ(tracker->hoverHandle, -1);
    sendMouse(view.get(), QEvent::MouseMove, QPoint(20, 20), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);
    // Hovering only changes cursors and never announces.
    EXPECT_EQ(spy->count(), 0);
}

TEST_F(RectTrackerTest, HandlesKeepTheirScreenSizeAtEveryZoom)
{
    // The expected handle side on screen is two average character widths of the view's font.
    const int charWidth = QFontMetrics(view->font()).averageCharWidth();
    for (const double scale : {0.25, 0.5, 1.0, 2.0, 4.0}) {
        view->setTransform(QTransform::fromScale(scale, scale));
        view->grab(); // every paint sizes the handles for the zoom
        // The handle squares are integer rectangles in layer coordinates. Mapping one to the
        // screen shows its size after the zoom.
        const QRectF onScreen = view->mapFromLayer(QRectF(tracker->handles[0]));
        // A side rounded to whole layer pixels can miss by up to one layer pixel, which is scale
        // screen pixels. At 4x that is 4 pixels, so the tolerance grows with the scale.
        EXPECT_NEAR(onScreen.width(), 2 * charWidth, scale + 0.01) << "scale " << scale;
        // Handle 0 starts exactly at the rectangle's top-left corner, so the squares sit inside
        // the rectangle rather than centred on its corners.
        EXPECT_EQ(tracker->handles[0].topLeft(), tracker->rect.topLeft()) << "scale " << scale;
    }
    // With a whole-pixel side the far squares end one pixel inside the rectangle.
    view->setTransform(QTransform());
    view->grab();
    // For example, with the bottom-right at (299, 199), handle 7 ends at (298, 198).
    EXPECT_EQ(tracker->handles[7].bottomRight(), tracker->rect.bottomRight() - QPoint(1, 1));
    // Squares larger than the rectangle overlap: a press takes the first in table order.
    view->setTransform(QTransform::fromScale(0.25, 0.25));
    // At 0.25 the squares are about eight character widths in layer pixels, so on a 20 x 20
    // rectangle they overlap.
    tracker->setRect(QRect(100, 100, 20, 20));
    EXPECT_EQ(tracker->hitTest(QPoint(110, 110)), 0);
    EXPECT_GT(tracker->handles[0].width(), 20);
}

TEST_F(RectTrackerTest, NudgesAndSetRectAnnounceNothing)
{
    // Showing the view and processing events first flushes its initial paints, so the spy
    // installed next counts only what this test causes.
    view->show();
    QApplication::processEvents();
    PaintSpy paints;
    view->installEventFilter(&paints);

    tracker->setRect(tracker->rect);
    QApplication::processEvents();
    EXPECT_EQ(paints.paints, 0) << "the same rectangle repaints nothing";

    const struct {
        QKeySequence::StandardKey key;
        QPoint shift;
    } nudges[] = {{QKeySequence::MoveToNextChar, {1, 0}},
                  {QKeySequence::MoveToPreviousChar, {-1, 0}},
                  {QKeySequence::MoveToNextLine, {0, 1}},
                  {QKeySequence::MoveToPreviousLine, {0, -1}}};
    for (const auto& n : nudges) {
        // The platform's standard bindings are used, so each nudge is sent with whatever key the
        // platform maps to that action.
        const QList<QKeySequence> bindings = QKeySequence::keyBindings(n.key);
        ASSERT_FALSE(bindings.isEmpty());
        // The first binding's first combination packs the key and its modifiers together. The next
        // line splits them with Qt::KeyboardModifierMask.
        const int combined = bindings.first()[0];
        QKeyEvent event(QEvent::KeyPress, combined & ~Qt::KeyboardModifierMask,
                        Qt::KeyboardModifiers(combined & Qt::KeyboardModifierMask));
        const QRect before = tracker->rect;
        // The event goes straight to the tracker, bypassing the view's own key handling that the
        // end of the test exercises.
        tracker->keyPressEvent(&event);
        // Each nudge moves the rectangle one pixel in its direction and leaves its size unchanged.
        EXPECT_EQ(tracker->rect, before.translated(n.shift));
        EXPECT_EQ(tracker->rect.size(), before.size());
    }
    QApplication::processEvents();
    // The nudges repaint at least once, yet none of them announces.
    EXPECT_GT(paints.paints, 0);
    EXPECT_EQ(spy->count(), 0);

    // The view keeps the bare arrows for panning.
    const QRect before = tracker->rect;
    // Sent to the view rather than the tracker, the bare Right key pans the view by 10 and leaves
    // the rectangle unchanged.
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &right);
    EXPECT_EQ(tracker->rect, before);
    EXPECT_EQ(view->viewTransform.dx(), -10);
    // paints is a local, so the filter is removed before it is destroyed while the view lives on.
    view->removeEventFilter(&paints);
}

TEST_F(RectTrackerTest, AnInvalidRectangleIsIgnored)
{
    // QRect() is null and invalid. Drags, hit tests and nudges must all leave it alone.
    tracker->setRect(QRect());
    spy->clear();
    drag(QPoint(0, 0), QPoint(50, 50));
    EXPECT_EQ(spy->count(), 0);
    EXPECT_EQ(tracker->hitTest(QPoint(0, 0)), -1);
    QKeyEvent event(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    tracker->keyPressEvent(&event);
    EXPECT_TRUE(tracker->rect.isNull());
}

TEST_F(RectTrackerTest, PaintsTheFrameAndHighlightsTheHoveredHandle)
{
    QImage shot = view->grab().toImage();
    // (150, 100) lies on the rectangle's top edge, between the corner handle and the middle one.
    const QColor frame = shot.pixelColor(150, 100);
    EXPECT_LT(frame.lightness(), 40) << "black frame";
    const QPoint inHandle = tracker->handles[7].center();
    const QColor plain = shot.pixelColor(inHandle);
    // An unhovered handle is filled with a mid grey, near 128 in red and green.
    EXPECT_NEAR(plain.red(), 128, 12);
    EXPECT_NEAR(plain.green(), 128, 12);

    sendMouse(view.get(), QEvent::MouseMove, inHandle, Qt::NoButton, Qt::NoButton);
    shot = view->grab().toImage();
    const QColor hot = shot.pixelColor(inHandle);
    // Hovering turns the handle red: red rises above 240 while green stays near 128.
    EXPECT_GT(hot.red(), 240);
    EXPECT_NEAR(hot.green(), 128, 12);
    // The frame paints no fill, so the interior keeps the layer's white.
    EXPECT_EQ(shot.pixelColor(200, 150), QColor(Qt::white)) << "inside stays clear";
}
