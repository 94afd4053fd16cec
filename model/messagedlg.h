#pragma once
// The program's one dialog for notices and questions.

#include <QDialog>
#include <QDialogButtonBox>
#include <QList>

#include <functional>

class QAbstractButton;
class QLabel;

// A label above a row of buttons, run modally; exec() returns the role of the
// clicked button (AcceptRole 0, RejectRole 1, YesRole 5, NoRole 6), or
// QDialog::Rejected (0) when closed without a button. The label shows its text as
// plain text, never as markup.
//
// Runs on the GUI thread only.
//
// exec() goes through a replaceable hook so that tests never block on a modal
// dialog: with setExecHook(hook) every MessageDlg::exec() (the layers' notices as
// well as the main window's questions) calls hook(dialog) instead and returns its
// result; the dialog's label text and buttons() are set up by then.
// setExecHook({}) restores the default, the real modal dialog.
class MessageDlg : public QDialog
{
    Q_OBJECT

public:
    using ExecHook = std::function<int(MessageDlg& dialog)>;

    explicit MessageDlg(QWidget* parent = nullptr);

    void addButton(const QString& text, QDialogButtonBox::ButtonRole role);
    QList<QAbstractButton*> buttons() const;
    QDialogButtonBox::ButtonRole buttonRole(QAbstractButton* button) const;

    int exec() override;

    // A notice with one "OK" button, shown modally.
    static void inform(const QString& text, QWidget* parent = nullptr);

    static void setExecHook(ExecHook hook);
    static bool hasExecHook();

    QLabel* label;

public slots:
    void clicked(QAbstractButton* button);

private:
    QDialogButtonBox* m_buttonBox;
};
