#pragma once
// Pictures taken from the clipboard.

#include <QImage>

class QMimeData;

// The picture that data offers, decoded from its encoded image formats (PNG first) through
// the same checks as a picture file, the format told by the bytes. A picture this process
// put there already decoded (QClipboard::setImage) is taken within the size bound; another
// program's clipboard is never asked for a decoded picture, which the platform would make
// from those bytes unchecked. All the types offered are read within the time one picture
// gets, and none after one that takes the decoder to its limits; one that fails quickly
// leaves the next. Null where there is none that passes.
// GUI thread, where the clipboard's data lives.
QImage readClipboardImage(const QMimeData* data);
