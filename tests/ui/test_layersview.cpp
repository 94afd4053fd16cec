// The canvas view: zoom and pan, the shared transform of two views, input in layer
// coordinates, the temporary move tool, partial repaints and what a paint shows.
#include "imagelayer.h"
#include "layersview.h"
#include "resultlayer.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QSemaphore>
#include <QSignalSpy>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

namespace {

// Records what the view hands to its tool.
class RecordingTool : public LayerTool
{
public:
    explicit RecordingTool(LayersView* view)
        : LayerTool(view)
    {
    }
    QCursor cursor() const override { return QCursor(Qt::CrossCursor); }
    void mousePressEvent(QMouseEvent* e) override { record("press", e); }
    void mouseMoveEvent(QMouseEvent* e) override { record("move", e); }
    void mouseReleaseEvent(QMouseEvent* e) override { record("release", e); }
    void keyPressEvent(QKeyEvent* e) override { keys << e->key(); }
    void finishGesture(bool keep) override { finished << keep; }

    void record(const char* what, QMouseEvent* e)
    {
        kinds << what;
        positions << e->localPos();
        buttons << e->buttons();
    }

    QStringList kinds;
    QList<QPointF> positions;
    QList<Qt::MouseButtons> buttons;
    QList<int> keys;
    QList<bool> finished;
};

// Collects the areas a widget is asked to repaint.
class PaintSpy : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            region += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
    QRegion region;
};

QImage solid(QSize size, QRgb color)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

void sendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, modifiers);
    QApplication::sendEvent(w, &event);
}

void sendKey(QWidget* w, QEvent::Type type, int key, bool autoRepeat = false)
{
    QKeyEvent event(type, key, Qt::NoModifier, QString(), autoRepeat);
    QApplication::sendEvent(w, &event);
}

void sendWheel(QWidget* w, QPoint pos, int delta)
{
    QWheelEvent event(QPointF(pos), QPointF(w->mapToGlobal(pos)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &event);
}

// What happened to the layers of one view, in order: draws starting and
// finishing (as the GUI thread hears of them) and each layer's paints.
class DrawLog : public QObject
{
    Q_OBJECT

public:
    struct Entry
    {
        const QObject* layer;
        char kind; // 'S' draw started, 'F' draw finished, 'P' paint
        bool shown; // for a paint: the layer's picture got into it
    };

    void watch(ResultLayer* layer)
    {
        bool ok = connect(layer, SIGNAL(drawStarted()), this, SLOT(started()));
        ok = connect(layer, SIGNAL(drawFinished()), this, SLOT(finished())) && ok;
        EXPECT_TRUE(ok);
    }
    void add(const QObject* layer, char kind, bool shown = false)
    {
        entries.append({layer, kind, shown});
        emit changed();
    }

    QList<Entry> entries;

signals:
    void changed();

private slots:
    void started() { add(sender(), 'S'); }
    void finished() { add(sender(), 'F'); }
};

// A result layer drawn in one colour over its whole buffer. Each paint is also made
// into a one-pixel probe, so that the log tells whether the layer was left out.
class ProbedLayer : public ResultLayer
{
public:
    ProbedLayer(const QString& name, QRgb color, DrawLog& log)
        : ResultLayer(QSize(300, 200), name)
        , m_color(color)
        , m_log(log)
    {
        boundingRect = QRect(0, 0, 100, 50);
    }
    ~ProbedLayer() override { stopDrawing(); }

    void drawLayer(LayerImageImpl* image, const std::atomic<bool>&) override
    {
        image->image().fill(m_color);
        image->setContentRect(image->imageRect());
    }
    void paint(QPainter* painter, const QRect& rect) override
    {
        QImage probe(1, 1, QImage::Format_ARGB32);
        probe.fill(0);
        {
            QPainter probePainter(&probe);
            ResultLayer::paint(&probePainter, rect);
        }
        m_log.add(this, 'P', probe.pixel(0, 0) == m_color);
        ResultLayer::paint(painter, rect);
    }

private:
    QRgb m_color;
    DrawLog& m_log;
};

// Keeps each draw of the given layers at its end, its buffer still locked, until the
// test lets it go: the worst moment for the GUI thread to handle what the draw has
// sent it, which a busy machine brings about now and then. Declared after the layers,
// so that it lets their draws go before they are deleted.
class DrawHolder
{
public:
    explicit DrawHolder(std::initializer_list<ResultLayer*> layers)
        : m_layers(layers)
    {
        for (ResultLayer* layer : m_layers)
            m_gates[layer] = std::make_unique<Gate>();
        s_holder = this;
        ResultLayer::setDrawHeldHook(&DrawHolder::held);
    }
    ~DrawHolder()
    {
        ResultLayer::setDrawHeldHook(nullptr);
        for (auto& gate : m_gates)
            gate.second->go.release(1000);
        // No drawer may still be inside held() once this is gone.
        for (ResultLayer* layer : m_layers)
            layer->waitForDraws();
        s_holder = nullptr;
    }

    // GUI thread: false when no draw of layer reached its end within ten seconds.
    bool waitHeld(ResultLayer* layer) { return m_gates.at(layer)->held.tryAcquire(1, 10000); }
    void letGo(ResultLayer* layer) { m_gates.at(layer)->go.release(); }

private:
    struct Gate
    {
        QSemaphore held;
        QSemaphore go;
    };

    // Drawing thread.
    static void held(ResultLayer* layer)
    {
        const auto gate = s_holder->m_gates.find(layer);
        if (gate == s_holder->m_gates.end())
            return;
        gate->second->held.release();
        gate->second->go.acquire();
    }

    static DrawHolder* s_holder;
    const std::vector<ResultLayer*> m_layers;
    std::map<const ResultLayer*, std::unique_ptr<Gate>> m_gates; // not changed while held() may run
};

DrawHolder* DrawHolder::s_holder = nullptr;

class LayersViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        view = std::make_unique<LayersView>();
        view->resize(200, 100);
        layer = std::make_unique<ImageLayer>(solid(QSize(100, 50), 0xFF2040A0));
        view->addLayer(layer.get());
        view->setActiveLayer(layer.get());
    }

    std::unique_ptr<LayersView> view;
    std::unique_ptr<ImageLayer> layer;
};

} // namespace

