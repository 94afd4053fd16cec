#pragma once
// Blocks of about radius by radius pixels, each the colour of one of its pixels.

#include "layerfilter.h"

class PixelateFilter : public RadiusFilter
{
    Q_OBJECT

public:
    explicit PixelateFilter(ResultLayer* layer);

    // The pixels of Qt's nearest scaling down by radius and back up; 0, 1 and
    // negative radii change nothing. Every block takes one of its pixels, alpha
    // included, with the colour under partial alpha rounded as Qt's scaling does.
    void apply(QImage& image) override;
    FilterWidget* createWidget() override;
};

class PixelateWidget : public RadiusWidget
{
    Q_OBJECT

public:
    explicit PixelateWidget(PixelateFilter* filter);
};
