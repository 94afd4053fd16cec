// The main window without a display: controls by document state, marking modes,
// zoom label and marker size, the modified mark, recent files, proposed names and
// suffixes, messages, and the handling of late signals and outside file requests.
#include "abstracttab.h"
#include "backgroundtab.h"
#include "background.h"
#include "craftedfiles.h"
#include "document.h"
#include "fixtures.h"
#include "foreground.h"
#include "imagelayer.h"
#include "layersview.h"
#include "links.h"
#include "mainwindow.h"
#include "masklayer.h"
#include "memorylimit.h"
#include "qualitydlg.h"
#include "recttracker.h"
#include "scribble.h"
#include "shadow.h"
#include "sliderspinbox.h"
#include "testenv.h"
#include "welcomedlg.h"
#include "windowtesting.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QBuffer>
#include <QButtonGroup>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDockWidget>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QSettings>
#include <QSlider>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QWidgetAction>

#include <functional>
#include <vector>

using namespace fixtures;
using namespace windowtesting;

namespace {

// Each test gets an empty settings store with the welcome screen off, its own temporary folder for
// pictures, marks and projects, and at most one window, which TearDown deletes along with anything
// queued for deferred deletion.
class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Settings are cleared first, so stored geometry, recent files, formats and marker sizes
        // from an earlier test cannot change what a new window starts with.
        testenv::clearSettings();
        // With the flag off, showing a window opens no welcome dialog; WebPagesAndDialogs turns it
        // on where that dialog is wanted.
        QSettings().setValue("Settings/ShowWelcomeScreen", false);
        // Every path a test writes to lies in this folder, so nothing can run without it.
        ASSERT_TRUE(dir.isValid());
    }

    void TearDown() override
    {
        // window is a guarded pointer: if a test closed the window and it deleted itself, data()
        // is null and this delete does nothing.
        delete window.data();
        // Flushing deferred deletes here destroys objects released with deleteLater, such as a
        // replaced or closed document, before the next test starts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Cleared again so that what this window wrote on closing does not reach the next test.
        testenv::clearSettings();
    }

    MainWindow* makeWindow()
    {
        // The guarded pointer turns null when a close deletes the window. A second call replaces
        // it without deleting the first, so tests that make two windows close or delete the first
        // one themselves.
        window = new MainWindow;
        return window;
    }

    // Every file name a test uses resolves inside the temporary folder.
    QString path(const QString& name) const { return dir.filePath(name); }

    QString picture(const QString& name, QSize size = QSize(48, 36))
    {
        const QString fileName = path(name);
        // A failed write fails the test but still returns the path, so the caller goes on and
        // reports its own failures.
        EXPECT_TRUE(writePicture(fileName, size)) << name.toStdString();
        return fileName;
    }

    // One green stroke on the layer, as the marker pen would push it.
    void stroke(Scribble* layer, uint color = FOREGROUND_MARK_COLOR)
    {
        // Width 3 and the two points make one short stroke. Pushing it as one command onto the
        // document's undo stack marks the window modified and enables undo and the clear actions,
        // as the tests below rely on.
        auto* action = new MarkerAction(3, color);
        action->addPoint(QPoint(10, 10));
        action->addPoint(QPoint(20, 14));
        window->document->stack.push(new ScribbleChangeCommand(layer, action));
    }

    QStringList storedRecentFiles() const
    {
        // Reads the recent list from the settings store rather than from the menu, so a test
        // checks what persists for the next window.
        QSettings settings;
        settings.beginGroup("RecentFileList");
        QStringList files;
        for (const QString& key : settings.childKeys())
            files << key + "=" + QFileInfo(settings.value(key).toString()).fileName();
        return files;
    }

    // QTemporaryDir removes the folder and its contents when the fixture is destroyed.
    QTemporaryDir dir;
    QPointer<MainWindow> window;
    // Tests queue button roles on it before an action that asks a question, and read back the
    // texts of the messages that were shown.
    MessageAnswers answers;
};

