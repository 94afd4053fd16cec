#pragma once
// Greets the user with a short how-to, a way to the tutorials and a switch that
// decides whether it is shown again.

#include <QDialog>

class QCheckBox;

// Runs modally on the GUI thread. OK stores the switch; Escape and the close box
// store nothing.
class WelcomeDlg : public QDialog
{
    Q_OBJECT

public:
    explicit WelcomeDlg(QWidget* parent = nullptr);

    // The stored switch, true when none is stored.
    static bool showOnStartup();

private slots:
    void tutorials();
    void accepted();
    QWidget* firstPageWidget();

private:
    QCheckBox* m_showOnStartup;
};
