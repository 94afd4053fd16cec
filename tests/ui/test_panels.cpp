/*
 * Tests the foreground, background and shadow panels bound to a Document made from a 400 x 300
 * gradient picture. Binding fills the controls without undo steps, each control change is one
 * undoable step, and undo and redo write back to the controls. The tests also cover installing
 * effects, saving, resetting and restoring defaults, and the background's aspect-ratio crop, Fit
 * to Result and mode choosers. The helpers wait for the result layers' background draws and answer
 * modal dialogs from a polling timer. Every test gets cleared settings and a fresh document in
 * SetUp; most then bind all three panels through bindAll.
 */
#include "abstracttab.h"
#include "backgroundtab.h"
#include "masktab.h"
#include "shadowtab.h"

#include "background.h"
#include "cropgeometry.h"
#include "document.h"
#include "foreground.h"
#include "imagelayer.h"
#include "imageloader.h"
#include "layerfilter.h"
#include "masklayer.h"
#include "scribble.h"
#include "shadow.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QUndoStack>
#include <QVBoxLayout>

#include <exiv2/exiv2.hpp>

#include <functional>
#include <memory>

namespace {

// Formats a rectangle as "(x, y, w x h)" for failure messages, since gtest cannot print a QRect by
// itself.
std::string str(const QRect& r)
{
    return QStringLiteral("(%1, %2, %3 x %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

// Each pixel's colour depends on its position, wrapping every 256, so the picture is not uniform.
QImage picture(const QSize& size)
{
    // For example, pixel (300, 10) gets red 44, green 10 and blue 54.
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
    return image;
}

// Waits until spy has recorded at least one signal.
bool waitFor(QSignalSpy& spy)
{
    // Returns at once if the signal has already arrived; otherwise it runs an event loop for up to
    // ten seconds and reports whether the signal came.
    return !spy.isEmpty() || spy.wait(10000);
}

// Lets the draws queued so far on the result layers finish and delivers their signals.
void finishDraws(Document& doc)
{
    // The three result layers are waited on in turn, and only then are the events processed, so no
    // draw can post its signals after the processEvents call.
    for (ResultLayer* layer : {static_cast<ResultLayer*>(doc.foreground), static_cast<ResultLayer*>(doc.background),
             static_cast<ResultLayer*>(doc.shadow)})
        layer->waitForDraws();
    // Each finished draw has posted its signals to this thread by now.
    QCoreApplication::processEvents();
}

// Gives the document a rectangular cut-out and waits for the result layers' draws.
void setCutOut(Document& doc, const QRect& rect)
{
    // QPolygon(rect) gives the rectangle's corners, and the mask gets this one contour in place of
    // any it had.
    MaskPolygon polygon;
    polygon.points = QPolygon(rect);
    // Setting contours starts redraws of the result layers, so the helper must finish them before
    // callers read pixels, rectangles or visibility.
    doc.mask->setContours({polygon});
    finishDraws(doc);
}

// Runs action on the next modal dialog as soon as it is shown.
void onNextDialog(std::function<void(QWidget*)> action)
{
    // A modal dialog's exec blocks the test until the dialog closes, so the action has to come
    // from a timer that fires inside the dialog's own event loop, checking every 10 ms.
    QTimer* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, action]() {
        // The timer is stopped and scheduled for deletion before the action runs, so the action
        // runs only once even if it spins the event loop itself. The timer has no parent;
        // deleteLater is what frees it.
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            action(dialog);
        }
    });
    timer->start();
}

class Panels : public ::testing::Test
{
protected:
    // Saved defaults live in QSettings (see ForegroundMenuSavesAndRestoresBothLayers), so clearing
    // them first keeps one test's saved values out of the next test's document.
    void SetUp() override
    {
        testenv::clearSettings();
        doc = std::make_unique<Document>(picture(QSize(400, 300)));
    }

    // The panels have no parent widget and are owned by the fixture's pointers. A few tests bind
    // only one panel, or bind it only after changing the document.
    void bindAll()
    {
        maskTab = std::make_unique<MaskTab>(nullptr);
        backgroundTab = std::make_unique<BackgroundTab>(nullptr);
        shadowTab = std::make_unique<ShadowTab>(nullptr);
        maskTab->setDocument(doc.get());
        backgroundTab->setDocument(doc.get());
        shadowTab->setDocument(doc.get());
    }

    // The source picture's rectangle, 400 x 300 here, which several crops are measured against.
    QRect source() const { return doc->image->boundingRect; }
    // The panel's overrides are private slots; the base's are public.
    AbstractTab* mask() const { return maskTab.get(); }

    // Destroyed before the document.
    std::unique_ptr<Document> doc;
    std::unique_ptr<MaskTab> maskTab;
    std::unique_ptr<BackgroundTab> backgroundTab;
    std::unique_ptr<ShadowTab> shadowTab;
};

// Every value is set on the layers before any panel exists, so the controls can only get them from
// the binding.
TEST_F(Panels, BindingFillsControlsWithoutUndoSteps)
{
    doc->mask->setValue(sMaskSmoothing, 7);
    doc->mask->setValue(sMaskOffset, -12);
    doc->foreground->setValue(sForegroundFeathering, 9);
    doc->shadow->setValue(sShadowBlurRadius, 33);
    doc->shadow->setValue(QStringLiteral("opacity"), 41);
    doc->background->setValue(sBackgroundPadding, 17);
    doc->background->setValue(sBackgroundMode, sBackgroundOriginal);
    bindAll();

    EXPECT_EQ(maskTab->smoothingBox->value(), 7);
    EXPECT_EQ(maskTab->offsetBox->value(), -12);
    EXPECT_EQ(maskTab->featheringBox->value(), 9);
    EXPECT_EQ(shadowTab->blurBox->value(), 33);
    EXPECT_EQ(shadowTab->opacityBox->value(), 41);
    EXPECT_EQ(backgroundTab->paddingBox->value(), 17);
    // Index 3 of the mode chooser is "Original" (see TextsAndStyleHooks).
    EXPECT_EQ(backgroundTab->modeBox->currentIndex(), 3);
    EXPECT_EQ(doc->stack.count(), 0);

    // Until the mask has a cut-out, the content is disabled and the layers hidden.
    for (AbstractTab* tab : {static_cast<AbstractTab*>(maskTab.get()), static_cast<AbstractTab*>(backgroundTab.get()),
             static_cast<AbstractTab*>(shadowTab.get())}) {
        // Content and layer visibility wait for a cut-out, but the reset button stays usable.
        EXPECT_FALSE(tab->contentWidget->isEnabled()) << tab->title->text().toStdString();
        EXPECT_TRUE(tab->resetButton->isEnabled());
        EXPECT_FALSE(tab->layer()->visible) << tab->title->text().toStdString();
    }
    EXPECT_EQ(maskTab->title->text(), "Foreground");
    EXPECT_EQ(backgroundTab->title->text(), "Background");
    EXPECT_EQ(shadowTab->title->text(), "Shadow");
    // Only the foreground and background panels offer effects.
    EXPECT_EQ(shadowTab->effectBox, nullptr);
}

