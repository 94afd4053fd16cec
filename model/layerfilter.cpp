#include "layerfilter.h"

#include "resultlayer.h"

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
