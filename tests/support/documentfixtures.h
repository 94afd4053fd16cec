#pragma once
// Document helpers shared by the document tests and the document benchmark: header-only
// and free of GoogleTest, so that a benchmark can include it by path.
#include "background.h"
#include "document.h"
#include "foreground.h"
#include "scribble.h"
#include "shadow.h"

#include <QPoint>
#include <QVector>

namespace fixtures {

// A marker stroke through points; the caller (or the command it is given to) owns it.
inline MarkerAction* stroke(uint color, int width, const QVector<QPoint>& points)
{
    auto* action = new MarkerAction(width, color);
    for (const QPoint& p : points)
        action->addPoint(p);
    return action;
}

// Blocks until the document's result layers have run every draw queued so far.
inline void waitForResultLayers(Document& doc)
{
    doc.background->waitForDraws();
    doc.shadow->waitForDraws();
    doc.foreground->waitForDraws();
}

} // namespace fixtures