// Each row drives one control and checks the property behind it through a full do, undo and redo
// cycle.
TEST_F(Panels, ControlChangeIsOneStepAndUndoWritesBack)
{
    bindAll();
    // The spin and check adapters turn each control into an int setter and getter, so spin boxes
    // and check boxes can share one table.
    auto spin = [](QSpinBox* box) {
        return std::make_pair(std::function<void(int)>([box](int v) { box->setValue(v); }),
            std::function<int()>([box]() { return box->value(); }));
    };
    auto check = [](QCheckBox* box) {
        return std::make_pair(std::function<void(int)>([box](int v) { box->setChecked(v != 0); }),
            std::function<int()>([box]() { return box->isChecked() ? 1 : 0; }));
    };
    const struct {
        const char* name;
        std::pair<std::function<void(int)>, std::function<int()>> control;
        PropertyContainer* container;
        QString key;
        int newValue;
    } rows[] = {
        {"smoothing", spin(maskTab->smoothingBox), doc->mask, sMaskSmoothing, 13},
        {"offset", spin(maskTab->offsetBox), doc->mask, sMaskOffset, -100},
        {"feathering", spin(maskTab->featheringBox), doc->foreground, sForegroundFeathering, 50},
        {"shadow opacity", spin(shadowTab->opacityBox), doc->shadow, "opacity", 20},
        {"shadow blur", spin(shadowTab->blurBox), doc->shadow, sShadowBlurRadius, 100},
        {"shadow enabled", check(shadowTab->enabledBox), doc->shadow, sShadowEnabled, 1},
        {"fill hole", check(backgroundTab->fillHoleBox), doc->background, sBackgroundInpaint, 1},
        {"padding", spin(backgroundTab->paddingBox), doc->background, sBackgroundPadding, 30},
    };
    for (const auto& row : rows) {
        // The control must start in step with the property, which also proves the binding filled
        // it.
        const int oldValue = row.control.second();
        ASSERT_EQ(row.container->value(row.key).toInt(), oldValue) << row.name;
        const int before = doc->stack.count();
        row.control.first(row.newValue);
        EXPECT_EQ(doc->stack.count(), before + 1) << row.name;
        EXPECT_EQ(row.container->value(row.key).toInt(), row.newValue) << row.name;

        // Undo moves the stack's index without removing the command, so the count stays at before
        // + 1. If the control's write-back during undo pushed a new command, the count would grow.
        doc->stack.undo();
        EXPECT_EQ(row.container->value(row.key).toInt(), oldValue) << row.name;
        EXPECT_EQ(row.control.second(), oldValue) << row.name << ": undo reaches the control";
        EXPECT_EQ(doc->stack.count(), before + 1) << row.name << ": the write-back pushes nothing";
        EXPECT_EQ(doc->stack.index(), before) << row.name;

        // Redo must reach the control too, still without pushing.
        doc->stack.redo();
        EXPECT_EQ(row.control.second(), row.newValue) << row.name << ": redo reaches the control";
        EXPECT_EQ(doc->stack.count(), before + 1) << row.name;
    }
}

TEST_F(Panels, SpinBoxRanges)
{
    bindAll();
    const struct {
        QSpinBox* box;
        int minimum;
        int maximum;
    } rows[] = {
        {maskTab->smoothingBox, 0, 50},
        {maskTab->offsetBox, -100, 100},
        {maskTab->featheringBox, 0, 50},
        {shadowTab->opacityBox, 0, 100},
        {shadowTab->blurBox, 0, 100},
        {backgroundTab->paddingBox, 0, 100},
    };
    // Each range is checked on the bound control, so a range set by the binding counts as well.
    for (const auto& row : rows) {
        EXPECT_EQ(row.box->minimum(), row.minimum);
        EXPECT_EQ(row.box->maximum(), row.maximum);
    }
}

// The form's label of field, empty for a row without one.
QString rowLabel(QFormLayout* form, QWidget* field)
{
    // labelForField can return a widget that is not a QLabel, or null; either case gives an empty
    // string.
    QLabel* label = qobject_cast<QLabel*>(form->labelForField(field));
    return label ? label->text() : QString();
}

