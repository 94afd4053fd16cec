#pragma once
// A labelled horizontal slider and spin box that always show the same value.

#include <QWidget>

class QLabel;
class QSlider;
class QSpinBox;

// Owners set the label text and the range of both controls directly (spin box
// first, then slider). A change on either control is announced once, by the
// slider, through valueChanged. GUI thread only.
class SliderSpinBox : public QWidget
{
    Q_OBJECT

public:
    explicit SliderSpinBox(QWidget* parent = nullptr);

    QSlider* slider;
    QSpinBox* spinBox;
    QLabel* label;

signals:
    void valueChanged(int value);
};
