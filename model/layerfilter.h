#pragma once
// Effects on a result layer's buffer and the base of their settings panels.

#include "propertycontainer.h"

#include <QImage>
#include <QWidget>

class FilterWidget;
class QFormLayout;
class QSpinBox;
class QUndoStack;
class ResultLayer;

// image's pixels for writing, detached from any other holder of its buffer; null for a
// null image. Throws std::bad_alloc, image unchanged, when that copy cannot be made, as
// for any other buffer of a draw: Qt then hands out a null pointer.
uchar* writableBits(QImage& image);

// Effect names: the key of an effect in a project file and its settings group.
inline constexpr char sBlurFilter[] = "blur";
inline constexpr char sColorizeFilter[] = "colorize";
inline constexpr char sPixelateFilter[] = "pixelate";
inline constexpr char sNegativeFilter[] = "negative";
inline constexpr char sGrayscaleFilter[] = "grayscale";

// Effect property keys.
inline constexpr char sBlurRadius[] = "radius";
inline constexpr char sPixelateRadius[] = "radius";
inline constexpr char sColorizeStreingth[] = "streingth";
inline constexpr char sColorizeColor[] = "color";
inline constexpr char DEFAULT_COLORIZE_COLOR[] = "#0000C0";

// An effect that a result layer applies to its buffer after each draw. Shared
// through QSharedPointer by the layer, the undo commands that swap effects and
// the draw jobs; it has no QObject parent.
//
// Threads: construction, property changes and panels on the GUI thread; apply()
// on the owning layer's drawing thread, with the layer's write lock held.
class LayerFilter : public PropertyContainer
{
    Q_OBJECT
    Q_DISABLE_COPY(LayerFilter)

public:
    LayerFilter(ResultLayer* layer, const QString& name);
    ~LayerFilter() override;

    // Changes image (32-bit ARGB, or RGB32) in place, detaching it first.
    virtual void apply(QImage& image) = 0;
    // A new settings panel owned by the caller; null for effects without settings.
    virtual FilterWidget* createWidget();

    ResultLayer* layer() const;

protected slots:
    // Re-announces a changed setting to the effect's panel; the base does nothing.
    virtual void propertyChanged(const QString& key, const QVariant& value);

private slots:
    // Asks the owning layer for a redraw.
    void update();

private:
    ResultLayer* m_layer; // the owner, not owned
};

// An effect whose one setting is an integer radius (10 by default), stored under
// key as given and announced through radiusChanged(). The panel offers 0 to 100;
// a project or the saved defaults may hold more, which the effect applies.
class RadiusFilter : public LayerFilter
{
    Q_OBJECT

public:
    int radius() const;
    const QString& radiusKey() const;

signals:
    void radiusChanged(int radius);

protected:
    RadiusFilter(ResultLayer* layer, const QString& name, const QString& key);

protected slots:
    void propertyChanged(const QString& key, const QVariant& value) override;

private:
    const QString m_key;
};

// Settings panel of an effect: turns control changes into undoable property
// changes on the document's undo stack. GUI thread only.
class FilterWidget : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(FilterWidget)

public:
    explicit FilterWidget(LayerFilter* filter);

    void setUndoStack(QUndoStack* stack);
    LayerFilter* filter() const;
    QUndoStack* undoStack() const;
    // Pushes a change only when value differs from the effect's.
    void changeProperty(const QString& key, const QVariant& value);
    // The same for a value from box, which shows the effect's setting limited to
    // its range: a value that is only what box shows of the setting pushes nothing.
    void changeProperty(const QSpinBox* box, const QString& key, int value);

protected:
    // The panel's form, made on first use.
    QFormLayout* formLayout();
    // A new row of the form: a spin box from minimum to maximum showing value.
    QSpinBox* addSpinBox(const QString& label, int minimum, int maximum, int value);

private:
    LayerFilter* m_filter; // not owned
    QUndoStack* m_stack = nullptr; // not owned
    QFormLayout* m_form = nullptr; // owned by the widget
};

// The panel of a RadiusFilter: one spin box row under label, bound to the radius.
class RadiusWidget : public FilterWidget
{
    Q_OBJECT

protected:
    RadiusWidget(RadiusFilter* filter, const QString& label);

private slots:
    void radiusChanged(int radius);

private:
    QSpinBox* m_radius;
};
