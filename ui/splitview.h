#pragma once
// The two canvas views side by side at equal width.

#include <QWidget>

// Lays out its two children in one row, each taking half the width. GUI thread only.
class SplitView : public QWidget
{
    Q_OBJECT

public:
    SplitView(QWidget* left, QWidget* right, QWidget* parent = nullptr);

    QWidget* left;
    QWidget* right;
};
