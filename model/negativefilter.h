#pragma once
// Inverts red, green and blue; alpha stays.

#include "layerfilter.h"

class NegativeFilter : public LayerFilter
{
    Q_OBJECT

public:
    explicit NegativeFilter(ResultLayer* layer);

    void apply(QImage& image) override;
};
