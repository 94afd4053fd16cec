#pragma once
// The "Shadow" panel: the drop shadow's switch, opacity, blur radius and colour.

#include "abstracttab.h"

class QCheckBox;
class QPushButton;
class QSpinBox;

// Binds the shadow layer; the rows below "Enabled" are disabled while the shadow is
// off, keeping their values. GUI thread only.
class ShadowTab : public AbstractTab
{
    Q_OBJECT
    Q_DISABLE_COPY(ShadowTab)

public:
    explicit ShadowTab(QWidget* parent);

    ResultLayer* layer() override;
    // The source rectangle moved right and down a little.
    QRect defaultBoundingRect() override;

    QCheckBox* enabledBox;
    QSpinBox* opacityBox;
    QSpinBox* blurBox;
    QPushButton* colorButton;

private slots:
    void propertyChanged(const QString& key, const QVariant& value) override;
    void shadowEnabled(bool enabled);
    void opacityChanged(int opacity);
    void blurRadiusChanged(int radius);
    void changeColor();
    void setContentEnabled(bool enable);
};
