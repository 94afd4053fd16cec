// The marker pen: stroke width from the zoom, the Shift axis lock, live pixels and
// the undoable stroke, and strokes that never split between layers or dangle.
#include "layersview.h"
#include "scribble.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QUndoStack>

#include <memory>

namespace {

// Builds the event with both its local and global positions and delivers it synchronously, so the
// tool has handled it before the next statement runs.
void sendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, modifiers);
    QApplication::sendEvent(w, &event);
}

// The pressed button is also the only button held, so a right press reports no left button down.
void press(QWidget* w, QPoint pos, Qt::KeyboardModifiers m = Qt::NoModifier, Qt::MouseButton b = Qt::LeftButton)
{
    sendMouse(w, QEvent::MouseButtonPress, pos, b, b, m);
}

// Every move reports the left button as held, even after a right press, so the tool alone decides
// whether that drag counts.
void move(QWidget* w, QPoint pos, Qt::KeyboardModifiers m = Qt::NoModifier)
{
    sendMouse(w, QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton, m);
}

// After a release no button is held, whichever button was released.
void release(QWidget* w, QPoint pos, Qt::KeyboardModifiers m = Qt::NoModifier, Qt::MouseButton b = Qt::LeftButton)
{
    sendMouse(w, QEvent::MouseButtonRelease, pos, b, Qt::NoButton, m);
}

void sendKey(QWidget* w, QEvent::Type type, int key)
{
    QKeyEvent event(type, key, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// Blank means every pixel value is 0, which is transparent black; an image with no pixels also
// counts as blank.
bool isBlank(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != 0)
                return false;
    return true;
}

// Each test gets a 200 x 100 view holding one 100 x 50 scribble layer, with the marker pen as the
// view's tool and its strokes pushed onto the fixture's stack.
class MarkerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        view = std::make_unique<LayersView>();
        view->resize(200, 100);
        layer = std::make_unique<Scribble>(QSize(100, 50), "scribble");
        pen = std::make_unique<ScribbleMarker>(view.get());
        pen->undoStack = &stack;
        pen->setLineWidth(4);
        view->addLayer(layer.get());
        view->setActiveLayer(layer.get());
        view->setTool(pen.get());
    }

    // Layers are unbound and the tool cleared while the layer and pen still exist; the members are
    // then destroyed pen first and stack last.
    void TearDown() override
    {
        view->removeAllLayers();
        view->setTool(nullptr);
    }

    // Reads the layer at layer coordinates; the tests that use it never change the view's
    // transform, and they expect each view point to paint the layer pixel with the same
    // coordinates.
    QRgb pixel(int x, int y) const { return layer->layerImage.image().pixel(x, y); }

    // Declared first so that it goes last, after the layer its commands point at.
    QUndoStack stack;
    std::unique_ptr<LayersView> view;
    std::unique_ptr<Scribble> layer;
    std::unique_ptr<ScribbleMarker> pen;
};

} // namespace

// The expected width is the marker size divided by the zoom at the press, made whole: size 7 at
// zoom 0.75 gives 9.33 and expects 9, and size 1 at zoom 2 gives 0.5 and expects 0.
TEST_F(MarkerTest, StrokeWidthIsTheMarkerSizeAtTheZoomOfThePress)
{
    const struct {
        int size;
        double scale;
        int width;
    } cases[] = {
        {30, 2.0, 15},
        {1, 2.0, 0}, // a one-pixel stroke
        {30, double(1.0f / 6.0f), 180}, // 179.99999463558214 narrows to 180.0f
        {30, 1.0, 30},
        {100, 0.0625, 1600},
        {7, 0.75, 9},
    };
    for (const auto& c : cases) {
        // The zoom is set before each press, since the stroke takes its width there.
        view->setTransform(QTransform::fromScale(c.scale, c.scale));
        pen->setLineWidth(c.size);
        press(view.get(), QPoint(1, 1));
        ASSERT_NE(pen->current, nullptr);
        EXPECT_EQ(pen->current->lineWidth, c.width) << "size " << c.size << " at zoom " << c.scale;
        release(view.get(), QPoint(1, 1));
    }
    // Each case presses and releases at one point, so no stroke is ever pushed.
    EXPECT_EQ(stack.count(), 0);
}

