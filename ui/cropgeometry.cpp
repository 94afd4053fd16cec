#include "cropgeometry.h"

#include <QTransform>

#include "decoderclient.h"
#include "imageloader.h"

#include <algorithm>
#include <cmath>

QVector<QSize> aspectRatioTable()
{
    return {
        QSize(-1, -1),
        QSize(1, 1), QSize(3, 1), QSize(3, 2), QSize(4, 3), QSize(5, 3), QSize(5, 4), QSize(6, 5),
        QSize(7, 5), QSize(7, 4), QSize(8, 5), QSize(10, 7), QSize(13, 10), QSize(14, 9), QSize(14, 11),
        QSize(16, 9), QSize(16, 11), QSize(17, 11), QSize(19, 13), QSize(22, 17), QSize(24, 19),
    };
}

QString size2string(QSize size)
{
    if (size.width() <= 0 || size.height() <= 0)
        return QString();
    return QStringLiteral("%1:%2").arg(size.width()).arg(size.height());
}

int matchAspectRatio(const QVector<QSize>& ratios, QSize size)
{
    if (size.width() <= 0 || size.height() <= 0)
        return 0;
    const float longer = float(std::max(size.width(), size.height()));
    const float shorter = float(std::min(size.width(), size.height()));
    const float r = longer / shorter;
    for (int i = 1; i < ratios.size(); ++i) {
        const float e = float(ratios[i].width()) / float(ratios[i].height());
        if (std::fabs(double(r) - double(e)) < 0.01)
            return i;
    }
    return 0;
}

QRect ratioCropRect(QSize ratio, const QRect& base, const QRect& source)
{
    const int w = ratio.width();
    const int h = ratio.height();
    const int W = base.width();
    const int H = base.height();
    QSize size;
    if (W >= H)
        size = QSize(int(float(w) * (float(H) / float(h))), H);
    else
        size = QSize(W, int(float(w) * (float(W) / float(h))));
    QRect rect(QPoint(0, 0), size);
    rect.moveCenter(source.center());
    return boundedRect(rect);
}

QRect imageCoverRect(QSize pictureSize, const QRect& source)
{
    const int L = std::max(source.width(), source.height());
    float c = 1.0f;
    if (pictureSize.width() > 0 && pictureSize.height() > 0)
        c = float(pictureSize.width()) / float(pictureSize.height());
    QSize size;
    if (c > 1.0f)
        size = QSize(int(c * float(L) + 0.5f), L);
    else
        size = QSize(L, int(float(L) / c + 0.5f));
    QRect rect(QPoint(0, 0), size);
    rect.moveCenter(source.center());
    return boundedRect(rect);
}

QSize uprightImageSize(const QString& fileName)
{
    // The path comes from a project file too: only regular files are opened, so that
    // a pipe or a device cannot stall the GUI thread. Asked as the loader asks: a PNG
    // whose chunk claims gigabytes is not read here either.
    QSize size;
    int rotation = 0;
    if (!probeImageFile(fileName, &size, &rotation) || !size.isValid() || size.isEmpty())
        return QSize(-1, -1);
    if (rotation == 90 || rotation == 270)
        size.transpose();
    return size;
}

QPolygonF rectToQuad(const QRectF& rect)
{
    QPolygonF quad;
    quad << QPointF(rect.x(), rect.y()) << QPointF(rect.x() + rect.width(), rect.y())
         << QPointF(rect.x() + rect.width(), rect.y() + rect.height())
         << QPointF(rect.x(), rect.y() + rect.height());
    return quad;
}

QRect placedContentRect(const QRect& source, const QRect& placement, const QRect& content)
{
    if (content.isEmpty())
        return QRect();
    QTransform transform;
    if (!QTransform::quadToQuad(rectToQuad(QRectF(source)), rectToQuad(QRectF(placement)), transform))
        return QRect();
    return transform.mapRect(content);
}

QRect paddedRect(const QRect& rect, int padding)
{
    if (padding <= 0)
        return rect;
    const int d = std::min(padding * (rect.width() / 100), padding * (rect.height() / 100));
    return rect.adjusted(-d, -d, d, d);
}

QRect fitCropRect(const QRect& source, const QRect& foregroundRect, const QRect& foregroundContent,
    bool shadowEnabled, const QRect& shadowRect, const QRect& shadowContent, int padding)
{
    QRect rect = placedContentRect(source, foregroundRect, foregroundContent);
    if (shadowEnabled) {
        // An empty operand adds nothing, whatever its position.
        const QRect shadow = placedContentRect(source, shadowRect, shadowContent);
        if (rect.isEmpty())
            rect = shadow;
        else if (!shadow.isEmpty())
            rect |= shadow;
    }
    if (rect.isEmpty())
        return QRect();
    // Padding goes before any of the content does.
    for (int p = padding; p > 0; --p) {
        const QRect padded = paddedRect(rect, p);
        if (isImageSizeAcceptable(padded.size()))
            return padded;
    }
    return boundedRect(rect);
}

QRect boundedDrag(const QRect& before, const QRect& after)
{
    if (after.width() <= 0 || after.height() <= 0 || isImageSizeAcceptable(after.size()))
        return after;
    // Without an acceptable start there is no point of the drag to stop at.
    if (before.width() <= 0 || before.height() <= 0 || !isImageSizeAcceptable(before.size()))
        return boundedRect(after);

    const int from[4] = {before.left(), before.top(), before.right(), before.bottom()};
    const qint64 shift[4] = {qint64(after.left()) - from[0], qint64(after.top()) - from[1],
        qint64(after.right()) - from[2], qint64(after.bottom()) - from[3]};
    qint64 steps = 0;
    for (const qint64 d : shift)
        steps = std::max(steps, d < 0 ? -d : d);
    // Step k of steps moves every edge by the same part of its way, so a corner stops
    // on the line of the drag.
    const auto at = [&](qint64 k) {
        int edge[4];
        for (int i = 0; i < 4; ++i)
            edge[i] = from[i] + int(double(shift[i]) * double(k) / double(steps));
        return QRect(QPoint(edge[0], edge[1]), QPoint(edge[2], edge[3]));
    };
    // The last step in [0, last] that passes, given that step 0 does.
    const auto lastPassing = [](qint64 last, const auto& passes) {
        qint64 first = 0;
        while (first < last) {
            const qint64 mid = first + (last - first + 1) / 2;
            if (passes(mid))
                first = mid;
            else
                last = mid - 1;
        }
        return first;
    };
    const auto sidesFit = [&](qint64 k) {
        const QSize size = at(k).size();
        return size.width() <= MAX_IMAGE_SIDE && size.height() <= MAX_IMAGE_SIDE;
    };
    const auto fits = [&](qint64 k) { return isImageSizeAcceptable(at(k).size()); };
    // Each side only grows or only shrinks along the drag, but the area falls again
    // when one side shrinks faster than the other grows. Where the area is too large
    // at the furthest step the sides allow, it has been too large since it first passed.
    qint64 k = lastPassing(steps, sidesFit);
    if (!fits(k))
        k = lastPassing(k, fits);
    return at(k);
}

QRect shadowOffsetRect(const QRect& source)
{
    const int d = 2 * std::min(source.width() / 100, source.height() / 100);
    return source.translated(d, d);
}