TEST_F(LayersViewTest, ZoomStepsAboutTheCentreAndStopAtTheLimits)
{
    struct Case {
        const char* name;
        double start;
        void (LayersView::*step)();
        double expected;
        int emitted;
    };
    const Case cases[] = {
        {"zoom in", 1.0, &LayersView::zoomIn, 1.12, 2},
        {"zoom out", 1.0, &LayersView::zoomOut, 0.88, 2},
        {"zoom in at the upper limit", 16.0, &LayersView::zoomIn, 16.0, 0},
        {"zoom out at the lower limit", 0.0625, &LayersView::zoomOut, 0.0625, 0},
        {"zoom in near the upper limit", 15.0, &LayersView::zoomIn, 16.0, 2},
        {"zoom out near the lower limit", 0.07, &LayersView::zoomOut, 0.0625, 2},
    };
    const QPointF centre(100, 50);
    for (const Case& c : cases) {
        view->setTransform(QTransform(c.start, 0, 0, c.start, 7, -3));
        const QPointF under = view->mapToLayer(centre);
        QSignalSpy spy(view.get(), SIGNAL(transformChanged(QTransform)));
        (view.get()->*c.step)();
        EXPECT_NEAR(view->scale(), c.expected, 1e-12) << c.name;
        EXPECT_DOUBLE_EQ(view->viewTransform.m22(), view->scale()) << c.name;
        EXPECT_EQ(spy.count(), c.emitted) << c.name;
        const QPointF now = view->mapToLayer(centre);
        EXPECT_NEAR(now.x(), under.x(), 1e-9) << c.name;
        EXPECT_NEAR(now.y(), under.y(), 1e-9) << c.name;
    }
}

TEST_F(LayersViewTest, SetScaleIgnoresTinyChangesAndNeedsALayer)
{
    QSignalSpy spy(view.get(), SIGNAL(transformChanged(QTransform)));
    view->setScale(1.00005, QPoint(10, 10));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(view->scale(), 1.0);

    view->setActiveLayer(nullptr);
    view->setScale(2.0, QPoint());
    view->zoomToFit();
    view->normalSize();
    view->centerImage();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(view->viewTransform.isIdentity());
}