TEST_F(MarkerTest, ShiftKeepsEachRunOnTheAxisDecidedAtItsSecondPoint)
{
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    struct Step {
        QPoint pos;
        Qt::KeyboardModifiers modifiers;
        QPoint expected;
    };
    // The first Shift point of a run is free, and the second fixes the axis by comparing it with
    // the first. (20, 12) to (25, 20) gives dx 5 and dy 8, so x stays 20. (55, 31) to (65, 33)
    // gives dx 10 and dy 2, so y stays 31.
    const Step steps[] = {
        {{20, 12}, shift, {20, 12}}, // first point of the run: free
        {{25, 20}, shift, {20, 20}}, // |dy| > |dx|: vertical
        {{40, 22}, shift, {20, 22}}, // the axis holds
        {{50, 30}, none, {50, 30}}, // Shift released: free again
        {{55, 31}, shift, {55, 31}}, // a new run
        {{65, 33}, shift, {65, 31}}, // decided horizontal
        {{70, 40}, shift, {70, 31}},
        {{75, 36}, shift, {75, 31}},
        {{78, 38}, shift, {78, 31}},
    };
    // The press with Shift does not start a run: the first Shift move is still free.
    press(view.get(), QPoint(10, 10), shift);
    int row = 0;
    for (const Step& s : steps) {
        move(view.get(), s.pos, s.modifiers);
        ASSERT_NE(pen->current, nullptr);
        EXPECT_EQ(pen->current->points.last(), s.expected) << "step " << row++;
    }
    MarkerAction* stroke = pen->current;
    release(view.get(), QPoint(90, 45), shift);
    ASSERT_EQ(stack.count(), 1);
    ASSERT_EQ(layer->actions().size(), 1);
    EXPECT_EQ(layer->actions().first(), stroke);
    EXPECT_EQ(stroke->points.last(), QPoint(90, 31));
    // Eleven points: the press, the nine moves and the release, whose y is still held at 31
    // because Shift is down.
    EXPECT_EQ(stroke->points.size(), 11);

    // Equal |dx| and |dy| at the deciding point give a vertical line.
    press(view.get(), QPoint(10, 10), shift);
    // (12, 12) is the run's first point. (15, 15) then gives dx 3 and dy 3, and the tie keeps x at
    // 12.
    move(view.get(), QPoint(12, 12), shift);
    move(view.get(), QPoint(15, 15), shift);
    ASSERT_NE(pen->current, nullptr);
    EXPECT_EQ(pen->current->points.last(), QPoint(12, 15));
    release(view.get(), QPoint(15, 15));
}

TEST_F(MarkerTest, LivePixelsDuringTheDragThenOneUndoableStroke)
{
    // The copy shares its data with the layer, so drawing into the layer must make its own copy
    // before writing, or the snapshot would change too.
    const QImage before = layer->layerImage.image(); // a worker's snapshot
    press(view.get(), QPoint(10, 25));
    move(view.get(), QPoint(30, 25));
    // The segment from (10, 25) to (30, 25) covers x 20, while x 35 lies beyond the last point
    // until the release.
    EXPECT_EQ(pixel(20, 25), BACKGROUND_MARK_COLOR) << "the segment shows during the drag";
    EXPECT_EQ(pixel(35, 25), 0u);
    EXPECT_EQ(stack.count(), 0);
    EXPECT_TRUE(isBlank(before)) << "the live drawing must detach from shared copies";

    // Only the release turns the stroke into one undo command, adding the segment to (40, 25) as
    // it does so.
    release(view.get(), QPoint(40, 25));
    EXPECT_EQ(stack.count(), 1);
    EXPECT_EQ(pen->current, nullptr);
    EXPECT_TRUE(layer->hasActions());
    EXPECT_EQ(pixel(35, 25), BACKGROUND_MARK_COLOR) << "the push draws the last segment too";

    // Undo removes the stroke and all of its pixels, and redo draws them again.
    stack.undo();
    EXPECT_FALSE(layer->hasActions());
    EXPECT_TRUE(isBlank(layer->layerImage.image()));
    stack.redo();
    EXPECT_EQ(pixel(20, 25), BACKGROUND_MARK_COLOR);
}

TEST_F(MarkerTest, StrokesOnOnePixelPushNothingAndLeaveNoPixels)
{
    struct Case {
        const char* name;
        double scale;
        QList<QPoint> moves;
    };
    const Case cases[] = {
        {"click", 1.0, {}},
        {"drag within one layer pixel", 8.0, {QPoint(81, 82), QPoint(83, 83), QPoint(82, 79)}},
    };
    // Both cases start and end at (80, 80). At zoom 8 the moves stray at most 3 view pixels, under
    // half a layer pixel, so neither case leaves a mark.
    for (const Case& c : cases) {
        view->setTransform(QTransform::fromScale(c.scale, c.scale));
        press(view.get(), QPoint(80, 80));
        for (const QPoint& p : c.moves)
            move(view.get(), p);
        release(view.get(), QPoint(80, 80));
        EXPECT_EQ(stack.count(), 0) << c.name;
        EXPECT_EQ(pen->current, nullptr) << c.name;
        EXPECT_TRUE(isBlank(layer->layerImage.image())) << c.name;
    }
}

