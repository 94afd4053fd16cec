#pragma once
// Crop arithmetic of the background panel on plain sizes and rectangles, so that it
// can be checked without documents or widgets.

#include <QPolygonF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QVector>

// The aspect-ratio choices in menu order; entry 0, QSize(-1, -1), stands for no ratio.
// Order matters: a search takes the first entry within its tolerance.
QVector<QSize> aspectRatioTable();

// "w:h"; empty when either side is 0 or less.
QString size2string(QSize size);

// Index of the first entry of ratios (from 1) whose width/height lies within 0.01 of
// size's longer/shorter side; 0 when none does or size is empty. Orientation does not count.
int matchAspectRatio(const QVector<QSize>& ratios, QSize size);

// The crop of ratio (width >= height) laid along base's longer side, centred on the
// centre of source. It may reach beyond base. It is shrunk about its centre to what
// the result can be rendered at (boundedRect).
QRect ratioCropRect(QSize ratio, const QRect& base, const QRect& source);

// Where a picture of pictureSize covers source: its shorter side equals source's
// longer side, centred on source, bounded like a crop. An invalid size counts as square.
QRect imageCoverRect(QSize pictureSize, const QRect& source);

// The size of a picture file as shown upright by its Exif orientation, without
// decoding its pixels; QSize(-1, -1) for anything that is not a readable picture file.
QSize uprightImageSize(const QString& fileName);

// The corners (x, y), (x + w, y), (x + w, y + h), (x, y + h).
QPolygonF rectToQuad(const QRectF& rect);

// content, given in source-picture coordinates, as it shows once the layer is placed
// at placement; empty for empty content or a degenerate placement.
QRect placedContentRect(const QRect& source, const QRect& placement, const QRect& content);

// rect grown on every side by padding percent of its smaller side, each side's
// hundredth taken as a whole number first (so sides under 100 give nothing).
QRect paddedRect(const QRect& rect, int padding);

// The crop that fits the placed cut-out and, when enabled, the placed shadow, with
// padding. Padding is given up before the content is cut: the largest padding (down
// to 0) that leaves the crop renderable is used, and only content too large unpadded
// is bounded (boundedRect). Empty when neither has content.
QRect fitCropRect(const QRect& source, const QRect& foregroundRect, const QRect& foregroundContent,
    bool shadowEnabled, const QRect& shadowRect, const QRect& shadowContent, int padding);

// after, a drag of before in the result view, held to what can be rendered: the edges
// the drag moved stop together at the largest part of their way that leaves the size
// acceptable (isImageSizeAcceptable), the others stay. A move keeps its size. When
// before is not acceptable itself, after is shrunk about its centre (boundedRect).
QRect boundedDrag(const QRect& before, const QRect& after);

// The shadow's default placement: source moved right and down by
// 2 * min(width / 100, height / 100).
QRect shadowOffsetRect(const QRect& source);
