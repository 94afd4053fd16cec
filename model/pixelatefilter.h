#pragma once
// Blocks of about radius by radius pixels, each the colour of one of its pixels.

#include "layerfilter.h"

class PixelateFilter : public RadiusFilter
{
    Q_OBJECT

public:
    explicit PixelateFilter(ResultLayer* layer);

    // Nearest-pixel reduction by radius and enlargement back; 0 and 1 change nothing.
    // Every block takes the exact colour of one of its pixels, alpha included.
    void apply(QImage& image) override;
    FilterWidget* createWidget() override;
};

class PixelateWidget : public RadiusWidget
{
    Q_OBJECT

public:
    explicit PixelateWidget(PixelateFilter* filter);
};
