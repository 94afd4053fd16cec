#pragma once

#include "layer.h"

// The "image" layer: holds the source picture and never redraws it.
class ImageLayer : public Layer
{
    Q_OBJECT

public:
    explicit ImageLayer(const QImage& image);

    void read(const QJsonObject& json) override;
    // One member "image": the picture as base64 PNG. No properties.
    void write(QJsonObject& json) const override;
    void drawLayer(LayerImageImpl* image, const std::atomic<bool>& cancel) override;
};
