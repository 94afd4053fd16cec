#pragma once
// Rows of the picture tables: real pictures that must open and crafted ones that must be
// refused before their reader does work that nothing bounded.
#include <QByteArray>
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

} // namespace fixtures