TEST_F(LayersViewTest, WheelZoomsAboutThePointer)
{
    struct Case {
        const char* name;
        QPoint pos;
        int delta;
        double scale;
        QPointF anchor; // widget point whose layer point stays put
    };
    const Case cases[] = {
        {"notch up", QPoint(30, 40), 120, 1.12, QPointF(30, 40)},
        {"notch down", QPoint(150, 20), -120, 0.88, QPointF(150, 20)},
        {"at the widget corner", QPoint(0, 0), 120, 1.12, QPointF(100, 50)},
    };
    for (const Case& c : cases) {
        view->setTransform(QTransform());
        const QPointF under = view->mapToLayer(c.anchor);
        sendWheel(view.get(), c.pos, c.delta);
        EXPECT_NEAR(view->scale(), c.scale, 1e-12) << c.name;
        const QPointF now = view->mapToLayer(c.anchor);
        EXPECT_NEAR(now.x(), under.x(), 1e-9) << c.name;
        EXPECT_NEAR(now.y(), under.y(), 1e-9) << c.name;
    }

    view->setActiveLayer(nullptr);
    view->setTransform(QTransform());
    sendWheel(view.get(), QPoint(30, 40), 120);
    EXPECT_TRUE(view->viewTransform.isIdentity());
}

TEST_F(LayersViewTest, ZoomToFitAndNormalSizeCentreTheLayer)
{
    // 4000 x 3000 in 800 x 500, scaled down tenfold: the same single-precision 1/6.
    ImageLayer big(solid(QSize(400, 300), 0xFF000000));
    view->resize(80, 50);
    view->setActiveLayer(&big);
    view->zoomToFit();
    const double s = double(50.0f / 300.0f);
    EXPECT_DOUBLE_EQ(view->scale(), s);
    EXPECT_NEAR(view->viewTransform.dx(), 80 * 0.5 - 400 * s * 0.5, 1e-9);
    EXPECT_NEAR(view->viewTransform.dy(), 50 * 0.5 - 300 * s * 0.5, 1e-9);

    view->normalSize();
    EXPECT_EQ(view->scale(), 1.0);
    EXPECT_DOUBLE_EQ(view->viewTransform.dx(), 40 - 200);
    EXPECT_DOUBLE_EQ(view->viewTransform.dy(), 25 - 150);
    view->setActiveLayer(nullptr);
}

TEST_F(LayersViewTest, PenSizeRoundsUpToWholeLayerPixels)
{
    const struct {
        double scale;
        int expected;
    } cases[] = {{2.0, 1}, {1.0, 2}, {0.5, 4}, {0.75, 3}, {16.0, 1}, {double(1.0f / 6.0f), 12}};
    for (const auto& c : cases) {
        view->setTransform(QTransform::fromScale(c.scale, c.scale));
        EXPECT_EQ(view->penSize(2), c.expected) << "scale " << c.scale;
    }
}

TEST(LayersViewPair, SharedTransformSettlesAfterOneExchange)
{
    ImageLayer layer(solid(QSize(40, 30), 0xFFFFFFFF));
    LayersView left;
    LayersView right;
    left.resize(100, 100);
    right.resize(100, 100);
    left.addLayer(&layer);
    left.setActiveLayer(&layer);
    ASSERT_TRUE(QObject::connect(&left, SIGNAL(transformChanged(QTransform)), &right, SLOT(setTransform(QTransform))));
    ASSERT_TRUE(QObject::connect(&right, SIGNAL(transformChanged(QTransform)), &left, SLOT(setTransform(QTransform))));
    QSignalSpy leftSpy(&left, SIGNAL(transformChanged(QTransform)));
    QSignalSpy rightSpy(&right, SIGNAL(transformChanged(QTransform)));

    left.zoomIn(); // one scale and one shift, each echoed once
    EXPECT_EQ(leftSpy.count(), 2);
    EXPECT_EQ(rightSpy.count(), 2);
    EXPECT_EQ(right.viewTransform, left.viewTransform);

    right.moveBy(QPointF(5, -4));
    EXPECT_EQ(leftSpy.count(), 3);
    EXPECT_EQ(rightSpy.count(), 3);
    EXPECT_EQ(right.viewTransform, left.viewTransform);

    right.setTransform(right.viewTransform);
    EXPECT_EQ(rightSpy.count(), 3);
}

