#pragma once
// Shows the product's name, version and web links.

#include <QDialog>

// Runs modally on the GUI thread. A link opens in the system browser and leaves
// the dialog open.
class AboutDlg : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDlg(QWidget* parent = nullptr);

public slots:
    void okClicked();
};
