#include "cropgeometry.h"

#include <QFileInfo>
#include <QImageReader>
#include <QTransform>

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
    // a pipe or a device cannot stall the GUI thread.
    if (fileName.isEmpty() || !QFileInfo(fileName).isFile())
        return QSize(-1, -1);
    QImageReader reader(fileName);
    QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return QSize(-1, -1);
    const int rotation = imageRotation(fileName);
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
    return boundedRect(paddedRect(rect, padding));
}

QRect shadowOffsetRect(const QRect& source)
{
    const int d = 2 * std::min(source.width() / 100, source.height() / 100);
    return source.translated(d, d);
}
