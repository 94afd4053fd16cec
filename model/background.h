#pragma once
// What lies behind the cut-out: transparent, a colour, a picture file, or the source
// picture with the cut-out's hole optionally filled.

#include "layerfilter.h"
#include "resultlayer.h"

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QMutex>
#include <QRect>
#include <QSize>
#include <QString>

#include <opencv2/core.hpp>

inline const QString sBackgroundColor = QStringLiteral("color"); // key, and the mode "color"
inline const QString sBackgroundInpaint = QStringLiteral("inpaint");
inline const QString sBackgroundPadding = QStringLiteral("padding");
inline const QString sBackgroundFitToResult = QStringLiteral("fitToResult");
inline const QString sBackgroundMode = QStringLiteral("mode");
inline const QString sBackgroundTransparent = QStringLiteral("transparent");
inline const QString sBackgroundImage = QStringLiteral("image");
inline const QString sBackgroundOriginal = QStringLiteral("original");
inline const QString sBackgroundImageFileName = QStringLiteral("imageFileName");
inline const QString sBackgroundAspectRatio = QStringLiteral("aspectRatio");

// The "background" layer; its bounding rectangle is the frame of the result. Drawn on
// its own thread; construction, update(), paint() and property changes run on the GUI
// thread.
class Background : public ResultLayer
{
    Q_OBJECT

public:
    // Values of mode().
    enum { ModeTransparent = 0, ModeColor = 1, ModeImage = 2, ModeOriginal = 3 };

    // picture and mask are the image and mask layers' buffers (not owned).
    Background(const LayerImage* picture, const LayerImage* mask);
    ~Background() override;

    // The "mode" text compared exactly; any other text is transparent.
    int mode() const;
    QColor color() const;
    QString imageFileName() const;
    int padding() const;
    bool isFitToResult() const;
    bool isFillHole() const;
    // "w:h" as QSize(w, h) (0 for a part that is no number); (-1, -1) without a colon.
    QSize aspectRatio() const;

    void paint(QPainter* painter, const QRect& rect) override;
    // GUI thread: snapshots the mask image, then queues a draw.
    void update() override;
    // Drawing thread, write lock held.
    void drawLayer(LayerImageImpl* image, const std::atomic<bool>& cancel) override;
    // Fills the cut-out's hole in image (the buffer's copy of the source picture).
    void inpaintOriginal(QImage* image, const std::atomic<bool>& cancel);

private slots:
    // Colour, padding, fit and aspect ratio only repaint.
    void propertyChanged(const QString& key, const QVariant& value) override;

private:
    struct Inputs
    {
        QImage maskImage;
        QRect maskRect;
    };

    // The mode "original": the buffer unscaled at the source picture's place, cut by
    // the frame.
    void paintAtSource(QPainter* painter);

    // The picture file of the mode "image", decoded again only when its path, size or
    // modification time changed. Drawing thread only.
    QImage backgroundPicture(const QString& fileName);

    const LayerImage* picture;
    const LayerImage* mask;
    Inputs inputs;
    QMutex inputsMutex;

    struct PictureCache
    {
        QString path;
        qint64 size = -1;
        QDateTime modified;
        QImage image; // null: nothing cached
    };
    PictureCache cache;
};

// The region of interest of the hole filling: cutOut grown on every side by a third of
// its larger side (at least 2 pixels), clipped to a picture of the given size.
QRect inpaintRegion(const QRect& cutOut, const QSize& size);

// The inpainting mask of the cut-out's hole: 255 for the cut-out grown by about 5 pixels,
// 128 for the rest of roi (the donor area), 0 elsewhere. out is reused when it already
// has the mask's size and type CV_8UC1.
void QImage2MatMask(const QImage& mask, const QRect& roi, cv::Mat& out);
