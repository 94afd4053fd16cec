/*
 * Tests ResultLayer's threaded drawing with a HeldLayer subclass, whose draw can wait on a
 * semaphore while the test updates, paints, cancels or deletes the layer. The tests check signal
 * counts, cancelling and queuing, the buffer and its finished content rectangle, and that paint
 * does not block during a draw. They check that draw failures show a message (caught through the
 * MessageDlg exec hook), and that effects run inside the draw's write lock and stay alive while a
 * queued job holds them. They also cover effect creation by name, JSON, saved defaults and
 * undoable reset. settle waits for the drawing thread and then delivers its queued signals, and
 * most tests call it before they check anything.
 */
#include "blurfilter.h"
#include "fixtures.h"
#include "layerfilter.h"
#include "messagedlg.h"
#include "resultlayer.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QUndoStack>
#include <QWeakPointer>

#include <atomic>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>

namespace {

const QString kMemoryMessage = "Couldn't allocate enough memory.\nTry to process in lower resolution.";
const QString kOtherMessage = "Something gone wrong:(\nIt is recommended to save project and restart the app.\n"
                              "If problem will occur again, please contact to support.";

// A result layer whose draw can be held at its start and released from the test.
// Each draw fills the buffer with 0xFF000000 | its draw number and sets a content
// rectangle, unless told otherwise.
class HeldLayer : public ResultLayer
{
public:
    // The name "held" is also the layer's settings group, as the saved-defaults test checks.
    explicit HeldLayer(QSize size = QSize(8, 6))
        : ResultLayer(size, "held")
    {
    }

    ~HeldLayer() override
    {
        // Let a held draw go on while the layer is being deleted.
        holdNext = false;
        // Extra permits cover a draw that is already waiting and any that reach the gate later, so
        // stopDrawing cannot wait on a blocked thread.
        gate.release(100);
        stopDrawing();
    }

    void drawLayer(LayerImageImpl* image, const std::atomic<bool>& cancel) override
    {
        // Counts every draw, including cancelled ones. The exchange clears the hold, so only one
        // draw waits for each holdNextDraw.
        const int number = ++draws;
        const bool hold = holdNext.exchange(false);
        // Signals the start before any waiting, so waitEntered can tell that the draw is running
        // while the gate is shut.
        entered.release();
        if (hold)
            gate.acquire();
        // Checked after the gate, so a draw superseded while it waited still touches the buffer's
        // rectangle and counts itself as cancelled.
        if (cancel) {
            // Work a superseded draw did before it noticed; never published.
            image->setContentRect(QRect(0, 0, 1, 1));
            ++cancelledDraws;
            return;
        }
        if (body) {
            body(image);
            return;
        }
        // The pixel encodes the draw number, so the third draw writes 0xFF000003 and the test can
        // tell which draw wrote last.
        image->image().fill(0xFF000000u | uint(number));
        image->setContentRect(emptyContent ? QRect() : QRect(1, 1, 3, 2));
    }

    // The next draw waits for release() before it goes on.
    void holdNextDraw()
    {
        // Drains the permits of earlier draws, so the next waitEntered waits for this draw only.
        entered.tryAcquire(entered.available()); // forget the starts of earlier draws
        holdNext = true;
    }
    // Gives up after ten seconds and returns false, so an ASSERT fails instead of hanging.
    bool waitEntered() { return entered.tryAcquire(1, 10000); }
    void release() { gate.release(); }

    std::atomic<bool> holdNext {false};
    std::atomic<int> draws {0};
    std::atomic<int> cancelledDraws {0};
    std::atomic<bool> emptyContent {false};
    // Read on the drawing thread without a lock, hence the rule to set it before update.
    std::function<void(LayerImageImpl*)> body; // set before the draw is queued
    QSemaphore entered;
    QSemaphore gate;
};

// A result layer whose draws are the slow jobs of a test.
class SlowLayer : public ResultLayer
{
public:
    explicit SlowLayer(fixtures::SlowJobs& jobs)
        : ResultLayer(QSize(8, 6), "slow")
        , m_jobs(jobs)
    {
    }

    ~SlowLayer() override
    {
        // Lets a job that is waiting on the fixture's gate end before stopDrawing waits for the
        // thread.
        m_jobs.gate.release();
        stopDrawing();
    }

