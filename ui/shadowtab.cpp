/*
 * Edits the document's shadow layer through four form rows and mirrors the layer's property
 * changes back into them. Each control's slot checks for a document and passes its value to
 * changeProperty under the matching key. propertyChanged works the other way: it reads the current
 * value from the shadow itself, not from the value it is given. The four rows are inserted at the
 * top of the inherited form layout, so setContentEnabled can treat row 0 as the switch and every
 * later row as content, including any rows below these four.
 */
#include "shadowtab.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QFormLayout>
#include <QPushButton>
#include <QSpinBox>

#include "cropgeometry.h"
#include "document.h"
#include "imagelayer.h"
#include "shadow.h"

ShadowTab::ShadowTab(QWidget* parent)
    : AbstractTab(parent, false)
    , enabledBox(nullptr)
    , opacityBox(nullptr)
    , blurBox(nullptr)
    , colorButton(nullptr)
{
    setTitle(tr("Shadow"));

    enabledBox = new QCheckBox(tr("Enabled"));
    opacityBox = makeSpinBox(0, 100);
    blurBox = makeSpinBox(0, 100);
    colorButton = new QPushButton(tr("Change"));
    colorButton->setToolTip(tr("Change Shadow Color"));

    formLayout->insertRow(0, enabledBox);
    formLayout->insertRow(1, tr("Opacity"), opacityBox);
    formLayout->insertRow(2, tr("Blur Radius"), blurBox);
    formLayout->insertRow(3, tr("Color"), colorButton);

    // The results are ANDed so that one failed connection trips the assertion in debug builds.
    bool ok = true;
    ok = connect(enabledBox, SIGNAL(toggled(bool)), this, SLOT(shadowEnabled(bool))) && ok;
    ok = connect(opacityBox, SIGNAL(valueChanged(int)), this, SLOT(opacityChanged(int))) && ok;
    ok = connect(blurBox, SIGNAL(valueChanged(int)), this, SLOT(blurRadiusChanged(int))) && ok;
    ok = connect(colorButton, SIGNAL(clicked()), this, SLOT(changeColor())) && ok;
    Q_ASSERT(ok);
    Q_UNUSED(ok);
}

ResultLayer* ShadowTab::layer()
{
    return document ? document->shadow : nullptr;
}

QRect ShadowTab::defaultBoundingRect()
{
    // Without a document there is no source rectangle, so an empty QRect is returned.
    return document ? shadowOffsetRect(document->image->boundingRect) : QRect();
}

void ShadowTab::propertyChanged(const QString& key, const QVariant& value)
{
    Q_UNUSED(value);
    if (!document)
        return;
    Shadow* shadow = document->shadow;
    if (key == sShadowBlurRadius) {
        blurBox->setValue(shadow->blurRadius());
    } else if (key == sShadowEnabled) {
        // Toggling the box only requests the change through shadowEnabled, so the other rows are
        // enabled or disabled here, once the layer reports the new state.
        enabledBox->setChecked(shadow->isEnabled());
        setContentEnabled(shadow->isEnabled());
    } else if (key == QLatin1String("opacity")) {
        opacityBox->setValue(shadow->opacity());
    }
}

void ShadowTab::shadowEnabled(bool enabled)
{
    if (document)
        changeProperty(document->shadow, sShadowEnabled, enabled);
}

void ShadowTab::opacityChanged(int opacity)
{
    if (document)
        changeProperty(document->shadow, QStringLiteral("opacity"), opacity);
}

void ShadowTab::blurRadiusChanged(int radius)
{
    if (document)
        changeProperty(document->shadow, sShadowBlurRadius, radius);
}

void ShadowTab::changeColor()
{
    if (!document)
        return;
    // The dialog starts at the current shadow colour, and Cancel returns an invalid colour, which
    // leaves the layer untouched.
    const QColor color = QColorDialog::getColor(document->shadow->color(), this, QString());
    // The colour is stored as its "#rrggbb" name string.
    if (color.isValid())
        changeProperty(document->shadow, sShadowColor, color.name());
}

void ShadowTab::setContentEnabled(bool enable)
{
    // Every row after the "Enabled" one, labels included.
    for (int row = 1; row < formLayout->rowCount(); ++row) {
        // The "Enabled" row holds a spanning widget while the other rows hold label and field
        // pairs, so all three roles are checked, and roles a row lacks yield null.
        for (QFormLayout::ItemRole role : {QFormLayout::LabelRole, QFormLayout::FieldRole, QFormLayout::SpanningRole}) {
            QLayoutItem* item = formLayout->itemAt(row, role);
            if (item && item->widget())
                item->widget()->setEnabled(enable);
        }
    }
}