TEST_F(MarkerTest, OnlyTheLeftButtonStartsAStrokeAndAnyReleaseEndsIt)
{
    // A right press starts nothing, although the move that follows reports the left button as
    // held.
    press(view.get(), QPoint(10, 10), Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(pen->current, nullptr);
    move(view.get(), QPoint(20, 20));
    release(view.get(), QPoint(20, 20), Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(stack.count(), 0);
    EXPECT_TRUE(isBlank(layer->layerImage.image()));

    press(view.get(), QPoint(10, 10));
    move(view.get(), QPoint(20, 10));
    // A stroke begun with the left button is finished and pushed by a release of any button.
    release(view.get(), QPoint(30, 10), Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(stack.count(), 1);
    EXPECT_EQ(pen->current, nullptr);
}

TEST_F(MarkerTest, SpaceDuringADragFinishesTheStrokeAtOnce)
{
    press(view.get(), QPoint(10, 10));
    move(view.get(), QPoint(20, 10));
    // The Space press swaps the tool in the middle of the drag and pushes the stroke drawn so far.
    sendKey(view.get(), QEvent::KeyPress, Qt::Key_Space);
    EXPECT_EQ(stack.count(), 1) << "the stroke is pushed when the tool changes";
    EXPECT_EQ(pen->current, nullptr);

    // The rest of the drag belongs to the move tool, which saw no press: nothing moves.
    const QTransform transform = view->viewTransform;
    move(view.get(), QPoint(40, 10));
    release(view.get(), QPoint(40, 10));
    sendKey(view.get(), QEvent::KeyRelease, Qt::Key_Space);
    // Releasing Space gives the view back to the pen.
    EXPECT_EQ(view->tool, pen.get());
    EXPECT_EQ(view->viewTransform, transform);
    EXPECT_EQ(stack.count(), 1);
    EXPECT_EQ(pixel(15, 10), BACKGROUND_MARK_COLOR);
    // (15, 10) lies on the segment drawn before the switch; (30, 10) lies on the part dragged
    // after it.
    EXPECT_EQ(pixel(30, 10), 0u) << "nothing painted after the switch";
}

TEST_F(MarkerTest, ALayerChangeDuringADragKeepsTheStrokeInItsLayer)
{
    Scribble other(QSize(100, 50), "matting");
    view->addLayer(&other);
    press(view.get(), QPoint(10, 10));
    move(view.get(), QPoint(20, 10));
    // Changing the active layer in mid-drag pushes the stroke, once, into the layer where it
    // began.
    view->setActiveLayer(&other);
    EXPECT_EQ(stack.count(), 1);
    EXPECT_TRUE(layer->hasActions());

    // The rest of the drag paints into neither layer and pushes nothing more.
    move(view.get(), QPoint(40, 10));
    release(view.get(), QPoint(50, 10));
    EXPECT_EQ(stack.count(), 1);
    EXPECT_FALSE(other.hasActions());
    EXPECT_TRUE(isBlank(other.layerImage.image()));
    EXPECT_EQ(pixel(30, 10), 0u);
    // The local layer is unbound here because it is destroyed at the end of the body, before
    // TearDown runs.
    view->removeAllLayers();
}

TEST_F(MarkerTest, UnbindingDuringADragPushesNothing)
{
    press(view.get(), QPoint(10, 10));
    move(view.get(), QPoint(20, 10));
    // Unbinding the layers in mid-drag drops the stroke without pushing it, and the later release
    // finds no stroke to finish.
    view->removeAllLayers();
    EXPECT_EQ(pen->current, nullptr);
    EXPECT_EQ(stack.count(), 0);
    release(view.get(), QPoint(30, 10));
    EXPECT_EQ(stack.count(), 0);
}

TEST_F(MarkerTest, CursorShowsTheMarkerAndFollowsItsChanges)
{
    view->show();
    const struct {
        int size;
        bool circle;
    } cases[] = {{1, false}, {9, false}, {10, true}, {30, true}, {100, true}};
    for (const auto& c : cases) {
        pen->setLineWidth(c.size);
        const QCursor cursor = view->cursor();
        if (!c.circle) {
            EXPECT_EQ(cursor.shape(), Qt::ArrowCursor) << c.size;
            continue;
        }
        ASSERT_EQ(cursor.shape(), Qt::BitmapCursor) << c.size;
        EXPECT_EQ(cursor.pixmap().size(), QSize(c.size, c.size)) << c.size;
    }

    pen->setLineWidth(30);
    // Inside the circle, off the cross: the marker colour at opacity 0.4.
    QColor inside = view->cursor().pixmap().toImage().pixelColor(10, 6);
    EXPECT_GT(inside.red(), 200);
    EXPECT_LT(inside.green(), 50);
    EXPECT_NEAR(inside.alpha(), 102, 3);
    // The corner pixel (29, 0) lies outside the circle, so it is fully transparent.
    EXPECT_EQ(view->cursor().pixmap().toImage().pixelColor(29, 0).alpha(), 0);

    // Changing the colour rebuilds the cursor in the new colour.
    pen->setColor(FOREGROUND_MARK_COLOR);
    inside = view->cursor().pixmap().toImage().pixelColor(10, 6);
    EXPECT_LT(inside.red(), 50);
    EXPECT_GT(inside.green(), 200);
}
