#pragma once
// Named properties with factory defaults, saved defaults and undoable changes.

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QUndoCommand>
#include <QVariant>

class QJsonObject;
class QSettings;
class QUndoStack;

// A named set of properties, each with a current value and a factory default.
// The base of every layer and effect: the unit of project-file objects, saved
// defaults and undoable changes.
//
// Threads: every mutating call runs on the GUI thread; value(), defaultValue()
// and allKeys() may also be called from drawing threads, so the table is guarded
// by a mutex of its own and propertyChanged is emitted after releasing it.
//
// A property may carry an integer range. A ranged property never holds a value
// outside its range: whatever enters it (a project file, the settings store, a
// command) is limited to the nearer bound, so no draw or panel ever sees more.
class PropertyContainer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PropertyContainer)

public:
    struct Property
    {
        QVariant value;
        QVariant defaultValue;
        bool hasRange = false;
        int minimum = 0;
        int maximum = 0;
    };

    explicit PropertyContainer(const QString& name);
    ~PropertyContainer() override;

    // Creates (or overwrites) the key with value and factory default both set to
    // value; a key that already has a range keeps it.
    void initValue(const QString& key, const QVariant& value);
    // The same, and limits the key to [minimum, maximum] from now on.
    void initValue(const QString& key, const QVariant& value, int minimum, int maximum);
    // Limits an existing key to [minimum, maximum]; the current value and the
    // factory default are limited at once (no signal). Unknown keys are ignored.
    void setRange(const QString& key, int minimum, int maximum);
    bool hasRange(const QString& key) const;
    int minimum(const QString& key) const;
    int maximum(const QString& key) const;

    // value as the key would store it: unchanged for keys without a range and for
    // numbers inside the range; otherwise the nearer bound (an int). A value that
    // is no number is taken as its toInt() (0) and limited the same way.
    QVariant limitedValue(const QString& key, const QVariant& value) const;

    // Stores value (after the range, if any) when the key exists and the value
    // differs by QVariant::operator==, then emits propertyChanged.
    void setValue(const QString& key, const QVariant& value);
    QVariant value(const QString& key) const;
    QVariant defaultValue(const QString& key) const;
    QString name() const;
    QList<QString> allKeys() const;

    virtual void read(const QJsonObject& json);
    virtual void write(QJsonObject& json) const;

    // Relative to the group that settings is in when called.
    void loadProperties(QSettings& settings);
    void saveProperties(QSettings& settings);
    void resetProperties(QSettings& settings, QUndoStack* stack);

signals:
    void propertyChanged(const QString& key, const QVariant& value);

private:
    const QString m_name;
    QHash<QString, Property> m_properties;
    mutable QMutex m_mutex;
};

// Sets one property; undo restores the value the key had when the command was made.
class ChangeLayerProperty : public QUndoCommand
{
public:
    ChangeLayerProperty(PropertyContainer* container, const QString& key, const QVariant& value);

    void undo() override;
    void redo() override;

private:
    PropertyContainer* m_container; // not owned
    QVariant m_newValue;
    QVariant m_oldValue;
    QString m_key;
};

// The one way the user interface changes a property: pushes a ChangeLayerProperty
// only when the value differs from the container's (after the key's range).
void changeProperty(PropertyContainer* container, QUndoStack* stack, const QString& key, const QVariant& value);
