#pragma once
// Small fixtures that several model and ui tests build the same way.
#include "masklayer.h"

#include <QList>
#include <QObject>
#include <QRect>
#include <QSemaphore>
#include <QSize>
#include <QTranslator>
#include <QUrl>
#include <QVector>

#include <atomic>
#include <functional>

class LayerImageImpl;
class ResultLayer;

namespace fixtures {

// Makes every MessageDlg::exec() a test failure that names the notice, instead of
// waiting for a click.
void failOnMessages();

// The outline of r as one polygon, corners clockwise from the top left.
QVector<MaskPolygon> rectangleOutline(const QRect& r);

// A mask buffer of size with MASK_COLOR inside cut (nothing when cut is null).
void makeMask(LayerImageImpl& mask, const QSize& size, const QRect& cut);

// Queues a draw of layer and waits for it.
void draw(ResultLayer& layer);

// Installed for its lifetime: translates every text of one context to "[context] "
// followed by the text, and no other context.
class ContextTranslator : public QTranslator
{
public:
    explicit ContextTranslator(const char* context);
    ~ContextTranslator() override;
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
        int n = -1) const override;

private:
    QByteArray m_context;
};

// Stands in for the jobs of a worker that is deleted: run() at the start of every job,
// on the worker's thread, holds the first job at the gate and makes each later one a
// long job that only its cancellation flag ends (as a fill or a segmentation does).
// Outlives the worker, so that the starts can be counted after it has gone.
class SlowJobs
{
public:
    static constexpr int kLongJobMs = 20000;

    void run(const std::atomic<bool>& cancelled);
    // Queues three jobs with queue(): the first ends cancelled at the gate, the second
    // is left in its long run and the third stays queued. False when a job did not start.
    bool leaveALongJobRunningWithOneQueued(const std::function<void()>& queue);

    std::atomic<int> starts {0};
    QSemaphore entered; // released as each job starts
    QSemaphore gate; // lets the first job go on
};

// Stands in for the system browser: records the pages it is asked to open.
class UrlSink : public QObject
{
    Q_OBJECT

public slots:
    void open(const QUrl& url) { urls << url; }

public:
    QList<QUrl> urls;
};

} // namespace fixtures
