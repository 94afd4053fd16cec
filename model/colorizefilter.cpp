#include "colorizefilter.h"

#include <QColorDialog>
#include <QFormLayout>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <new>

namespace {

// x / 255 rounded, exact up to 255 * 255: the division of Qt's raster engine.
inline quint32 div255(quint32 x)
{
    return (x + (x >> 8) + 0x80) >> 8;
}

// A grey level screened with a colour channel given as 255 minus its value.
inline quint32 screen(quint32 grey, quint32 inverse)
{
    return 255 - div255((255 - grey) * inverse);
}

// Qt's colorize filter, one pixel at a time: grey by qGray of the premultiplied pixel,
// a Screen fill with the colour, then below full strength the pixel drawn back over it
// at the strength as painter opacity. The roundings are those of Qt's raster engine.
struct Tint
{
    Tint(const QColor& color, int streingth)
    {
        // The raster engine premultiplies a fill colour at 16 bits a channel.
        const QRgb c = qPremultiply(color.rgba64()).toArgb32();
        r = 255 - qRed(c);
        g = 255 - qGreen(c);
        b = 255 - qBlue(c);
        a = 255 - qAlpha(c);
        const double strength = qBound(0.0, streingth / 100.0, 1.0);
        blend = !qFuzzyIsNull(strength - 1);
        k = (quint32(strength * 256) * 255) >> 8; // the painter truncates its opacity
    }

    quint32 r, g, b, a; // 255 minus the colour's premultiplied channels
    quint32 k; // the strength as a blend factor out of 255
    bool blend;
};

// Whether Qt would make an opaque pixmap of image, and so filter it as RGB32.
bool isOpaque(const QImage& image)
{
    if (image.format() == QImage::Format_RGB32)
        return true;
    const int w = image.width();
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            if (row[x] < 0xFF000000u)
                return false;
    }
    return true;
}

// A row of an opaque picture, in place. On RGB32 Qt blends the strength by interpolation,
// and the opaque result drawn over the row simply replaces it.
template <bool Blend>
void tintOpaqueRow(quint32* row, int w, const Tint& tint)
{
    const quint32 cr = tint.r, cg = tint.g, cb = tint.b, k = tint.k;
    for (int x = 0; x < w; ++x) {
        const quint32 p = row[x];
        const quint32 sr = (p >> 16) & 0xFF, sg = (p >> 8) & 0xFF, sb = p & 0xFF;
        const quint32 grey = quint32(qGray(int(sr), int(sg), int(sb)));
        quint32 tr = screen(grey, cr), tg = screen(grey, cg), tb = screen(grey, cb);
        if (Blend) {
            tr = div255(tr * k + sr * (255 - k));
            tg = div255(tg * k + sg * (255 - k));
            tb = div255(tb * k + sb * (255 - k));
        }
        row[x] = 0xFF000000u | tr << 16 | tg << 8 | tb;
    }
}

// A row of a picture with transparency, as the premultiplied pixels that Qt's filter
// draws over it: blended by source over at the strength, then masked by the alpha.
template <bool Blend, bool Premultiplied>
void tintRow(const quint32* __restrict src, quint32* __restrict out, int w, const Tint& tint)
{
    const quint32 cr = tint.r, cg = tint.g, cb = tint.b, ca = tint.a, k = tint.k;
    for (int x = 0; x < w; ++x) {
        const quint32 p = src[x];
        const quint32 sa = p >> 24;
        quint32 sr = (p >> 16) & 0xFF, sg = (p >> 8) & 0xFF, sb = p & 0xFF;
        if (!Premultiplied) {
            sr = div255(sr * sa);
            sg = div255(sg * sa);
            sb = div255(sb * sa);
        }
        const quint32 grey = quint32(qGray(int(sr), int(sg), int(sb)));
        quint32 tr = screen(grey, cr), tg = screen(grey, cg), tb = screen(grey, cb);
        quint32 ta = 255 - (((255 - sa) * ca) >> 8); // Screen's alpha is truncated
        if (Blend) {
            tr = div255(tr * k);
            tg = div255(tg * k);
            tb = div255(tb * k);
            ta = div255(ta * k);
            const quint32 rest = 255 - ta;
            tr += div255(sr * rest);
            tg += div255(sg * rest);
            tb += div255(sb * rest);
            ta += div255(sa * rest);
        }
        out[x] = div255(ta * sa) << 24 | div255(tr * sa) << 16 | div255(tg * sa) << 8 | div255(tb * sa);
    }
}

} // namespace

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
    const QImage::Format format = image.format();
    // The pixels are read as Qt's 32-bit ARGB words, which no other format holds.
    const bool words = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32
        || format == QImage::Format_ARGB32_Premultiplied;
    if (s <= 0 || image.isNull() || !words)
        return;
    const Tint tint(color(), s);
    uchar* bits = writableBits(image);
    const size_t stride = size_t(image.bytesPerLine());
    const int w = image.width(), h = image.height();

    if (isOpaque(image)) {
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<quint32*>(bits + size_t(y) * stride);
            tint.blend ? tintOpaqueRow<true>(row, w, tint) : tintOpaqueRow<false>(row, w, tint);
        }
        return;
    }

    // The tint goes over the picture through Qt's own painting: its conversion back from
    // premultiplied alpha rounds as the effect's did. Strips keep the second buffer small.
    const int rows = std::clamp(65536 / w, 1, h);
    QImage strip(w, rows, QImage::Format_ARGB32_Premultiplied);
    if (strip.isNull())
        throw std::bad_alloc();
    auto* out = reinterpret_cast<quint32*>(strip.bits());
    const size_t outStride = size_t(strip.bytesPerLine()) / 4;
    const bool premultiplied = format == QImage::Format_ARGB32_Premultiplied;
    QPainter painter(&image);
    if (!painter.isActive())
        throw std::bad_alloc();
    for (int top = 0; top < h; top += rows) {
        const int n = std::min(rows, h - top);
        for (int y = 0; y < n; ++y) {
            const auto* src = reinterpret_cast<const quint32*>(bits + size_t(top + y) * stride);
            quint32* dst = out + size_t(y) * outStride;
            if (tint.blend)
                premultiplied ? tintRow<true, true>(src, dst, w, tint) : tintRow<true, false>(src, dst, w, tint);
            else
                premultiplied ? tintRow<false, true>(src, dst, w, tint) : tintRow<false, false>(src, dst, w, tint);
        }
        painter.drawImage(QPoint(0, top), strip, QRect(0, 0, w, n));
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
