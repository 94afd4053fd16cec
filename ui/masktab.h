#pragma once
// The "Foreground" panel: the cut-out's outline (mask layer) and edge (foreground layer).

#include "abstracttab.h"

class QSpinBox;

// Binds the smoothing and offset of the mask layer and the feathering of the foreground
// layer; the rectangle tool places the foreground while this panel is selected.
// GUI thread only.
class MaskTab : public AbstractTab
{
    Q_OBJECT
    Q_DISABLE_COPY(MaskTab)

public:
    explicit MaskTab(QWidget* parent);

    ResultLayer* layer() override;
    // The source picture's rectangle.
    QRect defaultBoundingRect() override;

    QSpinBox* smoothingBox;
    QSpinBox* offsetBox;
    QSpinBox* featheringBox;

private slots:
    void featheringChanged(int index);
    void smoothingChanged(int index);
    void offsetChanged(int offset);
    // Receives the property changes of both the foreground and the mask layer.
    void propertyChanged(const QString& key, const QVariant& value) override;
    void initLayer() override;
    void saveLayerDefaults() override;
    // One step for both layers; the foreground's rectangle stays where it is.
    void resetLayerToDefaults() override;
    void restoreLayerDefaults() override;
};