// The first table compares each shown text with the expected one. The later loops check the
// choosers' texts and data, and the object names, tips and busy strips shared by all three panels.
TEST_F(Panels, TextsAndStyleHooks)
{
    bindAll();
    QFormLayout* mf = maskTab->formLayout;
    QFormLayout* bf = backgroundTab->formLayout;
    QFormLayout* sf = shadowTab->formLayout;
    // The padding row lives in the fit group's own form, not in the panel's main form.
    QFormLayout* fitForm = qobject_cast<QFormLayout*>(backgroundTab->fitGroup->layout());
    ASSERT_NE(fitForm, nullptr);
    const struct {
        const char* what;
        QString text;
        QString expected;
    } rows[] = {
        {"smoothing row", rowLabel(mf, maskTab->smoothingBox), "Smooth the Boundary"},
        {"smoothing status tip", maskTab->smoothingBox->statusTip(), "Smooth the clipping path boundary"},
        {"offset row", rowLabel(mf, maskTab->offsetBox), "Offset the Boundary"},
        {"feathering row", rowLabel(mf, maskTab->featheringBox), "Feathering Radius"},
        {"effect row", rowLabel(mf, maskTab->effectBox), "Effect"},
        {"mode row has no label", rowLabel(bf, backgroundTab->modeBox), ""},
        {"ratio row", rowLabel(bf, backgroundTab->ratioBox), "Aspect Ratio"},
        {"fit group", backgroundTab->fitGroup->title(), "Fit to Result"},
        {"padding row", rowLabel(fitForm, backgroundTab->paddingBox), "Padding (%)"},
        {"colour button", backgroundTab->colorButton->text(), "Change Color"},
        {"image button", backgroundTab->imageButton->text(), "Change Image"},
        {"fill hole", backgroundTab->fillHoleBox->text(), "Fill Hole"},
        {"enabled", shadowTab->enabledBox->text(), "Enabled"},
        {"enabled row has no label", rowLabel(sf, shadowTab->enabledBox), ""},
        {"opacity row", rowLabel(sf, shadowTab->opacityBox), "Opacity"},
        {"blur row", rowLabel(sf, shadowTab->blurBox), "Blur Radius"},
        {"colour row", rowLabel(sf, shadowTab->colorButton), "Color"},
        {"shadow colour button", shadowTab->colorButton->text(), "Change"},
        {"shadow colour tip", shadowTab->colorButton->toolTip(), "Change Shadow Color"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.text, row.expected) << row.what;

    // The data strings, not the shown texts, are what a mode is stored as.
    const QStringList modes = {"Transparent", "Solid Color", "Image", "Original"};
    const QStringList modeData = {"transparent", "color", "image", "original"};
    for (int i = 0; i < modes.size(); ++i) {
        EXPECT_EQ(backgroundTab->modeBox->itemText(i), modes[i]);
        EXPECT_EQ(backgroundTab->modeBox->itemData(i).toString(), modeData[i]);
    }
    const QStringList effects = {"None", "Blur", "Colorize", "Grayscale", "Negative", "Pixelate"};
    // "None" has an empty data string here; ChoosingAnEffectInstallsItAndUndoRemovesIt also
    // expects its data to be invalid.
    const QStringList effectData = {"", "blur", "colorize", "grayscale", "negative", "pixelate"};
    for (int i = 0; i < effects.size(); ++i) {
        EXPECT_EQ(maskTab->effectBox->itemText(i), effects[i]);
        EXPECT_EQ(maskTab->effectBox->itemData(i).toString(), effectData[i]);
    }
    const QVector<QSize> table = aspectRatioTable();
    ASSERT_EQ(backgroundTab->ratioBox->count(), table.size());
    // Item 0 is "Unconstrained", which has no size text, so the comparison starts at 1.
    for (int i = 1; i < table.size(); ++i)
        EXPECT_EQ(backgroundTab->ratioBox->itemText(i), size2string(table[i])) << i;

    for (AbstractTab* tab : {static_cast<AbstractTab*>(maskTab.get()), static_cast<AbstractTab*>(backgroundTab.get()),
             static_cast<AbstractTab*>(shadowTab.get())}) {
        // The title and reset button carry fixed object names, which a style sheet can select by.
        EXPECT_EQ(tab->title->objectName(), "titleLabel");
        EXPECT_EQ(tab->resetButton->objectName(), "resetBtn");
        EXPECT_EQ(tab->resetButton->toolTip(), "Reset to Defaults");
        EXPECT_EQ(tab->resetButton->popupMode(), QToolButton::MenuButtonPopup);
        // A strip with maximum 1 and value 1 is the idle state; SegmentationRunsTheForegroundStrip
        // shows maximum 0 while work runs.
        EXPECT_EQ(tab->busyBar->height(), 4);
        EXPECT_EQ(tab->busyBar->maximum(), 1);
        EXPECT_EQ(tab->busyBar->value(), 1);
    }
}

// Runs the same effect scenario on the foreground and background panels, then checks that the
// shadow panel ignores effects on its layer.
TEST_F(Panels, ChoosingAnEffectInstallsItAndUndoRemovesIt)
{
    bindAll();
    for (AbstractTab* tab : {static_cast<AbstractTab*>(maskTab.get()), static_cast<AbstractTab*>(backgroundTab.get())}) {
        const std::string name = tab->title->text().toStdString();
        ResultLayer* layer = tab->layer();
        QComboBox* box = tab->effectBox;
        ASSERT_NE(box, nullptr) << name;
        ASSERT_EQ(box->count(), 6);
        EXPECT_EQ(box->itemText(1), "Blur");
        EXPECT_FALSE(box->itemData(0).isValid());

        // Index 1 is "Blur", an effect with a settings widget, which must edit the document's
        // stack and the installed filter and sit in the filter row.
        const int before = doc->stack.count();
        box->setCurrentIndex(1);
        EXPECT_EQ(doc->stack.count(), before + 1) << name;
        ASSERT_TRUE(layer->filter) << name;
        EXPECT_EQ(layer->filter->name(), "blur");
        ASSERT_NE(tab->filterWidget, nullptr) << name;
        EXPECT_EQ(tab->filterWidget->undoStack(), &doc->stack);
        EXPECT_EQ(tab->filterWidget->filter(), layer->filter.data());
        EXPECT_GE(tab->filterLayout->indexOf(tab->filterWidget), 0) << name;

        // An effect without settings leaves the row empty.
        box->setCurrentIndex(4);
        EXPECT_EQ(doc->stack.count(), before + 2);
        EXPECT_EQ(layer->filter->name(), "negative");
        EXPECT_EQ(tab->filterWidget, nullptr);
        EXPECT_EQ(tab->filterLayout->count(), 0);

        // Each undo brings back both the filter and the chooser's index, and rebuilds or removes
        // the settings widget to match.
        doc->stack.undo();
        EXPECT_EQ(layer->filter->name(), "blur") << name;
        EXPECT_EQ(box->currentIndex(), 1);
        EXPECT_NE(tab->filterWidget, nullptr);
        doc->stack.undo();
        EXPECT_FALSE(layer->filter) << name;
        EXPECT_EQ(box->currentIndex(), 0);
        EXPECT_EQ(tab->filterWidget, nullptr);
        EXPECT_EQ(tab->filterLayout->count(), 0);
        EXPECT_EQ(doc->stack.count(), before + 2) << name << ": undo pushes nothing";

        // "None" while there is none pushes nothing, nor does the installed effect again.
        doc->stack.setIndex(before);
        const int count = doc->stack.count();
        // The slot is called directly because setCurrentIndex on the index already shown emits no
        // change, and the slot itself must also refuse to push a no-op.
        QMetaObject::invokeMethod(tab, "filterIndexChanged", Q_ARG(int, 0));
        EXPECT_EQ(doc->stack.count(), count);
        box->setCurrentIndex(5);
        EXPECT_EQ(doc->stack.count(), before + 1);
        QMetaObject::invokeMethod(tab, "filterIndexChanged", Q_ARG(int, 5));
        EXPECT_EQ(doc->stack.count(), before + 1) << name;
        EXPECT_EQ(layer->filter->name(), "pixelate");
    }
    // The shadow panel does not listen to its layer's effect.
    EXPECT_EQ(shadowTab->effectBox, nullptr);
    // The shadow's filter is set directly on the layer, since its panel has no chooser.
    doc->shadow->setFilter(doc->shadow->createFilter("blur"));
    EXPECT_EQ(shadowTab->filterWidget, nullptr);
}

// Setting the cut-out and clearing it again must enable and then disable the effect choosers and
// content, and show and hide the layers.
TEST_F(Panels, EffectChooserFollowsTheLayersImage)
{
    bindAll();
    doc->background->setValue(sBackgroundMode, sBackgroundOriginal);
    // The spy records every maskChanged; only the last emission is checked, and after the cut-out
    // it carries false.
    QSignalSpy masks(doc.get(), SIGNAL(maskChanged(bool)));
    setCutOut(*doc, QRect(100, 80, 150, 120));
    ASSERT_FALSE(masks.isEmpty());
    EXPECT_FALSE(masks.last().at(0).toBool());
    EXPECT_TRUE(maskTab->effectBox->isEnabled());
    EXPECT_TRUE(backgroundTab->effectBox->isEnabled());
    EXPECT_TRUE(maskTab->contentWidget->isEnabled());
    EXPECT_TRUE(doc->foreground->visible);
    EXPECT_TRUE(doc->background->visible);
    // The strips are idle once the draws have finished.
    EXPECT_EQ(maskTab->busyBar->maximum(), 1);
    EXPECT_EQ(maskTab->busyBar->value(), 1);

    // An empty contour list takes the cut-out away again.
    doc->mask->setContours({});
    finishDraws(*doc);
    EXPECT_FALSE(maskTab->effectBox->isEnabled());
    EXPECT_FALSE(maskTab->contentWidget->isEnabled());
    EXPECT_FALSE(doc->foreground->visible);
}

TEST_F(Panels, SegmentationRunsTheForegroundStrip)
{
    bindAll();
    // The foreground's draws run the same strip, and the new document has queued one:
    // a draw that starts late would turn the strip busy again after the segmentation.
    finishDraws(*doc);
    ASSERT_EQ(maskTab->busyBar->maximum(), 1);
    // The spy must exist before process() is called, or a quick finish could be missed.
    QSignalSpy finished(doc->mask, SIGNAL(processingFinished()));
    doc->mask->process();
    // Maximum 0 turns the strip into a busy indicator, and only the foreground panel's strip
    // changes.
    EXPECT_EQ(maskTab->busyBar->maximum(), 0) << "busy while the segmentation runs";
    EXPECT_EQ(backgroundTab->busyBar->maximum(), 1);
    ASSERT_TRUE(waitFor(finished));
    EXPECT_EQ(maskTab->busyBar->maximum(), 1);
    // The new outline redraws the foreground, which leaves the strip idle too.
    finishDraws(*doc);
    EXPECT_EQ(maskTab->busyBar->maximum(), 1);
}

// Saves opacity 40 as the default, then moves the opacity and the rectangle away from it, and
// checks that reset, undo and restore each take one step.
TEST_F(Panels, DefaultsSaveResetAndRestore)
{
    bindAll();
    Shadow* shadow = doc->shadow;
    shadowTab->opacityBox->setValue(40);
    shadowTab->saveLayerDefaults();
    shadowTab->opacityBox->setValue(10);
    // The rectangle is moved too, to show that the shadow's reset also puts the placement back.
    shadow->setBoundingRect(QRect(1, 2, 30, 40));

    int before = doc->stack.count();
    shadowTab->resetButton->click();
    EXPECT_EQ(doc->stack.count(), before + 1);
    EXPECT_EQ(shadow->opacity(), 40);
    EXPECT_EQ(shadowTab->opacityBox->value(), 40);
    // The reset rectangle is the 400 x 300 source shifted by 6 in each direction.
    EXPECT_EQ(shadow->boundingRect, QRect(6, 6, 400, 300));
    doc->stack.undo();
    EXPECT_EQ(shadow->opacity(), 10);
    EXPECT_EQ(shadow->boundingRect, QRect(1, 2, 30, 40));
    EXPECT_EQ(doc->stack.count(), before + 1);

    // Restore forgets the saved defaults and resets to the factory's, in one step.
    before = doc->stack.index();
    shadowTab->restoreLayerDefaults();
    EXPECT_EQ(doc->stack.index(), before + 1);
    EXPECT_EQ(doc->stack.count(), before + 1);
    EXPECT_EQ(shadow->opacity(), 75);
    shadowTab->opacityBox->setValue(12);
    // A reset after the restore still gives 75, so the restore must have dropped the saved default
    // as well.
    shadowTab->resetLayerToDefaults();
    EXPECT_EQ(shadow->opacity(), 75) << "the saved 40 is gone";

    // The menu carries the two actions.
    const QList<QAction*> actions = shadowTab->resetButton->menu()->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), "Save Current as Defaults");
    EXPECT_EQ(actions[1]->text(), "Restore Factory Defaults");
    EXPECT_EQ(shadowTab->resetButton->text(), "Reset");
}

