/*
 * Turns every 32-bit pixel of the image grey in place, keeping its alpha byte.
 */
#include "grayscalefilter.h"

GrayScaleFilter::GrayScaleFilter(ResultLayer* layer)
    : LayerFilter(layer, sGrayscaleFilter)
{
}

void GrayScaleFilter::apply(QImage& image)
{
    if (image.isNull())
        return;
    uchar* bits = writableBits(image);
    const size_t stride = size_t(image.bytesPerLine());
    const int w = image.width();
    for (int y = 0; y < image.height(); ++y) {
        // Rows are addressed by stride, since padding may follow each row's pixels.
        auto* row = reinterpret_cast<quint32*>(bits + size_t(y) * stride);
        for (int x = 0; x < w; ++x) {
            const quint32 v = row[x];
            // The weights sum to 32, so the shift divides by 32: white (255, 255, 255) gives 8160
            // >> 5 = 255.
            const quint32 g = (11 * ((v >> 16) & 0xFF) + 16 * ((v >> 8) & 0xFF) + 5 * (v & 0xFF)) >> 5;
            row[x] = (v & 0xFF000000u) | (g << 16) | (g << 8) | g;
        }
    }
}
