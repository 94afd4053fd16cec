/*
 * Implements the Background panel: a mode chooser, an aspect-ratio chooser, a fit-to-result group
 * with padding, and one extra control for the chosen mode. Each edit becomes property changes plus
 * a ChangeLayerBoundingRect for the background's crop, grouped into one undo macro.
 * propertyChanged writes the layer's values back into the controls. The equality checks at the top
 * of the handlers stop that write-back from pushing again. While fit-to-result is on,
 * updateCropRect refits the crop whenever the mask, shadow or cut-out moves or finishes a draw.
 */
#include "backgroundtab.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QSpinBox>
#include <QUndoStack>

#include "background.h"
#include "document.h"
#include "foreground.h"
#include "imagelayer.h"
#include "decoderclient.h"
#include "masklayer.h"
#include "messagedlg.h"
#include "shadow.h"

BackgroundTab::BackgroundTab(QWidget* parent)
    : AbstractTab(parent, true)
    , modeBox(nullptr)
    , fillHoleBox(nullptr)
    , colorButton(nullptr)
    , imageButton(nullptr)
    , fitGroup(nullptr)
    , paddingBox(nullptr)
    , ratioBox(nullptr)
{
    setTitle(tr("Background"));
    bool ok = true;

    modeBox = new QComboBox;
    modeBox->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The item order must follow the Background mode numbers, since modeChanged and
    // propertyChanged treat the combo index and background->mode() as the same number.
    modeBox->addItem(tr("Transparent"), sBackgroundTransparent);
    modeBox->addItem(tr("Solid Color"), sBackgroundColor);
    modeBox->addItem(tr("Image"), sBackgroundImage);
    modeBox->addItem(tr("Original"), sBackgroundOriginal);
    ok = connect(modeBox, SIGNAL(currentIndexChanged(int)), this, SLOT(modeChanged(int))) && ok;

    ratios = aspectRatioTable();
    ratioBox = new QComboBox;
    ratioBox->setAttribute(Qt::WA_MacShowFocusRect, false);
    // "Unconstrained" stands in for table entry 0, so combo index i always matches ratios[i].
    ratioBox->addItem(tr("Unconstrained"));
    for (int i = 1; i < ratios.size(); ++i)
        ratioBox->addItem(size2string(ratios[i]));
    // The index is set before the connect below, so building the combo pushes nothing.
    ratioBox->setCurrentIndex(0);
    ok = connect(ratioBox, SIGNAL(currentIndexChanged(int)), this, SLOT(aspectRatioChanged(int))) && ok;

    fitGroup = new QGroupBox(tr("Fit to Result"));
    fitGroup->setCheckable(true);
    fitGroup->setChecked(false);
    ok = connect(fitGroup, SIGNAL(toggled(bool)), this, SLOT(fitToResult(bool))) && ok;

    paddingBox = new QSpinBox;
    paddingBox->setRange(0, 100);
    paddingBox->setAttribute(Qt::WA_MacShowFocusRect, false);
    QFormLayout* fitLayout = new QFormLayout(fitGroup);
    fitLayout->setContentsMargins(0, 0, 0, 0);
    fitLayout->setRowWrapPolicy(QFormLayout::WrapAllRows);
    fitLayout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    fitLayout->addRow(tr("Padding") + QStringLiteral(" (%)"), paddingBox);
    ok = connect(paddingBox, SIGNAL(valueChanged(int)), this, SLOT(paddingChanged(int))) && ok;

    // The three mode controls belong to contentWidget but start outside the form. modeChanged
    // inserts the one the mode needs.
    colorButton = new QPushButton(tr("Change Color"), contentWidget);
    colorButton->hide();
    ok = connect(colorButton, SIGNAL(clicked()), this, SLOT(changeColor())) && ok;
    imageButton = new QPushButton(tr("Change Image"), contentWidget);
    imageButton->hide();
    ok = connect(imageButton, SIGNAL(clicked()), this, SLOT(changeImage())) && ok;
    fillHoleBox = new QCheckBox(tr("Fill Hole"), contentWidget);
    fillHoleBox->hide();
    ok = connect(fillHoleBox, SIGNAL(toggled(bool)), this, SLOT(fillHole(bool))) && ok;

    // These rows go above the Effect rows that the base panel added.
    formLayout->insertRow(0, modeBox);
    formLayout->insertRow(1, tr("Aspect Ratio"), ratioBox);
    formLayout->insertRow(2, fitGroup);

    Q_ASSERT(ok);
    Q_UNUSED(ok);
}

