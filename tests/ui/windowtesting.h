#pragma once
// Helpers of the main-window tests: answering the window's message dialogs by
// button role, driving its file dialogs from a timer, and small picture files.

#include "background.h"
#include "document.h"
#include "foreground.h"
#include "layersview.h"
#include "masklayer.h"
#include "messagedlg.h"
#include "shadow.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRadialGradient>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>

// Reaches the mask layer's worker, to follow its jobs.
class GrabCutWorkerTestAccess
{
public:
    static GrabCutWorker* worker(MaskLayer* mask) { return mask->worker; }
};

namespace windowtesting {

// Stands in for every MessageDlg::exec(): records the texts and answers with the
// queued roles, in order. A notice with the single "OK" button needs no answer.
class MessageAnswers
{
public:
    MessageAnswers()
    {
        MessageDlg::setExecHook([this](MessageDlg& dialog) { return answer(dialog); });
    }
    ~MessageAnswers() { MessageDlg::setExecHook({}); }

    void queue(QDialogButtonBox::ButtonRole role) { m_roles.push_back(role); }

    QStringList texts;
    // Runs inside the dialog, before it is answered.
    std::function<void()> whileOpen;

private:
    int answer(MessageDlg& dialog)
    {
        texts << dialog.label->text();
        if (whileOpen) {
            // A copy: the call may replace whileOpen.
            const std::function<void()> run = whileOpen;
            run();
        }
        const QList<QAbstractButton*> buttons = dialog.buttons();
        if (m_roles.empty()) {
            if (buttons.size() == 1 && dialog.buttonRole(buttons.first()) == QDialogButtonBox::AcceptRole
                && buttons.first()->text() == QLatin1String("OK"))
                return QDialogButtonBox::AcceptRole;
            ADD_FAILURE() << "unexpected question: " << dialog.label->text().toStdString();
            return QDialogButtonBox::RejectRole;
        }
        const QDialogButtonBox::ButtonRole role = m_roles.front();
        m_roles.pop_front();
        for (QAbstractButton* button : buttons)
            if (dialog.buttonRole(button) == role)
                return role;
        ADD_FAILURE() << "no button with role " << role << " in: " << dialog.label->text().toStdString();
        return QDialogButtonBox::RejectRole;
    }

    std::deque<QDialogButtonBox::ButtonRole> m_roles;
};

// What a file dialog showed.
struct FileDialogSeen
{
    bool shown = false;
    QString title;
    QString proposed; // the selected file, absolute
    QString directory;
    QString filter; // the selected name filter
    QStringList filters;
};

// Answers the next modal dialog of type T that opens while this object lives.
template <typename T>
class NextDialog
{
public:
    explicit NextDialog(std::function<void(T*)> answer)
        : m_answer(std::move(answer))
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
                m_timer.stop();
                done = true;
                m_answer(dialog);
            }
        });
        m_timer.start();
    }

    bool done = false;

private:
    std::function<void(T*)> m_answer;
    QTimer m_timer;
};

// Chooses fileName (in filter, when given) in the next file dialog, or cancels it
// when fileName is empty.
class FileDialogAnswer : public NextDialog<QFileDialog>
{
public:
    explicit FileDialogAnswer(const QString& fileName, const QString& filter = QString())
        : NextDialog<QFileDialog>([this, fileName, filter](QFileDialog* dialog) {
            seen.shown = true;
            seen.title = dialog->windowTitle();
            seen.proposed = dialog->selectedFiles().value(0);
            seen.directory = dialog->directory().absolutePath();
            seen.filter = dialog->selectedNameFilter();
            seen.filters = dialog->nameFilters();
            if (fileName.isEmpty()) {
                dialog->reject();
                return;
            }
            // The filter first: choosing one may rewrite the typed suffix.
            if (!filter.isEmpty())
                dialog->selectNameFilter(filter);
            // selectFile leaves the name field alone while it has the focus: type it.
            if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                edit->setText(fileName);
            else
                dialog->selectFile(fileName);
            if (dialog->selectedFiles().value(0) != fileName)
                ADD_FAILURE() << "file dialog holds " << dialog->selectedFiles().join(",").toStdString() << " for " << fileName.toStdString();
            static_cast<QDialog*>(dialog)->accept();
            // A choice the dialog refuses (a missing file to open) must not hang the test.
            if (dialog->isVisible()) {
                ADD_FAILURE() << "file dialog refused " << fileName.toStdString();
                dialog->reject();
            }
        })
    {
    }

