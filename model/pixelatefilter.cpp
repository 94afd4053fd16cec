#include "pixelatefilter.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace {

QImage nearestScaled(const QImage& image, int w, int h)
{
    return image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// For each of the `to` pixels along one axis, the source pixel that Qt's nearest
// scaling from `from` pixels reads. Taken from Qt itself by scaling an index ramp
// (opaque, so the values pass unchanged), so that the blocks fall exactly where
// QImage::scaled puts them; the two axes are sampled independently. Empty when Qt
// could not scale the ramp.
std::vector<int> nearestIndices(int from, int to, bool horizontal, QImage::Format format)
{
    if (from > 0xFFFFFF) // indices travel in the colour bytes
        return {};
    QImage ramp(horizontal ? from : 1, horizontal ? 1 : from, format);
    if (ramp.isNull())
        return {};
    for (int i = 0; i < from; ++i)
        ramp.setPixel(horizontal ? i : 0, horizontal ? 0 : i, 0xFF000000u | quint32(i));
    const QImage scaled = nearestScaled(ramp, horizontal ? to : 1, horizontal ? 1 : to);
    if (scaled.width() != (horizontal ? to : 1) || scaled.height() != (horizontal ? 1 : to))
        return {};
    std::vector<int> indices(static_cast<size_t>(to));
    for (int i = 0; i < to; ++i) {
        const int index = int(scaled.pixel(horizontal ? i : 0, horizontal ? 0 : i) & 0xFFFFFFu);
        if (index >= from) // never read outside the line, whatever Qt wrote
            return {};
        indices[size_t(i)] = index;
    }
    return indices;
}

// What one nearest scaling does to a pixel's value. Qt scales Format_ARGB32 through
// premultiplied arithmetic, so colour under low alpha is rounded and a fully
// transparent pixel becomes 0; the table holds that, per alpha and channel value,
// as Qt does it.
struct ValueTable
{
    bool valid = false;
    bool identity = true;
    std::array<quint8, 256> alpha {};
    std::array<std::array<quint8, 256 * 256>, 3> channel {}; // red, green, blue by alpha * 256 + value

    quint32 map(quint32 p) const
    {
        const quint32 a = p >> 24;
        const quint32 row = a << 8;
        return quint32(alpha[a]) << 24 | quint32(channel[0][row | ((p >> 16) & 0xFF)]) << 16
            | quint32(channel[1][row | ((p >> 8) & 0xFF)]) << 8 | channel[2][row | (p & 0xFF)];
    }
};

std::unique_ptr<ValueTable> probeValueTable(QImage::Format format)
{
    auto result = std::make_unique<ValueTable>();
    ValueTable& table = *result;
    // Every alpha (rows) against every channel value (columns), enlarged so that
    // each probe pixel is read at least once.
    QImage probe(256, 256, format);
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c)
            probe.setPixel(c, a, qRgba(c, c, c, a));
    const std::vector<int> columns = nearestIndices(256, 512, true, format);
    const std::vector<int> rows = nearestIndices(256, 512, false, format);
    const QImage scaled = nearestScaled(probe, 512, 512);
    if (columns.empty() || rows.empty() || scaled.size() != QSize(512, 512))
        return result;
    std::array<int, 256> columnAt, rowAt;
    columnAt.fill(-1);
    rowAt.fill(-1);
    for (int i = 0; i < 512; ++i) {
        columnAt[size_t(columns[size_t(i)])] = i;
        rowAt[size_t(rows[size_t(i)])] = i;
    }
    if (std::count(columnAt.begin(), columnAt.end(), -1) || std::count(rowAt.begin(), rowAt.end(), -1))
        return result;
    for (int a = 0; a < 256; ++a) {
        const int y = rowAt[size_t(a)];
        table.alpha[size_t(a)] = quint8(qAlpha(scaled.pixel(columnAt[255], y)));
        for (int c = 0; c < 256; ++c) {
            const QRgb in = probe.pixel(c, a);
            const QRgb out = scaled.pixel(columnAt[size_t(c)], y);
            const size_t at = size_t(a) * 256 + size_t(c);
            table.channel[0][at] = quint8(qRed(out));
            table.channel[1][at] = quint8(qGreen(out));
            table.channel[2][at] = quint8(qBlue(out));
            table.identity = table.identity && out == in;
        }
    }
    table.valid = true;
    return result;
}

// The value change of one nearest scaling and of two in a row, probed once per format.
struct ValueTables
{
    std::unique_ptr<ValueTable> once;
    std::unique_ptr<ValueTable> twice;
};

const ValueTables& valueTables(QImage::Format format)
{
    static const auto make = [](QImage::Format f) {
        ValueTables tables;
        tables.once = probeValueTable(f);
        tables.twice = std::make_unique<ValueTable>(*tables.once);
        const ValueTable& once = *tables.once;
        ValueTable& twice = *tables.twice;
        if (once.valid && !once.identity) {
            for (size_t a = 0; a < 256; ++a) {
                const size_t a1 = once.alpha[a];
                twice.alpha[a] = once.alpha[a1];
                for (size_t ch = 0; ch < 3; ++ch)
                    for (size_t c = 0; c < 256; ++c)
                        twice.channel[ch][a * 256 + c] = once.channel[ch][a1 * 256 + once.channel[ch][a * 256 + c]];
            }
        }
        return tables;
    };
    if (format == QImage::Format_RGB32) {
        static const ValueTables rgb = make(QImage::Format_RGB32);
        return rgb;
    }
    static const ValueTables argb = make(QImage::Format_ARGB32);
    return argb;
}

