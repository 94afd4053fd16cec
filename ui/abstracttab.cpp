/*
 * Implements the panel base that ties a form of controls to one result layer, plus two undo
 * commands. setDocument drops the previous document's connections and effect widget. It then loads
 * every layer property through propertyChanged, binds property changes, lets the subclass run
 * initLayer, and binds the mask and draw signals. Control edits reach the document's undo stack
 * through changeProperty, filterChanged and ChangeLayerBoundingRect. The layer's signals then
 * write the new values back into the controls. The busy strip is indeterminate between drawStarted
 * and drawFinished.
 */
#include "abstracttab.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QSpinBox>
#include <QToolButton>
#include <QUndoStack>
#include <QVBoxLayout>

#include "cropgeometry.h"
#include "document.h"
#include "layer.h"
#include "layerfilter.h"
#include "propertycontainer.h"
#include "resultlayer.h"

AbstractTab::AbstractTab(QWidget* parent, bool withEffect)
    : QWidget(parent)
    , resetButton(nullptr)
    , busyBar(nullptr)
    , effectBox(nullptr)
    , filterWidget(nullptr)
    , filterLayout(nullptr)
    , title(nullptr)
    , document(nullptr)
    , documentFromProject(false)
    , formLayout(nullptr)
    , contentWidget(nullptr)
    , scrollArea(nullptr)
{
    bool ok = true;

    title = new QLabel(this);
    title->setObjectName(QStringLiteral("titleLabel"));

    contentWidget = new QWidget;
    formLayout = new QFormLayout(contentWidget);
    formLayout->setRowWrapPolicy(QFormLayout::WrapAllRows);
    formLayout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    formLayout->setContentsMargins(0, 0, 0, 0);
    // The form stays disabled until the bound document emits maskChanged(false).
    contentWidget->setEnabled(false);

    // No parent: whichever widget the main window puts it in owns it.
    busyBar = new QProgressBar;
    busyBar->setFixedHeight(4);
    busyBar->setTextVisible(false);
    busyBar->setAttribute(Qt::WA_MacShowFocusRect, false);
    // A range of 0..1 with value 1 draws a full, idle strip. drawStarted switches to 0..0, which
    // Qt draws as a busy indicator.
    busyBar->setRange(0, 1);
    busyBar->setValue(1);
    // The QPointer becomes null if a parent deletes the strip, so the destructor never deletes it
    // twice.
    m_busyBarGuard = busyBar;

    QMenu* menu = new QMenu(this);
    QAction* saveAction = menu->addAction(tr("Save Current as Defaults"));
    ok = connect(saveAction, SIGNAL(triggered()), this, SLOT(saveLayerDefaults())) && ok;
    QAction* restoreAction = menu->addAction(tr("Restore Factory Defaults"));
    ok = connect(restoreAction, SIGNAL(triggered()), this, SLOT(restoreLayerDefaults())) && ok;

    resetButton = new QToolButton(this);
    resetButton->setObjectName(QStringLiteral("resetBtn"));
    resetButton->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
    // With MenuButtonPopup, a click on the main part runs the reset, and the arrow opens the
    // save/restore menu.
    resetButton->setPopupMode(QToolButton::MenuButtonPopup);
    resetButton->setText(tr("Reset"));
    resetButton->setToolTip(tr("Reset to Defaults"));
    resetButton->setMenu(menu);
    ok = connect(resetButton, SIGNAL(clicked()), this, SLOT(resetLayerToDefaults())) && ok;

    if (withEffect) {
        filterLayout = new QVBoxLayout;
        effectBox = new QComboBox;
        effectBox->setAttribute(Qt::WA_MacShowFocusRect, false);
        // "None" carries no item data, so its name reads as an empty string. That matches the
        // empty name used when no effect is installed.
        effectBox->addItem(tr("None"));
        effectBox->addItem(tr("Blur"), QString::fromLatin1(sBlurFilter));
        effectBox->addItem(tr("Colorize"), QString::fromLatin1(sColorizeFilter));
        effectBox->addItem(tr("Grayscale"), QString::fromLatin1(sGrayscaleFilter));
        effectBox->addItem(tr("Negative"), QString::fromLatin1(sNegativeFilter));
        effectBox->addItem(tr("Pixelate"), QString::fromLatin1(sPixelateFilter));
        ok = connect(effectBox, SIGNAL(currentIndexChanged(int)), this, SLOT(filterIndexChanged(int))) && ok;
        formLayout->addRow(tr("Effect"), effectBox);
        // layerFilterChanged puts the installed effect's settings widget into this layout.
        formLayout->addRow(filterLayout);
    }

    scrollArea = new QScrollArea(this);
    // The resizable scroll area lets contentWidget widen with the panel.
    scrollArea->setWidgetResizable(true);
    scrollArea->setWidget(contentWidget);

    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(title);
    layout->addWidget(scrollArea);
    layout->addWidget(resetButton);

    Q_ASSERT(ok);
    Q_UNUSED(ok);
}

