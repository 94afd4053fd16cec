#include "resultlayer.h"

#include "blurfilter.h"
#include "colorizefilter.h"
#include "grayscalefilter.h"
#include "layerfilter.h"
#include "negativefilter.h"
#include "pixelatefilter.h"
#include "workererror.h"

#include <QJsonObject>
#include <QPainter>
#include <QSettings>

#include <new>

namespace {

const char sFilterGroup[] = "filter";
// Written into the group of an effect without properties, so that its saved
// defaults still name it (an empty group would not be stored).
const char sEffectMarker[] = "installed";

void registerTypes()
{
    static const bool registered = [] {
        qRegisterMetaType<LayerImageImpl*>("LayerImageImpl*");
        qRegisterMetaType<QSharedPointer<LayerFilter>>("QSharedPointer<LayerFilter>");
        return true;
    }();
    Q_UNUSED(registered);
}

std::atomic<ResultLayer::DrawHeldHook> sDrawHeldHook {nullptr};

void checkConnect(bool ok, const char* what)
{
    if (!ok)
        qWarning("ResultLayer: connection failed: %s", what);
}

} // namespace

LayerDrawer::LayerDrawer(ResultLayer* layer, LayerImageImpl* image)
    : cancelled(false)
    , m_layer(layer)
    , m_image(image)
{
}

void LayerDrawer::stop()
{
    m_stop.stop(cancelled);
}

void LayerDrawer::draw(QSharedPointer<LayerFilter> filter)
{
    // filter holds the job's effect alive even if the layer swaps effects meanwhile.
    if (!m_stop.startJob(cancelled))
        return;
    emit drawStarted();

    bool finished = false;
    {
        QWriteLocker locker(&m_layer->imageLock);
        try {
            m_layer->drawLayer(m_image, cancelled);
            if (filter && !cancelled && !m_image->isEmpty()) {
                // A buffer that could not be allocated is never written into.
                if (m_image->image().isNull())
                    throw std::bad_alloc();
                filter->apply(m_image->image());
            }
        } catch (...) {
            emit error(workerErrorMessage(std::current_exception(), "LayerDrawer"));
        }
        finished = !cancelled;
        if (finished)
            m_layer->setFinishedContentRect(m_image->contentRect());
        if (const ResultLayer::DrawHeldHook hook = sDrawHeldHook.load(std::memory_order_acquire))
            hook(m_layer);
    }

    // Only once the lock is free: the repaint this triggers may run before this thread
    // gets on, and a paint that finds the lock held leaves the layer out for good.
    if (finished)
        emit drawFinished(m_image);
}

void LayerDrawer::sync()
{
}

ResultLayer::ResultLayer(QSize size, const QString& name)
    : Layer(size, name)
    , m_drawer(nullptr)
{
    registerTypes();
    m_drawer = new LayerDrawer(this, &layerImage);
    checkConnect(connect(m_drawer, SIGNAL(drawStarted()), this, SIGNAL(drawStarted())), "drawStarted");
    checkConnect(connect(m_drawer, SIGNAL(drawFinished(LayerImageImpl*)), this, SLOT(drawFinished(LayerImageImpl*))),
        "drawFinished");
    checkConnect(connect(m_drawer, SIGNAL(error(QString)), this, SLOT(infoMsgBox(QString))), "error");
    m_drawer->moveToThread(&m_thread);
    m_thread.start(QThread::InheritPriority);
}

ResultLayer::~ResultLayer()
{
    stopDrawing();
    delete m_drawer;
}

QSharedPointer<LayerFilter> ResultLayer::createFilter(const QString& name)
{
    if (name == QLatin1String(sBlurFilter))
        return QSharedPointer<LayerFilter>(new BlurFilter(this));
    if (name == QLatin1String(sColorizeFilter))
        return QSharedPointer<LayerFilter>(new ColorizeFilter(this));
    if (name == QLatin1String(sPixelateFilter))
        return QSharedPointer<LayerFilter>(new PixelateFilter(this));
    if (name == QLatin1String(sNegativeFilter))
        return QSharedPointer<LayerFilter>(new NegativeFilter(this));
    if (name == QLatin1String(sGrayscaleFilter))
        return QSharedPointer<LayerFilter>(new GrayScaleFilter(this));
    return QSharedPointer<LayerFilter>();
}

void ResultLayer::setFilter(const QSharedPointer<LayerFilter>& filter)
{
    this->filter = filter;
    emit filterChanged(filter ? filter->name() : QString());
    update();
}

