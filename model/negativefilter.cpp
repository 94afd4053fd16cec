#include "negativefilter.h"

NegativeFilter::NegativeFilter(ResultLayer* layer)
    : LayerFilter(layer, sNegativeFilter)
{
}

void NegativeFilter::apply(QImage& image)
{
    if (image.isNull())
        return;
    const int w = image.width();
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] ^= 0x00FFFFFFu;
    }
}
