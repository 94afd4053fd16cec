#pragma once
// Asks for the JPEG quality before a result is saved as JPEG, and remembers it.

#include <QDialog>

class SliderSpinBox;

// Runs modally on the GUI thread; OK stores the chosen quality, Cancel stores nothing.
class QualityDlg : public QDialog
{
    Q_OBJECT

public:
    explicit QualityDlg(QWidget* parent = nullptr);

    // The stored quality, 85 when none is stored.
    static int getQuality();

public slots:
    // Stores the quality, then accepts.
    void accepted();

private:
    SliderSpinBox* m_quality;
};
