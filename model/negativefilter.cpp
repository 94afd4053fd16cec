/*
 * Inverts an image in place by flipping the low 24 bits of every 32-bit pixel.
 */
#include "negativefilter.h"

NegativeFilter::NegativeFilter(ResultLayer* layer)
    : LayerFilter(layer, sNegativeFilter)
{
}

void NegativeFilter::apply(QImage& image)
{
    if (image.isNull())
        return;
    uchar* bits = writableBits(image);
    const size_t stride = size_t(image.bytesPerLine());
    const int w = image.width();
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(bits + size_t(y) * stride);
        // For example, 0xFF102030 becomes 0xFFEFDFCF, and the top byte stays.
        for (int x = 0; x < w; ++x)
            row[x] ^= 0x00FFFFFFu;
    }
}
