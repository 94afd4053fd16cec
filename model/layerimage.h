#pragma once
// A layer's pixel buffer and the read-only view other layers get of it.

#include <QImage>
#include <QRect>
#include <QSize>

// Read-only view of a layer's pixels.
class LayerImage
{
public:
    virtual const QImage& image() const = 0;
    virtual QRect contentRect() const = 0;
    virtual QSize size() const = 0;
    virtual QRect imageRect() const = 0;
    // True when the content rectangle is empty (the null rectangle counts as empty).
    virtual bool isEmpty() const = 0;
    virtual ~LayerImage();
};

// Owns a layer's pixels and the rectangle of what has been drawn into them.
// No lock of its own: see the owning layer for who may write it when.
class LayerImageImpl : public LayerImage
{
public:
    LayerImageImpl() = default;
    ~LayerImageImpl() override;

    const QImage& image() const override;
    QImage& image();
    QRect contentRect() const override;
    QSize size() const override;
    QRect imageRect() const override;
    bool isEmpty() const override;

    // Reuses the image when size and format match, otherwise makes a new one; then clear().
    void create(QSize size, QImage::Format format);
    // Zero-fills a non-null image; the content rectangle becomes null.
    void clear();
    // Shares image; the content rectangle becomes the whole image.
    void setImage(const QImage& image);
    // 32-bit words copied as they are into an ARGB32 buffer (RGB32's 0xFF becomes alpha).
    void copyFrom(const QImage& source);
    void release();
    void setContentRect(const QRect& rect);

private:
    QImage m_image;
    QRect m_contentRect;
};
