#pragma once
// Stroke shapes that load one step of the drawing each, for the stroke tests and the
// document benchmark: header-only and free of GoogleTest, so that a benchmark can include it
// by path.
#include <QPoint>
#include <QVector>

#include <cmath>

namespace fixtures {

// Up and down between rows low and high (across: between columns), dx a point along.
inline QVector<QPoint> zigzag(int count, int dx, int low, int high, bool across = false)
{
    QVector<QPoint> points;
    for (int i = 0; i < count; ++i)
        points.append(across ? QPoint(i % 2 ? high : low, i * dx) : QPoint(i * dx, i % 2 ? high : low));
    return points;
}

// Upright teeth gap pixels apart, from the left or, backwards, from the right.
inline QVector<QPoint> comb(int teeth, int gap, int height, bool backwards = false)
{
    QVector<QPoint> points;
    for (int i = 0; i < 2 * teeth; ++i)
        points.append(QPoint((backwards ? teeth - i / 2 : i / 2) * gap, ((i + 1) / 2) % 2 ? height : 0));
    return points;
}

// Around centre by step radians a point, the radius growing by growth a point: circles drawn
// again and again, half turns (a step near pi), spirals.
inline QVector<QPoint> turns(int count, QPoint centre, double radius, double step, double growth = 0)
{
    QVector<QPoint> points;
    for (int i = 0; i < count; ++i) {
        const double r = radius + growth * i;
        points.append(centre + QPoint(int(r * std::cos(i * step)), int(r * std::sin(i * step))));
    }
    return points;
}

} // namespace fixtures