AbstractTab::~AbstractTab()
{
    // The strip is deleted only if it still exists and no widget has taken it. Once it has a
    // parent, that parent deletes it.
    if (m_busyBarGuard && !m_busyBarGuard->parent())
        delete m_busyBarGuard.data();
}

void AbstractTab::changeBoundingRect(const QRect& rect)
{
    if (!document)
        return;
    // A drag at a far zoom may reach past what the result can be painted at.
    document->stack.push(new ChangeLayerBoundingRect(layer(), boundedDrag(layer()->boundingRect, rect)));
}

void AbstractTab::setDocument(Document* doc, bool fromProject)
{
    document = doc;
    // documentFromProject is false whenever no document is bound.
    documentFromProject = doc && fromProject;
    contentWidget->setEnabled(false);
    // Only the stored document bindings are cut. The tab's connections to its own controls stay.
    for (const QMetaObject::Connection& connection : qAsConst(m_bindings))
        disconnect(connection);
    m_bindings.clear();
    // The settings widget points at the earlier document's effect and undo stack,
    // both of which go with that document.
    removeFilterWidget();
    if (!document)
        return;

    ResultLayer* resultLayer = layer();
    // The layer stays hidden until the mask reports content (see maskChanged).
    resultLayer->setVisible(false);
    // Properties are loaded before any binding, so the layer's stored values fill the controls
    // first. Each control's handler then sees an equal value and pushes nothing.
    loadProperties(resultLayer);

    bool ok = true;
    if (effectBox) {
        ok = bindConnect(resultLayer, SIGNAL(filterChanged(QString)), SLOT(layerFilterChanged(QString))) && ok;
        ok = bindConnect(resultLayer, SIGNAL(imageChanged()), SLOT(layerImageChanged())) && ok;
        // Selects the matching effect item and builds its settings widget for the layer's current
        // effect.
        layerFilterChanged(resultLayer->filter ? resultLayer->filter->name() : QString());
    }
    ok = bindConnect(resultLayer, SIGNAL(propertyChanged(QString,QVariant)), SLOT(propertyChanged(QString,QVariant)))
        && ok;
    // Runs after propertyChanged is bound, so property changes made by a subclass here also reach
    // the controls.
    initLayer();
    ok = bindConnect(document, SIGNAL(maskChanged(bool)), SLOT(maskChanged(bool))) && ok;
    ok = bindConnect(resultLayer, SIGNAL(drawStarted()), SLOT(drawStarted())) && ok;
    ok = bindConnect(resultLayer, SIGNAL(drawFinished()), SLOT(drawFinished())) && ok;
    Q_ASSERT(ok);
    Q_UNUSED(ok);
}

void AbstractTab::setTitle(const QString& text)
{
    title->setText(text);
}

void AbstractTab::maskChanged(bool empty)
{
    contentWidget->setEnabled(!empty);
    if (document)
        layer()->setVisible(!empty);
}

void AbstractTab::initLayer()
{
}

void AbstractTab::saveLayerDefaults()
{
    if (document)
        layer()->saveDefaults();
}

void AbstractTab::resetLayerToDefaults()
{
    if (!document)
        return;
    // Groups the property resets and the new rectangle into one undo step.
    document->stack.beginMacro(QString());
    layer()->resetToDefaults(&document->stack);
    // The default rectangle depends on the properties just reset.
    document->stack.push(new ChangeLayerBoundingRect(layer(), defaultBoundingRect()));
    document->stack.endMacro();
}

void AbstractTab::restoreLayerDefaults()
{
    if (!document)
        return;
    // restoreToFactory gets no undo stack. Only the reset that follows is pushed as an undo step.
    layer()->restoreToFactory();
    resetLayerToDefaults();
}

void AbstractTab::layerImageChanged()
{
    if (!effectBox || !document)
        return;
    // The rectangle published by the last finished draw: the buffer itself may be
    // mid-draw on the drawing thread.
    effectBox->setEnabled(!layer()->finishedContentRect().isEmpty());
}

void AbstractTab::layerFilterChanged(const QString& filterName)
{
    if (!effectBox)
        return;
    // Item 0 ("None") is the fallback for an empty or unknown name. The search starts at 1 because
    // item 0 has no data. For example, sBlurFilter gives index 1.
    int index = 0;
    for (int i = 1; i < effectBox->count(); ++i) {
        if (effectBox->itemData(i).toString() == filterName) {
            index = i;
            break;
        }
    }
    // May install an effect through filterIndexChanged (a reset names its stored effect).
    effectBox->setCurrentIndex(index);

    // Drops the earlier effect's widget before building one for the layer's current effect.
    // Otherwise two settings widgets could stack up.
    removeFilterWidget();
    if (!document)
        return;
    ResultLayer* resultLayer = layer();
    if (resultLayer->filter) {
        // createWidget may return null for an effect without settings. The layout then stays
        // empty.
        filterWidget = resultLayer->filter->createWidget();
        if (filterWidget) {
            // Gives the settings widget the document's stack, so its edits become undo steps too.
            filterWidget->setUndoStack(&document->stack);
            filterLayout->addWidget(filterWidget);
            filterWidget->show();
        }
    }
}