    void drawLayer(LayerImageImpl*, const std::atomic<bool>& cancel) override { m_jobs.run(cancel); }

private:
    fixtures::SlowJobs& m_jobs;
};

// An effect that records how it was applied.
class RecordingFilter : public LayerFilter
{
public:
    explicit RecordingFilter(ResultLayer* layer)
        : LayerFilter(layer, "recording")
    {
    }

    // tryLockForRead succeeds only if no writer holds imageLock, so lockFree stays false when the
    // effect runs inside the draw's write lock.
    void apply(QImage& image) override
    {
        ++applied;
        // The effect runs inside the draw's write lock.
        if (layer()->imageLock.tryLockForRead()) {
            lockFree = true;
            layer()->imageLock.unlock();
        }
        // Marks the buffer, so a test can see that this effect's apply reached the published
        // image.
        image.setPixel(0, 0, 0xFF123456u);
    }

    std::atomic<int> applied {0};
    std::atomic<bool> lockFree {false};
};

// Lets the queued signals of the drawing thread arrive.
void settle(ResultLayer& layer)
{
    layer.waitForDraws();
    // Signals from the drawing thread arrive as posted events, and they reach the spies only when
    // the events are delivered here.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Captures every message dialog instead of showing it.
struct MessageCapture
{
    MessageCapture()
    {
        // The last dialog's buttons replace the earlier ones, and returning AcceptRole ends the
        // call as an OK click would.
        MessageDlg::setExecHook([this](MessageDlg& dialog) {
            messages << dialog.label->text();
            buttons.clear();
            for (QAbstractButton* button : dialog.buttons())
                buttons << qMakePair(button->text(), int(dialog.buttonRole(button)));
            return int(QDialogButtonBox::AcceptRole);
        });
    }
    // An empty function uninstalls the hook, so later tests see real dialogs.
    ~MessageCapture() { MessageDlg::setExecHook({}); }

    QStringList messages;
    QList<QPair<QString, int>> buttons;
};

// Stands in for the side panel: installs the announced effect when it differs.
class EffectSwapper : public QObject
{
    Q_OBJECT

public:
    explicit EffectSwapper(ResultLayer* layer)
        : m_layer(layer)
    {
        // The string-based connect returns false if the signal or slot is not found, which this
        // expectation reports.
        const bool ok = connect(layer, SIGNAL(filterChanged(QString)), this, SLOT(swap(QString)));
        EXPECT_TRUE(ok);
    }

    QSharedPointer<LayerFilter> previous;

public slots:
    void swap(const QString& name)
    {
        // Compares names only. The same name keeps the installed effect; otherwise the old one is
        // kept in previous and the effect created from the name is installed, or none for an
        // unknown or empty name.
        const QString current = m_layer->filter ? m_layer->filter->name() : QString();
        if (current == name)
            return;
        previous = m_layer->filter;
        m_layer->setFilter(m_layer->createFilter(name));
    }

private:
    ResultLayer* m_layer;
};

class ResultLayerTest : public ::testing::Test
{
protected:
    void SetUp() override { testenv::clearSettings(); }
};

TEST_F(ResultLayerTest, UpdatesDuringADrawCancelItAndEveryQueuedJobRuns)
{
    HeldLayer layer;
    QSignalSpy started(&layer, SIGNAL(drawStarted()));
    QSignalSpy finished(&layer, SIGNAL(drawFinished()));
    QSignalSpy changed(&layer, SIGNAL(imageChanged()));

    layer.holdNextDraw();
    layer.update();
    ASSERT_TRUE(layer.waitEntered());
    layer.update();
    layer.update();
    layer.release();
    settle(layer);

    // Trace: draw 1 waits while two updates arrive, and the first update cancels it. Draws 2 and 3
    // both run, because queued jobs are not merged.
    EXPECT_EQ(layer.draws, 3);
    EXPECT_EQ(layer.cancelledDraws, 1) << "only the draw running at the time is cancelled";
    EXPECT_EQ(started.count(), 3);
    EXPECT_EQ(finished.count(), 2) << "the cancelled draw delivers nothing";
    EXPECT_EQ(changed.count(), 2);
    // Draw 3 wrote last, so the pixel holds its number.
    EXPECT_EQ(layer.layerImage.image().pixel(0, 0), 0xFF000003u) << "the buffer holds the last job";
    EXPECT_EQ(layer.finishedContentRect(), QRect(1, 1, 3, 2));
}

TEST_F(ResultLayerTest, PaintDuringADrawSkipsTheLayerWithoutBlocking)
{
    HeldLayer layer;
    layer.boundingRect = QRect(0, 0, 8, 6);
    layer.update();
    settle(layer);

    QImage target(8, 6, QImage::Format_ARGB32);
    target.fill(0);
    layer.holdNextDraw();
    layer.update();
    ASSERT_TRUE(layer.waitEntered());
    {
        QPainter painter(&target);
        // An empty exposed rectangle is passed here; the layer is expected to skip its paint while
        // the draw holds the buffer.
        layer.paint(&painter, QRect()); // would deadlock if it waited for the draw
    }
    EXPECT_EQ(target.pixel(2, 2), 0u) << "nothing painted while the draw holds the buffer";

    layer.release();
    settle(layer);
    {
        QPainter painter(&target);
        layer.paint(&painter, QRect());
    }
    // The second draw's number shows that its buffer is now what gets painted.
    EXPECT_EQ(target.pixel(2, 2), 0xFF000002u) << "after waitForDraws paint always paints";
}

TEST_F(ResultLayerTest, PaintStretchesTheBufferIntoTheBoundingRect)
{
    HeldLayer layer(QSize(2, 2));
    layer.body = [](LayerImageImpl* image) {
        image->image().fill(0xFFFF0000u);
        image->setContentRect(image->imageRect());
    };
    layer.update();
    settle(layer);
    // Set after the draw, so paint alone maps the 2×2 buffer into the 6×4 rectangle at (4,2).
    layer.boundingRect = QRect(4, 2, 6, 4);

    QImage target(12, 8, QImage::Format_ARGB32);
    target.fill(0);
    {
        QPainter painter(&target);
        layer.paint(&painter, QRect());
    }
    EXPECT_EQ(target.pixel(4, 2), 0xFFFF0000u);
    EXPECT_EQ(target.pixel(9, 5), 0xFFFF0000u);
    EXPECT_EQ(target.pixel(3, 2), 0u);
    // The stretched buffer covers x 4..9 and y 2..5, so (3,2) and (10,5) lie just outside it and
    // stay at 0.
    EXPECT_EQ(target.pixel(10, 5), 0u);
}

TEST_F(ResultLayerTest, WaitForDrawsReturnsAfterEveryQueuedJob)
{
    HeldLayer layer;
    layer.waitForDraws(); // nothing queued: returns at once

    layer.holdNextDraw();
    for (int i = 0; i < 3; ++i)
        layer.update();
    // The drawing thread is held, so release it from outside the GUI thread.
    std::thread releaser([&layer] {
        if (layer.waitEntered())
            layer.release();
    });
    layer.waitForDraws();
    releaser.join();
    EXPECT_EQ(layer.draws, 3) << "every job queued before the call has run";
    EXPECT_EQ(layer.layerImage.image().pixel(0, 0), 0xFF000003u);

    // After stopDrawing, update queues nothing that runs, and waitForDraws returns at once.
    layer.stopDrawing();
    layer.update(); // never runs now
    layer.waitForDraws(); // returns at once after stopDrawing
    EXPECT_EQ(layer.draws, 3);
}

struct FailureCase
{
    const char* what;
    std::function<void()> raise;
    QString message;
};

TEST_F(ResultLayerTest, DrawFailuresShowTheirMessageAndDeliverThePartlyDrawnBuffer)
{
    // Only std::bad_alloc gets the memory message; any other exception, including one that is not
    // a std::exception, gets the general one.
    const FailureCase cases[] = {
        {"bad_alloc", [] { throw std::bad_alloc(); }, kMemoryMessage},
        {"runtime_error", [] { throw std::runtime_error("engine detail"); }, kOtherMessage},
        {"int", [] { throw 42; }, kOtherMessage},
    };
    for (const FailureCase& row : cases) {
        SCOPED_TRACE(row.what);
        MessageCapture capture;
        HeldLayer layer;
        // The body draws part of the buffer before it throws, so the test can see that the partial
        // buffer is still delivered.
        layer.body = [&row](LayerImageImpl* image) {
            image->image().fill(0xFF00FF00u);
            image->setContentRect(QRect(0, 0, 2, 2));
            row.raise();
        };
        QSignalSpy finished(&layer, SIGNAL(drawFinished()));
        QSignalSpy changed(&layer, SIGNAL(imageChanged()));
        layer.update();
        settle(layer);

        ASSERT_EQ(capture.messages.size(), 1);
        EXPECT_EQ(capture.messages.first(), row.message);
        ASSERT_EQ(capture.buttons.size(), 1);
        EXPECT_EQ(capture.buttons.first().first, QString("OK"));
        EXPECT_EQ(capture.buttons.first().second, int(QDialogButtonBox::AcceptRole));
        EXPECT_EQ(finished.count(), 1) << "a failed draw still delivers its buffer";
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(layer.layerImage.image().pixel(1, 1), 0xFF00FF00u);
        EXPECT_EQ(layer.finishedContentRect(), QRect(0, 0, 2, 2));

        // The next draw starts afresh.
        layer.body = nullptr;
        layer.update();
        settle(layer);
        // Still one message: the failure does not carry over into the next draw.
        EXPECT_EQ(capture.messages.size(), 1);
        EXPECT_EQ(finished.count(), 2);
    }
}

TEST_F(ResultLayerTest, DrawNoticesAreTranslatedAsTheDrawer)
{
    MessageCapture capture;
    fixtures::ContextTranslator translator("LayerDrawer");
    HeldLayer layer;
    layer.body = [](LayerImageImpl*) { throw std::bad_alloc(); };
    layer.update();
    settle(layer);
    ASSERT_EQ(capture.messages.size(), 1);
    // The expected prefix shows that the message went through the translator under the
    // "LayerDrawer" context.
    EXPECT_EQ(capture.messages.first().toStdString(), ("[LayerDrawer] " + kMemoryMessage).toStdString());
}

TEST_F(ResultLayerTest, ABufferThatCannotBeAllocatedIsReportedAsMemoryFailure)
{
    MessageCapture capture;
    struct HugeLayer : HeldLayer
    {
        void drawLayer(LayerImageImpl* image, const std::atomic<bool>&) override
        {
            // A row longer than QImage can address: a null image, nothing allocated.
            createBuffer(image, QSize(600000000, 1));
            // Per the comment above, the image is null, and filling a null QImage does nothing.
            image->image().fill(0xFFFFFFFFu);
            image->setContentRect(QRect(0, 0, 10, 10));
        }
    } layer;
    auto filter = QSharedPointer<RecordingFilter>::create(&layer);
    layer.setFilter(filter);
    settle(layer);

    ASSERT_EQ(capture.messages.size(), 1);
    EXPECT_EQ(capture.messages.first(), kMemoryMessage);
    // The allocation failure leads to the memory message, and the effect never runs on the missing
    // buffer.
    EXPECT_EQ(filter->applied, 0);
}

TEST_F(ResultLayerTest, EffectIsAppliedOnlyToCompletedDrawsWithContent)
{
    HeldLayer layer;
    auto filter = QSharedPointer<RecordingFilter>::create(&layer);

    layer.emptyContent = true;
    // setFilter also starts a draw, so no explicit update is needed.
    layer.setFilter(filter);
    settle(layer);
    EXPECT_EQ(filter->applied, 0) << "an empty draw gets no effect";

    layer.emptyContent = false;
    layer.holdNextDraw();
    layer.update();
    ASSERT_TRUE(layer.waitEntered());
    layer.update();
    layer.release();
    settle(layer);
    // Draw one is superseded by the second update and cancelled, so only the second draw gets the
    // effect.
    EXPECT_EQ(filter->applied, 1) << "the cancelled draw gets no effect, the one after it does";
    EXPECT_FALSE(filter->lockFree) << "the effect runs inside the write lock";
    EXPECT_EQ(layer.layerImage.image().pixel(0, 0), 0xFF123456u);
}

TEST_F(ResultLayerTest, AQueuedJobKeepsItsEffectAliveAfterASwap)
{
    HeldLayer layer;
    auto first = QSharedPointer<RecordingFilter>::create(&layer);
    QWeakPointer<RecordingFilter> watch = first;
    layer.holdNextDraw();
    layer.setFilter(first);
    ASSERT_TRUE(layer.waitEntered());
    // Clears the layer's pointer without calling setFilter, so no new draw is queued.
    layer.filter.reset(); // the layer lets go without queuing anything
    first.reset();
    // Both owning pointers the test knew of are gone, yet the weak pointer lives, so the held job
    // still owns the effect.
    EXPECT_FALSE(watch.isNull()) << "the running job still holds its effect";
    layer.release();
    settle(layer);
    EXPECT_TRUE(watch.isNull()) << "released when the job ended";
    EXPECT_EQ(layer.layerImage.image().pixel(0, 0), 0xFF123456u) << "the job applied the effect it carried";
}

TEST_F(ResultLayerTest, DeletingALayerDuringADrawDeliversNothing)
{
    // Allocated with new so the test can delete it in the middle of a draw.
    auto* layer = new HeldLayer;
    QSignalSpy finished(layer, SIGNAL(drawFinished()));
    QSignalSpy changed(layer, SIGNAL(imageChanged()));
    layer->holdNextDraw();
    layer->update();
    ASSERT_TRUE(layer->waitEntered());
    layer->update(); // still queued when the layer goes
    delete layer; // the destructor lets the held draw finish and waits for it
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // The first draw was held at deletion and the second one was still queued, yet neither
    // delivers a signal.
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(ResultLayerTest, DeletingALayerCancelsItsDrawAndStartsNoQueuedOne)
{
    fixtures::SlowJobs jobs;
    auto* layer = new SlowLayer(jobs);
    ASSERT_TRUE(jobs.leaveALongJobRunningWithOneQueued([layer] { layer->update(); }));

    QElapsedTimer timer;
    timer.start();
    delete layer; // the third draw is still queued
    // Deletion must return within a quarter of the long job's time, so it does not wait out the
    // whole long job.
    EXPECT_LT(timer.elapsed(), fixtures::SlowJobs::kLongJobMs / 4) << "the running draw went on to its end";
    // The count stays at two, so the draw queued before the delete never started.
    EXPECT_EQ(jobs.starts, 2) << "a draw queued before the deletion started";
}

TEST_F(ResultLayerTest, FinishedContentRectFollowsOnlyCompletedDraws)
{
    HeldLayer layer;
    EXPECT_TRUE(layer.finishedContentRect().isNull());
    layer.update();
    settle(layer);
    EXPECT_EQ(layer.finishedContentRect(), QRect(1, 1, 3, 2));

    // A draw superseded while held changes the buffer's rectangle but publishes nothing.
    layer.holdNextDraw();
    layer.update();
    ASSERT_TRUE(layer.waitEntered());
    layer.holdNextDraw();
    layer.update();
    layer.release();
    // One drawing thread runs the jobs in turn, so the start of the second proves the first has
    // finished.
    ASSERT_TRUE(layer.waitEntered()); // the second draw began, so the first has ended
    // The first draw was cancelled, so the published rectangle is still the one from the earlier
    // completed draw.
    EXPECT_EQ(layer.finishedContentRect(), QRect(1, 1, 3, 2));
    layer.emptyContent = true;
    layer.release();
    settle(layer);
    EXPECT_TRUE(layer.finishedContentRect().isEmpty()) << "the last completed draw left no content";
}

TEST_F(ResultLayerTest, CreateFilterKnowsExactlyTheFiveNames)
{
    HeldLayer layer;
    // Names are matched exactly: the lower-case five work, while the empty string, "Blur", an
    // unknown name and a leading space each give a null pointer.
    const char* known[] = {"blur", "colorize", "pixelate", "negative", "grayscale"};
    for (const char* name : known) {
        QSharedPointer<LayerFilter> filter = layer.createFilter(name);
        ASSERT_FALSE(filter.isNull()) << name;
        EXPECT_EQ(filter->name(), QString(name));
        // Each effect is created already bound to the layer that made it.
        EXPECT_EQ(filter->layer(), &layer) << name;
    }
    EXPECT_TRUE(qobject_cast<BlurFilter*>(layer.createFilter("blur").data()));
    for (const char* name : {"", "Blur", "sepia", " blur"})
        EXPECT_TRUE(layer.createFilter(name).isNull()) << '"' << name << '"';
}

TEST_F(ResultLayerTest, SetFilterAnnouncesAndRedrawsEveryTime)
{
    HeldLayer layer;
    QSignalSpy named(&layer, SIGNAL(filterChanged(QString)));
    QSignalSpy started(&layer, SIGNAL(drawStarted()));
    auto blur = layer.createFilter("blur");
    layer.setFilter(blur);
    // Installing the same effect again still announces it and redraws, as does installing none,
    // which announces an empty name.
    layer.setFilter(blur);
    layer.setFilter(QSharedPointer<LayerFilter>());
    settle(layer);
    ASSERT_EQ(named.count(), 3);
    EXPECT_EQ(named.at(0).at(0).toString(), QString("blur"));
    EXPECT_EQ(named.at(1).at(0).toString(), QString("blur"));
    EXPECT_EQ(named.at(2).at(0).toString(), QString());
    EXPECT_EQ(started.count(), 3);
    EXPECT_TRUE(layer.filter.isNull());
}

TEST_F(ResultLayerTest, EffectSettingChangeRedrawsTheOwner)
{
    HeldLayer layer;
    auto blur = layer.createFilter("blur");
    layer.setFilter(blur);
    settle(layer);
    const int before = layer.draws;
    blur->setValue("radius", 4);
    settle(layer);
    // A change to one of the effect's properties starts exactly one redraw of its layer.
    EXPECT_EQ(layer.draws, before + 1);
}

TEST_F(ResultLayerTest, JsonCarriesPlacementAndEffect)
{
    HeldLayer layer;
    layer.boundingRect = QRect(3, 4, 50, 60);
    layer.setFilter(layer.createFilter("negative"));
    QJsonObject json;
    layer.write(json);
    EXPECT_EQ(json["boundingRect"].toObject(), rect2json(QRect(3, 4, 50, 60)));
    ASSERT_TRUE(json["filter"].isObject());
    EXPECT_EQ(json["filter"].toObject().keys(), QStringList {"negative"});
    // The effect is written as an object with one member, keyed by its name and holding its
    // properties; "negative" has none, so the member is empty.
    EXPECT_TRUE(json["filter"].toObject()["negative"].toObject().isEmpty());

    HeldLayer other;
    QSignalSpy placed(&other, SIGNAL(boundingRectChanged(QRect)));
    other.read(json);
    EXPECT_EQ(other.boundingRect, QRect(3, 4, 50, 60));
    // read sets the placement and announces it once through boundingRectChanged.
    EXPECT_EQ(placed.count(), 1);
    ASSERT_FALSE(other.filter.isNull());
    EXPECT_EQ(other.filter->name(), QString("negative"));

    // No "filter", an empty one or an unknown name: no effect, whatever was installed.
    QJsonObject bare = json;
    QSignalSpy named(&other, SIGNAL(filterChanged(QString)));
    // Three variants: no "filter" member, an empty one, and an unknown effect name. Each must
    // remove the installed effect and announce the empty name once.
    for (const QJsonValue& member : {QJsonValue(QJsonValue::Undefined), QJsonValue(QJsonObject()),
             QJsonValue(QJsonObject {{"sepia", QJsonObject()}})}) {
        other.setFilter(other.createFilter("negative"));
        if (member.isUndefined())
            bare.remove("filter");
        else
            bare["filter"] = member;
        named.clear();
        other.read(bare);
        EXPECT_TRUE(other.filter.isNull()) << "\"filter\": " << QJsonDocument(QJsonObject {{"f", member}}).toJson().constData();
        ASSERT_EQ(named.count(), 1);
        EXPECT_EQ(named.first().first().toString(), QString()) << "the panels hear that no effect is installed";
    }

    // Missing placement gives the null rectangle.
    bare.remove("boundingRect");
    other.read(bare);
    EXPECT_TRUE(other.boundingRect.isNull());

    // Effect settings travel as given, beyond the panel's range too.
    QJsonObject blurred = json;
    blurred["filter"] = QJsonObject {{"blur", QJsonObject {{"radius", 7}}}};
    other.read(blurred);
    ASSERT_FALSE(other.filter.isNull());
    EXPECT_EQ(other.filter->value("radius").toInt(), 7);
    blurred["filter"] = QJsonObject {{"blur", QJsonObject {{"radius", 150}}}};
    other.read(blurred);
    EXPECT_EQ(other.filter->value("radius").toInt(), 150);
    // Waits for the draws these reads started before the layer goes out of scope.
    settle(other);
}

TEST_F(ResultLayerTest, SavedDefaultsKeepTheEffect)
{
    struct Row
    {
        const char* effect; // empty for none
        QString key;
        QVariant value;
    };
    const Row rows[] = {
        {"", QString(), QVariant()},
        {"negative", QString(), QVariant()},
        {"grayscale", QString(), QVariant()},
        {"blur", "radius", 7},
        {"colorize", "color", QString("#123456")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.effect);
        testenv::clearSettings();
        {
            HeldLayer layer;
            layer.setFilter(layer.createFilter(row.effect));
            if (layer.filter && !row.key.isEmpty())
                layer.filter->setValue(row.key, row.value);
            layer.saveDefaults();
            settle(layer);
        }
        {
            QSettings settings;
            // Defaults are saved under the layer's name, "held".
            EXPECT_EQ(settings.childGroups().contains("held"), true);
            settings.beginGroup("held");
            // *row.effect is non-zero only for a non-empty name, so the subgroup must exist
            // exactly when an effect was installed.
            EXPECT_EQ(settings.childGroups().contains("filter"), *row.effect != 0)
                << "no subgroup \"filter\" without an effect";
        }
        HeldLayer fresh;
        QSignalSpy named(&fresh, SIGNAL(filterChanged(QString)));
        fresh.loadDefaults();
        settle(fresh);
        ASSERT_EQ(named.count(), 1);
        // Loading announces the saved effect name once, or the empty name when none was saved.
        EXPECT_EQ(named.first().first().toString(), QString(row.effect));
        if (*row.effect) {
            ASSERT_FALSE(fresh.filter.isNull());
            EXPECT_EQ(fresh.filter->name(), QString(row.effect));
            if (!row.key.isEmpty()) {
                EXPECT_EQ(fresh.filter->value(row.key).toString(), row.value.toString());
            }
        } else {
            EXPECT_TRUE(fresh.filter.isNull());
        }
    }
}

TEST_F(ResultLayerTest, ResetAfterRestoreToFactoryAnnouncesNoEffect)
{
    HeldLayer layer;
    layer.setValue("opacity", 40);
    layer.setFilter(layer.createFilter("blur"));
    layer.filter->setValue("radius", 30);
    layer.saveDefaults();
    // The test expects factory values after this: the following reset brings opacity back to 100
    // and announces no effect.
    layer.restoreToFactory();

    QUndoStack stack;
    EffectSwapper swapper(&layer);
    QSignalSpy named(&layer, SIGNAL(filterChanged(QString)));
    // The macro groups every command the reset pushes into one undo step.
    stack.beginMacro(QString());
    layer.resetToDefaults(&stack);
    stack.endMacro();
    settle(layer);
    EXPECT_EQ(layer.opacity(), 100);
    ASSERT_GE(named.count(), 1);
    EXPECT_EQ(named.first().first().toString(), QString());
    EXPECT_TRUE(layer.filter.isNull()) << "the receiver removed the effect";
    QSharedPointer<LayerFilter> removed = swapper.previous;
    ASSERT_FALSE(removed.isNull());
    // The removed blur still holds the 30 set before saving, so the reset did not touch the
    // effect's own properties.
    EXPECT_EQ(removed->value("radius").toInt(), 30) << "no effect property was reset";
}

TEST_F(ResultLayerTest, ResetBringsBackTheSavedEffectSettings)
{
    HeldLayer layer;
    layer.setFilter(layer.createFilter("blur"));
    layer.filter->setValue("radius", 30);
    layer.saveDefaults();
    layer.filter->setValue("radius", 55);

    QUndoStack stack;
    QSignalSpy named(&layer, SIGNAL(filterChanged(QString)));
    layer.resetToDefaults(&stack);
    settle(layer);
    ASSERT_EQ(named.count(), 1);
    EXPECT_EQ(named.first().first().toString(), QString("blur"));
    // The saved 30 comes back through a single undoable command, and undoing it restores the 55
    // set after saving.
    EXPECT_EQ(layer.filter->value("radius").toInt(), 30);
    EXPECT_EQ(stack.count(), 1);
    stack.undo();
    EXPECT_EQ(layer.filter->value("radius").toInt(), 55);
    settle(layer);
}

} // namespace

#include "test_resultlayer.moc"
