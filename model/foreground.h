#pragma once
// The cut-out: the source picture under the mask's feathered alpha, matted inside the
// yellow strokes.

#include "layerfilter.h"
#include "resultlayer.h"

#include <QImage>
#include <QMutex>
#include <QRect>
#include <QString>

#include <opencv2/core.hpp>

inline const QString sForegroundFeathering = QStringLiteral("feathering");

// The "foreground" layer. Drawn on its own thread; update() and every property change
// run on the GUI thread.
class Foreground : public ResultLayer
{
    Q_OBJECT

public:
    // picture, mask and matting are the image, mask and matting layers' buffers (not owned).
    Foreground(const LayerImage* picture, const LayerImage* mask, const LayerImage* matting);
    ~Foreground() override;

    int feathering() const;

    // GUI thread: snapshots the mask and matting images, then queues a draw.
    void update() override;
    // Drawing thread, write lock held.
    void drawLayer(LayerImageImpl* image, const std::atomic<bool>& cancel) override;

    // Writes the source pixels of rect (edges included) into image with alpha's bytes as
    // their alpha. alpha is CV_8UC1 of the picture's size; rect lies inside the picture.
    void blend(QImage* image, cv::Mat& alpha, QRect rect);

private:
    struct Inputs
    {
        QImage maskImage;
        QRect maskRect;
        QImage mattingImage;
        QRect mattingRect;
    };

    const LayerImage* picture;
    const LayerImage* mask;
    const LayerImage* matting;
    Inputs inputs;
    QMutex inputsMutex;
};

// The green byte (second in memory order) of every 32-bit pixel, as CV_8UC1.
void QImageMask2Mat(const QImage& image, cv::Mat& mat);

// The guided filter's result over band, computed on band grown by 2 * radius + 1 (clipped
// to the picture) instead of the whole picture: an output pixel depends only on the guide
// and the input within 2 * radius of it, so the band's values agree with filtering the
// whole picture up to rounding. guide is CV_8UC3, input CV_8UC1, both of one size; the
// result is CV_8UC1 of band's size.
cv::Mat guidedFilterBand(const cv::Mat& guide, const cv::Mat& input, const cv::Rect& band, int radius,
    double eps);
