#pragma once
// Mouse drags as the marker tool records them, for the stroke tests and the document
// benchmark: header-only and free of GoogleTest, so that a benchmark can include it by path.
#include <QPoint>
#include <QPointF>
#include <QSize>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <random>

namespace fixtures {

// The zoom at which the marker gives this pen width: sizes up to 30 at 1:1, a wider pen as
// the largest marker (100 screen pixels) zoomed out, down to the smallest zoom.
inline double zoomForPen(int penWidth)
{
    return penWidth <= 30 ? 1.0 : std::max(100.0 / penWidth, 1.0 / 16);
}

// A drag of count points over a picture: the mouse moves a few screen pixels between
// events (slower and faster), along a smooth path that bends one way and the other, loops
// now and then and stays within a window's view of the picture at the pen's zoom (a little
// past the picture's edge when the whole picture is in view). Deterministic for a seed.
inline QVector<QPoint> mouseDrag(std::mt19937& random, const QSize& picture, int penWidth, int count)
{
    auto uniform = [&random](double low, double high) {
        return low + (high - low) * (double(random()) / double(std::mt19937::max()));
    };
    const double zoom = zoomForPen(penWidth);
    // The view: a window's 1400 x 900 screen pixels, where the picture is larger than that.
    const double viewW = 1400 / zoom, viewH = 900 / zoom;
    const double margin = 40 / zoom;
    double left, top, right, bottom;
    if (viewW >= picture.width()) {
        left = -margin;
        right = picture.width() + margin;
    } else {
        left = uniform(0, picture.width() - viewW);
        right = left + viewW;
    }
    if (viewH >= picture.height()) {
        top = -margin;
        bottom = picture.height() + margin;
    } else {
        top = uniform(0, picture.height() - viewH);
        bottom = top + viewH;
    }
    QPointF p(uniform(left, right), uniform(top, bottom));
    double heading = uniform(0, 2 * M_PI);
    double bend = 0; // radians per screen pixel
    double speed = uniform(2, 6); // screen pixels between events
    QVector<QPoint> points;
    points.reserve(count);
    points.append(p.toPoint());
    for (int i = 1; i < count; ++i) {
        // The hand's bend and speed drift; sometimes it swings round into a loop.
        bend = std::clamp(bend + uniform(-0.004, 0.004), -0.04, 0.04);
        if (random() % 400 == 0)
            bend = uniform(0, 1) < 0.5 ? -0.05 : 0.05;
        speed = std::clamp(speed + uniform(-0.5, 0.5), 1.0, 9.0);
        // Near the view's edge it turns back inside.
        const QPointF ahead = p + QPointF(std::cos(heading), std::sin(heading)) * (60 / zoom);
        if (ahead.x() < left || ahead.x() > right || ahead.y() < top || ahead.y() > bottom) {
            const double inward = std::atan2((top + bottom) / 2 - p.y(), (left + right) / 2 - p.x());
            const double turn = std::remainder(inward - heading, 2 * M_PI);
            heading += std::clamp(turn, -0.15, 0.15);
        }
        heading += bend * speed;
        p += QPointF(std::cos(heading), std::sin(heading)) * (speed / zoom);
        points.append(p.toPoint());
    }
    return points;
}

} // namespace fixtures