ResultLayer* BackgroundTab::layer()
{
    return document ? document->background : nullptr;
}

QRect BackgroundTab::sourceRect() const
{
    return document ? document->image->boundingRect : QRect();
}

int BackgroundTab::findAspectRatio(QSize size) const
{
    return matchAspectRatio(ratios, size);
}

QSize BackgroundTab::imageSize()
{
    // An invalid size when no document is bound.
    if (!document)
        return QSize(-1, -1);
    return uprightImageSize(document->background->imageFileName());
}

QRect BackgroundTab::defaultImageRect()
{
    return imageCoverRect(imageSize(), sourceRect());
}

QRect BackgroundTab::ratio2rect(QSize ratio)
{
    if (!document)
        return QRect();
    const QRect source = sourceRect();
    // In image mode the ratio crop is cut from the image's cover rectangle; otherwise from the
    // source image's rectangle.
    const QRect base = document->background->mode() == Background::ModeImage ? defaultImageRect() : source;
    return ratioCropRect(ratio, base, source);
}

QRect BackgroundTab::fitRect()
{
    if (!document)
        return QRect();
    // What the last finished draws left: a draw in progress is never waited for.
    const Foreground* foreground = document->foreground;
    const Shadow* shadow = document->shadow;
    return fitCropRect(sourceRect(), foreground->boundingRect, foreground->finishedContentRect(), shadow->isEnabled(),
        shadow->boundingRect, shadow->finishedContentRect(), document->background->padding());
}

QRect BackgroundTab::defaultBoundingRect()
{
    if (!document)
        return QRect();
    Background* background = document->background;
    // Order of precedence: fit to result, then a listed ratio (index 1 or more), then the image
    // cover rectangle in image mode, and otherwise the source rectangle.
    if (background->isFitToResult())
        return fitRect();
    const int index = findAspectRatio(background->aspectRatio());
    if (index >= 1)
        return ratio2rect(ratios[index]);
    if (background->mode() == Background::ModeImage)
        return defaultImageRect();
    return sourceRect();
}

void BackgroundTab::changeBoundingRect(const QRect& rect)
{
    if (!document)
        return;
    Background* background = document->background;
    // A drag at a far zoom may reach past what the result can be rendered at.
    const QRect crop = boundedDrag(background->boundingRect, rect);
    document->stack.beginMacro(QString());
    // A dragged crop ends fit-to-result.
    changeProperty(background, sBackgroundFitToResult, false);
    document->stack.push(new ChangeLayerBoundingRect(background, crop));
    // The stored ratio is cleared only when the dragged size matches a different table entry. A
    // drag that keeps the same ratio keeps the setting.
    if (findAspectRatio(background->aspectRatio()) != findAspectRatio(crop.size()))
        changeProperty(background, sBackgroundAspectRatio, QString());
    document->stack.endMacro();
}

void BackgroundTab::aspectRatioChanged(int index)
{
    if (!document || index < 0 || index >= ratios.size())
        return;
    Background* background = document->background;
    // The write-back of a stored ratio ends here.
    if (index == findAspectRatio(background->aspectRatio()))
        return;
    QRect crop;
    if (index >= 1)
        crop = ratio2rect(ratios[index]);
    else
        crop = background->mode() == Background::ModeImage ? defaultImageRect() : sourceRect();
    document->stack.beginMacro(QString());
    changeProperty(background, sBackgroundFitToResult, false);
    changeProperty(background, sBackgroundAspectRatio, size2string(ratios[index]));
    document->stack.push(new ChangeLayerBoundingRect(background, crop));
    document->stack.endMacro();
}