TEST_F(MainWindowTest, StartsWithoutDocumentAndBindsOne)
{
    // With no document, only the actions that open or create one, plus Exit, About and Help, are
    // on. Loading a picture turns the document actions on, fills both views with the document's
    // layers and ties the marker to its undo stack. Close reverses all of it.
    makeWindow();
    EXPECT_EQ(window->document, nullptr);
    EXPECT_FALSE(window->hasRestoredGeometry()) << "nothing stored: start-up maximises";
    EXPECT_EQ(window->markerSize->slider->value(), 1);
    EXPECT_TRUE(window->foregroundAct->isChecked());
    EXPECT_TRUE(window->autoModeAct->isChecked());
    EXPECT_TRUE(window->fgButton->isChecked());
    EXPECT_EQ(window->minimumSize(), QSize(900, 600));
    EXPECT_TRUE(window->testAttribute(Qt::WA_DeleteOnClose));

    struct Row
    {
        const char* name;
        QAction* action;
        bool enabledWithout;
    };
    const std::vector<Row> rows = {
        {"Open Image", window->openAct, true}, {"Paste", window->pasteAct, true},
        {"Load Project", window->loadProjectAct, true}, {"Exit", window->exitAct, true},
        {"About", window->aboutAct, true}, {"Help", window->helpAct, true},
        {"Save As", window->saveAsAct, false}, {"Close", window->closeAct, false},
        {"Copy", window->copyAct, false}, {"Zoom In", window->zoomInAct, false},
        {"Zoom Out", window->zoomOutAct, false}, {"Normal View", window->normalSizeAct, false},
        {"Zoom to Fit", window->zoomToFitAct, false}, {"Save Project", window->saveProjectAct, false},
        {"Save Alpha Mask", window->saveAlphaMaskAct, false}, {"Load Marks", window->loadMaskAct, false},
        {"Save Marks", window->saveMaskAct, false}, {"Undo", window->undoAct, false},
        {"Redo", window->redoAct, false}, {"Clear All", window->clearMaskAct, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.action->isEnabled(), row.enabledWithout) << row.name;
    const QList<QWidget*> hidden = {window->dock, window->markerToolBar, window->markerToolBarLeft,
                                    window->modeToolBarLeft, window->mattingToolBarLeft, window->moveToolBarLeft};
    for (QWidget* widget : hidden)
        EXPECT_TRUE(widget->isHidden()) << widget->metaObject()->className();
    EXPECT_TRUE(window->zoomLabel->isHidden());
    EXPECT_EQ(window->statusBar()->currentMessage(), "Ready");

    window->loadFile(picture("a.png"));
    ASSERT_NE(window->document, nullptr);
    EXPECT_EQ(window->statusBar()->currentMessage(), "File loaded");
    for (const Row& row : rows) {
        // Undo, Redo and Clear All stay off after loading because the new document's stack and
        // marks are empty. Normal View is skipped because its state follows the scale the load
        // leaves, which ZoomLabelAndZoomActions checks.
        if (row.action == window->undoAct || row.action == window->redoAct || row.action == window->clearMaskAct) {
            EXPECT_FALSE(row.action->isEnabled()) << row.name << " (nothing to undo or clear yet)";
        } else if (row.action != window->normalSizeAct) {
            EXPECT_TRUE(row.action->isEnabled()) << row.name;
        }
    }
    for (QWidget* widget : hidden)
        EXPECT_FALSE(widget->isHidden()) << widget->metaObject()->className();
    EXPECT_FALSE(window->zoomLabel->isHidden());
    // Layers are listed in paint order: the picture under the marks in the marking view, and
    // background, shadow and foreground upward in the result view.
    EXPECT_EQ(window->markingView->layers,
              (QList<Layer*>{window->document->image, window->document->scribble, window->document->mask,
                             window->document->matting}));
    EXPECT_EQ(window->resultView->layers,
              (QList<Layer*>{window->document->background, window->document->shadow, window->document->foreground}));
    // The background layer clips the result view, so only its rectangle of the composition shows.
    EXPECT_EQ(window->resultView->clipLayer, window->document->background);
    // The result view starts with the rectangle tool and the marking view with the marker pen.
    EXPECT_EQ(window->resultView->tool, window->rectTracker);
    EXPECT_EQ(window->markingView->tool, window->marker);
    EXPECT_EQ(window->marker->undoStack, &window->document->stack);
    EXPECT_EQ(window->undoGroup.activeStack(), &window->document->stack);

    // Closing leaves both views empty and the document controls hidden again.
    ASSERT_TRUE(window->closeAct->isEnabled());
    // Nothing was modified, so Close asks no question and no answer needs to be queued.
    window->closeAct->trigger();
    EXPECT_EQ(window->document, nullptr);
    EXPECT_TRUE(window->markingView->layers.isEmpty());
    EXPECT_TRUE(window->resultView->layers.isEmpty());
    EXPECT_EQ(window->marker->undoStack, nullptr);
    EXPECT_FALSE(window->undoAct->isEnabled());
    EXPECT_FALSE(window->redoAct->isEnabled());
    for (QWidget* widget : hidden)
        EXPECT_TRUE(widget->isHidden()) << widget->metaObject()->className();
    EXPECT_TRUE(window->windowFilePath().isEmpty());
}

// Menus and toolbars as the user sees them: action texts, separators as "-".
QStringList describe(const QList<QAction*>& actions)
{
    // Submenus are written as text[items], recursively. An action with empty text still counts as
    // an item, which is why the expected Recent Files list begins with five empty entries.
    QStringList items;
    for (QAction* action : actions) {
        if (action->isSeparator())
            items << "-";
        else if (action->menu())
            items << action->text() + "[" + describe(action->menu()->actions()).join(",") + "]";
        else
            items << action->text();
    }
    return items;
}

TEST_F(MainWindowTest, MenusToolbarsAndActionTexts)
{
    makeWindow();
    // The whole menu bar as one string. A top-level separator shows as the lone "-" between View
    // and Help, and View ends with a separator that has nothing after it.
    EXPECT_EQ(describe(window->menuBar()->actions()).join("|"),
              "File[Open Image,Save As...,-,Recent Files[,,,,,-,Clear List],-,Close,-,Load Project,Save Project,Exit]|"
              "Edit[Undo,Redo,-,Copy to Clipboard,Paste from Clipboard,-,Clear[Clear Auto Selection,Clear Manual "
              "Selection,Clear Alpha-Matting Selection,-,Clear All Selection],-,Load Marks,Save Marks,Save Alpha Mask]|"
              "View[Zoom In,Zoom Out,Normal View,Zoom to Fit,-]|-|Help[About,Facebook,Welcome,Help]");

    // For the left bars, buttonNames lists the object names of the buttons made for each action.
    // It is empty where only the texts are compared.
    struct Bar
    {
        QToolBar* bar;
        const char* title;
        Qt::ToolBarArea area;
        const char* actions;
        const char* buttonNames;
    };
    MainWindow* w = window;
    const std::vector<Bar> bars = {
        {w->fileToolBar, "File", Qt::TopToolBarArea, "Open Image,Save As...", ""},
        {w->editToolBar, "Edit", Qt::TopToolBarArea, "Undo,Redo", ""},
        {w->viewToolBar, "View", Qt::TopToolBarArea, "Zoom In,Zoom Out,Normal View,Zoom to Fit", ""},
        {w->helpToolBar, "Help", Qt::TopToolBarArea, "Help", ""},
        {w->markerToolBar, "Marker", Qt::TopToolBarArea, "", ""},
        {w->markerToolBarLeft, "", Qt::LeftToolBarArea, "Foreground (Key: F ),Background (Key: B),Erase",
         "foregroundBtn,backgroundBtn,eraseBtn"},
        {w->modeToolBarLeft, "", Qt::LeftToolBarArea, "Auto (Key: A),Manual (Key: M)", "autoModeBtn,manualModeBtn"},
        {w->mattingToolBarLeft, "", Qt::LeftToolBarArea, "Alpha Matting,Erase", "mattingBtn,eraseMattingBtn"},
        {w->moveToolBarLeft, "", Qt::LeftToolBarArea, "Move Image", "moveBtn"},
    };
    for (const Bar& row : bars) {
        EXPECT_EQ(row.bar->windowTitle(), row.title) << row.title;
        EXPECT_EQ(window->toolBarArea(row.bar), row.area) << row.title << row.actions;
        EXPECT_FALSE(row.bar->isMovable()) << row.title << row.actions;
        QStringList texts, names;
        for (QAction* action : row.bar->actions()) {
            // Widget actions hold controls rather than a command text and are left out of both
            // lists.
            if (qobject_cast<QWidgetAction*>(action))
                continue;
            texts << action->text();
            if (*row.buttonNames)
                names << row.bar->widgetForAction(action)->objectName();
        }
        EXPECT_EQ(texts.join(","), row.actions) << row.title;
        EXPECT_EQ(names.join(","), row.buttonNames) << row.actions;
    }
    // The marker size control sits on the Marker bar, whose only content is that control, hence
    // its empty action list above.
    EXPECT_EQ(window->markerSize->parentWidget(), window->markerToolBar);
    // Laid out, the top toolbars read left to right in their order.
    window->resize(1400, 900);
    // Toolbar positions exist only once the window is laid out, so it is shown at a size wide
    // enough for all four top bars in a row, then hidden again.
    window->show();
    const QList<QToolBar*> top = {w->fileToolBar, w->editToolBar, w->viewToolBar, w->helpToolBar};
    for (int i = 1; i < top.size(); ++i)
        EXPECT_LT(top[i - 1]->x(), top[i]->x()) << top[i]->windowTitle().toStdString();
    window->hide();

    struct Act
    {
        QAction* action;
        const char* text;
        const char* tip;
        QList<QKeySequence> keys;
        QActionGroup* group;
    };
    // keyBindings returns the platform's bindings for a standard key, which may be several or
    // none, so the expected shortcuts hold on each platform.
    auto keys = [](QKeySequence::StandardKey key) { return QKeySequence::keyBindings(key); };
    const QList<QKeySequence> none;
    const std::vector<Act> acts = {
        {w->openAct, "Open Image", "Open an existing file", keys(QKeySequence::Open), nullptr},
        {w->saveAsAct, "Save As...", "Save the image under a new name", keys(QKeySequence::SaveAs), nullptr},
        {w->closeAct, "Close", "Close this image", keys(QKeySequence::Close), nullptr},
        {w->loadProjectAct, "Load Project", "Load the project from disk", none, nullptr},
        {w->saveProjectAct, "Save Project", "Save the project to disk", none, nullptr},
        {w->exitAct, "Exit", "Exit the application", keys(QKeySequence::Quit), nullptr},
        {w->undoAct, "Undo", "Undo the last action", keys(QKeySequence::Undo), nullptr},
        {w->redoAct, "Redo", "Redo the previously undone action", keys(QKeySequence::Redo), nullptr},
        {w->copyAct, "Copy to Clipboard", "Copy image to clipboard", keys(QKeySequence::Copy), nullptr},
        {w->pasteAct, "Paste from Clipboard", "Load the image from clipboard", keys(QKeySequence::Paste), nullptr},
        {w->clearScribbleAct, "Clear Auto Selection", "Clear Auto Selection", none, nullptr},
        {w->clearManualAct, "Clear Manual Selection", "Clear Manual Selection", none, nullptr},
        {w->clearMattingAct, "Clear Alpha-Matting Selection", "Clear Alpha-Matting Selection", none, nullptr},
        {w->clearMaskAct, "Clear All Selection", "Clear All Selection", keys(QKeySequence::Delete), nullptr},
        {w->loadMaskAct, "Load Marks", "Load the marks from disk", none, nullptr},
        {w->saveMaskAct, "Save Marks", "Save the marks to disk", none, nullptr},
        {w->saveAlphaMaskAct, "Save Alpha Mask", "Save alpha mask to disk", none, nullptr},
        {w->zoomInAct, "Zoom In", "Zoom In", keys(QKeySequence::ZoomIn), nullptr},
        {w->zoomOutAct, "Zoom Out", "Zoom Out", keys(QKeySequence::ZoomOut), nullptr},
        {w->normalSizeAct, "Normal View", "Normal View", none, nullptr},
        {w->zoomToFitAct, "Zoom to Fit", "Zoom to Fit", none, nullptr},
        {w->aboutAct, "About", "Show the application's About box", none, nullptr},
        {w->facebookAct, "Facebook", "Like us on Facebook", none, nullptr},
        {w->welcomeAct, "Welcome", "Show the application's Welcome ", none, nullptr},
        {w->helpAct, "Help", "Open Tutorials", keys(QKeySequence::HelpContents), nullptr},
        {w->foregroundAct, "Foreground (Key: F )", "Mark areas to Keep ", {QKeySequence(Qt::Key_F)}, w->markerGroup},
        {w->backgroundAct, "Background (Key: B)", "Mark areas to Remove", {QKeySequence(Qt::Key_B)}, w->markerGroup},
        {w->eraseAct, "Erase", "Erase Markings (Key: E)", {QKeySequence(Qt::Key_E)}, w->markerGroup},
        {w->autoModeAct, "Auto (Key: A)", "", {QKeySequence(Qt::Key_A)}, w->modeGroup},
        {w->manualModeAct, "Manual (Key: M)", "", {QKeySequence(Qt::Key_M)}, w->modeGroup},
        {w->mattingAct, "Alpha Matting", "Mark areas to Matte", none, w->markerGroup},
        {w->eraseMattingAct, "Erase", "Erase Matting", none, w->markerGroup},
        {w->moveAct, "Move Image", "Move Image", none, w->markerGroup},
    };
    for (const Act& row : acts) {
        EXPECT_EQ(row.action->text(), row.text);
        EXPECT_EQ(row.action->statusTip(), row.tip) << row.text;
        EXPECT_EQ(row.action->shortcuts(), row.keys) << row.text;
        EXPECT_EQ(row.action->actionGroup(), row.group) << row.text;
        // An action is checkable exactly when it belongs to a group, so a plain command never
        // keeps a checked state.
        EXPECT_EQ(row.action->isCheckable(), row.group != nullptr) << row.text;
    }
    // Exclusive groups keep one marker and one mode checked at a time, which
    // MarkingModesChooseLayerAndColour relies on.
    EXPECT_TRUE(w->markerGroup->isExclusive());
    EXPECT_TRUE(w->modeGroup->isExclusive());
    EXPECT_EQ(w->clearMaskAct->iconText(), "Clear");
    EXPECT_EQ(w->exitAct->menuRole(), QAction::QuitRole);
    EXPECT_EQ(w->aboutAct->menuRole(), QAction::AboutRole);
}

TEST_F(MainWindowTest, StoredGeometryIsRestored)
{
    makeWindow();
    window->resize(1000, 700);
    // The window is delete-on-close, so closing queues its own deletion. The size set here is
    // written on close, where the next window reads it.
    ASSERT_TRUE(window->close()) << "an unmodified window closes without asking";
    // The deletion is deferred, so the guarded pointer turns null only after posted deletes are
    // flushed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull()) << "the window deletes itself when closed";

    makeWindow();
    // The first window found nothing stored and maximised; this one takes the stored size instead.
    EXPECT_TRUE(window->hasRestoredGeometry());
    EXPECT_EQ(window->size(), QSize(1000, 700));
}

TEST_F(MainWindowTest, ModifiedMarkFollowsFileFlows)
{
    makeWindow();
    const QString a = picture("a.png");
    struct Step
    {
        const char* name;
        std::function<void()> run;
        bool modified;
    };
    // The steps run in order on one window, so the expected mark after each depends on those
    // before it. Undoing back to the loaded state still counts as modified, and saving a project
    // leaves the mark, while Save As or loading a project clears it.
    const std::vector<Step> steps = {
        {"open", [&] { window->loadFile(a); }, false},
        {"stroke", [&] { stroke(window->document->scribble); }, true},
        {"undo to the start", [&] { window->undoAct->trigger(); }, true},
        {"Save As", [&] {
             // Saving the result as PNG clears the mark and puts result.png at the front of the
             // recent list, ahead of a.png.
             FileDialogAnswer dialog(path("result.png"), "PNG (*.png)");
             window->saveAsAct->trigger();
             EXPECT_TRUE(dialog.seen.shown);
         }, false},
        {"stroke", [&] { stroke(window->document->matting, MATTING_MARK_COLOR); }, true},
        {"Save Project", [&] {
             // The project save gets only a path; the project suffix is not added here because the
             // chosen name already has it.
             FileDialogAnswer dialog(path("work.orvelle"));
             window->saveProjectAct->trigger();
             // On failure the recorded message texts are printed to show why no project file was
             // written.
             EXPECT_TRUE(QFile::exists(path("work.orvelle"))) << answers.texts.join("|").toStdString();
         }, true},
        {"Load Project (No to the question)", [&] {
             // The window is still marked after the project save, so loading asks first. No drops
             // the changes, and the loaded project starts unmodified.
             answers.queue(QDialogButtonBox::NoRole);
             FileDialogAnswer dialog(path("work.orvelle"));
             window->loadProjectAct->trigger();
             EXPECT_NE(window->document, nullptr);
         }, false},
        {"stroke", [&] { stroke(window->document->scribble); }, true},
        {"Close (No to the question)", [&] {
             // No discards the last stroke and closes. This is the second of the two save
             // questions counted below.
             answers.queue(QDialogButtonBox::NoRole);
             window->closeAct->trigger();
             EXPECT_EQ(window->document, nullptr);
         }, false},
    };
    for (const Step& step : steps) {
        step.run();
        EXPECT_EQ(window->isWindowModified(), step.modified) << "after " << step.name;
    }
    // The save question came up exactly twice: before loading the project and before closing.
    EXPECT_EQ(answers.texts.count("The image has been modified.\nDo you want to save your changes?"), 2);
    // The project is current after loading it, but not among the recent files.
    EXPECT_EQ(storedRecentFiles(), (QStringList{"File1=result.png", "File2=a.png"}));
}

TEST_F(MainWindowTest, ALoadedProjectKeepsItsCropAtTheRatio)
{
    // A crop dragged to another place at the stored ratio is the project's own; a new
    // document would get the ratio's centred crop instead.
    makeWindow();
    window->loadFile(picture("a.png", QSize(48, 36)));
    // panels[1] must be the background panel; a failed cast fails the test here instead of
    // crashing below.
    auto* background = qobject_cast<BackgroundTab*>(window->panels[1]);
    ASSERT_NE(background, nullptr);
    background->ratioBox->setCurrentIndex(15); // 16:9
    const QRect dragged(5, 5, 32, 18);
    // 32 x 18 keeps the 16:9 ratio (32 / 18 = 16 / 9) but sits at (5, 5) rather than centred in
    // the 48 x 36 picture.
    background->changeBoundingRect(dragged);
    ASSERT_EQ(window->document->background->value(sBackgroundAspectRatio).toString(), "16:9");
    {
        FileDialogAnswer dialog(path("crop.orvelle"));
        window->saveProjectAct->trigger();
    }
    // Saving a project leaves the window marked, so loading it back asks the save question, and No
    // loads without saving.
    answers.queue(QDialogButtonBox::NoRole);
    FileDialogAnswer dialog(path("crop.orvelle"));
    window->loadProjectAct->trigger();
    ASSERT_NE(window->document, nullptr);
    EXPECT_EQ(window->document->background->boundingRect, dragged);
    // The crop comes from the file, not from an undo step: the loaded project starts with an empty
    // history.
    EXPECT_EQ(window->document->stack.count(), 0);
}

TEST_F(MainWindowTest, RecentFilesKeepTheLastFive)
{
    makeWindow();
    // Six loads into a five-slot list: the oldest, f1.png, falls off and the newest becomes File1.
    for (int i = 1; i <= 6; ++i)
        window->loadFile(picture(QString("f%1.png").arg(i)));
    EXPECT_EQ(storedRecentFiles(),
              (QStringList{"File1=f6.png", "File2=f5.png", "File3=f4.png", "File4=f3.png", "File5=f2.png"}));
    // Menu texts number the entries from 1 and show only the file name, while each action's data
    // holds the full path that triggering it opens.
    EXPECT_EQ(window->recentFileActs[0]->text(), "1 f6.png");
    EXPECT_EQ(window->recentFileActs[4]->text(), "5 f2.png");
    EXPECT_EQ(window->recentFileActs[0]->data().toString(), path("f6.png"));

    // Opening a listed file again moves it to the front without a duplicate.
    window->recentFileActs[2]->trigger();
    // The window reports the canonical path, so the expected path is made canonical as well.
    EXPECT_EQ(window->windowFilePath(), QFileInfo(path("f4.png")).canonicalFilePath());
    EXPECT_EQ(storedRecentFiles(),
              (QStringList{"File1=f4.png", "File2=f6.png", "File3=f5.png", "File4=f3.png", "File5=f2.png"}));

    // A listed file that is gone fails after the picture was closed, and stays listed.
    ASSERT_TRUE(QFile::remove(path("f6.png")));
    // The current picture is closed before the read is tried, so the failure leaves no document.
    // The entry keeps its place as File2.
    window->recentFileActs[1]->trigger();
    EXPECT_EQ(answers.texts, QStringList{QString("Cannot read file %1.").arg(path("f6.png"))});
    EXPECT_EQ(window->document, nullptr);
    EXPECT_EQ(storedRecentFiles().value(1), "File2=f6.png");

    // Clearing empties the stored list, hides every recent action and disables Clear List itself.
    window->clearRecentAct->trigger();
    EXPECT_TRUE(storedRecentFiles().isEmpty());
    EXPECT_FALSE(window->clearRecentAct->isEnabled());
    for (QAction* action : window->recentFileActs)
        EXPECT_FALSE(action->isVisible());
}

TEST_F(MainWindowTest, SaveAsRemembersFormatAndAsksForJpegQuality)
{
    makeWindow();
    window->loadFile(picture("cat.png"));

    {
        // Each FileDialogAnswer sits in its own block, so its answer and its record of the dialog
        // cover only the trigger inside that block.
        FileDialogAnswer dialog(path("first.bmp"), "BMP (*.bmp)");
        window->saveAsAct->trigger();
        EXPECT_EQ(dialog.seen.title, "Save As");
        EXPECT_EQ(dialog.seen.filter, "PNG (*.png)") << "a fresh store preselects PNG";
        EXPECT_EQ(dialog.seen.filters,
                  (QStringList{"JPEG (*.jpg *.jpeg)", "BMP (*.bmp)", "PNG (*.png)", "TIFF(*.tif *.tiff)"}));
        // The proposed name is the loaded file's folder and base name, with no suffix.
        EXPECT_EQ(dialog.seen.proposed, path("cat"));
    }
    // The stored format is the chosen filter's position in the list above. BMP is second, so 1 is
    // stored; JPEG later stores 0.
    EXPECT_EQ(QSettings().value("Settings/DefaultFormat").toInt(), 1);
    EXPECT_TRUE(QFile::exists(path("first.bmp")));
    EXPECT_EQ(window->statusBar()->currentMessage(), "File saved");
    EXPECT_EQ(window->windowFilePath(), QFileInfo(path("first.bmp")).canonicalFilePath());
    EXPECT_EQ(storedRecentFiles().value(0), "File1=first.bmp");

    // The saved result is current: the next proposal is its folder and base name,
    // and the format chosen last is preselected.
    stroke(window->document->scribble);
    {
        FileDialogAnswer dialog(path("second.jpg"), "JPEG (*.jpg *.jpeg)");
        // NextDialog runs its callback on the next QualityDlg that opens. Rejecting it cancels the
        // save.
        NextDialog<QualityDlg> quality([](QualityDlg* dlg) { dlg->reject(); });
        window->saveAsAct->trigger();
        EXPECT_EQ(dialog.seen.filter, "BMP (*.bmp)");
        EXPECT_EQ(dialog.seen.proposed, path("first"));
        EXPECT_TRUE(quality.done) << "JPEG asks for the quality";
    }
    EXPECT_FALSE(QFile::exists(path("second.jpg"))) << "a cancelled quality dialog writes nothing";
    // The format is remembered as soon as it is chosen, even though the cancelled quality dialog
    // wrote nothing.
    EXPECT_EQ(QSettings().value("Settings/DefaultFormat").toInt(), 0);
    EXPECT_TRUE(window->isWindowModified());

    // Closing with Yes runs Save As; a cancelled quality dialog keeps the window.
    answers.queue(QDialogButtonBox::YesRole);
    {
        FileDialogAnswer dialog(path("third.jpg"), "JPEG (*.jpg *.jpeg)");
        NextDialog<QualityDlg> quality([](QualityDlg* dlg) { dlg->reject(); });
        // Yes runs Save As from inside the close. Its cancelled quality dialog means nothing was
        // saved, so close() returns false and the window and document stay.
        EXPECT_FALSE(window->close());
    }
    EXPECT_FALSE(window.isNull());
    EXPECT_NE(window->document, nullptr);

    // Accepting the quality writes the JPEG.
    {
        FileDialogAnswer dialog(path("fourth.jpg"), "JPEG (*.jpg *.jpeg)");
        NextDialog<QualityDlg> quality([](QualityDlg* dlg) { dlg->accept(); });
        window->saveAsAct->trigger();
    }
    EXPECT_TRUE(QFile::exists(path("fourth.jpg")));
    // A successful JPEG save clears the mark.
    EXPECT_FALSE(window->isWindowModified());
}

TEST_F(MainWindowTest, SaveAsHandsTheTypedNameToTheWriter)
{
    makeWindow();
    window->loadFile(picture("cat.png"));
    stroke(window->document->scribble);
    const QString current = window->windowFilePath();
    {
        // The typed name has no suffix although PNG is the chosen filter. Save As adds none, so
        // the write fails.
        FileDialogAnswer dialog(path("nosuffix"), "PNG (*.png)");
        window->saveAsAct->trigger();
    }
    // The failure message names the typed path, not one with a suffix added.
    EXPECT_EQ(answers.texts, QStringList{QString("Cannot write file %1.").arg(path("nosuffix"))});
    EXPECT_FALSE(QFile::exists(path("nosuffix.png")));
    EXPECT_EQ(window->windowFilePath(), current) << "a failed save keeps the current file";
    EXPECT_TRUE(window->isWindowModified()) << "a failed save keeps the mark";
}

TEST_F(MainWindowTest, SideFilesProposeNamesAndAddSuffixes)
{
    makeWindow();
    window->loadFile(picture("cat.png"));
    stroke(window->document->scribble);
    struct Row
    {
        QAction* action;
        const char* chosen;
        const char* title;
        const char* proposed;
        const char* written;
    };
    // Unlike Save As, these side saves add a missing suffix: .png for the alpha mask, .ovm for
    // marks and the project suffix for projects. A suffix already typed is kept whatever its case,
    // as UPPER.PNG shows. The alpha mask proposes the picture's base name with "-mask" appended.
    const std::vector<Row> rows = {
        {window->saveAlphaMaskAct, "out", "Save As", "cat-mask", "out.png"},
        {window->saveAlphaMaskAct, "UPPER.PNG", "Save As", "cat-mask", "UPPER.PNG"},
        {window->saveMaskAct, "marks", "Save Marks As", "cat", "marks.ovm"},
        {window->saveMaskAct, "marks2.ovm", "Save Marks As", "cat", "marks2.ovm"},
        {window->saveProjectAct, "work", "Save Project", "cat", "work.orvelle"},
    };
    // Captured so the checks below show that none of these side saves changes the current file,
    // the recent list or the modified mark.
    const QString current = window->windowFilePath();
    const QStringList recent = storedRecentFiles();
    for (const Row& row : rows) {
        FileDialogAnswer dialog(path(row.chosen));
        row.action->trigger();
        EXPECT_EQ(dialog.seen.title, row.title) << row.chosen;
        EXPECT_EQ(dialog.seen.proposed, path(row.proposed)) << row.chosen;
        EXPECT_TRUE(QFile::exists(path(row.written))) << row.written;
    }
    EXPECT_FALSE(QFile::exists(path("UPPER.PNG.png")));
    EXPECT_TRUE(answers.texts.isEmpty()) << answers.texts.join("|").toStdString();
    EXPECT_EQ(window->windowFilePath(), current);
    EXPECT_EQ(storedRecentFiles(), recent);
    EXPECT_TRUE(window->isWindowModified());

    // Loading the marks back is one undo step and marks the window.
    {
        FileDialogAnswer dialog(path("marks.ovm"));
        // Loading marks pushes exactly one command, so a single undo takes all of them back.
        const int before = window->document->stack.count();
        window->loadMaskAct->trigger();
        EXPECT_EQ(dialog.seen.title, "Open Marks");
        EXPECT_EQ(window->document->stack.count(), before + 1);
    }
    // A marks file of another picture size is refused.
    answers.queue(QDialogButtonBox::NoRole);
    // Loading a 64 x 64 picture over the modified one uses the queued No. The marks saved from the
    // 48 x 36 picture then no longer match its size.
    window->loadFile(picture("big.png", QSize(64, 64)));
    {
        FileDialogAnswer dialog(path("marks.ovm"));
        window->loadMaskAct->trigger();
    }
    EXPECT_EQ(answers.texts.last(), QString("Cannot read file %1.").arg(path("marks.ovm")));
}

// For its lifetime the home folder is home, so that folders made under it, such as the
// pictures folder, stay out of the real one.
class ScopedHome
{
public:
    // HOME is saved before it is overridden, and the destructor puts the saved bytes back, so the
    // override ends with the scope even when an assertion returns early.
    explicit ScopedHome(const QString& home)
        : m_saved(qgetenv("HOME"))
    {
        // encodeName turns the path into the local 8-bit form the environment holds.
        qputenv("HOME", QFile::encodeName(home));
    }
    ~ScopedHome() { qputenv("HOME", m_saved); }

private:
    const QByteArray m_saved;
};

TEST_F(MainWindowTest, OpenImageStartsInTheDefaultFolder)
{
    const ScopedHome home(path("home"));
    makeWindow();
    // Read after HOME is changed, so the pictures folder lies under the temporary home.
    const QString pictures = MainWindow::defaultFolder();
    ASSERT_TRUE(pictures.startsWith(path("home") + '/')) << pictures.toStdString();
    // The pictures folder is created because a folder that does not exist is not proposed, as the
    // next lines show for a stored one.
    ASSERT_TRUE(QDir().mkpath(pictures)) << pictures.toStdString();
    // A stored default folder that no longer exists is ignored in favour of the pictures folder.
    QSettings().setValue("Settings/DefaultFolder", path("gone"));
    EXPECT_EQ(MainWindow::defaultFolder(), pictures) << "a stored folder that is gone is not used";
    {
        FileDialogAnswer dialog(picture("a.png"));
        window->openAct->trigger();
        EXPECT_EQ(dialog.seen.title, "Open Image");
        EXPECT_EQ(QDir(dialog.seen.directory).canonicalPath(), QDir(pictures).canonicalPath());
    }
    ASSERT_NE(window->document, nullptr);
    // Opening a file makes its folder the new default.
    EXPECT_EQ(QDir(MainWindow::defaultFolder()).canonicalPath(), QDir(dir.path()).canonicalPath());
    {
        // An empty answer cancels the dialog. The next open starts in the folder of the file
        // opened last.
        FileDialogAnswer dialog{QString()};
        window->openAct->trigger();
        EXPECT_EQ(QDir(dialog.seen.directory).canonicalPath(), QDir(dir.path()).canonicalPath());
    }
    EXPECT_NE(window->document, nullptr) << "a cancelled open changes nothing";
}

TEST_F(MainWindowTest, ClipboardAndUnreadableFiles)
{
    makeWindow();
    window->loadFile(picture("a.png"));

    // Pasting replaces the open picture. The new document has no file, shows as Untitled and
    // leaves the recent list alone.
    QApplication::clipboard()->setImage(makePicture(QSize(40, 30)));
    window->pasteAct->trigger();
    ASSERT_NE(window->document, nullptr);
    EXPECT_EQ(window->document->image->size(), QSize(40, 30));
    EXPECT_EQ(window->windowFilePath(), "Untitled");
    EXPECT_EQ(storedRecentFiles(), QStringList{"File1=a.png"});
    {
        FileDialogAnswer dialog{QString()};
        window->saveAsAct->trigger();
        // With no file behind the picture, Save As proposes Untitled in the current working
        // folder.
        EXPECT_EQ(dialog.seen.proposed, QDir::current().absoluteFilePath("Untitled"));
    }

    // The copied result is the composed picture at the background rectangle's size, and
    // pastes back at that size.
    QApplication::clipboard()->clear();
    window->copyAct->trigger();
    // The copy is the composed result cut to the background rectangle, so it is that size, not the
    // picture's, that pastes back.
    const QSize copied = window->document->background->boundingRect.size();
    EXPECT_EQ(QApplication::clipboard()->image().size(), copied);
    window->pasteAct->trigger();
    ASSERT_NE(window->document, nullptr);
    EXPECT_EQ(window->document->image->size(), copied);

    // An empty clipboard is refused with a message and leaves no document, as a failed file load
    // does.
    QApplication::clipboard()->clear();
    window->pasteAct->trigger();
    EXPECT_EQ(answers.texts, QStringList{"Cannot read image from clipboard."});
    EXPECT_EQ(window->document, nullptr);
    // Wider than Qt paints whole: refused like an unreadable one.
    QApplication::clipboard()->setImage(makePicture(QSize(40000, 1)));
    // A 40000 x 1 picture is refused for its width alone, with the same message, and leaves no
    // document.
    window->pasteAct->trigger();
    EXPECT_EQ(answers.texts, (QStringList{"Cannot read image from clipboard.", "Cannot read image from clipboard."}));
    EXPECT_EQ(window->document, nullptr);

    // The file has a picture suffix but holds text, so reading it fails and the message names its
    // path.
    QFile bad(path("bad.png"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a picture");
    bad.close();
    window->loadFile(path("bad.png"));
    EXPECT_EQ(answers.texts.last(), QString("Cannot read file %1.").arg(path("bad.png")));
    EXPECT_EQ(window->document, nullptr);
}

// Mime data as the platform hands over another program's clipboard: asked for a picture,
// it decodes the first image format offered, the reader chosen by the content, as Qt's
// own conversion does. Remembers whether it was asked.
class ForeignMimeData : public QMimeData
{
    Q_OBJECT

public:
    // Qt's internal image type is added whenever any image/ type is offered, so that a request for
    // a picture reaches retrieveData below.
    QStringList formats() const override
    {
        QStringList types = QMimeData::formats();
        for (const QString& type : types)
            if (type.startsWith("image/"))
                return types << "application/x-qt-image";
        return types;
    }

    // Mutable because retrieveData is const. A row fails if this becomes true, since the paste
    // must read the offered bytes itself.
    mutable bool pictureAsked = false;

protected:
    QVariant retrieveData(const QString& type, QVariant::Type kind) const override
    {
        // Other types, or another requested kind, fall through to the stored data unchanged.
        if (type != "application/x-qt-image" || kind != QVariant::Image)
            return QMimeData::retrieveData(type, kind);
        pictureAsked = true;
        // The first image/ type in offer order wins, and its bytes are decoded by their content,
        // not by the type's name. With no image type offered, an invalid image comes back.
        for (const QString& offered : QMimeData::formats())
            if (offered.startsWith("image/"))
                return QImage::fromData(QMimeData::retrieveData(offered, QVariant::ByteArray).toByteArray());
        return QImage();
    }
};

QByteArray encoded(const QImage& image, const char* format)
{
    // The image is written into memory in the named format. A failed write fails the test, and
    // whatever bytes were written are still returned.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(QImageWriter(&buffer, format).write(image)) << format;
    return bytes;
}

// Pasting takes the clipboard's encoded bytes through the same checks as a file, whether
// they were put there in this process or come from another program; the bytes name their
// format, whatever type they are offered as.
TEST_F(MainWindowTest, PasteReadsEncodedPicturesThroughTheFileChecks)
{
    // Crafted rows run in a forked child, so the test runs only on the offscreen platform and is
    // skipped elsewhere.
    if (QGuiApplication::platformName() != "offscreen")
        GTEST_SKIP() << "crafted rows are pasted in a forked child, which must not share a display connection";
    using Offer = QList<QPair<QString, QByteArray>>;
    const QByteArray png = encoded(makePicture(QSize(48, 36)), "png");
    const QByteArray jpeg = encoded(makePicture(QSize(50, 30)), "jpeg");
    const QByteArray icon = encoded(makePicture(QSize(32, 24)), "ico");
    // The MNG header claims 200000 x 200000 but holds a 1 x 1 PNG: few bytes, a huge claim.
    const QByteArray hugeMng = mngFile(200000, 200000, blankPng(1, 1));
    // The body of a text chunk: a keyword, a zero separator, then 4000 bytes.
    const QByteArray text = QByteArray("Comment\0", 8) + QByteArray(4000, 'x');
    // The chunk declares 200 MB (200 << 20) while holding about 4 KB, and is placed before the
    // image data of a 64 x 64 PNG.
    const QByteArray claimingPng = insertBeforeChunk(blankPng(64, 64), "IDAT", chunkClaiming("tEXt", text, 200 << 20));
    // Under a megabyte for 112 MB of one-bit pixels; only the ICNS check sees the entry.
    const QByteArray hugeIcns = icnsFile("ic10", blankPng(30000, 30000));
    const struct
    {
        const char* name;
        Offer offer;
        QSize opens; // invalid where the paste is refused
        bool crafted; // bytes that claim more than they hold
    } rows[] = {
        {"a PNG", {{"image/png", png}}, QSize(48, 36), false},
        {"a JPEG", {{"image/jpeg", jpeg}}, QSize(50, 30), false},
        {"a small MNG", {{"image/x-mng", mngFile(8, 6, blankPng(8, 6))}}, QSize(8, 6), false},
        {"a JPEG offered as PNG", {{"image/png", jpeg}}, QSize(50, 30), false},
        {"an icon offered under an alias of its type", {{"image/x-icon", icon}}, QSize(32, 24), false},
        {"a JPEG and a PNG: the lossless one", {{"image/jpeg", jpeg}, {"image/png", png}}, QSize(48, 36), false},
        {"no picture", {{"text/plain", "a picture"}}, QSize(), false},
        {"a refused PNG and a JPEG", {{"image/png", hugeMng}, {"image/jpeg", jpeg}}, QSize(50, 30), true},
        {"an MNG claiming 200000 x 200000 offered as PNG", {{"image/png", hugeMng}}, QSize(), true},
        {"an MNG claiming 200000 x 200000", {{"image/x-mng", hugeMng}}, QSize(), true},
        {"a PNG whose text chunk claims 200 MB", {{"image/png", claimingPng}}, QSize(), true},
        {"an ICNS holding a 30000 x 30000 PNG offered as PNG", {{"image/png", hugeIcns}}, QSize(), true},
    };
    makeWindow();
    // Each row runs twice: first as mime data set in this process, then as foreign data that could
    // decode on request but must never be asked to.
    for (const bool foreign : {false, true}) {
        for (const auto& row : rows) {
            // Says where the paste differs from the row.
            auto paste = [&]() -> std::string {
                // A picture is loaded first so each row starts with an open document. A refused
                // paste must leave none.
                window->loadFile(picture("a.png"));
                ForeignMimeData* fromElsewhere = foreign ? new ForeignMimeData : nullptr;
                // The clipboard takes ownership of the mime data it is given, so fresh data is
                // made for each paste.
                QMimeData* data = foreign ? fromElsewhere : new QMimeData;
                for (const auto& format : row.offer)
                    data->setData(format.first, format.second);
                QApplication::clipboard()->setMimeData(data);
                // Only messages from this paste are compared.
                answers.texts.clear();
                window->pasteAct->trigger();
                std::string report;
                const QStringList refused{"Cannot read image from clipboard."};
                // A row that opens expects no message; a refused row expects exactly the one
                // refusal.
                if (answers.texts != (row.opens.isValid() ? QStringList() : refused))
                    report += "the notice was \"" + answers.texts.join('|').toStdString() + "\"; ";
                const QSize opened = window->document ? window->document->image->size() : QSize();
                if (opened != row.opens) {
                    report += "it opened at " + std::to_string(opened.width()) + " x "
                        + std::to_string(opened.height()) + "; ";
                }
                // A successful paste shows Untitled; a refused one leaves no file path at all.
                if (window->windowFilePath() != (row.opens.isValid() ? "Untitled" : ""))
                    report += "the window shows \"" + window->windowFilePath().toStdString() + "\"; ";
                if (fromElsewhere && fromElsewhere->pictureAsked)
                    report += "the platform was asked to decode; ";
                return report;
            };
            const std::string name = std::string(row.name) + (foreign ? " from another program" : " from here");
            // Ordinary rows run in this process and must give an empty report.
            if (!row.crafted) {
                EXPECT_EQ(paste(), "") << name;
                continue;
            }
            // A reader that works on what the bytes claim crashes or runs out of memory in
            // the child only.
            EXPECT_EQ(inLimitedChild(60, 384 << 20, [&]() -> std::string {
                // Crafted rows run in a child limited to 384 MB (384 << 20) that hands back its
                // report, so a crash or exhausted memory there fails the row without ending the
                // test run.
                PeakMemory peak;
                std::string report = paste();
                // Even within the limit, memory growth of more than 64 MB while pasting is
                // reported as a failure.
                if (peak.ok() && peak.growth() > 64 << 20)
                    report += "pasting took " + std::to_string(peak.growth() >> 20) + " MB";
                return report;
            }),
                "")
                << name;
        }
    }
    EXPECT_EQ(storedRecentFiles(), QStringList{"File1=a.png"}) << "a paste is no recent file";
}

TEST_F(MainWindowTest, MarkingModesChooseLayerAndColour)
{
    makeWindow();
    window->loadFile(picture("a.png"));
    Document* doc = window->document;
    struct Row
    {
        const char* steps;
        QList<QAction*> actions;
        Layer* active;
        uint color;
        bool scribbleVisible;
        bool eraseEnabled;
    };
    MainWindow* w = window;
    // In Manual mode the mask takes every non-matting marker, the scribble layer is hidden and
    // Erase is disabled, yet an Erase chosen before the switch keeps its colour. Matting markers
    // keep the matting layer in either mode. Erase after Matting goes back to the scribble layer.
    const std::vector<Row> rows = {
        {"Foreground", {w->foregroundAct}, doc->scribble, FOREGROUND_MARK_COLOR, true, true},
        {"Background", {w->backgroundAct}, doc->scribble, BACKGROUND_MARK_COLOR, true, true},
        {"Erase", {w->eraseAct}, doc->scribble, ERASE_MARK_COLOR, true, true},
        {"Matting", {w->mattingAct}, doc->matting, MATTING_MARK_COLOR, true, true},
        {"Matting, Erase", {w->mattingAct, w->eraseAct}, doc->scribble, ERASE_MARK_COLOR, true, true},
        {"Erase matting", {w->eraseMattingAct}, doc->matting, ERASE_MARK_COLOR, true, true},
        {"Manual, Foreground", {w->manualModeAct, w->foregroundAct}, doc->mask, FOREGROUND_MARK_COLOR, false, false},
        {"Manual, Matting, Foreground", {w->manualModeAct, w->mattingAct, w->foregroundAct}, doc->mask,
         FOREGROUND_MARK_COLOR, false, false},
        {"Erase, Manual", {w->autoModeAct, w->eraseAct, w->manualModeAct}, doc->mask, ERASE_MARK_COLOR, false, false},
        {"Erase, Manual, Auto", {w->eraseAct, w->manualModeAct, w->autoModeAct}, doc->scribble, ERASE_MARK_COLOR, true,
         true},
        // A matting marker keeps the matting layer whatever the mode.
        {"Matting, Manual", {w->autoModeAct, w->mattingAct, w->manualModeAct}, doc->matting, MATTING_MARK_COLOR, false,
         false},
        {"Matting, Manual, Auto", {w->mattingAct, w->manualModeAct, w->autoModeAct}, doc->matting, MATTING_MARK_COLOR,
         true, true},
        {"Erase matting, Manual", {w->eraseMattingAct, w->manualModeAct}, doc->matting, ERASE_MARK_COLOR, false, false},
    };
    for (const Row& row : rows) {
        // Every row starts from Foreground and Auto, so no row depends on the one before.
        window->foregroundAct->trigger();
        window->autoModeAct->trigger();
        for (QAction* action : row.actions)
            action->trigger();
        EXPECT_EQ(window->markingView->activeLayer, row.active) << row.steps;
        EXPECT_EQ(window->marker->color, row.color) << row.steps;
        // The scribble layer is shown exactly when the mask is not in manual mode.
        EXPECT_EQ(doc->scribble->visible, row.scribbleVisible) << row.steps;
        EXPECT_EQ(doc->mask->manualMode, !row.scribbleVisible) << row.steps;
        EXPECT_EQ(window->eraseAct->isEnabled(), row.eraseEnabled) << row.steps;
        EXPECT_TRUE(row.actions.last()->isChecked()) << row.steps;
        EXPECT_EQ(window->markingView->tool, window->marker) << row.steps;
    }

    // Move gives the marking view its move tool. Choosing any marker afterwards hands the pen back
    // to the marker.
    window->moveAct->trigger();
    EXPECT_EQ(window->markingView->tool, window->markingView->moveTool);
    window->backgroundAct->trigger();
    EXPECT_EQ(window->markingView->tool, window->marker) << "a marker takes the pen back";

    // Binding another document starts in Foreground and Auto again.
    window->manualModeAct->trigger();
    window->mattingAct->trigger();
    // Binding the new document resets the checked marker and mode, so marking goes to the new
    // scribble layer.
    window->loadFile(picture("b.png"));
    EXPECT_TRUE(window->foregroundAct->isChecked());
    EXPECT_TRUE(window->autoModeAct->isChecked());
    EXPECT_EQ(window->markingView->activeLayer, window->document->scribble);
}

TEST_F(MainWindowTest, ZoomLabelAndZoomActions)
{
    makeWindow();
    window->loadFile(picture("a.png"));
    struct Row
    {
        double scale;
        const char* text;
        bool normal, in, out;
    };
    // 1.2544 is two zoom-in steps of 1.12 (1.12 x 1.12), shown as 125%. 0.0625 shows as 6% and 16
    // as 1600%: at those limits zoom out or zoom in turns off. Normal View is off only at exactly
    // 100%.
    const Row rows[] = {
        {1.0, "100%", false, true, true},    {16.0, "1600%", true, false, true},
        {0.0625, "6%", true, true, false},   {1.2544, "125%", true, true, true},
        {2.0, "200%", true, true, true},
    };
    for (const Row& row : rows) {
        // Only the marking view is scaled; the fuzzy comparison below checks that the result view
        // took the same transform.
        window->markingView->setScale(row.scale, QPoint());
        EXPECT_EQ(window->zoomLabel->text(), row.text) << row.scale;
        EXPECT_EQ(window->normalSizeAct->isEnabled(), row.normal) << row.scale;
        EXPECT_EQ(window->zoomInAct->isEnabled(), row.in) << row.scale;
        EXPECT_EQ(window->zoomOutAct->isEnabled(), row.out) << row.scale;
        EXPECT_TRUE(qFuzzyCompare(window->resultView->viewTransform, window->markingView->viewTransform))
            << "the result view follows " << row.scale;
    }
    // The sharing works both ways: panning the result view moves the marking view too.
    window->resultView->moveBy(QPointF(7, 3));
    EXPECT_TRUE(qFuzzyCompare(window->resultView->viewTransform, window->markingView->viewTransform))
        << "the marking view follows the result view";

    // A picture that fits its view exactly leaves the transform as it was: the
    // label and the zoom actions still tell the scale.
    window->closeAct->trigger();
    // Reset to identity so that a picture the size of the view needs no change of transform.
    window->markingView->setTransform(QTransform());
    const QSize viewSize = window->markingView->size();
    ASSERT_FALSE(viewSize.isEmpty());
    // The picture is made at the view's own size, so the fit on loading lands on scale 1.
    window->loadFile(picture("fits.png", viewSize));
    ASSERT_EQ(window->markingView->scale(), 1.0);
    EXPECT_EQ(window->zoomLabel->text(), "100%");
    EXPECT_FALSE(window->normalSizeAct->isEnabled());
}

TEST_F(MainWindowTest, ZoomActionsStayOffWithoutAPicture)
{
    // The empty views still pan with the arrow keys, which reports a new transform.
    makeWindow();
    // Arrow keys pan each view even when it has no layer, which emits a transform change. That
    // change must not turn any zoom action on.
    auto panBothViews = [this]() {
        for (LayersView* view : {window->markingView, window->resultView}) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
            QApplication::sendEvent(view, &press);
        }
    };
    auto zoomEnabled = [this]() {
        QStringList on;
        // The texts of the enabled zoom actions are collected so that a failure names them.
        for (QAction* action : {window->zoomInAct, window->zoomOutAct, window->normalSizeAct, window->zoomToFitAct})
            if (action->isEnabled())
                on << action->text();
        return on.join(", ").toStdString();
    };
    const QTransform before = window->markingView->viewTransform;
    panBothViews();
    ASSERT_NE(window->markingView->viewTransform, before) << "the pan reached the view";
    EXPECT_EQ(zoomEnabled(), "") << "before any picture";

    // After a picture has come and gone, the same pan must still leave the zoom actions off.
    window->loadFile(picture("a.png"));
    window->closeAct->trigger();
    panBothViews();
    EXPECT_EQ(zoomEnabled(), "") << "after closing the picture";
}

TEST_F(MainWindowTest, MarkerSizeReachesPenAndStore)
{
    // A stored size of 1 is shown by the control from the start and reaches the pen when a
    // document binds.
    QSettings().setValue("Settings/DefaultMarkerSize", 1);
    makeWindow();
    ASSERT_EQ(window->markerSize->slider->value(), 1);
    window->loadFile(picture("a.png"));
    EXPECT_EQ(window->marker->lineWidth, 1) << "the control already showed the stored size";
    window->closeAct->trigger();

    testenv::clearSettings();
    QSettings().setValue("Settings/ShowWelcomeScreen", false);
    // The first window is deleted directly so that the next one starts from cleared settings and
    // the default size.
    delete window.data();
    makeWindow();
    const int penBefore = window->marker->lineWidth;
    // The slot is invoked by name through the meta-object. With no document, the control moves
    // from 1 to 11, but the pen and the store stay as they were.
    QMetaObject::invokeMethod(window, "increaseMarkerSize");
    EXPECT_EQ(window->markerSize->slider->value(), 11);
    EXPECT_EQ(window->marker->lineWidth, penBefore) << "no document: the pen is untouched";
    EXPECT_FALSE(QSettings().contains("Settings/DefaultMarkerSize"));

    window->loadFile(picture("a.png"));
    // Binding a document with no stored size sets the control and the pen to 30; the 11 chosen
    // without a document is not kept.
    EXPECT_EQ(window->markerSize->slider->value(), 30);
    EXPECT_EQ(window->marker->lineWidth, 30);
    QMetaObject::invokeMethod(window, "increaseMarkerSize");
    EXPECT_EQ(window->marker->lineWidth, 40);
    EXPECT_EQ(QSettings().value("Settings/DefaultMarkerSize").toInt(), 40);
    // Ten steps of 10 down from 40 would reach -60. The slider stops at its minimum of 1, and that
    // value is stored.
    for (int i = 0; i < 10; ++i)
        QMetaObject::invokeMethod(window, "decreaseMarkerSize");
    EXPECT_EQ(window->markerSize->slider->value(), 1);
    EXPECT_EQ(QSettings().value("Settings/DefaultMarkerSize").toInt(), 1);
}

TEST_F(MainWindowTest, ClearActionsFollowStrokesAndUndoAsOneStep)
{
    makeWindow();
    window->loadFile(picture("a.png"));
    Document* doc = window->document;
    // One marking and one erasing stroke give the matting layer two actions.
    stroke(doc->matting, MATTING_MARK_COLOR);
    stroke(doc->matting, ERASE_MARK_COLOR);
    // Each clear action follows its own layer, and Clear All is on with only matting actions
    // present.
    EXPECT_TRUE(window->clearMattingAct->isEnabled());
    EXPECT_TRUE(window->clearMaskAct->isEnabled());
    EXPECT_FALSE(window->clearScribbleAct->isEnabled());
    EXPECT_FALSE(window->clearManualAct->isEnabled());

    const int before = doc->stack.count();
    // Clear All is one undo command, so a single undo restores both matting actions.
    window->clearMaskAct->trigger();
    EXPECT_EQ(doc->stack.count(), before + 1);
    EXPECT_FALSE(doc->matting->hasActions());
    EXPECT_FALSE(window->clearMaskAct->isEnabled());
    doc->stack.undo();
    EXPECT_EQ(doc->matting->actions().size(), 2);
    EXPECT_TRUE(window->clearMaskAct->isEnabled());

    stroke(doc->scribble);
    window->manualModeAct->trigger();
    stroke(doc->mask);
    EXPECT_TRUE(window->clearManualAct->isEnabled());
    // Clearing the auto selection empties only the scribble layer; the mask and matting strokes
    // stay.
    window->clearScribbleAct->trigger();
    EXPECT_FALSE(doc->scribble->hasActions());
    EXPECT_TRUE(doc->mask->hasActions());
    EXPECT_TRUE(doc->matting->hasActions());
}

TEST_F(MainWindowTest, PanelButtonsPutTheirLayerUnderTheRectangleTool)
{
    makeWindow();
    window->loadFile(picture("a.png", QSize(60, 40)));
    Document* doc = window->document;
    struct Row
    {
        int id;
        Layer* layer;
    };
    // Button ids match the panel stack's indexes: 1 is background, 2 shadow, 0 foreground. Each
    // click makes that layer active in the result view and fits the frame to its rectangle.
    for (const Row& row : {Row{1, doc->background}, Row{2, doc->shadow}, Row{0, doc->foreground}}) {
        window->panelButtons->button(row.id)->click();
        EXPECT_EQ(window->panelStack->currentIndex(), row.id);
        EXPECT_EQ(window->resultView->activeLayer, row.layer) << row.id;
        EXPECT_EQ(window->rectTracker->rect, row.layer->boundingRect) << row.id;
    }

    window->panelButtons->button(1)->click();
    const QRect original = doc->background->boundingRect;
    const QRect dragged(5, 4, 30, 20);
    // Emitting rectChanged is what a finished drag of the frame sends. The change goes to the
    // shown panel's layer as one undo step on the document's stack.
    emit window->rectTracker->rectChanged(dragged);
    EXPECT_EQ(doc->background->boundingRect, dragged) << "a drag goes to the shown panel's layer";
    EXPECT_EQ(window->rectTracker->rect, dragged);
    doc->stack.undo();
    EXPECT_EQ(window->rectTracker->rect, original) << "the frame follows undo at once";

    // The layer of an earlier panel no longer moves the frame.
    window->panelButtons->button(0)->click();
    // With the foreground panel shown, setting the background's rectangle directly leaves the
    // frame on the foreground rectangle.
    doc->background->setBoundingRect(dragged);
    EXPECT_EQ(window->rectTracker->rect, doc->foreground->boundingRect);
}

TEST_F(MainWindowTest, EscapeOrCloseBoxOnTheSaveQuestionCancels)
{
    makeWindow();
    window->loadFile(picture("a.png"));
    stroke(window->document->scribble);
    // The real dialog this time: leaving it without a button must not read as an answer.
    MessageDlg::setExecHook({});
    struct Row
    {
        const char* how;
        std::function<void(MessageDlg*)> dismiss;
    };
    const std::vector<Row> rows = {
        {"Escape", [](MessageDlg* dlg) { QTest::keyClick(dlg, Qt::Key_Escape); }},
        {"close box", [](MessageDlg* dlg) { dlg->close(); }},
    };
    for (const Row& row : rows) {
        QString text;
        // The question's text is captured before dismissing it, so the check below shows the save
        // question was the dialog left without a button.
        NextDialog<MessageDlg> question([&](MessageDlg* dlg) {
            text = dlg->label->text();
            row.dismiss(dlg);
        });
        // Leaving the question without a button counts as Cancel: the document stays and keeps its
        // mark.
        window->closeAct->trigger();
        EXPECT_TRUE(question.done) << row.how;
        EXPECT_EQ(text, "The image has been modified.\nDo you want to save your changes?") << row.how;
        EXPECT_NE(window->document, nullptr) << row.how;
        EXPECT_TRUE(window->isWindowModified()) << row.how;
    }
}

TEST_F(MainWindowTest, ReplacingTheDocumentLeavesOnlyTheNewLayers)
{
    makeWindow();
    window->setImage(makePicture(QSize(40, 30)));
    // Guarded so the old document's deferred deletion can be observed.
    QPointer<Document> old = window->document;
    window->setImage(makePicture(QSize(50, 20)));
    Document* doc = window->document;
    ASSERT_NE(doc, old.data());
    EXPECT_EQ(window->markingView->layers, (QList<Layer*>{doc->image, doc->scribble, doc->mask, doc->matting}));
    EXPECT_EQ(window->resultView->layers, (QList<Layer*>{doc->background, doc->shadow, doc->foreground}));
    // Only the new stack is left in the undo group, even while the old document still exists.
    EXPECT_EQ(window->undoGroup.stacks(), QList<QUndoStack*>{&doc->stack});
    // The old document is gone only once deferred deletes are flushed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());
    // Painting both views after the old document is deleted must not reach any of its layers.
    window->markingView->grab();
    window->resultView->grab();
}

TEST_F(MainWindowTest, ClosedDocumentReachesNothing)
{
    makeWindow();
    window->loadFile(picture("a.png"));
    stroke(window->document->matting, MATTING_MARK_COLOR);
    QPointer<Document> old = window->document;
    window->panelButtons->button(1)->click();
    const QRect frame = window->rectTracker->rect;
    // The matting stroke makes Close ask, and No closes without saving.
    answers.queue(QDialogButtonBox::NoRole);
    window->closeAct->trigger();
    ASSERT_FALSE(old.isNull()) << "deleted at the next turn of the event loop";

    // What a late segmentation or draw of the closed document would do.
    old->mask->update();
    // Updating the old mask and matting and moving its background rectangle must neither re-enable
    // the clear actions nor move the frame.
    old->matting->update();
    old->background->setBoundingRect(QRect(1, 1, 5, 5));
    EXPECT_FALSE(window->clearMaskAct->isEnabled());
    EXPECT_EQ(window->rectTracker->rect, frame);

    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());
}

TEST_F(MainWindowTest, FileSentDuringADialogOpensAfterIt)
{
    makeWindow();
    window->loadFile(picture("a.png"));
    stroke(window->document->scribble);
    const QString b = picture("b.png");
    const QString a = window->windowFilePath();

    // The save question is open when the desktop sends a file.
    QString pathWhileOpen;
    // Runs while the save question is open. The desktop's request is made and two event-loop turns
    // pass, yet the shown file must still be a.png.
    answers.whileOpen = [&] {
        // Cleared first so the hook runs only for the first question, not for the one asked when
        // b.png later opens.
        answers.whileOpen = nullptr;
        window->openFileLater(b);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        pathWhileOpen = window->windowFilePath();
    };
    // Cancel answers the close's question. No answers the question asked when b.png opens
    // afterwards, letting it replace the modified picture.
    answers.queue(QDialogButtonBox::RejectRole);
    answers.queue(QDialogButtonBox::NoRole);
    window->closeAct->trigger();
    EXPECT_EQ(pathWhileOpen, a) << "nothing opened inside the dialog";
    EXPECT_EQ(window->windowFilePath(), a) << "Cancel keeps the picture";

    // Afterwards the file is opened, asking again since the picture is modified.
    EXPECT_TRUE(waitFor([&] { return window->windowFilePath() == QFileInfo(b).canonicalFilePath(); }));
    // Two questions: the cancelled close and the later open.
    EXPECT_EQ(answers.texts.size(), 2);
}

TEST_F(MainWindowTest, DropOpensTheFirstFile)
{
    makeWindow();
    const QString first = picture("first.png");
    const QString second = picture("second.png");
    auto drop = [&](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        // A drag must be accepted on enter for the drop that follows to be taken.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &event);
    };

    // A remote URL has no local file, so the drop opens nothing.
    drop({QUrl("https://example.com/a.png")});
    QCoreApplication::processEvents();
    EXPECT_EQ(window->document, nullptr) << "a URL without local file opens nothing";

    // Of the two files dropped, only the first opens, and only it joins the recent list.
    drop({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
    // The dropped file opens later, so the test waits for the event loop to bind the document.
    EXPECT_TRUE(waitFor([&] { return window->document != nullptr; }));
    EXPECT_EQ(window->windowFilePath(), QFileInfo(first).canonicalFilePath());
    EXPECT_EQ(storedRecentFiles(), QStringList{"File1=first.png"});
}

TEST_F(MainWindowTest, CloseWritesSettingsThenAsks)
{
    makeWindow();
    // Slot 3 gets a known colour so the close can be seen to store every custom colour, 00 through
    // 15.
    QColorDialog::setCustomColor(3, QColor("#123456"));
    window->loadFile(picture("a.png"));
    stroke(window->document->scribble);

    // Cancel refuses the close, yet the geometry and colours are already written.
    answers.queue(QDialogButtonBox::RejectRole);
    EXPECT_FALSE(window->close()) << "Cancel keeps the window";
    EXPECT_FALSE(window.isNull());
    QSettings settings;
    EXPECT_TRUE(settings.contains("Settings/MainWindowGeometry")) << "written even when the close is cancelled";
    EXPECT_EQ(settings.value("CustomColors/03").toString(), "#123456");
    EXPECT_TRUE(settings.contains("CustomColors/00"));
    EXPECT_TRUE(settings.contains("CustomColors/15"));

    answers.queue(QDialogButtonBox::NoRole);
    EXPECT_TRUE(window->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());

    // The stored custom colours come back with the next window.
    QColorDialog::setCustomColor(3, QColor("#ffffff"));
    // The new window reads the stored colours back, replacing the white set just before.
    makeWindow();
    EXPECT_EQ(QColorDialog::customColor(3), QColor("#123456"));
}

TEST_F(MainWindowTest, WebPagesAndDialogs)
{
    // https links are sent to the sink's open slot, so the Help action and the second link record
    // their URLs instead of opening a browser.
    UrlSink sink;
    QDesktopServices::setUrlHandler("https", &sink, "open");
    makeWindow();
    window->helpAct->trigger();
    window->facebookAct->trigger();
    QDesktopServices::unsetUrlHandler("https");
    // Both links are opened in trigger order, and the tutorial link keeps its query.
    EXPECT_EQ(sink.urls, (QList<QUrl>{QUrl(links::tutorials), QUrl(links::facebook)}));
    EXPECT_EQ(QUrl(links::tutorials).query(), "v=5");

    // The welcome dialog is rejected as soon as it opens. It appears once the window is shown with
    // the welcome setting on, which SetUp had turned off.
    NextDialog<WelcomeDlg> welcome([](WelcomeDlg* dlg) { dlg->reject(); });
    QSettings().setValue("Settings/ShowWelcomeScreen", true);
    window->show();
    EXPECT_TRUE(waitFor([&] { return welcome.done; }, 5000)) << "the welcome dialog follows the showing";
    window->hide();
}

} // namespace

#include "test_mainwindow.moc"
