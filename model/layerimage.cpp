#include "layerimage.h"

#include <cstdlib>
#include <cstring>

LayerImage::~LayerImage() = default;

LayerImageImpl::~LayerImageImpl()
{
    release();
}

const QImage& LayerImageImpl::image() const
{
    return m_image;
}

QImage& LayerImageImpl::image()
{
    return m_image;
}

QRect LayerImageImpl::contentRect() const
{
    return m_contentRect;
}

QSize LayerImageImpl::size() const
{
    return m_image.size();
}

QRect LayerImageImpl::imageRect() const
{
    return QRect(0, 0, m_image.width(), m_image.height());
}

bool LayerImageImpl::isEmpty() const
{
    return m_contentRect.isEmpty();
}

namespace {

void freeBuffer(void* data)
{
    std::free(data);
}

// A new transparent buffer from zeroed memory: large blocks come zeroed from the system,
// so pages a layer never draws on are never touched (a full-size fill costs a page fault
// per 4 KB on every open).
QImage zeroedImage(QSize size, QImage::Format format)
{
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    if (size.isEmpty() || depth != 32)
        return QImage(size, format);
    const qsizetype bytesPerLine = qsizetype(size.width()) * 4;
    void* data = std::calloc(size_t(size.height()), size_t(bytesPerLine));
    if (!data)
        return QImage();
    QImage image(static_cast<uchar*>(data), size.width(), size.height(), int(bytesPerLine), format, freeBuffer, data);
    if (image.isNull())
        std::free(data); // a size Qt refuses never takes ownership
    return image;
}

} // namespace

void LayerImageImpl::create(QSize size, QImage::Format format)
{
    if (m_image.size() != size || m_image.format() != format) {
        m_image = QImage(); // release the old buffer before taking the new one
        m_image = zeroedImage(size, format);
        if (!m_image.isNull() && m_image.depth() == 32) {
            m_contentRect = QRect();
            return;
        }
    }
    clear();
}

void LayerImageImpl::clear()
{
    if (!m_image.isNull())
        m_image.fill(0);
    m_contentRect = QRect();
}

void LayerImageImpl::setImage(const QImage& image)
{
    m_image = image;
    m_contentRect = imageRect();
}

void LayerImageImpl::copyFrom(const QImage& source)
{
    // Callers hand over 32-bit pictures; anything else is converted rather than misread.
    const QImage words = source.depth() == 32 ? source : source.convertToFormat(QImage::Format_ARGB32);
    create(words.size(), QImage::Format_ARGB32);
    if (m_image.isNull() || words.isNull())
        return;
    const size_t rowBytes = size_t(words.width()) * 4;
    for (int y = 0; y < words.height(); ++y)
        std::memcpy(m_image.scanLine(y), words.constScanLine(y), rowBytes);
    m_contentRect = imageRect();
}

void LayerImageImpl::release()
{
    m_image = QImage();
    m_contentRect = QRect();
}

void LayerImageImpl::setContentRect(const QRect& rect)
{
    m_contentRect = rect;
}
