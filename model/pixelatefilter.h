#pragma once
// Blocks of about radius by radius pixels, each the colour of one of its pixels.

#include "layerfilter.h"

class QSpinBox;

class PixelateFilter : public LayerFilter
{
    Q_OBJECT

public:
    explicit PixelateFilter(ResultLayer* layer);

    int radius() const;
    // Nearest-pixel reduction by radius and enlargement back; 0 and 1 change nothing.
    // Every block takes the exact colour of one of its pixels, alpha included.
    void apply(QImage& image) override;
    FilterWidget* createWidget() override;

signals:
    void radiusChanged(int radius);

protected slots:
    void propertyChanged(const QString& key, const QVariant& value) override;
};

class PixelateWidget : public FilterWidget
{
    Q_OBJECT

public:
    explicit PixelateWidget(PixelateFilter* filter);

private slots:
    void radiusChanged(int radius);

private:
    QSpinBox* m_radius;
};