// Saves Blur with padding 20 as the defaults, then moves both away, so one reset has to install
// the effect and set the padding in a single step.
TEST_F(Panels, ResetInstallsTheStoredEffectInTheSameStep)
{
    bindAll();
    Background* background = doc->background;
    backgroundTab->effectBox->setCurrentIndex(1);
    backgroundTab->paddingBox->setValue(20);
    backgroundTab->saveLayerDefaults();
    backgroundTab->effectBox->setCurrentIndex(0);
    backgroundTab->paddingBox->setValue(3);
    ASSERT_FALSE(background->filter);

    const int before = doc->stack.count();
    backgroundTab->resetLayerToDefaults();
    EXPECT_EQ(doc->stack.count(), before + 1);
    ASSERT_TRUE(background->filter);
    EXPECT_EQ(background->filter->name(), "blur");
    EXPECT_EQ(backgroundTab->effectBox->currentIndex(), 1);
    EXPECT_NE(backgroundTab->filterWidget, nullptr);
    EXPECT_EQ(background->padding(), 20);
    // Fit to Result is off, so the padding leaves the crop at the source rectangle.
    EXPECT_EQ(background->boundingRect, source());

    doc->stack.undo();
    EXPECT_FALSE(background->filter);
    EXPECT_EQ(background->padding(), 3);
    EXPECT_EQ(backgroundTab->effectBox->currentIndex(), 0);
    EXPECT_EQ(backgroundTab->filterWidget, nullptr);

    // A reset whose stored effect is installed already swaps nothing.
    doc->stack.redo();
    // The filter pointer is kept, so the check below shows that the second reset reused the
    // installed filter rather than building a new one.
    auto installed = background->filter;
    backgroundTab->paddingBox->setValue(4);
    backgroundTab->resetLayerToDefaults();
    EXPECT_EQ(background->filter, installed);
}

// The foreground panel's reset must cover two layers, the mask (smoothing, offset) and the
// foreground (feathering), in one step, and leave the foreground's placement alone.
TEST_F(Panels, ForegroundResetCoversBothLayersAndKeepsThePlacement)
{
    bindAll();
    maskTab->smoothingBox->setValue(20);
    maskTab->featheringBox->setValue(30);
    // The offset is still 0 when the defaults are saved, so 0 is what a reset brings back later.
    mask()->saveLayerDefaults();
    maskTab->smoothingBox->setValue(1);
    maskTab->featheringBox->setValue(1);
    maskTab->offsetBox->setValue(5);
    const QRect placed(10, 10, 200, 150);
    doc->foreground->setBoundingRect(placed);

    const int before = doc->stack.count();
    mask()->resetLayerToDefaults();
    EXPECT_EQ(doc->stack.count(), before + 1);
    EXPECT_EQ(doc->mask->smoothing(), 20);
    EXPECT_EQ(doc->mask->offset(), 0);
    EXPECT_EQ(doc->foreground->feathering(), 30);
    EXPECT_EQ(maskTab->smoothingBox->value(), 20);
    EXPECT_EQ(doc->foreground->boundingRect, placed);

    doc->stack.undo();
    EXPECT_EQ(doc->mask->smoothing(), 1);
    EXPECT_EQ(doc->mask->offset(), 5);
    EXPECT_EQ(doc->foreground->feathering(), 1);

    // Restore goes back to each layer's own factory default values.
    mask()->restoreLayerDefaults();
    EXPECT_EQ(doc->mask->smoothing(), doc->mask->defaultValue(sMaskSmoothing).toInt());
    EXPECT_EQ(doc->foreground->feathering(), doc->foreground->defaultValue(sForegroundFeathering).toInt());
}

