#include "colorizefilter.h"

#include <QColorDialog>
#include <QFormLayout>
#include <QGraphicsColorizeEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>

ColorizeFilter::ColorizeFilter(ResultLayer* layer)
    : LayerFilter(layer, sColorizeFilter)
{
    initValue(sColorizeStreingth, 100);
    initValue(sColorizeColor, QString(DEFAULT_COLORIZE_COLOR));
}

int ColorizeFilter::streingth() const
{
    return value(sColorizeStreingth).toInt();
}

QColor ColorizeFilter::color() const
{
    QColor c;
    c.setNamedColor(value(sColorizeColor).toString());
    return c;
}

void ColorizeFilter::apply(QImage& image)
{
    const int s = streingth();
    if (s <= 0 || image.isNull())
        return;
    auto* effect = new QGraphicsColorizeEffect();
    effect->setColor(color());
    effect->setStrength(s / 100.0);
    applyEffectToImage(image, effect, 0);
}

void ColorizeFilter::applyEffectToImage(QImage& image, QGraphicsEffect* effect, int margin)
{
    if (!effect || image.isNull())
        return;
    // Everything is made and destroyed here, on the calling (drawing) thread. Qt keeps
    // one application-wide list of scenes, so two drawing threads must not make or
    // destroy scenes at the same time.
    static QMutex sceneMutex;
    QMutexLocker lock(&sceneMutex);
    QGraphicsScene scene;
    auto* item = new QGraphicsPixmapItem();
    item->setPixmap(QPixmap::fromImage(image));
    item->setGraphicsEffect(effect); // the item owns the effect now
    scene.addItem(item); // and the scene the item
    {
        QPainter painter(&image);
        scene.render(&painter, QRectF(),
            QRectF(-margin, -margin, image.width() + 2 * margin, image.height() + 2 * margin), Qt::KeepAspectRatio);
    }
}

FilterWidget* ColorizeFilter::createWidget()
{
    return new ColorizeWidget(this);
}

void ColorizeFilter::propertyChanged(const QString& key, const QVariant& value)
{
    Q_UNUSED(value);
    if (key == QLatin1String(sColorizeStreingth))
        emit streingthChanged(streingth());
    else if (key == QLatin1String(sColorizeColor))
        emit colorChanged(color());
}

ColorizeWidget::ColorizeWidget(ColorizeFilter* filter)
    : FilterWidget(filter)
    , m_streingth(addSpinBox(tr("Strength"), 0, 100, filter->streingth()))
{
    auto* button = new QPushButton(tr("Change"), this);
    button->setToolTip(tr("Change Color"));
    formLayout()->addRow(tr("Color"), button);

    bool ok = connect(m_streingth, SIGNAL(valueChanged(int)), this, SLOT(streingthChanged(int)));
    ok = connect(button, SIGNAL(clicked()), this, SLOT(changeColor())) && ok;
    ok = connect(filter, SIGNAL(streingthChanged(int)), m_streingth, SLOT(setValue(int))) && ok;
    if (!ok)
        qWarning("ColorizeWidget: connection failed");
}

void ColorizeWidget::streingthChanged(int value)
{
    changeProperty(m_streingth, sColorizeStreingth, value);
}

void ColorizeWidget::changeColor()
{
    auto* colorize = static_cast<ColorizeFilter*>(filter());
    const QColor chosen = QColorDialog::getColor(colorize->color(), this, QString());
    if (chosen.isValid())
        colorChanged(chosen);
}

void ColorizeWidget::colorChanged(const QColor& color)
{
    changeProperty(sColorizeColor, color.name());
}