void BackgroundTab::fitToResult(bool on)
{
    if (!document)
        return;
    Background* background = document->background;
    // Also ends the write-back of the flag, which arrives here with an equal value.
    if (on == background->isFitToResult())
        return;
    if (!on) {
        // Turning fit off only clears the flag. The crop stays where the last fit left it.
        changeProperty(background, sBackgroundFitToResult, false);
        return;
    }
    document->stack.beginMacro(QString());
    changeProperty(background, sBackgroundFitToResult, true);
    changeProperty(background, sBackgroundAspectRatio, QString());
    // A fitted crop and a fixed ratio exclude each other, so the ratio is cleared in the same
    // step.
    document->stack.push(new ChangeLayerBoundingRect(background, fitRect()));
    document->stack.endMacro();
}

void BackgroundTab::paddingChanged(int padding)
{
    if (!document)
        return;
    Background* background = document->background;
    if (padding == background->padding())
        return;
    document->stack.beginMacro(QString());
    changeProperty(background, sBackgroundPadding, padding);
    // The padding push has already run, so fitRect reads the new padding.
    document->stack.push(new ChangeLayerBoundingRect(background, fitRect()));
    document->stack.endMacro();
}

void BackgroundTab::takeFromForm(QWidget* widget)
{
    widget->hide();
    int row = -1;
    QFormLayout::ItemRole role;
    // The row is -1 when the widget is not in the form, for example on the first mode change.
    formLayout->getWidgetPosition(widget, &row, &role);
    if (row < 0)
        return;
    // The row's layout items are ours now; the widget stays with contentWidget.
    const QFormLayout::TakeRowResult taken = formLayout->takeRow(row);
    delete taken.labelItem;
    delete taken.fieldItem;
}

void BackgroundTab::modeChanged(int)
{
    // All three are taken out, so at most one mode control is ever in the form.
    takeFromForm(fillHoleBox);
    takeFromForm(colorButton);
    takeFromForm(imageButton);

    QWidget* shown = nullptr;
    Background* background = document ? document->background : nullptr;
    // A chooser that only shows the layer's mode writes nothing back: an unknown mode
    // text shows as Transparent and must stay as it is.
    const int index = modeBox->currentIndex();
    const bool chosen = background && background->mode() != index;
    switch (index) {
    case 0:
        if (chosen)
            changeProperty(background, sBackgroundMode, modeBox->itemData(0));
        break;
    case 1:
        if (chosen)
            changeProperty(background, sBackgroundMode, sBackgroundColor);
        shown = colorButton;
        break;
    case 2:
        if (chosen) {
            // Without a stored image file, the file dialog opens. changeImage sets the mode only
            // once a file is accepted.
            if (!background->imageFileName().isEmpty())
                changeProperty(background, sBackgroundMode, sBackgroundImage);
            else
                changeImage();
        }
        shown = imageButton;
        break;
    case 3:
        if (chosen) {
            // The crop goes back to the source rectangle and the mode changes in one undo step.
            document->stack.beginMacro(QString());
            document->stack.push(new ChangeLayerBoundingRect(background, sourceRect()));
            changeProperty(background, sBackgroundMode, sBackgroundOriginal);
            document->stack.endMacro();
        }
        shown = fillHoleBox;
        break;
    default:
        break;
    }
    if (shown) {
        // Row 1 puts the control right under the mode chooser.
        formLayout->insertRow(1, shown);
        showAnimated(shown);
    }
}

void BackgroundTab::changeImage()
{
    if (!document)
        return;
    const QString fileName = QFileDialog::getOpenFileName(
        this, tr("Open Image"), QString(), QStringLiteral("*.jpg *.jpeg *.bmp *.png *.tif *.tiff"));
    // The document is checked again because it may have been unbound while the modal file dialog
    // ran.
    if (fileName.isEmpty() || !document)
        return;
    // A picture we would not decode would only ever draw nothing.
    if (!isImageFileAcceptable(fileName)) {
        MessageDlg::inform(tr("Cannot read file %1.").arg(fileName), this);
        return;
    }
    // Fit off, the mode, the file name, the cleared ratio and the new crop form one undo step.
    document->stack.beginMacro(QString());
    fitToResult(false);
    changeProperty(document->background, sBackgroundMode, sBackgroundImage);
    imageChanged(fileName);
    document->stack.endMacro();
}

