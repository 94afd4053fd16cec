#pragma once
// Box blur of every byte of the buffer, alpha included.

#include "layerfilter.h"

class BlurFilter : public RadiusFilter
{
    Q_OBJECT

public:
    explicit BlurFilter(ResultLayer* layer);

    // Mean over a radius by radius box; 0, 1 and negative radii leave the image
    // unchanged, and a radius beyond 46340 blurs as 46340.
    void apply(QImage& image) override;
    FilterWidget* createWidget() override;
};

class BlurWidget : public RadiusWidget
{
    Q_OBJECT

public:
    explicit BlurWidget(BlurFilter* filter);
};
