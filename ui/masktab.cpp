/*
 * The panel's three spin boxes write into the document's layers through changeProperty, and the
 * layers' propertyChanged signal writes their current values back into the boxes. Every method
 * except initLayer returns early when no document is bound, while initLayer reads document->mask
 * straight away and so expects one. Defaults are handled in pairs: the foreground and the mask
 * layer are saved, reset or restored together.
 */
#include "masktab.h"

#include <QFormLayout>
#include <QSpinBox>
#include <QUndoStack>

#include "document.h"
#include "foreground.h"
#include "imagelayer.h"
#include "masklayer.h"

MaskTab::MaskTab(QWidget* parent)
    : AbstractTab(parent, true)
    , smoothingBox(nullptr)
    , offsetBox(nullptr)
    , featheringBox(nullptr)
{
    setTitle(tr("Foreground"));

    smoothingBox = makeSpinBox(0, 50);
    smoothingBox->setStatusTip(tr("Smooth the clipping path boundary"));
    // Of the three boxes only the offset accepts negative values, from -100 to 100.
    offsetBox = makeSpinBox(-100, 100);
    featheringBox = makeSpinBox(0, 50);

    formLayout->insertRow(0, tr("Smooth the Boundary"), smoothingBox);
    formLayout->insertRow(1, tr("Offset the Boundary"), offsetBox);
    formLayout->insertRow(2, tr("Feathering Radius"), featheringBox);

    // Each connect result is ANDed into ok, so a single failed connection trips the assert in
    // debug builds.
    bool ok = true;
    ok = connect(smoothingBox, SIGNAL(valueChanged(int)), this, SLOT(smoothingChanged(int))) && ok;
    ok = connect(offsetBox, SIGNAL(valueChanged(int)), this, SLOT(offsetChanged(int))) && ok;
    ok = connect(featheringBox, SIGNAL(valueChanged(int)), this, SLOT(featheringChanged(int))) && ok;
    Q_ASSERT(ok);
    Q_UNUSED(ok);
}

ResultLayer* MaskTab::layer()
{
    return document ? document->foreground : nullptr;
}

QRect MaskTab::defaultBoundingRect()
{
    return document ? document->image->boundingRect : QRect();
}

void MaskTab::featheringChanged(int index)
{
    if (document)
        changeProperty(document->foreground, sForegroundFeathering, index);
}

void MaskTab::smoothingChanged(int index)
{
    // The mask keys are Latin-1 C strings and are converted here; the feathering key is passed to
    // changeProperty as it is.
    if (document)
        changeProperty(document->mask, QString::fromLatin1(sMaskSmoothing), index);
}

void MaskTab::offsetChanged(int offset)
{
    if (document)
        changeProperty(document->mask, QString::fromLatin1(sMaskOffset), offset);
}

void MaskTab::propertyChanged(const QString& key, const QVariant& value)
{
    Q_UNUSED(value);
    if (!document)
        return;
    // setValue emits valueChanged only when the number differs, so writing the layer's value back
    // into its box ends the round trip instead of calling changeProperty again.
    if (key == sForegroundFeathering)
        featheringBox->setValue(document->foreground->feathering());
    else if (key == QLatin1String(sMaskOffset))
        offsetBox->setValue(document->mask->offset());
    else if (key == QLatin1String(sMaskSmoothing))
        smoothingBox->setValue(document->mask->smoothing());
}

void MaskTab::initLayer()
{
    MaskLayer* mask = document->mask;
    bool ok = true;
    ok = bindConnect(mask, SIGNAL(propertyChanged(QString,QVariant)), SLOT(propertyChanged(QString,QVariant))) && ok;
    loadProperties(mask);
    // The strip also runs while the segmentation runs.
    ok = bindConnect(mask, SIGNAL(processingStarted()), SLOT(drawStarted())) && ok;
    ok = bindConnect(mask, SIGNAL(processingFinished()), SLOT(drawFinished())) && ok;
    Q_ASSERT(ok);
    Q_UNUSED(ok);
}

void MaskTab::saveLayerDefaults()
{
    if (!document)
        return;
    document->foreground->saveDefaults();
    document->mask->saveDefaults();
}

void MaskTab::resetLayerToDefaults()
{
    if (!document)
        return;
    document->stack.beginMacro(QString());
    document->foreground->resetToDefaults(&document->stack);
    document->mask->resetToDefaults(&document->stack);
    document->stack.endMacro();
}

void MaskTab::restoreLayerDefaults()
{
    if (!document)
        return;
    // The factory values first become the stored defaults; resetLayerToDefaults then applies them
    // to the document through the undo stack.
    document->foreground->restoreToFactory();
    document->mask->restoreToFactory();
    resetLayerToDefaults();
}
