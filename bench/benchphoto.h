#pragma once
// Photo-like test pictures for the benchmarks that read and write files.
#include <QImage>
#include <QtGlobal>

namespace bench {

// Smooth shading, a dark object in the middle and sensor noise, so the encoders see
// realistic data.
inline QImage makePhoto(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    const double cx = width / 2.0, cy = height / 2.0;
    const double rx = width / 5.0, ry = height / 4.0;
    quint32 seed = 12345;
    for (int y = 0; y < height; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int(seed >> 28) - 8;
            const double dx = (x - cx) / rx, dy = (y - cy) / ry;
            const bool inside = dx * dx + dy * dy < 1.0;
            const int r = inside ? 60 + (x * 40) / width : 170 + (y * 60) / height;
            const int g = inside ? 40 + (y * 30) / height : 190 - (x * 50) / width;
            const int b = inside ? 30 : 210;
            line[x] = qRgb(qBound(0, r + noise, 255), qBound(0, g + noise, 255), qBound(0, b + noise, 255));
        }
    }
    return picture;
}

} // namespace bench