QString ResultLayer::defaultFilter(QSettings& settings)
{
    const QStringList groups = settings.childGroups();
    return groups.isEmpty() ? QString() : groups.first();
}

void ResultLayer::waitForDraws()
{
    if (!m_thread.isRunning())
        return;
    // Jobs run in order, so a blocking call queued behind them returns after the last.
    QMetaObject::invokeMethod(m_drawer, "sync", Qt::BlockingQueuedConnection);
}

void ResultLayer::stopDrawing()
{
    m_drawer->stop();
    m_thread.quit();
    m_thread.wait();
}

void ResultLayer::createBuffer(LayerImageImpl* image, QSize size, QImage::Format format)
{
    image->create(size, format);
    if (!size.isEmpty())
        checkBuffer(image);
}

void ResultLayer::checkBuffer(const LayerImageImpl* image)
{
    if (image->image().isNull())
        throw std::bad_alloc();
}

void ResultLayer::setDrawHeldHook(DrawHeldHook hook)
{
    sDrawHeldHook.store(hook, std::memory_order_release);
}

QRect ResultLayer::finishedContentRect() const
{
    QMutexLocker locker(&m_finishedMutex);
    return m_finishedContentRect;
}

void ResultLayer::setFinishedContentRect(const QRect& rect)
{
    QMutexLocker locker(&m_finishedMutex);
    m_finishedContentRect = rect;
}

void ResultLayer::read(const QJsonObject& json)
{
    Layer::read(json);
    boundingRect = json2rect(json.value("boundingRect"));
    emit boundingRectChanged(boundingRect);
    emit imageChanged();

    // A project is written without "filter" when the layer had no effect, so a missing
    // or empty member removes the effect that the saved defaults installed.
    const QJsonObject filterJson = json.value(sFilterGroup).toObject();
    const QString filterName = filterJson.isEmpty() ? QString() : filterJson.begin().key(); // first in name order
    setFilter(createFilter(filterName));
    if (filter)
        filter->read(filterJson.begin().value().toObject());
}

void ResultLayer::write(QJsonObject& json) const
{
    Layer::write(json);
    json["boundingRect"] = rect2json(boundingRect);
    if (filter) {
        QJsonObject filterValues;
        filter->write(filterValues);
        QJsonObject filterJson;
        filterJson[filter->name()] = filterValues;
        json[sFilterGroup] = filterJson;
    }
}

void ResultLayer::paint(QPainter* painter, const QRect& rect)
{
    Q_UNUSED(rect);
    if (!painter)
        return;
    // A layer being drawn is left out of this repaint; its drawFinished repaints.
    if (!imageLock.tryLockForRead())
        return;
    const QImage& image = layerImage.image();
    if (!image.isNull())
        painter->drawImage(QRectF(boundingRect), image, QRectF(image.rect()));
    imageLock.unlock();
}

void ResultLayer::loadDefaults()
{
    Layer::loadDefaults();

    QSettings settings;
    settings.beginGroup(name());
    settings.beginGroup(sFilterGroup);
    setFilter(createFilter(defaultFilter(settings)));
    if (filter)
        filter->loadProperties(settings);
    settings.endGroup();
    settings.endGroup();
}

void ResultLayer::saveDefaults()
{
    Layer::saveDefaults();

    QSettings settings;
    settings.beginGroup(name());
    settings.remove(sFilterGroup);
    if (filter) {
        settings.beginGroup(sFilterGroup);
        filter->saveProperties(settings);
        if (filter->allKeys().isEmpty())
            settings.setValue(filter->name() + '/' + sEffectMarker, QString());
        settings.endGroup();
    }
    settings.endGroup();
}

void ResultLayer::resetToDefaults(QUndoStack* stack)
{
    Layer::resetToDefaults(stack);

    QSettings settings;
    settings.beginGroup(name());
    settings.beginGroup(sFilterGroup);
    // A receiver (the side panel) installs the named effect by an undoable swap.
    emit filterChanged(defaultFilter(settings));
    if (filter)
        filter->resetProperties(settings, stack);
    settings.endGroup();
    settings.endGroup();
}

void ResultLayer::update()
{
    m_drawer->cancelled = true;
    QMetaObject::invokeMethod(m_drawer, "draw", Qt::QueuedConnection, Q_ARG(QSharedPointer<LayerFilter>, filter));
}

void ResultLayer::drawFinished(LayerImageImpl* layerImage)
{
    Q_UNUSED(layerImage);
    emit imageChanged();
    emit drawFinished();
}