    FileDialogSeen seen;
};

// Runs the event loop until done() or the time is up; returns done().
inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 20000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A small picture: a light backdrop with a saturated disc in the middle.
inline QImage makePicture(QSize size, QRgb object = 0xFFE06020, QRgb backdrop = 0xFF3060A0)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(backdrop);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgb(object));
    const int r = qMin(size.width(), size.height()) / 3;
    painter.drawEllipse(QPoint(size.width() / 2, size.height() / 2), r, r);
    return image;
}

inline bool writePicture(const QString& fileName, QSize size = QSize(48, 36))
{
    return makePicture(size).save(fileName);
}

// A sky-to-sea backdrop with an orange ball in the middle.
inline QImage scene(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor(70, 120, 190));
    sky.setColorAt(0.6, QColor(120, 170, 210));
    sky.setColorAt(1, QColor(40, 90, 110));
    painter.fillRect(image.rect(), sky);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QPointF centre(size.width() / 2.0, size.height() / 2.0);
    const double r = size.height() / 4.0;
    QRadialGradient ball(centre - QPointF(r / 3, r / 3), r * 1.4);
    ball.setColorAt(0, QColor(255, 190, 90));
    ball.setColorAt(0.5, QColor(235, 120, 30));
    ball.setColorAt(1, QColor(170, 60, 10));
    painter.setBrush(ball);
    painter.drawEllipse(centre, r, r);
    return image;
}

inline void sendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// A left-button drag through the picture points, as the user paints it.
inline void drag(LayersView* view, const QList<QPoint>& picturePoints)
{
    auto toView = [view](QPoint p) { return view->mapFromLayer(QRectF(p, QSizeF(1, 1))).center().toPoint(); };
    sendMouse(view, QEvent::MouseButtonPress, toView(picturePoints.first()), Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i < picturePoints.size(); ++i) {
        // Intermediate steps, as a real drag reports them.
        const QPoint a = toView(picturePoints[i - 1]);
        const QPoint b = toView(picturePoints[i]);
        for (int k = 1; k <= 8; ++k)
            sendMouse(view, QEvent::MouseMove, a + (b - a) * k / 8, Qt::NoButton, Qt::LeftButton);
    }
    sendMouse(view, QEvent::MouseButtonRelease, toView(picturePoints.last()), Qt::LeftButton, Qt::NoButton);
}

// Follows one document's segmentation jobs. It has settled when the last job queued
// has started and delivered its result: a cancelled job announces no end, and an
// earlier job's end can arrive after a later job was queued.
class SegmentationWatch
{
public:
    explicit SegmentationWatch(MaskLayer* mask)
    {
        QObject::connect(mask, &MaskLayer::processingStarted, [this] { ++queued; });
        QObject::connect(GrabCutWorkerTestAccess::worker(mask), &GrabCutWorker::started, mask, [this] {
            ++started;
            ended = false;
        });
        QObject::connect(mask, &MaskLayer::processingFinished, [this] { ended = true; });
    }
    SegmentationWatch(const SegmentationWatch&) = delete;
    SegmentationWatch& operator=(const SegmentationWatch&) = delete;
    bool settled() const { return started == queued && ended; }

    int queued = 0;
    int started = 0;
    bool ended = true;
};

// Waits for every draw the result layers were asked for and delivers them (a finished
// draw can ask for another, so a few rounds).
inline void settleDraws(Document* doc, int rounds)
{
    for (int round = 0; round < rounds; ++round) {
        doc->background->waitForDraws();
        doc->shadow->waitForDraws();
        doc->foreground->waitForDraws();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
}

} // namespace windowtesting