// The menu and the button reach the Foreground panel's own overrides (both layers).
TEST_F(Panels, ForegroundMenuSavesAndRestoresBothLayers)
{
    bindAll();
    // The menu's two actions are triggered directly, as a user choosing them would.
    QList<QAction*> actions = maskTab->resetButton->menu()->actions();
    ASSERT_EQ(actions.size(), 2);
    maskTab->smoothingBox->setValue(21);
    maskTab->offsetBox->setValue(-7);
    maskTab->featheringBox->setValue(31);
    maskTab->effectBox->setCurrentIndex(1);
    actions[0]->trigger(); // Save Current as Defaults
    {
        // Saved defaults are stored under each layer's group, and an effect is stored as a
        // subgroup named after it under foreground/filter.
        QSettings settings;
        EXPECT_EQ(settings.value("mask/smoothing").toInt(), 21);
        EXPECT_EQ(settings.value("mask/offet").toInt(), -7);
        EXPECT_EQ(settings.value("foreground/feathering").toInt(), 31);
        settings.beginGroup("foreground/filter");
        EXPECT_EQ(settings.childGroups(), QStringList{"blur"});
    }

    maskTab->smoothingBox->setValue(1);
    maskTab->offsetBox->setValue(1);
    maskTab->featheringBox->setValue(1);
    maskTab->effectBox->setCurrentIndex(0);
    int before = doc->stack.count();
    // With the menu button popup mode, a click on the button runs the reset, not the menu.
    maskTab->resetButton->click();
    EXPECT_EQ(doc->stack.count(), before + 1);
    EXPECT_EQ(doc->mask->smoothing(), 21);
    EXPECT_EQ(doc->mask->offset(), -7);
    EXPECT_EQ(doc->foreground->feathering(), 31);
    ASSERT_TRUE(doc->foreground->filter);
    EXPECT_EQ(doc->foreground->filter->name(), "blur");

    before = doc->stack.count();
    actions[1]->trigger(); // Restore Factory Defaults
    EXPECT_EQ(doc->stack.count(), before + 1);
    EXPECT_EQ(doc->mask->smoothing(), doc->mask->defaultValue(sMaskSmoothing).toInt());
    EXPECT_EQ(doc->mask->offset(), 0);
    EXPECT_EQ(doc->foreground->feathering(), doc->foreground->defaultValue(sForegroundFeathering).toInt());
    EXPECT_FALSE(doc->foreground->filter);
    EXPECT_EQ(maskTab->effectBox->currentIndex(), 0);
    // Restoring removes the saved keys instead of writing the factory values into them.
    QSettings settings;
    EXPECT_FALSE(settings.contains("mask/smoothing"));
    EXPECT_FALSE(settings.contains("foreground/feathering"));
}

// The enabled box must enable and disable the opacity, blur and colour rows, including their
// labels, while their values survive.
TEST_F(Panels, ShadowSwitchDisablesItsRows)
{
    bindAll();
    QFormLayout* form = shadowTab->formLayout;
    QWidget* rows[] = {shadowTab->opacityBox, shadowTab->blurBox, shadowTab->colorButton,
        form->labelForField(shadowTab->opacityBox), form->labelForField(shadowTab->blurBox),
        form->labelForField(shadowTab->colorButton)};
    // A missing label would make the later checks pass on a null pointer, so all six widgets are
    // required to exist first.
    for (QWidget* widget : rows)
        ASSERT_NE(widget, nullptr);
    // The factory shadow is off.
    EXPECT_FALSE(shadowTab->enabledBox->isChecked());
    // The content itself is disabled until there is a cut-out; the rows are off on their own.
    QWidget* content = shadowTab->contentWidget;
    // isEnabledTo(content) ignores content's own disabled state (no cut-out here) and checks only
    // the rows' own switches.
    for (QWidget* widget : rows)
        EXPECT_FALSE(widget->isEnabledTo(content));
    EXPECT_TRUE(shadowTab->enabledBox->isEnabledTo(content));

    shadowTab->enabledBox->setChecked(true);
    EXPECT_TRUE(doc->shadow->isEnabled());
    for (QWidget* widget : rows)
        EXPECT_TRUE(widget->isEnabledTo(content));
    shadowTab->opacityBox->setValue(55);

    shadowTab->enabledBox->setChecked(false);
    for (QWidget* widget : rows)
        EXPECT_FALSE(widget->isEnabledTo(content));
    EXPECT_EQ(shadowTab->opacityBox->value(), 55) << "values stay";
    // Undoing the uncheck must tick the box again and bring the rows back with it.
    doc->stack.undo();
    EXPECT_TRUE(shadowTab->enabledBox->isChecked());
    for (QWidget* widget : rows)
        EXPECT_TRUE(widget->isEnabledTo(content));
}

// Each panel's colour slot is called by name, and the dialog it opens is closed without a choice,
// which must push nothing.
TEST_F(Panels, CancelledColorDialogsPushNothing)
{
    bindAll();
    const int before = doc->stack.count();
    for (QObject* panel : {static_cast<QObject*>(shadowTab.get()), static_cast<QObject*>(backgroundTab.get())}) {
        bool asked = false;
        onNextDialog([&asked](QWidget* dialog) {
            // The action records whether the modal dialog really was a colour dialog before
            // closing it.
            asked = qobject_cast<QColorDialog*>(dialog) != nullptr;
            dialog->close();
        });
        QMetaObject::invokeMethod(panel, "changeColor");
        EXPECT_TRUE(asked) << panel->metaObject()->className();
    }
    EXPECT_EQ(doc->stack.count(), before);
}

// Runs the bounding-rectangle command by hand, then checks that a panel pushes a step even for the
// rectangle already in place.
TEST_F(Panels, BoundingRectCommands)
{
    Layer* layer = doc->foreground;
    const QRect a = layer->boundingRect;
    const QRect b(5, 6, 70, 80);
    ChangeLayerBoundingRect command(layer, b);
    QSignalSpy rects(layer, &Layer::boundingRectChanged);
    QSignalSpy images(layer, &Layer::imageChanged);
    command.redo();
    EXPECT_EQ(layer->boundingRect, b);
    command.undo();
    EXPECT_EQ(layer->boundingRect, a);
    // One boundingRectChanged is expected per redo and per undo, each carrying the new rectangle;
    // imageChanged is checked only as at least two.
    ASSERT_EQ(rects.count(), 2);
    EXPECT_EQ(rects[0].at(0).toRect(), b);
    EXPECT_EQ(rects[1].at(0).toRect(), a);
    EXPECT_GE(images.count(), 2);

    // The current rectangle still makes a step, which leaves it as it is.
    bindAll();
    const int before = doc->stack.count();
    // A's rectangle is unchanged, yet a step is still made, and undoing it leaves the rectangle as
    // it is.
    maskTab->changeBoundingRect(a);
    EXPECT_EQ(doc->stack.count(), before + 1);
    EXPECT_EQ(layer->boundingRect, a);
    doc->stack.undo();
    EXPECT_EQ(layer->boundingRect, a);
}

