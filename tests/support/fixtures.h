#pragma once
// Small fixtures that several model and ui tests build the same way.
#include "masklayer.h"

#include <QList>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QUrl>
#include <QVector>

class LayerImageImpl;
class ResultLayer;

namespace fixtures {

// Makes every MessageDlg::exec() a test failure that names the notice, instead of
// waiting for a click.
void failOnMessages();

// The outline of r as one polygon, corners clockwise from the top left.
QVector<MaskPolygon> rectangleOutline(const QRect& r);

// A mask buffer of size with MASK_COLOR inside cut (nothing when cut is null).
void makeMask(LayerImageImpl& mask, const QSize& size, const QRect& cut);

// Queues a draw of layer and waits for it.
void draw(ResultLayer& layer);

// Stands in for the system browser: records the pages it is asked to open.
class UrlSink : public QObject
{
    Q_OBJECT

public slots:
    void open(const QUrl& url) { urls << url; }

public:
    QList<QUrl> urls;
};

} // namespace fixtures
