#include "messagedlg.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Runs the real modal dialog and acts on it from the event loop once it is shown.
int runShown(MessageDlg& dialog, std::function<void(MessageDlg&)> act)
{
    QTimer::singleShot(0, &dialog, [&dialog, act] {
        if (!dialog.isVisible()) {
            ADD_FAILURE() << "dialog not shown";
            dialog.done(-1);
            return;
        }
        act(dialog);
    });
    return dialog.exec();
}

QAbstractButton* buttonOfRole(MessageDlg& dialog, QDialogButtonBox::ButtonRole role)
{
    for (QAbstractButton* b : dialog.buttons())
        if (dialog.buttonRole(b) == role)
            return b;
    return nullptr;
}

TEST(MessageDlg, ExecReturnsTheRoleOfTheClickedButton)
{
    struct Row
    {
        QDialogButtonBox::ButtonRole role;
        int result;
    };
    const QList<Row> rows = {
        {QDialogButtonBox::YesRole, 5},
        {QDialogButtonBox::NoRole, 6},
        {QDialogButtonBox::RejectRole, 1},
    };
    ASSERT_FALSE(MessageDlg::hasExecHook());
    for (const Row& row : rows) {
        MessageDlg dialog;
        dialog.label->setText("The image has been modified.\nDo you want to save your changes?");
        dialog.addButton("Yes", QDialogButtonBox::YesRole);
        dialog.addButton("No", QDialogButtonBox::NoRole);
        dialog.addButton("Cancel", QDialogButtonBox::RejectRole);
        const int result = runShown(dialog, [&](MessageDlg& d) {
            QAbstractButton* b = buttonOfRole(d, row.role);
            ASSERT_NE(b, nullptr);
            QTest::mouseClick(b, Qt::LeftButton);
        });
        EXPECT_EQ(result, row.result) << "role " << row.role;
    }
}

TEST(MessageDlg, OkReturnsZeroAndEscapeAlsoZero)
{
    {
        MessageDlg dialog;
        dialog.label->setText("Cannot read file a.png.");
        dialog.addButton("OK", QDialogButtonBox::AcceptRole);
        EXPECT_EQ(runShown(dialog, [](MessageDlg& d) { QTest::mouseClick(d.buttons().at(0), Qt::LeftButton); }), 0);
    }
    {
        MessageDlg dialog;
        dialog.addButton("Yes", QDialogButtonBox::YesRole);
        dialog.addButton("Cancel", QDialogButtonBox::RejectRole);
        EXPECT_EQ(runShown(dialog, [](MessageDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }), 0)
            << "closed without a button: QDialog::Rejected";
    }
    {
        MessageDlg dialog;
        dialog.addButton("No", QDialogButtonBox::NoRole);
        EXPECT_EQ(runShown(dialog, [](MessageDlg& d) { d.close(); }), 0);
    }
}

TEST(MessageDlg, LayoutAndLabel)
{
    MessageDlg dialog;
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_TRUE(dialog.windowTitle().isEmpty());
    dialog.label->setText("one\ntwo");
    dialog.show();
    QApplication::processEvents();
    QLabel single("one");
    EXPECT_GT(dialog.label->sizeHint().height(), single.sizeHint().height() * 3 / 2)
        << "a line break shows on two lines";
    EXPECT_FALSE(dialog.label->wordWrap());
}

TEST(MessageDlg, ExecHookReplacesTheModalLoop)
{
    int calls = 0;
    MessageDlg::setExecHook([&](MessageDlg& d) {
        ++calls;
        EXPECT_EQ(d.label->text(), QString("hello"));
        return int(QDialogButtonBox::NoRole);
    });
    MessageDlg dialog;
    dialog.label->setText("hello");
    dialog.addButton("No", QDialogButtonBox::NoRole);
    EXPECT_EQ(dialog.exec(), 6);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(dialog.isVisible());
    MessageDlg::setExecHook({});
    EXPECT_FALSE(MessageDlg::hasExecHook());
}

} // namespace