// Rebinding the shadow panel to a second document must cut it off from the first, and binding to
// null must disable it and drop any effect settings widget.
TEST_F(Panels, RebindingDropsTheEarlierDocument)
{
    bindAll();
    auto other = std::make_unique<Document>(picture(QSize(120, 90)));
    other->shadow->setValue(QStringLiteral("opacity"), 5);
    shadowTab->setDocument(other.get());
    EXPECT_EQ(shadowTab->opacityBox->value(), 5);
    doc->shadow->setValue(QStringLiteral("opacity"), 90);
    EXPECT_EQ(shadowTab->opacityBox->value(), 5) << "the first document no longer reaches the panel";
    shadowTab->opacityBox->setValue(6);
    // Control edits go to the bound document's own stack.
    EXPECT_EQ(other->stack.count(), 1);
    EXPECT_EQ(doc->stack.count(), 0);

    shadowTab->setDocument(nullptr);
    EXPECT_FALSE(shadowTab->contentWidget->isEnabled());
    // No settings widget outlives the document whose effect it edits.
    backgroundTab->effectBox->setCurrentIndex(1);
    ASSERT_NE(backgroundTab->filterWidget, nullptr);
    backgroundTab->setDocument(nullptr);
    EXPECT_EQ(backgroundTab->filterWidget, nullptr);
    EXPECT_EQ(backgroundTab->filterLayout->count(), 0);
    // The shadow panel is unbound by now, so other's change must not reach it and its box keeps 6.
    other->shadow->setValue(QStringLiteral("opacity"), 70);
    EXPECT_EQ(shadowTab->opacityBox->value(), 6);
}

// ---- the background panel and its crop ----

TEST_F(Panels, AspectRatioChooser)
{
    // The 21 items are "Unconstrained" followed by the ratio table's entries (TextsAndStyleHooks
    // checks that table).
    bindAll();
    Background* background = doc->background;
    QComboBox* box = backgroundTab->ratioBox;
    ASSERT_EQ(box->count(), 21);
    EXPECT_EQ(box->itemText(0), "Unconstrained");
    EXPECT_EQ(box->itemText(18), "19:13");

    int before = doc->stack.count();
    box->setCurrentIndex(15); // 16:9
    EXPECT_EQ(doc->stack.count(), before + 1);
    EXPECT_EQ(background->value(sBackgroundAspectRatio).toString(), "16:9");
    // At 16:9 the full 300 height is kept: 300 * 16 / 9 is 533.3, giving width 533 and left edge
    // (400 - 533) / 2 = -66.5, shown as -67.
    EXPECT_EQ(background->boundingRect, QRect(-67, 0, 533, 300)) << str(background->boundingRect);

    // 19:13 is stored as chosen and cropped at 19:13, but shown as 16:11.
    box->setCurrentIndex(18);
    EXPECT_EQ(doc->stack.count(), before + 2);
    EXPECT_EQ(background->value(sBackgroundAspectRatio).toString(), "19:13");
    // The chooser shows 16:11 while the stored value and the crop stay at 19:13.
    EXPECT_EQ(box->currentIndex(), 16);
    EXPECT_EQ(background->boundingRect, ratioCropRect(QSize(19, 13), source(), source()));
    box->setCurrentIndex(16);
    EXPECT_EQ(doc->stack.count(), before + 2) << "16:11 matches the stored ratio";

    // Unconstrained: no ratio, the source rectangle, Fit to Result off, one step.
    background->setValue(sBackgroundFitToResult, true);
    box->setCurrentIndex(0);
    EXPECT_EQ(doc->stack.count(), before + 3);
    EXPECT_EQ(background->value(sBackgroundAspectRatio).toString(), "");
    EXPECT_FALSE(background->isFitToResult());
    EXPECT_EQ(background->boundingRect, source());
    // The undo restores the ratio and shows it again as 16:11.
    doc->stack.undo();
    EXPECT_EQ(background->value(sBackgroundAspectRatio).toString(), "19:13");
    EXPECT_EQ(box->currentIndex(), 16);
    EXPECT_EQ(doc->stack.count(), before + 3);
}

// A dragged rectangle that still has the stored ratio keeps it; one without it clears it. Either
// drag switches Fit to Result off, and each is one step.
TEST_F(Panels, DragKeepsTheRatioOnlyWhenTheRectangleHasIt)
{
    bindAll();
    Background* background = doc->background;
    backgroundTab->ratioBox->setCurrentIndex(15); // 16:9
    background->setValue(sBackgroundFitToResult, true);

    const int before = doc->stack.count();
    backgroundTab->changeBoundingRect(QRect(20, 30, 320, 180)); // still 16:9
    EXPECT_EQ(doc->stack.count(), before + 1);
    EXPECT_FALSE(background->isFitToResult()) << "a drag switches Fit to Result off";
    EXPECT_EQ(background->value(sBackgroundAspectRatio).toString(), "16:9");
    EXPECT_EQ(background->boundingRect, QRect(20, 30, 320, 180));

    // 200 x 180 is not 16:9, so the ratio is dropped and the chooser goes back to Unconstrained.
    backgroundTab->changeBoundingRect(QRect(20, 30, 200, 180));
    EXPECT_EQ(doc->stack.count(), before + 2);
    EXPECT_EQ(background->value(sBackgroundAspectRatio).toString(), "");
    EXPECT_EQ(backgroundTab->ratioBox->currentIndex(), 0);
    doc->stack.undo();
    EXPECT_EQ(backgroundTab->ratioBox->currentIndex(), 15);
    doc->stack.undo();
    EXPECT_TRUE(background->isFitToResult());
    EXPECT_TRUE(backgroundTab->fitGroup->isChecked());
}

// A 40 x 30 JPEG turned upright by its Exif orientation 6 (so it shows 30 x 40).
QString writeTurnedJpeg(const QString& dir)
{
    // The pixels are all one colour, so only the size and orientation matter.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(0xFF884422);
    const QString path = QDir(dir).filePath("turned.jpg");
    // EXPECT rather than ASSERT, since gtest's ASSERT can only return from a void function.
    EXPECT_TRUE(image.save(path, "JPEG", 90));
    initMetadataLibrary();
    auto file = Exiv2::ImageFactory::open(path.toStdString());
    file->readMetadata();
    Exiv2::ExifData exif;
    // The Exif data written here holds only the orientation tag; by the Exif standard, orientation
    // 6 turns the picture a quarter turn to upright, swapping width and height.
    exif["Exif.Image.Orientation"] = uint16_t(6);
    file->setExifData(exif);
    file->writeMetadata();
    return path;
}

