#include "fixtures.h"

#include "layerimage.h"
#include "messagedlg.h"
#include "resultlayer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QThread>

namespace fixtures {

void failOnMessages()
{
    MessageDlg::setExecHook([](MessageDlg& dialog) {
        ADD_FAILURE() << "notice shown: " << dialog.label->text().toStdString();
        return int(QDialogButtonBox::AcceptRole);
    });
}

QVector<MaskPolygon> rectangleOutline(const QRect& r)
{
    MaskPolygon outline;
    outline.points << r.topLeft() << r.topRight() << r.bottomRight() << r.bottomLeft();
    return {outline};
}

void makeMask(LayerImageImpl& mask, const QSize& size, const QRect& cut)
{
    mask.create(size, QImage::Format_ARGB32);
    // Both bounds are inclusive because QRect's bottom() and right() are the last row and column;
    // a null cut has bottom and right of -1, so nothing is filled.
    for (int y = cut.top(); y <= cut.bottom(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(mask.image().scanLine(y));
        for (int x = cut.left(); x <= cut.right(); ++x)
            row[x] = MASK_COLOR;
    }
    mask.setContentRect(cut);
}

void draw(ResultLayer& layer)
{
    layer.update();
    layer.waitForDraws();
}

void SlowJobs::run(const std::atomic<bool>& cancelled)
{
    const int number = ++starts;
    entered.release();
    if (number == 1) {
        // Only the first job waits here, until the test's thread releases the gate, and it returns
        // without looking at cancelled.
        gate.acquire();
        return;
    }
    QElapsedTimer timer;
    timer.start();
    while (!cancelled && timer.elapsed() < kLongJobMs)
        QThread::msleep(1);
}

bool SlowJobs::leaveALongJobRunningWithOneQueued(const std::function<void()>& queue)
{
    queue();
    if (!entered.tryAcquire(1, 10000))
        return false;
    queue();
    queue();
    gate.release();
    // Releasing the gate ends the first job; a second entered shows the next job began its long
    // run, which keeps the third one queued.
    return entered.tryAcquire(1, 10000);
}

ContextTranslator::ContextTranslator(const char* context)
    : m_context(context)
{
    QCoreApplication::installTranslator(this);
}

ContextTranslator::~ContextTranslator()
{
    QCoreApplication::removeTranslator(this);
}

QString ContextTranslator::translate(const char* context, const char* sourceText, const char*, int) const
{
    // A null QString means this translator has no text, so other contexts fall through to the
    // remaining translators or the source text; "Open" in this context becomes "[context] Open".
    if (m_context != context)
        return QString();
    return QStringLiteral("[%1] %2").arg(QString::fromLatin1(m_context), QString::fromUtf8(sourceText));
}

} // namespace fixtures
