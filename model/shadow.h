#pragma once
// The drop shadow: the cut-out's silhouette, blurred and tinted.

#include "layerfilter.h"
#include "resultlayer.h"

#include <QColor>
#include <QImage>
#include <QMutex>
#include <QRect>
#include <QString>

inline const QString sLayerOpacity = QStringLiteral("opacity");
inline const QString sShadowEnabled = QStringLiteral("enabled");
inline const QString sShadowColor = QStringLiteral("color");
inline const QString sShadowBlurRadius = QStringLiteral("blurRadius");

// The "shadow" layer, drawn and shown only while "enabled" is on. Drawn on its own
// thread; construction, update() and property changes run on the GUI thread.
class Shadow : public ResultLayer
{
    Q_OBJECT

public:
    // mask is the mask layer's buffer (not owned).
    explicit Shadow(const LayerImage* mask);
    ~Shadow() override;

    bool isEnabled() const;
    int blurRadius() const;
    QColor color() const;

    bool isVisible() const override;
    // GUI thread: snapshots the mask image, then queues a draw.
    void update() override;
    // Drawing thread, write lock held. Runs to its end: the flag is not polled.
    void drawLayer(LayerImageImpl* image, const std::atomic<bool>& cancel) override;

private:
    struct Inputs
    {
        QImage maskImage;
        QRect maskRect;
    };

    const LayerImage* mask;
    Inputs inputs;
    QMutex inputsMutex;
};