// Binds with the second argument true, then checks that a crop which has the stored ratio is kept,
// while one without it is replaced by the ratio's crop.
TEST_F(Panels, BindingKeepsACropThatHasTheStoredRatio)
{
    // A project's crop that has its stored ratio stays where it was saved.
    Background* background = doc->background;
    background->setValue(sBackgroundAspectRatio, QStringLiteral("16:9"));
    // 320 x 180 is exactly 16:9.
    const QRect moved(10, 20, 320, 180);
    background->setBoundingRect(moved);
    backgroundTab = std::make_unique<BackgroundTab>(nullptr);
    backgroundTab->setDocument(doc.get(), true);
    EXPECT_EQ(background->boundingRect, moved);
    EXPECT_EQ(backgroundTab->ratioBox->currentIndex(), 15);

    // A project's rectangle without the ratio gets the ratio's crop.
    auto fresh = std::make_unique<Document>(picture(QSize(400, 300)));
    fresh->background->setValue(sBackgroundAspectRatio, QStringLiteral("16:9"));
    backgroundTab->setDocument(fresh.get(), true);
    // The fresh document still has the 400 x 300 source rectangle, not 16:9, so binding gives the
    // centred 533 x 300 crop from AspectRatioChooser.
    EXPECT_EQ(fresh->background->boundingRect, QRect(-67, 0, 533, 300));
    EXPECT_EQ(fresh->stack.count(), 0) << "binding makes no undo step";
    backgroundTab->setDocument(nullptr);
}

TEST_F(Panels, ANewDocumentAlwaysGetsTheRatiosCrop)
{
    // In image mode the ratio lies along the background picture's cover rectangle, so
    // a 400 x 300 picture, which has 4:3 itself, is no 4:3 crop there.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString tall = writeTurnedJpeg(dir.path()); // shows 30 x 40
    Background* background = doc->background;
    background->setValue(sBackgroundMode, sBackgroundImage);
    background->setValue(sBackgroundImageFileName, tall);
    background->setValue(sBackgroundAspectRatio, QStringLiteral("4:3"));
    // The background's current settings become what a reset returns to.
    background->saveDefaults(); // what a reset returns to
    backgroundTab = std::make_unique<BackgroundTab>(nullptr);
    backgroundTab->setDocument(doc.get());
    const QRect crop = background->boundingRect;
    // The picture shows 30 x 40, and its cover rectangle over a 400 x 300 source is 400 x 533.
    EXPECT_EQ(crop.size(), QSize(400, 533)) << str(crop);
    EXPECT_EQ(crop.center(), source().center()) << str(crop);
    EXPECT_EQ(doc->stack.count(), 0);

    // A reset to those settings leaves it there.
    backgroundTab->resetLayerToDefaults();
    EXPECT_EQ(background->boundingRect, crop) << str(background->boundingRect);
    backgroundTab->setDocument(nullptr);
}

// A stored mode the chooser does not know is shown as Transparent, and binding writes nothing back
// to the document.
TEST_F(Panels, BindingAnUnknownModeWritesNothingBack)
{
    // The chooser shows another mode first, so that the binding moves it.
    bindAll();
    // The chooser is moved off index 0 first, so that binding the unknown mode has to move it
    // back.
    backgroundTab->modeBox->setCurrentIndex(1);
    ASSERT_EQ(doc->background->mode(), Background::ModeColor);

    auto other = std::make_unique<Document>(picture(QSize(400, 300)));
    other->background->setValue(sBackgroundMode, QStringLiteral("chalk"));
    backgroundTab->setDocument(other.get());
    EXPECT_EQ(backgroundTab->modeBox->currentIndex(), 0) << "shown as Transparent";
    EXPECT_EQ(other->background->value(sBackgroundMode).toString(), "chalk");
    EXPECT_EQ(other->stack.count(), 0) << "binding makes no undo step";

    // Choosing a mode still writes it.
    backgroundTab->modeBox->setCurrentIndex(1);
    EXPECT_EQ(other->background->mode(), Background::ModeColor);
    EXPECT_EQ(other->stack.count(), 1);
    backgroundTab->setDocument(nullptr);
}

// With Fit to Result on, the crop must follow every change of the cut-out, shadow or padding.
// Changes made by the finished draws make no undo steps.
TEST_F(Panels, FitToResultFollowsTheCutOut)
{
    bindAll();
    Background* background = doc->background;
    Foreground* foreground = doc->foreground;
    // The lambda recomputes the expected fit from the same inputs the background uses, read fresh
    // at each check.
    auto expectedFit = [&]() {
        return fitCropRect(source(), foreground->boundingRect, foreground->finishedContentRect(),
            doc->shadow->isEnabled(), doc->shadow->boundingRect, doc->shadow->finishedContentRect(),
            background->padding());
    };

    // No cut-out yet: an empty fit gives an empty crop.
    backgroundTab->ratioBox->setCurrentIndex(4);
    int before = doc->stack.count();
    backgroundTab->fitGroup->setChecked(true);
    EXPECT_EQ(doc->stack.count(), before + 1);
    EXPECT_TRUE(background->isFitToResult());
    EXPECT_EQ(background->value(sBackgroundAspectRatio).toString(), "");
    EXPECT_TRUE(background->boundingRect.isEmpty());

    // The crop follows the finished draw of the cut-out, without undo steps.
    before = doc->stack.count();
    setCutOut(*doc, QRect(100, 80, 150, 120));
    ASSERT_FALSE(foreground->finishedContentRect().isEmpty());
    QRect fit = expectedFit();
    EXPECT_FALSE(fit.isEmpty());
    EXPECT_EQ(background->boundingRect, fit) << str(background->boundingRect) << " vs " << str(fit);
    EXPECT_TRUE(background->boundingRect.contains(QRect(100, 80, 150, 120)));

    // Moving the cut-out refits the crop at once.
    maskTab->changeBoundingRect(foreground->boundingRect.translated(60, -30));
    EXPECT_EQ(doc->stack.count(), before + 1);
    fit = expectedFit();
    EXPECT_EQ(background->boundingRect, fit);
    EXPECT_TRUE(background->boundingRect.contains(QRect(160, 50, 150, 120)));
    doc->stack.undo();
    EXPECT_EQ(background->boundingRect, expectedFit()) << "undoing the move refits too";

    // A redraw of the cut-out alone (a yellow stroke beyond it) refits as well.
    MarkerAction* stroke = new MarkerAction(8, 0xFFFFFF00);
    stroke->addPoint(QPoint(320, 240));
    stroke->addPoint(QPoint(360, 270));
    doc->stack.push(new ScribbleChangeCommand(doc->matting, stroke));
    finishDraws(*doc);
    ASSERT_TRUE(foreground->finishedContentRect().contains(QPoint(340, 255)));
    EXPECT_EQ(background->boundingRect, expectedFit());
    EXPECT_TRUE(background->boundingRect.contains(QPoint(340, 255)));
    doc->stack.undo();
    finishDraws(*doc);
    EXPECT_EQ(background->boundingRect, expectedFit());
    EXPECT_FALSE(background->boundingRect.contains(QPoint(340, 255)));

    // An enabled shadow joins the fit.
    shadowTab->enabledBox->setChecked(true);
    finishDraws(*doc);
    EXPECT_EQ(background->boundingRect, expectedFit());
    // fit was computed while the cut-out was moved 60 to the right and that move has been undone,
    // so this checks the crop reaches further right than that edge minus 60.
    EXPECT_GT(background->boundingRect.right(), fit.right() - 60);

    // Padding is one step with its crop.
    before = doc->stack.count();
    // Changing the padding is one step, and it already includes the refitted crop.
    backgroundTab->paddingBox->setValue(40);
    EXPECT_EQ(doc->stack.count(), before + 1);
    EXPECT_EQ(background->boundingRect, expectedFit());

    // Switching off keeps the crop; a click of the rectangle tool also switches off.
    const QRect kept = background->boundingRect;
    backgroundTab->fitGroup->setChecked(false);
    EXPECT_EQ(doc->stack.count(), before + 2);
    EXPECT_EQ(background->boundingRect, kept);
    doc->stack.undo();
    EXPECT_TRUE(backgroundTab->fitGroup->isChecked());
    // Handing over the same rectangle still counts as a rectangle-tool edit, so it switches fit
    // off.
    backgroundTab->changeBoundingRect(kept);
    EXPECT_FALSE(background->isFitToResult());
    EXPECT_FALSE(backgroundTab->fitGroup->isChecked());
    maskTab->changeBoundingRect(foreground->boundingRect.translated(10, 10));
    EXPECT_EQ(background->boundingRect, kept) << "no refit while Fit to Result is off";
}

