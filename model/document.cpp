#include "document.h"

#include "background.h"
#include "foreground.h"
#include "imagelayer.h"
#include "masklayer.h"
#include "scribble.h"
#include "shadow.h"

#include <QPainter>

Document::Document(const QImage& picture)
    : QObject(nullptr)
{
    init(picture);
}

void Document::init(const QImage& picture)
{
    QImage source = picture;
    if (source.format() != QImage::Format_RGB32 && source.format() != QImage::Format_ARGB32)
        source = source.convertToFormat(QImage::Format_RGB32);
    const QSize size = source.size();

    // A half-built document must not leave threads running behind it: undo what was
    // made and let the caller see the failure.
    try {
        image = new ImageLayer(source);
        scribble = new Scribble(size, QStringLiteral("scribble"));
        matting = new Matting(size);
        mask = new MaskLayer(&image->layerImage, &scribble->layerImage);
        mask->loadDefaults();
        background = new Background(&image->layerImage, &mask->layerImage);
        background->loadDefaults();
        foreground = new Foreground(&image->layerImage, &mask->layerImage, &matting->layerImage);
        foreground->loadDefaults();
        shadow = new Shadow(&mask->layerImage);
        shadow->loadDefaults();
    } catch (...) {
        stopWorkers();
        deleteLayers();
        throw;
    }

    // Direct calls in this order, ahead of whatever the user interface connects later:
    // the three redraws are queued before the panels hear of the new mask.
    bool ok = true;
    ok = connect(scribble, SIGNAL(imageChanged()), mask, SLOT(process())) && ok;
    ok = connect(matting, SIGNAL(imageChanged()), foreground, SLOT(update())) && ok;
    ok = connect(mask, SIGNAL(imageChanged()), foreground, SLOT(update())) && ok;
    ok = connect(mask, SIGNAL(imageChanged()), background, SLOT(update())) && ok;
    ok = connect(mask, SIGNAL(imageChanged()), shadow, SLOT(update())) && ok;
    ok = connect(mask, SIGNAL(imageChanged()), this, SLOT(maskChanged())) && ok;
    Q_ASSERT(ok);
    Q_UNUSED(ok);
}

Document::~Document()
{
    stopWorkers();
    deleteLayers();
    exif.clear();
    // The commands free the strokes they own and drop their shares of the effects.
    stack.clear();
    // Commands may have referred to these up to the line above.
    qDeleteAll(m_loadedActions);
    m_loadedActions.clear();
}

void Document::stopWorkers()
{
    // The segmentation and the draws in progress stop at their next check; no queued
    // job starts, since every result is thrown away with the layers.
    if (mask) {
        mask->cancel();
        mask->thread.quit();
    }
    if (background)
        background->stopDrawing();
    if (foreground)
        foreground->stopDrawing();
    if (shadow)
        shadow->stopDrawing();
    if (mask)
        mask->thread.wait();
}

void Document::deleteLayers()
{
    delete mask;
    mask = nullptr;
    delete shadow;
    shadow = nullptr;
    delete background;
    background = nullptr;
    delete scribble;
    scribble = nullptr;
    delete foreground;
    foreground = nullptr;
    delete image;
    image = nullptr;
    delete matting;
    matting = nullptr;
}

void Document::maskChanged()
{
    emit maskChanged(mask->layerImage.isEmpty());
}

QImage Document::renderImage()
{
    // After these no draw runs until the GUI thread queues one, so every paint below
    // finds its layer's lock free and nothing is left out.
    background->waitForDraws();
    shadow->waitForDraws();
    foreground->waitForDraws();

    const QRect frame = background->boundingRect;
    QImage result(frame.size(), QImage::Format_ARGB32);
    if (result.isNull())
        return result;
    result.setDotsPerMeterX(11811);
    result.setDotsPerMeterY(11811);
    result.fill(0);

    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate(-qreal(frame.left()), -qreal(frame.top()));
    background->paint(&painter, QRect());
    painter.setOpacity(float(shadow->opacity()) / 100.0f);
    shadow->paint(&painter, QRect());
    painter.setOpacity(1.0);
    foreground->paint(&painter, QRect());
    painter.end();
    return result;
}
