#include "pixelatefilter.h"

#include <QFormLayout>
#include <QSpinBox>

#include <opencv2/imgproc.hpp>

#include <algorithm>

PixelateFilter::PixelateFilter(ResultLayer* layer)
    : LayerFilter(layer, sPixelateFilter)
{
    initValue(sPixelateRadius, 10, 0, 100);
}

int PixelateFilter::radius() const
{
    return value(sPixelateRadius).toInt();
}

void PixelateFilter::apply(QImage& image)
{
    const int r = radius();
    if (r <= 1 || image.isNull())
        return;
    const int w = image.width();
    const int h = image.height();
    // Nearest-pixel reduction and enlargement on the buffer's own memory (bits()
    // detaches a shared image). A radius beyond a side still leaves one block across it.
    cv::Mat pixels(h, w, CV_8UC4, image.bits(), size_t(image.bytesPerLine()));
    cv::Mat small;
    cv::resize(pixels, small, cv::Size(std::max(1, w / r), std::max(1, h / r)), 0, 0, cv::INTER_NEAREST);
    cv::resize(small, pixels, pixels.size(), 0, 0, cv::INTER_NEAREST);
}

FilterWidget* PixelateFilter::createWidget()
{
    return new PixelateWidget(this);
}

void PixelateFilter::propertyChanged(const QString& key, const QVariant& value)
{
    Q_UNUSED(value);
    if (key == QLatin1String(sPixelateRadius))
        emit radiusChanged(radius());
}

PixelateWidget::PixelateWidget(PixelateFilter* filter)
    : FilterWidget(filter)
    , m_radius(new QSpinBox(this))
{
    auto* layout = new QFormLayout(this);
    layout->setRowWrapPolicy(QFormLayout::WrapAllRows);
    layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_radius->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_radius->setRange(0, 100);
    m_radius->setValue(filter->radius());
    layout->addRow(tr("Pixelate Radius"), m_radius);

    bool ok = connect(m_radius, SIGNAL(valueChanged(int)), this, SLOT(radiusChanged(int)));
    ok = connect(filter, SIGNAL(radiusChanged(int)), m_radius, SLOT(setValue(int))) && ok;
    if (!ok)
        qWarning("PixelateWidget: connection failed");
}

void PixelateWidget::radiusChanged(int radius)
{
    changeProperty(sPixelateRadius, radius);
}
