#include "layerfilter.h"

#include "resultlayer.h"

#include <QFormLayout>
#include <QSpinBox>

#include <new>

uchar* writableBits(QImage& image)
{
    if (image.isNull())
        return nullptr;
    // A detach that fails leaves image null; a shared one gets its pixels back, unfiltered.
    // An unshared image keeps no second handle, which would force a copy.
    const QImage unchanged = image.isDetached() ? QImage() : image;
    uchar* bits = image.bits();
    if (!bits) {
        image = unchanged;
        throw std::bad_alloc();
    }
    return bits;
}

LayerFilter::LayerFilter(ResultLayer* layer, const QString& name)
    : PropertyContainer(name)
    , m_layer(layer)
{
    // First the redraw, then the panel: a panel reacting to the change sees it queued.
    bool ok = connect(this, SIGNAL(propertyChanged(QString,QVariant)), this, SLOT(update()));
    ok = connect(this, SIGNAL(propertyChanged(QString,QVariant)), this, SLOT(propertyChanged(QString,QVariant))) && ok;
    if (!ok)
        qWarning("LayerFilter: connection failed");
}

LayerFilter::~LayerFilter() = default;

FilterWidget* LayerFilter::createWidget()
{
    return nullptr;
}

ResultLayer* LayerFilter::layer() const
{
    return m_layer;
}

void LayerFilter::propertyChanged(const QString& key, const QVariant& value)
{
    Q_UNUSED(key);
    Q_UNUSED(value);
}

void LayerFilter::update()
{
    if (m_layer)
        m_layer->update();
}

RadiusFilter::RadiusFilter(ResultLayer* layer, const QString& name, const QString& key)
    : LayerFilter(layer, name)
    , m_key(key)
{
    initValue(m_key, 10);
}

int RadiusFilter::radius() const
{
    return value(m_key).toInt();
}

const QString& RadiusFilter::radiusKey() const
{
    return m_key;
}

void RadiusFilter::propertyChanged(const QString& key, const QVariant& value)
{
    Q_UNUSED(value);
    if (key == m_key)
        emit radiusChanged(radius());
}

FilterWidget::FilterWidget(LayerFilter* filter)
    : QWidget(nullptr)
    , m_filter(filter)
{
}

void FilterWidget::setUndoStack(QUndoStack* stack)
{
    m_stack = stack;
}

LayerFilter* FilterWidget::filter() const
{
    return m_filter;
}

QUndoStack* FilterWidget::undoStack() const
{
    return m_stack;
}

void FilterWidget::changeProperty(const QString& key, const QVariant& value)
{
    ::changeProperty(m_filter, m_stack, key, value);
}

QFormLayout* FilterWidget::formLayout()
{
    if (!m_form) {
        m_form = new QFormLayout(this);
        m_form->setRowWrapPolicy(QFormLayout::WrapAllRows);
        m_form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    }
    return m_form;
}

void FilterWidget::changeProperty(const QSpinBox* box, const QString& key, int value)
{
    // A setting beyond the box's range (from a project or the saved defaults) shows
    // as the nearer bound; the box reaching that bound is no change of the setting.
    if (value == qBound(box->minimum(), m_filter->value(key).toInt(), box->maximum()))
        return;
    changeProperty(key, value);
}

QSpinBox* FilterWidget::addSpinBox(const QString& label, int minimum, int maximum, int value)
{
    auto* box = new QSpinBox(this);
    box->setAttribute(Qt::WA_MacShowFocusRect, false);
    box->setRange(minimum, maximum);
    box->setValue(value);
    formLayout()->addRow(label, box);
    return box;
}

RadiusWidget::RadiusWidget(RadiusFilter* filter, const QString& label)
    : FilterWidget(filter)
    , m_radius(addSpinBox(label, 0, 100, filter->radius()))
{
    bool ok = connect(m_radius, SIGNAL(valueChanged(int)), this, SLOT(radiusChanged(int)));
    ok = connect(filter, SIGNAL(radiusChanged(int)), m_radius, SLOT(setValue(int))) && ok;
    if (!ok)
        qWarning("RadiusWidget: connection failed");
}

void RadiusWidget::radiusChanged(int radius)
{
    changeProperty(m_radius, static_cast<RadiusFilter*>(filter())->radiusKey(), radius);
}
