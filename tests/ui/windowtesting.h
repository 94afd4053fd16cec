#pragma once
// Helpers of the main-window tests: answering the window's message dialogs by
// button role, driving its file dialogs from a timer, and small picture files.

#include "messagedlg.h"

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
#include <QPainter>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>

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

} // namespace windowtesting
