#pragma once
// Box blur of every byte of the buffer, alpha included.

#include "layerfilter.h"

class QSpinBox;

class BlurFilter : public LayerFilter
{
    Q_OBJECT

public:
    explicit BlurFilter(ResultLayer* layer);

    int radius() const;
    // Mean over a radius by radius box; 0 and 1 leave the image unchanged.
    void apply(QImage& image) override;
    FilterWidget* createWidget() override;

signals:
    void radiusChanged(int radius);

protected slots:
    void propertyChanged(const QString& key, const QVariant& value) override;
};

class BlurWidget : public FilterWidget
{
    Q_OBJECT

public:
    explicit BlurWidget(BlurFilter* filter);

private slots:
    void radiusChanged(int radius);

private:
    QSpinBox* m_radius;
};