// Original mode resets the crop to the source rectangle and puts Fill Hole back in the form; other
// modes take it out of the form. Undo restores the mode, the chooser and the earlier rectangle.
TEST_F(Panels, ModeChooser)
{
    bindAll();
    Background* background = doc->background;
    QComboBox* box = backgroundTab->modeBox;
    ASSERT_EQ(box->count(), 4);
    // A rectangle that differs from the source, so the mode change visibly resets it and the last
    // undo visibly restores it.
    background->setBoundingRect(QRect(3, 4, 50, 60));

    int before = doc->stack.count();
    box->setCurrentIndex(3);
    EXPECT_EQ(doc->stack.count(), before + 1);
    EXPECT_EQ(background->mode(), Background::ModeOriginal);
    EXPECT_EQ(background->boundingRect, source());
    EXPECT_FALSE(backgroundTab->fillHoleBox->isHidden());
    int row = -1;
    QFormLayout::ItemRole role;
    backgroundTab->formLayout->getWidgetPosition(backgroundTab->fillHoleBox, &row, &role);
    // Fill Hole sits on form row 1 while it is shown.
    EXPECT_EQ(row, 1);

    box->setCurrentIndex(1);
    EXPECT_EQ(background->mode(), Background::ModeColor);
    EXPECT_TRUE(backgroundTab->fillHoleBox->isHidden());
    EXPECT_FALSE(backgroundTab->colorButton->isHidden());
    backgroundTab->formLayout->getWidgetPosition(backgroundTab->fillHoleBox, &row, &role);
    EXPECT_EQ(row, -1) << "taken out of the form";

    doc->stack.undo();
    EXPECT_EQ(box->currentIndex(), 3);
    EXPECT_FALSE(backgroundTab->fillHoleBox->isHidden());
    EXPECT_EQ(doc->stack.count(), before + 2);
    doc->stack.undo();
    EXPECT_EQ(box->currentIndex(), 0);
    EXPECT_EQ(background->boundingRect, QRect(3, 4, 50, 60));
    EXPECT_EQ(doc->stack.count(), before + 2);
}

// Choosing Image with no file set opens a file dialog. Cancelling it changes nothing; choosing a
// file sets the mode, the file, no ratio, Fit off and the cover rectangle in one step.
TEST_F(Panels, ImageModeAsksForAFile)
{
    bindAll();
    Background* background = doc->background;
    QComboBox* box = backgroundTab->modeBox;

    // Cancelled: nothing changes, the chooser stays on "Image" with its button shown.
    int before = doc->stack.count();
    bool asked = false;
    onNextDialog([&asked](QWidget* dialog) {
        asked = qobject_cast<QFileDialog*>(dialog) != nullptr;
        dialog->close();
    });
    box->setCurrentIndex(2);
    EXPECT_TRUE(asked);
    EXPECT_EQ(doc->stack.count(), before);
    EXPECT_EQ(background->mode(), Background::ModeTransparent);
    EXPECT_EQ(box->currentIndex(), 2);
    // The chooser stays on Image with its button shown, though the stored mode is still
    // Transparent.
    EXPECT_FALSE(backgroundTab->imageButton->isHidden());

    // Chosen: one step with the file, no ratio, Fit off and the picture's cover rectangle.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = writeTurnedJpeg(dir.path());
    // Fit and a ratio are set first, to show that the chosen file clears both.
    background->setValue(sBackgroundFitToResult, true);
    background->setValue(sBackgroundAspectRatio, QStringLiteral("16:9"));
    onNextDialog([path](QWidget* widget) {
        QFileDialog* dialog = qobject_cast<QFileDialog*>(widget);
        ASSERT_NE(dialog, nullptr) << widget->metaObject()->className();
        // Typed into the name field: selectFile() leaves a focused field as it is.
        QLineEdit* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(path);
        // If an ASSERT above fails, it returns only from the lambda. The reject keeps the modal
        // loop from blocking the test.
        QMetaObject::invokeMethod(dialog, "accept");
        if (dialog->isVisible())
            dialog->reject(); // fail below rather than hang here
    });
    // The button is disabled while there is no cut-out; its slot is what it runs.
    QMetaObject::invokeMethod(backgroundTab.get(), "changeImage");
    EXPECT_EQ(doc->stack.count(), before + 1);
    EXPECT_EQ(background->mode(), Background::ModeImage);
    EXPECT_EQ(QFileInfo(background->imageFileName()), QFileInfo(path));
    EXPECT_EQ(background->value(sBackgroundAspectRatio).toString(), "");
    EXPECT_FALSE(background->isFitToResult());
    EXPECT_EQ(backgroundTab->imageSize(), QSize(30, 40));
    // Tall picture over a 400 x 300 source: 400 wide, 533 high, centred.
    EXPECT_EQ(background->boundingRect, QRect(0, -117, 400, 533)) << str(background->boundingRect);

    // Ratios in image mode are laid along the picture's cover rectangle.
    backgroundTab->ratioBox->setCurrentIndex(1);
    // The ratio at index 1 gives a 400 x 400 square, centred on the same cover rectangle: top (300
    // - 400) / 2 = -50.
    EXPECT_EQ(background->boundingRect, QRect(0, -50, 400, 400)) << str(background->boundingRect);

    // Going back to the index before the file step restores Transparent and the chooser's index 0.
    doc->stack.setIndex(before);
    EXPECT_EQ(background->mode(), Background::ModeTransparent);
    EXPECT_EQ(box->currentIndex(), 0);
    // With a file already set, choosing "Image" asks nothing.
    background->setValue(sBackgroundImageFileName, path);
    // No dialog hook is queued here, so the choice must not open a file dialog.
    box->setCurrentIndex(2);
    EXPECT_EQ(background->mode(), Background::ModeImage);
}

} // namespace
