#pragma once
// Tints the buffer with a colour through Qt's colorize graphics effect.

#include "layerfilter.h"

#include <QColor>

class QGraphicsEffect;
class QSpinBox;

class ColorizeFilter : public LayerFilter
{
    Q_OBJECT

public:
    explicit ColorizeFilter(ResultLayer* layer);

    int streingth() const;
    QColor color() const;
    // Strength 0 or less leaves the image unchanged; Qt's effect takes a strength
    // beyond 100 as full.
    void apply(QImage& image) override;
    FilterWidget* createWidget() override;

    // Renders image through effect onto itself (source over), widened by margin.
    static void applyEffectToImage(QImage& image, QGraphicsEffect* effect, int margin);

signals:
    void streingthChanged(int streingth);
    void colorChanged(const QColor& color);

protected slots:
    void propertyChanged(const QString& key, const QVariant& value) override;
};

class ColorizeWidget : public FilterWidget
{
    Q_OBJECT

public:
    explicit ColorizeWidget(ColorizeFilter* filter);

private slots:
    void streingthChanged(int value);
    void changeColor();
    void colorChanged(const QColor& color);

private:
    QSpinBox* m_streingth;
};
