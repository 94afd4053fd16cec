#pragma once
// Tints the buffer with a colour, as Qt's colorize graphics effect does.

#include "layerfilter.h"

#include <QColor>

class QSpinBox;

class ColorizeFilter : public LayerFilter
{
    Q_OBJECT

public:
    explicit ColorizeFilter(ResultLayer* layer);

    int streingth() const;
    QColor color() const;
    // The pixels that rendering image through QGraphicsColorizeEffect onto itself (source
    // over) gives, computed in place, for an RGB32, ARGB32 or ARGB32_Premultiplied image;
    // one of any other format is left unchanged, as it is at strength 0 or less. As in
    // Qt's effect, a strength beyond 100 is full. Throws std::bad_alloc, image unchanged,
    // when a buffer it needs (the detached pixels, a strip) cannot be allocated.
    void apply(QImage& image) override;
    FilterWidget* createWidget() override;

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
