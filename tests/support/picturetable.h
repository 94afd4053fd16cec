#pragma once
// Rows of the picture tables: real pictures that must open and crafted ones that must be
// refused before their reader does work that nothing bounded.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QRgb>
#include <QSize>

#include <string>
#include <vector>

namespace fixtures {

struct PictureRow
{
    std::string name;
    QByteArray bytes;
    QByteArray suffix; // of the file it is saved as, and the clipboard's "image/..." type
    QSize size; // what it opens at; invalid where it is refused
    bool checkColour = false;
    QRgb topLeft = 0; // where checkColour
};

// image as Qt's writer of format writes it.
inline QByteArray encodedPicture(const QImage& image, const char* format, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

} // namespace fixtures
