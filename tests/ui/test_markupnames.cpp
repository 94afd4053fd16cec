// Files whose names look like markup, met through the main window's real paths: the
// name is shown as it is, and nothing it names is loaded.
#include "mainwindow.h"
#include "messagedlg.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>

namespace {

// What the notices looked like when they were shown.
struct Notice
{
    QString text;
    QSize labelHint;
    int lineHeight = 0;
    int textWidth = 0; // of the text as it is, in the label's font
};

TEST(MarkupNames, ARecentFileThatCannotBeReadIsNamedAsItIs)
{
    testenv::clearSettings();
    QSettings().setValue("Settings/ShowWelcomeScreen", false);

    // A relative <img src> is looked up in the working folder: put a picture there that
    // would show in the notice's size if it were decoded.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    QImage picture(240, 240, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(dir.filePath("pic.png")));
    const QString name = "<img src=pic.png>.jpg";
    const QString fileName = dir.filePath(name);
    {
        QFile file(fileName);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("not a picture") == 13);
    }
    QSettings().setValue("RecentFileList/File1", fileName);

    QList<Notice> notices;
    MessageDlg::setExecHook([&notices](MessageDlg& dialog) {
        const QFontMetrics metrics(dialog.label->font());
        notices << Notice {dialog.label->text(), dialog.label->sizeHint(), metrics.height(),
                           metrics.horizontalAdvance(dialog.label->text())};
        return int(QDialogButtonBox::AcceptRole);
    });
    QPointer<MainWindow> window = new MainWindow;
    EXPECT_EQ(window->recentFileActs[0]->text(), "1 " + name);
    window->recentFileActs[0]->trigger();

    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].text, QString("Cannot read file %1.").arg(fileName));
    EXPECT_LT(notices[0].labelHint.height(), 2 * notices[0].lineHeight) << "one line of text and no picture";
    EXPECT_GE(notices[0].labelHint.width(), notices[0].textWidth) << "every character shown";

    delete window.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    MessageDlg::setExecHook({});
    QDir::setCurrent(previous);
    testenv::clearSettings();
}

// A menu reads "&" as the mark of a shortcut key: "a&b.jpg" would show as "ab.jpg".
TEST(MarkupNames, ARecentFileNameKeepsItsAmpersands)
{
    testenv::clearSettings();
    QSettings().setValue("Settings/ShowWelcomeScreen", false);
    QSettings().setValue("RecentFileList/File1", "/pictures/Tom & Jerry&co.jpg");
    QPointer<MainWindow> window = new MainWindow;
    EXPECT_EQ(window->recentFileActs[0]->text(), "1 Tom && Jerry&&co.jpg");
    EXPECT_EQ(window->recentFileActs[0]->data().toString(), "/pictures/Tom & Jerry&co.jpg");
    delete window.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    testenv::clearSettings();
}

} // namespace
