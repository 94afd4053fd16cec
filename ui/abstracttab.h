#pragma once
// Base of the side panels that edit the result layers, and the undo commands the
// panels push besides property changes.

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QRect>
#include <QSharedPointer>
#include <QUndoCommand>
#include <QVariant>
#include <QWidget>

class Document;
class FilterWidget;
class Layer;
class LayerFilter;
class PropertyContainer;
class QComboBox;
class QFormLayout;
class QLabel;
class QProgressBar;
class QScrollArea;
class QSpinBox;
class QToolButton;
class QVBoxLayout;
class ResultLayer;

// A titled, scrolled form of controls bound to one result layer in both directions:
// control changes become commands on the document's undo stack, and every property
// change of the layer (redo, undo, reset, binding) is written back into the controls.
// Controls are never blocked: every handler pushes only for a value the layer does not
// already have, since handlers also run while the undo stack executes a command.
//
// GUI thread only.
class AbstractTab : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(AbstractTab)

public:
    AbstractTab(QWidget* parent, bool withEffect);
    ~AbstractTab() override;

    virtual ResultLayer* layer() = 0;
    // A finished drag of the rectangle tool.
    virtual void changeBoundingRect(const QRect& rect);
    // The rectangle a reset gives the layer; computed after the reset's property changes.
    virtual QRect defaultBoundingRect() = 0;

    // Binds the panel to doc (null: unbound); drops everything of the previous document.
    // fromProject: doc was read from a project file, so its layers keep their stored
    // geometry where the panel would otherwise derive it.
    void setDocument(Document* doc, bool fromProject = false);
    void setTitle(const QString& text);

    QToolButton* resetButton;
    // Idle when full, busy when indeterminate. Not in the panel's layout: the main
    // window places it under the panel's button, and the widget it goes into owns it.
    QProgressBar* busyBar;
    QComboBox* effectBox; // null without the Effect row
    FilterWidget* filterWidget; // the installed effect's settings, or null
    QVBoxLayout* filterLayout; // null without the Effect row
    QLabel* title;
    Document* document; // not owned
    bool documentFromProject;
    QFormLayout* formLayout;
    QWidget* contentWidget; // enabled only while a document with a cut-out is bound
    QScrollArea* scrollArea;

public slots:
    virtual void maskChanged(bool empty);
    virtual void initLayer();
    virtual void saveLayerDefaults();
    virtual void resetLayerToDefaults();
    virtual void restoreLayerDefaults();
    void layerImageChanged();
    void layerFilterChanged(const QString& filterName);
    void drawStarted();
    void drawFinished();

private slots:
    void filterIndexChanged(int index);

protected:
    // Pushes a property change onto the bound document's stack when the value differs.
    void changeProperty(PropertyContainer* container, const QString& key, const QVariant& value);
    void loadProperties(Layer* layer);
    void showAnimated(QWidget* widget);
    // A string connection from the bound document or its layers; dropped by the next
    // setDocument. Returns whether it was made.
    bool bindConnect(const QObject* sender, const char* signal, const char* member);
    // A spin box for a row of the form, without parent until the form takes it.
    static QSpinBox* makeSpinBox(int minimum, int maximum);

protected slots:
    virtual void propertyChanged(const QString& key, const QVariant& value);

private:
    void filterChanged(const QString& name);
    // Drops the installed effect's settings widget, if any.
    void removeFilterWidget();

    QList<QMetaObject::Connection> m_bindings;
    // Frees the busy strip when no widget ever took it.
    QPointer<QProgressBar> m_busyBarGuard;
};

// Sets a layer's bounding rectangle; undo restores the one it had when the command was made.
class ChangeLayerBoundingRect : public QUndoCommand
{
public:
    ChangeLayerBoundingRect(Layer* layer, const QRect& rect);

    void undo() override;
    void redo() override;

private:
    Layer* m_layer; // not owned
    QRect m_newRect;
    QRect m_oldRect;
};

// Installs an effect (null for none) on a result layer; undo reinstalls the one it had
// when the command was made. Keeps both effects alive while it exists.
class ChangeLayerFilter : public QUndoCommand
{
public:
    ChangeLayerFilter(ResultLayer* layer, const QSharedPointer<LayerFilter>& filter);

    void undo() override;
    void redo() override;

private:
    ResultLayer* m_layer; // not owned
    QSharedPointer<LayerFilter> m_newFilter;
    QSharedPointer<LayerFilter> m_oldFilter;
};
