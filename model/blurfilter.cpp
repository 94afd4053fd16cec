#include "blurfilter.h"

#include <QFormLayout>
#include <QSpinBox>

#include <opencv2/imgproc.hpp>

BlurFilter::BlurFilter(ResultLayer* layer)
    : LayerFilter(layer, sBlurFilter)
{
    initValue(sBlurRadius, 10, 0, 100);
}

int BlurFilter::radius() const
{
    return value(sBlurRadius).toInt();
}

void BlurFilter::apply(QImage& image)
{
    const int r = radius();
    if (r <= 1 || image.isNull())
        return;
    // Filtered in place on the image's own memory; bits() detaches a shared image.
    cv::Mat pixels(image.height(), image.width(), CV_8UC4, image.bits(), size_t(image.bytesPerLine()));
    cv::blur(pixels, pixels, cv::Size(r, r), cv::Point(-1, -1), cv::BORDER_DEFAULT);
}

FilterWidget* BlurFilter::createWidget()
{
    return new BlurWidget(this);
}

void BlurFilter::propertyChanged(const QString& key, const QVariant& value)
{
    Q_UNUSED(value);
    if (key == QLatin1String(sBlurRadius))
        emit radiusChanged(radius());
}

BlurWidget::BlurWidget(BlurFilter* filter)
    : FilterWidget(filter)
    , m_radius(new QSpinBox(this))
{
    auto* layout = new QFormLayout(this);
    layout->setRowWrapPolicy(QFormLayout::WrapAllRows);
    layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_radius->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_radius->setRange(0, 100);
    m_radius->setValue(filter->radius());
    layout->addRow(tr("Blur Radius"), m_radius);

    bool ok = connect(m_radius, SIGNAL(valueChanged(int)), this, SLOT(radiusChanged(int)));
    ok = connect(filter, SIGNAL(radiusChanged(int)), m_radius, SLOT(setValue(int))) && ok;
    if (!ok)
        qWarning("BlurWidget: connection failed");
}

void BlurWidget::radiusChanged(int radius)
{
    changeProperty(sBlurRadius, radius);
}