TEST_F(LayersViewTest, MouseInputArrivesInLayerCoordinates)
{
    RecordingTool tool(view.get());
    view->setTool(&tool);
    view->setTransform(QTransform(2, 0, 0, 2, 10, 20));

    sendMouse(view.get(), QEvent::MouseButtonPress, QPoint(30, 40), Qt::LeftButton, Qt::LeftButton);
    sendMouse(view.get(), QEvent::MouseMove, QPoint(31, 41), Qt::NoButton, Qt::LeftButton);
    sendMouse(view.get(), QEvent::MouseButtonRelease, QPoint(33, 44), Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(tool.kinds, QStringList({"press", "move", "release"}));
    EXPECT_EQ(tool.positions[0], QPointF(10, 10));
    EXPECT_EQ(tool.positions[1], QPointF(10.5, 10.5)); // floating point: the tool rounds
    EXPECT_EQ(tool.positions[2], QPointF(11.5, 12));
    EXPECT_EQ(tool.buttons[1], Qt::MouseButtons(Qt::LeftButton));
    EXPECT_EQ(view->cursor().shape(), Qt::CrossCursor);

    // A hidden active layer takes no input and shows no tool cursor; arrows still pan.
    layer->setVisible(false);
    sendMouse(view.get(), QEvent::MouseButtonPress, QPoint(30, 40), Qt::LeftButton, Qt::LeftButton);
    sendMouse(view.get(), QEvent::MouseMove, QPoint(31, 41), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(tool.kinds.size(), 3);
    EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);
    sendKey(view.get(), QEvent::KeyPress, Qt::Key_A);
    EXPECT_TRUE(tool.keys.isEmpty());

    const struct {
        int key;
        QPointF shift;
    } arrows[] = {{Qt::Key_Left, {10, 0}}, {Qt::Key_Up, {0, 10}}, {Qt::Key_Right, {-10, 0}}, {Qt::Key_Down, {0, -10}}};
    for (const auto& a : arrows) {
        const QPointF before(view->viewTransform.dx(), view->viewTransform.dy());
        sendKey(view.get(), QEvent::KeyPress, a.key);
        EXPECT_EQ(QPointF(view->viewTransform.dx(), view->viewTransform.dy()) - before, a.shift) << a.key;
    }
    layer->setVisible(true);
    sendKey(view.get(), QEvent::KeyPress, Qt::Key_Left);
    sendKey(view.get(), QEvent::KeyPress, Qt::Key_A);
    EXPECT_EQ(tool.keys, QList<int>({Qt::Key_A}));
    view->setTool(nullptr);
}

TEST_F(LayersViewTest, SpaceSwitchesToTheMoveToolUntilReleased)
{
    RecordingTool tool(view.get());
    view->setTool(&tool);

    sendKey(view.get(), QEvent::KeyPress, Qt::Key_Space);
    EXPECT_EQ(view->tool, view->moveTool);
    EXPECT_EQ(view->savedTool, &tool);
    EXPECT_EQ(view->cursor().shape(), Qt::OpenHandCursor);
    EXPECT_EQ(tool.finished, QList<bool>({true}));

    // Auto-repeat neither saves nor switches; it goes to the current tool.
    sendKey(view.get(), QEvent::KeyPress, Qt::Key_Space, true);
    sendKey(view.get(), QEvent::KeyRelease, Qt::Key_Space, true);
    EXPECT_EQ(view->tool, view->moveTool);
    EXPECT_EQ(view->savedTool, &tool);

    // A tool chosen while Space is held leaves the saved one.
    RecordingTool other(view.get());
    view->setTool(&other);
    view->setTool(view->moveTool);

    sendKey(view.get(), QEvent::KeyRelease, Qt::Key_Space);
    EXPECT_EQ(view->tool, &tool);
    EXPECT_EQ(view->savedTool, nullptr);
    EXPECT_EQ(view->cursor().shape(), Qt::CrossCursor);

    view->setMoveMode(false); // nothing saved: nothing happens
    EXPECT_EQ(view->tool, &tool);
    view->setTool(nullptr);
    EXPECT_EQ(view->tool, view->moveTool);
}

TEST_F(LayersViewTest, MoveToolPansWithTheScreenPositionFromTheScreenCorner)
{
    view->setTransform(QTransform::fromScale(4, 4));
    struct Step {
        QEvent::Type type;
        QPoint screen;
        Qt::MouseButtons buttons;
        QPointF translation;
    };
    // The drag starts at the screen's top-left corner, which is no "no press" marker.
    const Step steps[] = {
        {QEvent::MouseMove, {50, 50}, Qt::NoButton, {0, 0}},
        {QEvent::MouseButtonPress, {0, 0}, Qt::LeftButton, {0, 0}},
        {QEvent::MouseMove, {5, 3}, Qt::LeftButton, {5, 3}},
        {QEvent::MouseMove, {0, 0}, Qt::LeftButton, {0, 0}},
        {QEvent::MouseMove, {-7, 2}, Qt::LeftButton, {-7, 2}},
        {QEvent::MouseButtonRelease, {-7, 2}, Qt::NoButton, {-7, 2}},
        {QEvent::MouseMove, {20, 20}, Qt::NoButton, {-7, 2}},
    };
    int row = 0;
    for (const Step& s : steps) {
        QCursor::setPos(s.screen);
        const Qt::MouseButton button = s.type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        sendMouse(view.get(), s.type, QPoint(60, 30), button, s.buttons);
        EXPECT_EQ(QPointF(view->viewTransform.dx(), view->viewTransform.dy()), s.translation) << "step " << row;
        EXPECT_EQ(view->scale(), 4.0) << "step " << row;
        ++row;
    }
}

TEST_F(LayersViewTest, ToolChangesEndTheGestureAndUnbindingDropsIt)
{
    RecordingTool tool(view.get());
    view->setTool(&tool);
    view->setTool(&tool);
    EXPECT_TRUE(tool.finished.isEmpty());

    ImageLayer other(solid(QSize(10, 10), 0xFF000000));
    view->addLayer(&other);
    view->setActiveLayer(&other);
    EXPECT_EQ(tool.finished, QList<bool>({true}));
    view->setActiveLayer(&other);
    EXPECT_EQ(tool.finished.size(), 1);

    view->setClipLayer(layer.get());
    view->removeAllLayers();
    EXPECT_EQ(tool.finished.value(1), false);
    EXPECT_TRUE(view->layers.isEmpty());
    EXPECT_EQ(view->activeLayer, nullptr);
    EXPECT_EQ(view->clipLayer, nullptr);
    view->setTool(nullptr);
}

TEST_F(LayersViewTest, UpdateViewRepaintsTheMappedArea)
{
    view->show();
    QApplication::processEvents();
    PaintSpy spy;
    view->installEventFilter(&spy);
    view->setTransform(QTransform(2, 0, 0, 2, 10, 20));
    QApplication::processEvents();

    struct Case {
        const char* name;
        QRect rect;
        QRect expected;
    };
    const Case cases[] = {
        {"layer rectangle", QRect(5, 6, 10, 4), QRect(20, 32, 20, 8)},
        {"null rectangle", QRect(), QRect(0, 0, 200, 100)},
    };
    for (const Case& c : cases) {
        spy.region = QRegion();
        view->updateView(c.rect);
        QApplication::processEvents();
        EXPECT_EQ(spy.region.boundingRect(), c.expected) << c.name;
    }
    view->removeEventFilter(&spy);
}

TEST_F(LayersViewTest, PaintShowsVisibleLayersOverTheCheckerboardInsideTheClipLayer)
{
    ImageLayer top(solid(QSize(100, 50), 0xFFFF0000));
    top.setValue("opacity", 50);
    ImageLayer hidden(solid(QSize(100, 50), 0xFF00FF00));
    hidden.setVisible(false);
    ImageLayer clip(QImage(QSize(100, 50), QImage::Format_ARGB32));
    clip.layerImage.image().fill(Qt::transparent);
    clip.boundingRect = QRect(0, 0, 60, 50);

    LayersView v;
    v.resize(120, 50);
    v.addLayer(&clip);
    v.addLayer(layer.get());
    v.addLayer(&top);
    v.addLayer(&hidden);
    v.setActiveLayer(layer.get());
    v.setClipLayer(&clip);
    const QImage shot = v.grab().toImage();

    // Inside the clip: the blue layer under the red one at half opacity.
    const QColor inside = shot.pixelColor(10, 10);
    EXPECT_NEAR(inside.red(), (0xFF + 0x20) / 2, 2);
    EXPECT_NEAR(inside.blue(), 0xA0 / 2, 2);
    EXPECT_EQ(inside.green(), 0x40 / 2);
    // Outside the clip nothing of the layers shows.
    const QColor outside = shot.pixelColor(80, 10);
    EXPECT_NE(outside, inside);

    // With a transparent clip layer only the checkerboard shows there: two tones.
    layer->setVisible(false);
    top.setVisible(false);
    const QImage board = v.grab().toImage();
    EXPECT_NE(board.pixel(5, 5), board.pixel(40, 5));
    EXPECT_EQ(board.pixel(5, 5), board.pixel(40, 40));
    EXPECT_EQ(board.pixel(80, 10), shot.pixel(80, 10));
    v.removeAllLayers();
}

TEST(LayersViewDraws, LastPaintAfterQuickRedrawsShowsEveryResultLayer)
{
    // Declared before the view, so that the view goes first.
    DrawLog log;
    ProbedLayer background("background", 0xFF10A050, log);
    ProbedLayer shadow("shadow", 0xFF202020, log);
    ProbedLayer foreground("foreground", 0xFFC03070, log);
    ProbedLayer* const layers[] = {&background, &shadow, &foreground};
    DrawHolder holder({&background, &shadow, &foreground});

    LayersView view;
    view.resize(200, 100);
    for (ProbedLayer* layer : layers) {
        log.watch(layer);
        view.addLayer(layer);
    }
    view.setActiveLayer(&background);
    view.show();
    QSignalSpy logged(&log, SIGNAL(changed()));

    // As undo and redo pressed in quick succession: each step queues a redraw of every
    // layer, cancelling or following the one before, and the view paints in between.
    const int kSteps = 7;
    for (int step = 0; step < kSteps; ++step) {
        for (ProbedLayer* layer : layers)
            layer->update();
        view.repaint();
        QCoreApplication::processEvents();
    }

    // Every draw is held at its end, buffer locked, while the GUI thread handles all it
    // has been sent: a draw announced there brings a repaint that finds its layer locked.
    for (int job = 0; job < kSteps; ++job) {
        for (ProbedLayer* layer : layers)
            ASSERT_TRUE(holder.waitHeld(layer)) << layer->name().toStdString() << " draw " << job << " never ended";
        // The announcement, the update it asks for, and the paint.
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
        for (ProbedLayer* layer : layers)
            holder.letGo(layer);
    }

    // Every draw has started, the last one of each layer has been heard of, and the
    // view has painted every layer since the last of those.
    auto lastDrawFinished = [&log, &layers]() -> int {
        QHash<const QObject*, int> starts;
        QHash<const QObject*, int> finishedAt;
        for (int i = 0; i < log.entries.size(); ++i) {
            const DrawLog::Entry& e = log.entries.at(i);
            if (e.kind == 'S')
                ++starts[e.layer];
            else if (e.kind == 'F' && starts.value(e.layer) == kSteps)
                finishedAt[e.layer] = i;
        }
        if (finishedAt.size() < int(std::size(layers)))
            return -1;
        const QList<int> at = finishedAt.values();
        return *std::max_element(at.begin(), at.end());
    };
    auto paintedSince = [&log](int index, const QObject* layer) {
        for (int i = index + 1; i < log.entries.size(); ++i) {
            if (log.entries.at(i).layer == layer && log.entries.at(i).kind == 'P')
                return i;
        }
        return -1;
    };
    auto settled = [&]() {
        const int last = lastDrawFinished();
        if (last < 0)
            return false;
        for (ProbedLayer* layer : layers) {
            if (paintedSince(last, layer) < 0)
                return false;
        }
        return true;
    };
    while (!settled())
        ASSERT_TRUE(logged.wait(10000)) << "a draw was never announced or its repaint never came";

    const int last = lastDrawFinished();
    for (ProbedLayer* layer : layers) {
        const int paint = paintedSince(last, layer);
        EXPECT_TRUE(log.entries.at(paint).shown)
            << layer->name().toStdString() << " was left out of the paint after its last draw";
    }

    // At rest the probe sees every layer, as the paints above should have.
    for (ProbedLayer* layer : layers)
        layer->waitForDraws();
    log.entries.clear();
    view.repaint();
    ASSERT_FALSE(log.entries.isEmpty());
    for (const DrawLog::Entry& e : qAsConst(log.entries))
        EXPECT_TRUE(e.shown);
    view.removeAllLayers();
}

#include "test_layersview.moc"