// The literal form: the reduced and the enlarged image from Qt, rows copied back.
void pixelateThroughQt(QImage& image, int sw, int sh)
{
    const int w = image.width();
    const int h = image.height();
    const QImage big = nearestScaled(nearestScaled(image, sw, sh), w, h);
    // Qt gives a null image where it could not allocate one of the two.
    if (big.isNull())
        throw std::bad_alloc();
    if (big.size() != image.size() || big.format() != image.format())
        return;
    uchar* bits = writableBits(image);
    const size_t stride = size_t(image.bytesPerLine());
    const size_t bytes = size_t(w) * 4;
    for (int y = 0; y < h; ++y)
        std::memcpy(bits + size_t(y) * stride, big.constScanLine(y), bytes);
}

} // namespace

PixelateFilter::PixelateFilter(ResultLayer* layer)
    : RadiusFilter(layer, sPixelateFilter, sPixelateRadius)
{
}

void PixelateFilter::apply(QImage& image)
{
    const int r = radius();
    if (r <= 1 || image.isNull() || image.depth() != 32)
        return;
    const int w = image.width();
    const int h = image.height();
    // A radius beyond a side still leaves one block across it.
    const int sw = std::max(1, w / r);
    const int sh = std::max(1, h / r);
    if (sw == w && sh == h)
        return;
    const QImage::Format format = image.format();
    // Qt enlarges by a large factor through another sampling path than the one-pixel
    // probe strips take, and the blocks' edges move; past this factor on either side
    // (a radius from a project, or a reduced side of a pixel or two) the literal
    // scalings give the pixels.
    constexpr int maximumProbedEnlargement = 128;
    const bool probed = w <= maximumProbedEnlargement * sw && h <= maximumProbedEnlargement * sh;
    if ((format != QImage::Format_ARGB32 && format != QImage::Format_RGB32) || !probed) {
        pixelateThroughQt(image, sw, sh);
        return;
    }
    // The same pixels as scaling down and back up with Qt, gathered through index
    // tables instead of two passes through the paint engine.
    const std::vector<int> downX = nearestIndices(w, sw, true, format);
    const std::vector<int> downY = nearestIndices(h, sh, false, format);
    const std::vector<int> upX = nearestIndices(sw, w, true, format);
    const std::vector<int> upY = nearestIndices(sh, h, false, format);
    const ValueTables& tables = valueTables(format);
    if (downX.empty() || downY.empty() || upX.empty() || upY.empty() || !tables.once->valid) {
        pixelateThroughQt(image, sw, sh);
        return;
    }
    if (sw == 1 && sh == 1) {
        // Qt enlarges a single pixel as a solid fill, with a value change of its own.
        QImage pixel(1, 1, format);
        pixel.fill(tables.once->map(image.pixel(downX[0], downY[0])));
        image.fill(nearestScaled(pixel, 2, 2).pixel(0, 0));
        return;
    }
    const ValueTable& values = *tables.twice;

    // The reduced image, with both scalings' value change.
    std::vector<quint32> small(size_t(sw) * size_t(sh));
    const QImage& source = image; // reads must not detach
    cv::parallel_for_(cv::Range(0, sh), [&](const cv::Range& range) {
        for (int j = range.start; j < range.end; ++j) {
            const auto* in = reinterpret_cast<const quint32*>(source.constScanLine(downY[size_t(j)]));
            quint32* out = small.data() + size_t(j) * size_t(sw);
            for (int i = 0; i < sw; ++i)
                out[i] = in[downX[size_t(i)]];
            if (!values.identity)
                for (int i = 0; i < sw; ++i)
                    out[i] = values.map(out[i]);
        }
    });

    // Rows reading the same reduced row are alike: gather the first, copy it on.
    std::vector<std::pair<int, int>> runs; // first row, end
    for (int y = 0; y < h; ++y) {
        if (y == 0 || upY[size_t(y)] != upY[size_t(y - 1)])
            runs.emplace_back(y, y + 1);
        else
            runs.back().second = y + 1;
    }
    uchar* bits = writableBits(image);
    const size_t stride = size_t(image.bytesPerLine());
    const size_t bytes = size_t(w) * 4;
    cv::parallel_for_(cv::Range(0, int(runs.size())), [&](const cv::Range& range) {
        for (int k = range.start; k < range.end; ++k) {
            const int first = runs[size_t(k)].first;
            const quint32* in = small.data() + size_t(upY[size_t(first)]) * size_t(sw);
            auto* out = reinterpret_cast<quint32*>(bits + size_t(first) * stride);
            for (int x = 0; x < w; ++x)
                out[x] = in[upX[size_t(x)]];
            for (int y = first + 1; y < runs[size_t(k)].second; ++y)
                std::memcpy(bits + size_t(y) * stride, out, bytes);
        }
    });
}

FilterWidget* PixelateFilter::createWidget()
{
    return new PixelateWidget(this);
}

PixelateWidget::PixelateWidget(PixelateFilter* filter)
    : RadiusWidget(filter, tr("Pixelate Radius"))
{
}
