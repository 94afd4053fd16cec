/*
 * Keeps a mutex-guarded map of named properties, each with a value, a default and an optional
 * integer range, and announces each stored change through propertyChanged. Values from outside
 * pass limitToRange before they are stored or compared. Values travel to and from JSON objects and
 * to and from a settings group named after the container. Undoable changes go through
 * changeProperty, which pushes a ChangeLayerProperty only when the limited value differs from the
 * one held.
 */
#include "propertycontainer.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QMutexLocker>
#include <QSettings>
#include <QUndoStack>

#include <cmath>

namespace {

// A ranged value from outside: numbers inside the range stay as they are (type
// included), the rest become the nearer bound.
QVariant limitToRange(const PropertyContainer::Property& p, const QVariant& value)
{
    if (!p.hasRange)
        return value;
    bool ok = false;
    double d = value.toDouble(&ok);
    // With range 1..10, "abc" becomes 0 here and then the minimum 1, 4.5 stays as the double 4.5,
    // and 12 becomes 10.
    if (!ok || std::isnan(d)) {
        d = 0; // what toInt() makes of a non-number
        ok = false; // a NaN is not kept: its toInt() is undefined
    }
    if (d < p.minimum)
        return p.minimum;
    if (d > p.maximum)
        return p.maximum;
    // A non-number reaches this point only when 0 lies inside the range, and it is then stored as
    // the int 0.
    return ok ? value : QVariant(static_cast<int>(d));
}

} // namespace

PropertyContainer::PropertyContainer(const QString& name)
    : m_name(name)
{
}

PropertyContainer::~PropertyContainer() = default;

void PropertyContainer::initValue(const QString& key, const QVariant& value)
{
    QMutexLocker lock(&m_mutex);
    // A subclass giving a key another default keeps the range its base declared.
    Property& p = m_properties[key];
    p.value = limitToRange(p, value);
    p.defaultValue = p.value;
}

void PropertyContainer::initValue(const QString& key, const QVariant& value, int minimum, int maximum)
{
    // The range is set after the value, so setRange clamps both the value and the default.
    initValue(key, value);
    setRange(key, minimum, maximum);
}

void PropertyContainer::setRange(const QString& key, int minimum, int maximum)
{
    QMutexLocker lock(&m_mutex);
    auto it = m_properties.find(key);
    // A range can only be put on a key that initValue has already created.
    if (it == m_properties.end())
        return;
    it->hasRange = true;
    // Bounds given the wrong way round are swapped, so (10, 1) gives the range 1..10.
    it->minimum = qMin(minimum, maximum);
    it->maximum = qMax(minimum, maximum);
    it->value = limitToRange(*it, it->value);
    it->defaultValue = limitToRange(*it, it->defaultValue);
}

bool PropertyContainer::hasRange(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    auto it = m_properties.constFind(key);
    return it != m_properties.constEnd() && it->hasRange;
}

int PropertyContainer::minimum(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    auto it = m_properties.constFind(key);
    // Both unknown keys and keys without a range report 0, as maximum does too.
    return it != m_properties.constEnd() && it->hasRange ? it->minimum : 0;
}

int PropertyContainer::maximum(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    auto it = m_properties.constFind(key);
    return it != m_properties.constEnd() && it->hasRange ? it->maximum : 0;
}

QVariant PropertyContainer::limitedValue(const QString& key, const QVariant& value) const
{
    QMutexLocker lock(&m_mutex);
    auto it = m_properties.constFind(key);
    // Unknown keys pass unchanged; setValue ignores them anyway.
    return it == m_properties.constEnd() ? value : limitToRange(*it, value);
}

void PropertyContainer::setValue(const QString& key, const QVariant& value)
{
    QVariant stored;
    {
        QMutexLocker lock(&m_mutex);
        auto it = m_properties.find(key);
        // Unknown keys are dropped, so read and loadProperties never create properties.
        if (it == m_properties.end())
            return;
        stored = limitToRange(*it, value);
        // An equal limited value emits nothing, so storing 12 twice on range 1..10 emits only
        // once.
        if (it->value == stored)
            return;
        it->value = stored;
    }
    // Receivers read properties again, so the lock is released first.
    emit propertyChanged(key, stored);
}

QVariant PropertyContainer::value(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    auto it = m_properties.constFind(key);
    // An unknown key gives an empty QVariant.
    return it == m_properties.constEnd() ? QVariant() : it->value;
}

QVariant PropertyContainer::defaultValue(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    auto it = m_properties.constFind(key);
    return it == m_properties.constEnd() ? QVariant() : it->defaultValue;
}

QString PropertyContainer::name() const
{
    return m_name;
}

QList<QString> PropertyContainer::allKeys() const
{
    QMutexLocker lock(&m_mutex);
    return m_properties.keys();
}

void PropertyContainer::read(const QJsonObject& json)
{
    for (auto it = json.begin(); it != json.end(); ++it) {
        // Only properties are taken: a layer's strokes, millions of values, would be
        // copied whole into a variant just to be ignored.
        bool known = false;
        {
            // The lock covers only the lookup, because setValue takes the same mutex itself.
            QMutexLocker lock(&m_mutex);
            known = m_properties.contains(it.key());
        }
        if (known)
            setValue(it.key(), it.value().toVariant());
    }
}

void PropertyContainer::write(QJsonObject& json) const
{
    // The keys are copied first, and each value is then read under its own lock.
    const QList<QString> keys = allKeys();
    for (const QString& key : keys)
        json[key] = QJsonValue::fromVariant(value(key));
}

void PropertyContainer::loadProperties(QSettings& settings)
{
    settings.beginGroup(m_name);
    const QStringList stored = settings.allKeys();
    for (const QString& key : stored)
        setValue(key, settings.value(key));
    settings.endGroup();
}

void PropertyContainer::saveProperties(QSettings& settings)
{
    // The whole group is removed first, so keys this container no longer has do not remain in the
    // settings.
    settings.remove(m_name);
    settings.beginGroup(m_name);
    const QList<QString> keys = allKeys();
    for (const QString& key : keys)
        settings.setValue(key, value(key));
    settings.endGroup();
}

void PropertyContainer::resetProperties(QSettings& settings, QUndoStack* stack)
{
    settings.beginGroup(m_name);
    const QList<QString> keys = allKeys();
    for (const QString& key : keys) {
        // A key missing from the settings returns to its default, and each change becomes its own
        // undo command.
        const QVariant target = settings.contains(key) ? settings.value(key) : defaultValue(key);
        changeProperty(this, stack, key, target);
    }
    settings.endGroup();
}

ChangeLayerProperty::ChangeLayerProperty(PropertyContainer* container, const QString& key, const QVariant& value)
    : m_container(container)
    , m_newValue(value)
    , m_oldValue(container->value(key))
    , m_key(key)
{
}

void ChangeLayerProperty::undo()
{
    // Undo goes through setValue, so the restored value is limited again and emits
    // propertyChanged.
    m_container->setValue(m_key, m_oldValue);
}

void ChangeLayerProperty::redo()
{
    m_container->setValue(m_key, m_newValue);
}

void changeProperty(PropertyContainer* container, QUndoStack* stack, const QString& key, const QVariant& value)
{
    // Without a container or a stack, nothing changes.
    if (!container || !stack)
        return;
    // Compare what the key would store, so an out-of-range value equal to the
    // bound already held pushes nothing.
    const QVariant limited = container->limitedValue(key, value);
    if (container->value(key) == limited)
        return;
    // QUndoStack::push runs redo at once, which stores the value and emits propertyChanged.
    stack->push(new ChangeLayerProperty(container, key, limited));
}
