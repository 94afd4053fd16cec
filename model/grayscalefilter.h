#pragma once
// Grey from qGray's weights in red, green and blue; alpha stays.

#include "layerfilter.h"

class GrayScaleFilter : public LayerFilter
{
    Q_OBJECT

public:
    explicit GrayScaleFilter(ResultLayer* layer);

    void apply(QImage& image) override;
};
