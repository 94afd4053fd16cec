/*
 * Places the two given widgets in a margin-free row with equal stretch, and gives both the Base
 * background role.
 */
#include "splitview.h"

#include <QHBoxLayout>

SplitView::SplitView(QWidget* left, QWidget* right, QWidget* parent)
    : QWidget(parent)
    , left(left)
    , right(right)
{
    left->setBackgroundRole(QPalette::Base);
    right->setBackgroundRole(QPalette::Base);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(left, 1);
    layout->addWidget(right, 1);
}
