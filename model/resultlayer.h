#pragma once
// Layers drawn on a thread of their own, with an optional effect.

#include "layer.h"
#include "layerfilter.h"
#include "workererror.h"

#include <QMetaType>
#include <QMutex>
#include <QReadWriteLock>
#include <QSharedPointer>
#include <QThread>

#include <atomic>

class LayerFilter;
class QSettings;
class ResultLayer;

// Runs the draw jobs of one result layer. Lives on the layer's drawing thread;
// only the cancellation flag is touched by the GUI thread.
class LayerDrawer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(LayerDrawer)

public:
    LayerDrawer(ResultLayer* layer, LayerImageImpl* image);

    // Set by the GUI thread whenever a job is queued, cleared by each job as it starts.
    std::atomic<bool> cancelled;

    // GUI thread, once the layer is going: see WorkerStop.
    void stop();

public slots:
    // Drawing thread: one job; filter is the effect installed when it was queued (may be null).
    void draw(QSharedPointer<LayerFilter> filter);
    // Drawing thread: does nothing; a blocking call to it returns once every earlier job ran.
    void sync();

signals:
    void drawStarted();
    void drawFinished(LayerImageImpl* layerImage);
    void error(const QString& message);

private:
    ResultLayer* m_layer; // the owner, not owned
    LayerImageImpl* m_image; // the owner's buffer
    WorkerStop m_stop;
};

// Base of the background, foreground and shadow layers. Every redraw is a job
// queued on the layer's drawing thread; the job draws the buffer and applies the
// effect while holding imageLock for writing, and painting skips the layer while
// a job holds it. drawFinished comes once the job has let go, so that the repaint
// it brings finds the buffer free.
//
// Threads: every member is called on the GUI thread, except drawLayer() and the
// effect's apply(), which the drawer calls on the drawing thread.
//
// A subclass must call stopDrawing() at the start of its own destructor: the
// drawing thread may be inside the subclass's drawLayer() until it has stopped.
class ResultLayer : public Layer
{
    Q_OBJECT
    Q_DISABLE_COPY(ResultLayer)

public:
    ResultLayer(QSize size, const QString& name);
    ~ResultLayer() override;

    // A new effect owned by this layer for "blur", "colorize", "pixelate",
    // "negative" or "grayscale" (exact case); null for any other name.
    QSharedPointer<LayerFilter> createFilter(const QString& name);
    // Installs filter (null for none), emits filterChanged and redraws, even for
    // the effect already installed.
    void setFilter(const QSharedPointer<LayerFilter>& filter);
    // First child group of settings' current group, empty when none.
    static QString defaultFilter(QSettings& settings);

    // Blocks until every draw queued so far has run; at once when the thread has stopped.
    void waitForDraws();
    // Ends the drawing thread and waits for it: the draw in progress stops at its next
    // check and delivers nothing, queued draws never start. For a layer that is going.
    void stopDrawing();
    // The content rectangle left by the last completed draw; never waits for a draw.
    QRect finishedContentRect() const;

    // For tests only: called on the drawing thread at the end of every draw job, while the
    // job still holds imageLock, so that a test can keep a draw there. Null (the default)
    // costs one atomic load a job.
    using DrawHeldHook = void (*)(ResultLayer* layer);
    static void setDrawHeldHook(DrawHeldHook hook);

    // Placement and effect too; a missing or empty "filter" member means no effect.
    void read(const QJsonObject& json) override;
    void write(QJsonObject& json) const override;
    // Paints the buffer stretched into boundingRect; paints nothing while a draw runs.
    void paint(QPainter* painter, const QRect& rect) override;
    void loadDefaults() override;
    void saveDefaults() override;
    void resetToDefaults(QUndoStack* stack) override;

    // The installed effect; shared with undo commands and with queued draw jobs.
    // Change it through setFilter().
    QSharedPointer<LayerFilter> filter;
    // Held for writing by a draw, for reading by whoever reads the buffer on the GUI thread.
    QReadWriteLock imageLock;

signals:
    void filterChanged(const QString& name);
    void drawStarted();
    void drawFinished();

public slots:
    // Cancels the draw in progress and queues a new one.
    void update() override;

protected:
    // For drawLayer(): (re)makes image and throws std::bad_alloc when the pixels
    // could not be allocated, so that a draw never writes into a null image.
    static void createBuffer(LayerImageImpl* image, QSize size, QImage::Format format = QImage::Format_ARGB32);
    // Throws std::bad_alloc when image holds no pixels.
    static void checkBuffer(const LayerImageImpl* image);

private slots:
    void drawFinished(LayerImageImpl* layerImage);

private:
    friend class LayerDrawer;
    void setFinishedContentRect(const QRect& rect); // drawing thread

    LayerDrawer* m_drawer; // owned; lives on m_thread
    QThread m_thread;
    mutable QMutex m_finishedMutex;
    QRect m_finishedContentRect;
};

Q_DECLARE_METATYPE(LayerImageImpl*)
Q_DECLARE_METATYPE(QSharedPointer<LayerFilter>)