void BackgroundTab::imageChanged(const QString& fileName)
{
    if (!document)
        return;
    Background* background = document->background;
    changeProperty(background, sBackgroundImageFileName, fileName);
    changeProperty(background, sBackgroundAspectRatio, QString());
    // With fit off and the ratio cleared, defaultBoundingRect returns the new image's cover
    // rectangle when the mode is Image.
    document->stack.push(new ChangeLayerBoundingRect(background, defaultBoundingRect()));
}

void BackgroundTab::changeColor()
{
    if (!document)
        return;
    const QColor color = QColorDialog::getColor(document->background->color(), this, QString());
    // The colour is invalid when the dialog is cancelled.
    if (color.isValid())
        colorChanged(color);
}

void BackgroundTab::colorChanged(const QColor& color)
{
    if (document)
        changeProperty(document->background, sBackgroundColor, color.name());
}

void BackgroundTab::fillHole(bool on)
{
    if (document)
        changeProperty(document->background, sBackgroundInpaint, on);
}

void BackgroundTab::propertyChanged(const QString& key, const QVariant& value)
{
    Q_UNUSED(value);
    // Every control reads the layer through its accessors, not value, so it shows the layer's
    // interpreted setting. Setting a control fires its handler, which finds the value equal and
    // pushes nothing.
    if (!document)
        return;
    Background* background = document->background;
    if (key == sBackgroundInpaint)
        fillHoleBox->setChecked(background->isFillHole());
    else if (key == sBackgroundFitToResult)
        fitGroup->setChecked(background->isFitToResult());
    else if (key == sBackgroundPadding)
        paddingBox->setValue(background->padding());
    else if (key == sBackgroundMode)
        modeBox->setCurrentIndex(background->mode());
    else if (key == sBackgroundAspectRatio)
        ratioBox->setCurrentIndex(findAspectRatio(background->aspectRatio()));
}

void BackgroundTab::initLayer()
{
    // setDocument calls this only with a document bound.
    Background* background = document->background;
    const int index = findAspectRatio(background->aspectRatio());
    // A new document takes the ratio's crop. A project's crop that already has the
    // ratio was saved or dragged that way: it stays.
    const bool keep = documentFromProject && findAspectRatio(background->boundingRect.size()) == index;
    // Set directly on the layer, not through the stack, so taking the ratio's crop on binding is
    // not an undo step.
    if (index >= 1 && !keep)
        background->setBoundingRect(ratio2rect(ratios[index]));

    bool ok = true;
    // Bound through bindConnect, so the next setDocument drops these connections.
    ok = bindConnect(document->mask, SIGNAL(boundingRectChanged(QRect)), SLOT(updateCropRect())) && ok;
    ok = bindConnect(document->mask, SIGNAL(imageChanged()), SLOT(updateCropRect())) && ok;
    ok = bindConnect(document->shadow, SIGNAL(boundingRectChanged(QRect)), SLOT(updateCropRect())) && ok;
    ok = bindConnect(document->shadow, SIGNAL(imageChanged()), SLOT(updateCropRect())) && ok;
    // The cut-out's own moves and finished draws refit too: the shadow's draw may end
    // before the cut-out's, and a moved cut-out must not be cut off.
    ok = bindConnect(document->foreground, SIGNAL(boundingRectChanged(QRect)), SLOT(updateCropRect())) && ok;
    ok = bindConnect(document->foreground, SIGNAL(imageChanged()), SLOT(updateCropRect())) && ok;
    Q_ASSERT(ok);
    Q_UNUSED(ok);
}

void BackgroundTab::updateCropRect()
{
    if (!document)
        return;
    Background* background = document->background;
    if (!background->isFitToResult())
        return;
    const QRect rect = fitRect();
    // Refits go straight to the layer without a command and are not undo steps. The comparison
    // skips setting an unchanged rectangle.
    if (rect != background->boundingRect)
        background->setBoundingRect(rect);
}