void AbstractTab::drawStarted()
{
    // A range of 0..0 turns the strip into a busy indicator.
    busyBar->setMaximum(0);
    busyBar->setMinimum(0);
    busyBar->setValue(0);
}

void AbstractTab::drawFinished()
{
    busyBar->setMaximum(1);
    busyBar->setValue(1);
}

void AbstractTab::filterIndexChanged(int index)
{
    // The combo reports -1 when it is cleared, which has no item data to read.
    if (index < 0)
        return;
    filterChanged(effectBox->itemData(index).toString());
}

void AbstractTab::changeProperty(PropertyContainer* container, const QString& key, const QVariant& value)
{
    if (!document || !container)
        return;
    ::changeProperty(container, &document->stack, key, value);
}

void AbstractTab::loadProperties(Layer* layer)
{
    if (!layer)
        return;
    const QList<QString> keys = layer->allKeys();
    // Each stored key goes through propertyChanged as if it had just changed.
    for (const QString& key : keys)
        propertyChanged(key, layer->value(key));
}

void AbstractTab::showAnimated(QWidget* widget)
{
    if (!widget)
        return;
    // setGraphicsEffect deletes an earlier fade's effect, and its animation with it.
    QGraphicsOpacityEffect* effect = new QGraphicsOpacityEffect(widget);
    widget->setGraphicsEffect(effect);
    // The animation is a child of the effect, and the effect a child of the widget. Stopping the
    // animation deletes it; the next fade's setGraphicsEffect deletes the effect.
    QPropertyAnimation* animation = new QPropertyAnimation(effect, "opacity", effect);
    animation->setDuration(500);
    animation->setStartValue(0.01);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    widget->show();
}

bool AbstractTab::bindConnect(const QObject* sender, const char* signal, const char* member)
{
    const QMetaObject::Connection connection = connect(sender, signal, this, member);
    // A failed connection is not stored, so setDocument never disconnects an invalid handle.
    if (connection)
        m_bindings.append(connection);
    return bool(connection);
}

QSpinBox* AbstractTab::makeSpinBox(int minimum, int maximum)
{
    QSpinBox* box = new QSpinBox;
    box->setRange(minimum, maximum);
    box->setAttribute(Qt::WA_MacShowFocusRect, false);
    return box;
}

// The base panel has no controls to update; subclasses override this.
void AbstractTab::propertyChanged(const QString& key, const QVariant& value)
{
    Q_UNUSED(key);
    Q_UNUSED(value);
}

void AbstractTab::removeFilterWidget()
{
    if (!filterWidget)
        return;
    filterWidget->hide();
    // Deleting the widget also takes it out of filterLayout.
    delete filterWidget;
    filterWidget = nullptr;
}

void AbstractTab::filterChanged(const QString& name)
{
    if (!document)
        return;
    ResultLayer* resultLayer = layer();
    const QString current = resultLayer->filter ? resultLayer->filter->name() : QString();
    // No command when the chosen effect is already installed. This stops the loop that starts when
    // layerFilterChanged sets the combo to match the layer.
    if (name == current)
        return;
    // Pushing runs redo at once. The command has already captured the layer's current effect for
    // undo.
    document->stack.push(new ChangeLayerFilter(resultLayer, resultLayer->createFilter(name)));
}

// The old rectangle is captured at construction, so the command must be built before the layer's
// rectangle changes.
ChangeLayerBoundingRect::ChangeLayerBoundingRect(Layer* layer, const QRect& rect)
    : m_layer(layer)
    , m_newRect(rect)
    , m_oldRect(layer->boundingRect)
{
}

void ChangeLayerBoundingRect::undo()
{
    m_layer->setBoundingRect(m_oldRect);
}

void ChangeLayerBoundingRect::redo()
{
    m_layer->setBoundingRect(m_newRect);
}

// The old effect is taken from the layer now, and both shared pointers keep their effects alive
// for undo and redo.
ChangeLayerFilter::ChangeLayerFilter(ResultLayer* layer, const QSharedPointer<LayerFilter>& filter)
    : m_layer(layer)
    , m_newFilter(filter)
    , m_oldFilter(layer->filter)
{
}

void ChangeLayerFilter::undo()
{
    m_layer->setFilter(m_oldFilter);
}

void ChangeLayerFilter::redo()
{
    m_layer->setFilter(m_newFilter);
}
