#pragma once
// The "Background" panel: what lies behind the cut-out, and the crop of the result.

#include "abstracttab.h"
#include "cropgeometry.h"

#include <QColor>
#include <QSize>
#include <QVector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QPushButton;
class QSpinBox;

// Binds the background layer. Its bounding rectangle is the crop, which follows an
// aspect ratio centred on the source picture, fits the placed cut-out and shadow with
// a padding ("Fit to Result", kept up to date without undo steps), or takes a dragged
// rectangle. GUI thread only.
class BackgroundTab : public AbstractTab
{
    Q_OBJECT
    Q_DISABLE_COPY(BackgroundTab)

public:
    explicit BackgroundTab(QWidget* parent);

    ResultLayer* layer() override;
    // A drag switches Fit to Result off; it keeps the stored ratio only when the
    // rectangle still has it.
    void changeBoundingRect(const QRect& rect) override;
    QRect defaultBoundingRect() override;

    // Geometry on the bound document.
    int findAspectRatio(QSize size) const;
    QRect ratio2rect(QSize ratio);
    QRect fitRect();
    QRect defaultImageRect();
    QSize imageSize();

    QComboBox* modeBox;
    QCheckBox* fillHoleBox;
    QPushButton* colorButton;
    QPushButton* imageButton;
    QGroupBox* fitGroup;
    QSpinBox* paddingBox;
    QComboBox* ratioBox;
    QVector<QSize> ratios;

private slots:
    void propertyChanged(const QString& key, const QVariant& value) override;
    void initLayer() override;
    void modeChanged(int index);
    void fitToResult(bool on);
    void changeImage();
    void changeColor();
    void fillHole(bool on);
    void paddingChanged(int padding);
    void aspectRatioChanged(int index);
    void colorChanged(const QColor& color);
    void imageChanged(const QString& fileName);
    void updateCropRect();

private:
    QRect sourceRect() const;
    void takeFromForm(QWidget* widget);
};
