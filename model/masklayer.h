#pragma once
// The mask layer: the cut-out as pixels, computed from the marks on a worker thread.

#include "scribble.h"
#include "workererror.h"

#include <QImage>
#include <QMetaType>
#include <QPolygon>
#include <QThread>
#include <QVector>

#include <opencv2/core.hpp>

#include <atomic>
#include <cstdint>
#include <vector>

// Inside colour of the mask: pixels exactly this colour belong to the cut-out.
constexpr QRgb MASK_COLOR = 0xFF00FF00;

// Mask layer property keys ("offet" is the stored spelling).
inline constexpr char sMaskOffset[] = "offet";
inline constexpr char sMaskSmoothing[] = "smoothing";

// One outline of the cut-out, in source picture pixels, closed implicitly.
struct MaskPolygon
{
    QPolygon points;
    bool hole = false;
};

Q_DECLARE_METATYPE(MaskPolygon)

// Segments the marks and turns the result into outline polygons. Lives on the
// mask layer's segmentation thread; only `cancelled` is touched by the GUI thread.
// Each job brings copies of the pictures it reads, so the layer buffers are never
// read here.
class GrabCutWorker : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(GrabCutWorker)

public:
    GrabCutWorker(const LayerImage* sourceImage, const LayerImage* scribbleImage);

    // Segmentation thread: the picture as B, G, R, the marker mask (0 red, 255 green,
    // 125 other) and the mark counts.
    void loadImageAndMask(cv::Mat& img, cv::Mat& mask, int& bgCount, int& fgCount);
    // Segmentation thread: the marker mask and the counts alone.
    void loadMask(cv::Mat& mask, int& bgCount, int& fgCount);
    // Segmentation thread: the outline list from the kept contours, smoothed and offset.
    void updateMask(QVector<MaskPolygon>& polygons, int smoothing, int offset);
    // Appends contour, leaving out repeated consecutive points.
    static void appendContour(std::vector<cv::Point>& contour, bool hole, QVector<MaskPolygon>& polygons);

    // Set by the GUI thread whenever a job is queued, cleared by each job as it starts.
    std::atomic<bool> cancelled;

    // GUI thread, once the layer is going: see WorkerStop.
    void stop();

public slots:
    // Segmentation thread: one job on the copies taken when it was queued.
    void process(int smoothing, int offset, const QImage& source, const QImage& markers, bool markersEmpty);

signals:
    void started();
    void finished(QVector<MaskPolygon> contours);
    void error(const QString& message);

private:
    friend class GrabCutWorkerTestAccess; // sets up kept contours in the outline tests

    const LayerImage* sourceImage; // not owned, not read on this thread
    const LayerImage* scribbleImage; // not owned, not read on this thread

    // The job being run.
    QImage m_source;
    QImage m_markers;
    bool m_markersEmpty = true;

    // Result of the last completed segmentation, never smoothed or offset.
    std::vector<cv::Vec4i> hierarchy;
    std::vector<std::vector<cv::Point>> contours;
    // The marks the kept contours were decided for; -1 after a cancelled segmentation.
    int lastBgCount = 0;
    int lastFgCount = 0;
    // Checksum of the marker mask they were decided for; only meaningful while
    // m_checksumValid (counts alone miss marks that moved without changing size).
    std::uint64_t lastChecksum = 0;
    bool m_checksumValid = false;

    WorkerStop m_stop;
};

// The "mask" layer: opaque MASK_COLOR inside the cut-out. In Auto mode it is drawn
// from the outline polygons of the segmentation; its own strokes (Manual mode)
// are painted over them.
//
// Threads: everything here on the GUI thread; the worker runs on `thread`.
class MaskLayer : public Scribble
{
    Q_OBJECT
    Q_DISABLE_COPY(MaskLayer)

public:
    MaskLayer(const LayerImage* sourceImage, const LayerImage* scribbleImage);
    ~MaskLayer() override;

    // For teardown: the segmentation in progress stops at its next check and
    // delivers nothing, and no queued or later job starts. The caller then quits
    // `thread` and waits for it.
    void cancel();
    int smoothing() const;
    int offset() const;

    const QVector<MaskPolygon>& polygons() const;

    void drawLayer(LayerImageImpl* image, const std::atomic<bool>& cancel) override;
    // Manual mode: the buffer; Auto mode: yellow outlines of the polygons.
    void paint(QPainter* painter, const QRect& rect) override;

    // Manual mode shows the buffer instead of the outlines; written by the main window.
    bool manualMode = false;
    // The segmentation thread; the document quits and waits for it at teardown.
    QThread thread;

signals:
    void processingStarted();
    void processingFinished();

public slots:
    void setContours(QVector<MaskPolygon> contours);
    // Queues a segmentation job with copies of the source picture and the marks.
    void process();

private slots:
    // "offet" and "smoothing" queue a job; other keys as for any layer.
    void propertyChanged(const QString& key, const QVariant& value) override;

private:
    friend class GrabCutWorkerTestAccess; // reaches the worker in the thread tests

    const LayerImage* scribbleImage; // not owned
    const LayerImage* sourceImage; // not owned
    QVector<MaskPolygon> contours;
    GrabCutWorker* worker; // owned; lives on thread
};

// Circular Gaussian smoothing of a closed contour: cv::GaussianBlur (2 radius + 1 taps,
// sigma 10) along its points, padded by wrapping around the contour.
void smoothPolygon(std::vector<cv::Point>& contour, int radius);
// Grows (positive) or shrinks a closed contour; a hole is offset the opposite way.
void offsetPoly(std::vector<cv::Point>& contour, int offset, bool hole);
// cv::boundingRect for at least four points, otherwise (0, 0, 0, 0).
cv::Rect myBoundingRect(std::vector<cv::Point>& contour);
// A 32-bit picture as CV_8UC3 in B, G, R order; alpha dropped.
void QImage2MatRgb(const QImage& image, cv::Mat& mat);
