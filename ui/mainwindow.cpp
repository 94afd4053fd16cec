/*
 * Runs the editor's main window: actions, menus, tool bars, a dock with three panels, and two
 * LayersView views (marking and result) kept at one zoom and pan. One Document at a time is bound
 * by setDocument, which feeds its undo stack to undoGroup, its layers to the views and its signals
 * to the window. closeImage, setImage and the destructor unbind it through disconnectDocument and
 * removeStack before it is deleted. Folder, format, marker size, recent files, geometry and custom
 * colours persist through QSettings. A BusyScope counter marks running flows, and files from the
 * desktop or drops wait in m_pendingFiles until that counter is zero and no modal dialog runs.
 */
#include "mainwindow.h"

#include "aboutdlg.h"
#include "abstracttab.h"
#include "backgroundtab.h"
#include "layersview.h"
#include "links.h"
#include "masktab.h"
#include "qualitydlg.h"
#include "recttracker.h"
#include "shadowtab.h"
#include "sliderspinbox.h"
#include "splitview.h"
#include "welcomedlg.h"

#include "background.h"
#include "clipboardimage.h"
#include "document.h"
#include "foreground.h"
#include "imagelayer.h"
#include "decoderclient.h"
#include "imageloader.h"
#include "masklayer.h"
#include "messagedlg.h"
#include "resultlayer.h"
#include "scribble.h"
#include "shadow.h"

#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QColorDialog>
#include <QDesktopServices>
#include <QDir>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QSettings>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <new>

namespace {

// QSettings keys shared by readers and writers below: the folder is written by setCurrentFile and
// read by defaultFolder, the format by saveAs and defaultFormat, the marker size by setMarkerSize
// and defaultMarkerSize.
const char* const sDefaultFolder = "Settings/DefaultFolder";
const char* const sDefaultFormat = "Settings/DefaultFormat";
const char* const sDefaultMarkerSize = "Settings/DefaultMarkerSize";
// Group holding keys File1, File2 and on, removed and rewritten whole by addFileToRecentFileList.
const char* const sRecentFileList = "RecentFileList";

// Save As filters by the index stored as the default format.
const char* const sResultFilters[] = {"JPEG (*.jpg *.jpeg)", "BMP (*.bmp)", "PNG (*.png)", "TIFF(*.tif *.tiff)"};
// Must equal the length of sResultFilters; saveAs falls back to the PNG index when the stored
// format lies outside 0 to 3.
const int sResultFilterCount = 4;
// Indices into sResultFilters: choosing JPEG (0) opens the quality dialog, and PNG (2) is the
// format offered when nothing is stored.
const int sJpegFilter = 0;
const int sPngFilter = 2;

} // namespace

// Keeps the folder and the base name, dropping every suffix, then appends extra: for
// "/pics/cat.v2.jpg" with extra "-mask" it gives "/pics/cat-mask", since baseName stops at the
// first dot.
QString suggestedName(const QString& currentFile, const QString& extra)
{
    const QFileInfo info(currentFile);
    return info.path() + QLatin1Char('/') + info.baseName() + extra;
}

// Appends the suffix only when the name has none: "out" becomes "out.png", while "out.jpg" stays
// as it is even when the suffix asked for is ".png".
QString withSuffix(const QString& name, const QString& suffix)
{
    if (QFileInfo(name).suffix().isEmpty())
        return name + suffix;
    return name;
}

// Reads the style sheet from the resources; a file that can't be opened yields an empty string,
// which leaves the default look. Bytes from the first NUL on are dropped before decoding as UTF-8.
QString appStyleSheet()
{
    QFile file(QStringLiteral(":/style.css"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray bytes = file.readAll();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromUtf8(bytes);
}

// Counts nested busy flows on the window; the flows that show dialogs or load files hold one, so
// that queued file opens wait until all of them have ended.
MainWindow::BusyScope::BusyScope(MainWindow* window)
    : m_window(window)
{
    ++window->m_busy;
}

// The last scope to end hands any queued files to openPendingFiles through a zero-delay timer, so
// they open after the current flow has returned rather than inside it. When the window is already
// gone, the guard reads null and nothing is done.
MainWindow::BusyScope::~BusyScope()
{
    if (!m_window)
        return;
    if (--m_window->m_busy == 0 && !m_window->m_pendingFiles.isEmpty())
        QTimer::singleShot(0, m_window.data(), SLOT(openPendingFiles()));
}

// Order matters: the views exist before createActions connects the zoom actions to markingView,
// createToolBars places markerSize and reads fileToolBar for later, createTools needs both views,
// and updateControls at the end uses the tool bars and dock the create calls made.
MainWindow::MainWindow()
    : panelButtons(nullptr)
    , fgButton(nullptr)
    , dock(nullptr)
    , panelStack(nullptr)
    , markingView(nullptr)
    , resultView(nullptr)
    , marker(nullptr)
    , rectTracker(nullptr)
    , markerSize(nullptr)
    , zoomLabel(nullptr)
    , document(nullptr)
{
    setContextMenuPolicy(Qt::NoContextMenu);
    // The window deletes itself when closed; main keeps only a QPointer to it.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(900, 600);

    markingView = new LayersView(this);
    resultView = new LayersView(this);
    // Both views always show the same zoom and pan; setTransform drops the equal echo.
    connectOrWarn(markingView, SIGNAL(transformChanged(QTransform)), this, SLOT(transformChanged(QTransform)));
    connectOrWarn(markingView, SIGNAL(transformChanged(QTransform)), resultView, SLOT(setTransform(QTransform)));
    connectOrWarn(resultView, SIGNAL(transformChanged(QTransform)), markingView, SLOT(setTransform(QTransform)));
    setCentralWidget(new SplitView(markingView, resultView, this));

    // Slider and spin box share the range 1 to 100; valueChanged drives setMarkerSize, which also
    // stores the value as the default.
    markerSize = new SliderSpinBox(this);
    markerSize->label->setText(tr("Marker\nSize"));
    markerSize->spinBox->setRange(1, 100);
    markerSize->slider->setRange(1, 100);
    connectOrWarn(markerSize, SIGNAL(valueChanged(int)), this, SLOT(setMarkerSize(int)));

    // The bracket keys step the size by 10 through the slider, which clamps the new value to its
    // range.
    auto* smaller = new QShortcut(QKeySequence(Qt::Key_BracketLeft), this, nullptr, nullptr, Qt::WindowShortcut);
    connectOrWarn(smaller, SIGNAL(activated()), this, SLOT(decreaseMarkerSize()));
    auto* larger = new QShortcut(QKeySequence(Qt::Key_BracketRight), this, nullptr, nullptr, Qt::WindowShortcut);
    connectOrWarn(larger, SIGNAL(activated()), this, SLOT(increaseMarkerSize()));

    // Drags are accepted in dragEnterEvent and handled in dropEvent.
    setAcceptDrops(true);

    createActions();
    readSettings();
    createMenus();
    createToolBars();
    createStatusBar();
    createTabs();
    createTools();
    createDockWidget();

    // Starts with no file: this clears the modified flag and the window file path; updateControls
    // then hides and disables everything that needs a document.
    setCurrentFile(QString(), true);
    updateControls();

    // Each move of the active undo stack's index goes to undoStackChanged, which may mark the
    // window modified.
    connectOrWarn(&undoGroup, SIGNAL(indexChanged(int)), this, SLOT(undoStackChanged(int)));
}

MainWindow::~MainWindow()
{
    // The document's teardown waits for its workers; nothing of it may reach the
    // window's widgets meanwhile.
    if (document) {
        // Kept in a local because document is cleared before setDocument(nullptr) runs, so the
        // panels and views drop their layers before the delete.
        Document* doc = document;
        disconnectDocument();
        undoGroup.removeStack(&doc->stack);
        document = nullptr;
        setDocument(nullptr);
        delete doc;
    }
    // Documents closed earlier went to deleteLater and may still exist when the window goes; the
    // QPointer reads null for those already deleted, and deleting null does nothing.
    for (const QPointer<Document>& closed : qAsConst(m_closedDocuments))
        delete closed.data();
    // panelButtons was created without a parent in createToolsWidget, so the window deletes it
    // itself.
    delete panelButtons;
}

// Wraps QObject::connect in the string syntax; a wrong signal or slot name fails the assertion in
// debug builds only, since Q_ASSERT compiles to nothing otherwise.
void MainWindow::connectOrWarn(const QObject* sender, const char* signal, const QObject* receiver, const char* member)
{
    const bool ok = connect(sender, signal, receiver, member);
    Q_ASSERT(ok);
    Q_UNUSED(ok);
}

// Builds an icon from the resource SVG of that name; with withDisabled it adds the "-disabled"
// file as the picture shown while the action is disabled.
QIcon MainWindow::icon(const QString& name, bool withDisabled)
{
    QIcon result(QStringLiteral(":/img/%1.svg").arg(name));
    if (withDisabled)
        result.addFile(QStringLiteral(":/img/%1-disabled.svg").arg(name), QSize(), QIcon::Disabled, QIcon::Off);
    return result;
}

// Makes an action owned by the window. A null slot leaves triggered unconnected so the caller can
// wire it to another receiver, as the exit and zoom actions do; UnknownKey gives no shortcut.
QAction* MainWindow::createAction(const QIcon& icon, const QString& text, const QString& statusTip,
                                  const char* slot, QKeySequence::StandardKey key)
{
    auto* action = new QAction(icon, text, this);
    action->setStatusTip(statusTip);
    action->setShortcuts(key);
    if (slot)
        connectOrWarn(action, SIGNAL(triggered()), this, slot);
    return action;
}

void MainWindow::createActions()
{
    const QKeySequence::StandardKey none = QKeySequence::UnknownKey;

    openAct = createAction(icon("open", false), tr("Open Image"), tr("Open an existing file"), SLOT(open()), QKeySequence::Open);
    saveAsAct = createAction(icon("save", true), tr("Save As..."), tr("Save the image under a new name"), SLOT(saveAs()), QKeySequence::SaveAs);
    // recentFileActs is a fixed array of MaxRecentFiles hidden actions; updateRecentFileActions
    // later labels and shows those in use, and each carries its full path in data() for
    // openRecentFile.
    for (QAction*& action : recentFileActs) {
        action = new QAction(this);
        action->setVisible(false);
        connectOrWarn(action, SIGNAL(triggered()), this, SLOT(openRecentFile()));
    }
    clearRecentAct = createAction(QIcon(), tr("Clear List"), QString(), SLOT(clearRecentFilesList()), none);
    closeAct = createAction(QIcon(), tr("Close"), tr("Close this image"), SLOT(closeImage()), QKeySequence::Close);
    loadProjectAct = createAction(QIcon(), tr("Load Project"), tr("Load the project from disk"), SLOT(loadProject()), none);
    saveProjectAct = createAction(QIcon(), tr("Save Project"), tr("Save the project to disk"), SLOT(saveProject()), none);
    exitAct = createAction(QIcon(), tr("Exit"), tr("Exit the application"), nullptr, QKeySequence::Quit);
    exitAct->setMenuRole(QAction::QuitRole);
    // Exit closes all windows instead of quitting at once, so closeEvent still asks about unsaved
    // changes and may refuse.
    connectOrWarn(exitAct, SIGNAL(triggered()), qApp, SLOT(closeAllWindows()));

    // Undo and redo follow whichever stack is active in undoGroup, so they track the bound
    // document without being rewired.
    undoAct = undoGroup.createUndoAction(this, tr("Undo"));
    undoAct->setIcon(icon("undo", true));
    undoAct->setStatusTip(tr("Undo the last action"));
    undoAct->setShortcuts(QKeySequence::Undo);
    redoAct = undoGroup.createRedoAction(this, tr("Redo"));
    redoAct->setIcon(icon("redo", true));
    redoAct->setStatusTip(tr("Redo the previously undone action"));
    redoAct->setShortcuts(QKeySequence::Redo);

    copyAct = createAction(QIcon(), tr("Copy to Clipboard"), tr("Copy image to clipboard"), SLOT(copyToClipboard()), QKeySequence::Copy);
    pasteAct = createAction(QIcon(), tr("Paste from Clipboard"), tr("Load the image from clipboard"), SLOT(openFromClipboard()), QKeySequence::Paste);
    clearScribbleAct = createAction(QIcon(), tr("Clear Auto Selection"), tr("Clear Auto Selection"), SLOT(clearScribble()), none);
    clearManualAct = createAction(QIcon(), tr("Clear Manual Selection"), tr("Clear Manual Selection"), SLOT(clearManual()), none);
    clearMattingAct = createAction(QIcon(), tr("Clear Alpha-Matting Selection"), tr("Clear Alpha-Matting Selection"), SLOT(clearMatting()), none);
    clearMaskAct = createAction(icon("clear", true), tr("Clear All Selection"), tr("Clear All Selection"), SLOT(clearMask()), QKeySequence::Delete);
    clearMaskAct->setIconText(tr("Clear"));
    loadMaskAct = createAction(QIcon(), tr("Load Marks"), tr("Load the marks from disk"), SLOT(loadMask()), none);
    saveMaskAct = createAction(QIcon(), tr("Save Marks"), tr("Save the marks to disk"), SLOT(saveMask()), none);
    saveAlphaMaskAct = createAction(QIcon(), tr("Save Alpha Mask"), tr("Save alpha mask to disk"), SLOT(saveAlphaMask()), none);

    // The zoom actions act on the marking view; the result view follows its transform.
    zoomInAct = createAction(icon("zoom-in", true), tr("Zoom In"), tr("Zoom In"), nullptr, QKeySequence::ZoomIn);
    connectOrWarn(zoomInAct, SIGNAL(triggered()), markingView, SLOT(zoomIn()));
    zoomOutAct = createAction(icon("zoom-out", true), tr("Zoom Out"), tr("Zoom Out"), nullptr, QKeySequence::ZoomOut);
    connectOrWarn(zoomOutAct, SIGNAL(triggered()), markingView, SLOT(zoomOut()));
    normalSizeAct = createAction(icon("normal-view", true), tr("Normal View"), tr("Normal View"), nullptr, none);
    connectOrWarn(normalSizeAct, SIGNAL(triggered()), markingView, SLOT(normalSize()));
    zoomToFitAct = createAction(icon("zoom-to-fit", true), tr("Zoom to Fit"), tr("Zoom to Fit"), nullptr, none);
    connectOrWarn(zoomToFitAct, SIGNAL(triggered()), markingView, SLOT(zoomToFit()));

    aboutAct = createAction(icon("information", false), tr("About"), tr("Show the application's About box"), SLOT(about()), none);
    aboutAct->setMenuRole(QAction::AboutRole);
    facebookAct = createAction(icon("facebook", false), tr("Facebook"), tr("Like us on Facebook"), SLOT(facebook()), none);
    welcomeAct = createAction(QIcon(), tr("Welcome"), tr("Show the application's Welcome "), SLOT(welcome()), none);
    helpAct = createAction(icon("help", false), tr("Help"), tr("Open Tutorials"), SLOT(help()), QKeySequence::HelpContents);

    // Exclusive groups: checking one marker or mode action unchecks the others in its group.
    markerGroup = new QActionGroup(this);
    markerGroup->setExclusive(true);
    modeGroup = new QActionGroup(this);
    modeGroup->setExclusive(true);

    foregroundAct = createAction(icon("green", false), tr("Foreground (Key: F )"), tr("Mark areas to Keep "), SLOT(setForegroundMode()), none);
    foregroundAct->setShortcut(QKeySequence(Qt::Key_F));
    backgroundAct = createAction(icon("red", false), tr("Background (Key: B)"), tr("Mark areas to Remove"), SLOT(setBackgroundMode()), none);
    backgroundAct->setShortcut(QKeySequence(Qt::Key_B));
    QIcon eraser = icon("eraser", true);
    eraseAct = createAction(eraser, tr("Erase"), tr("Erase Markings (Key: E)"), SLOT(setEraseMode()), none);
    eraseAct->setShortcut(QKeySequence(Qt::Key_E));
    autoModeAct = createAction(icon("auto", false), tr("Auto (Key: A)"), QString(), SLOT(setAutoMode()), none);
    autoModeAct->setShortcut(QKeySequence(Qt::Key_A));
    manualModeAct = createAction(icon("manual", false), tr("Manual (Key: M)"), QString(), SLOT(setManualMode()), none);
    manualModeAct->setShortcut(QKeySequence(Qt::Key_M));
    mattingAct = createAction(icon("matting", false), tr("Alpha Matting"), tr("Mark areas to Matte"), SLOT(setMattingMode()), none);
    // The matting eraser has its own yellow icon but shares the common disabled picture, so icon()
    // can't build it.
    QIcon yellowEraser(QStringLiteral(":/img/eraser-yellow.svg"));
    yellowEraser.addFile(QStringLiteral(":/img/eraser-disabled.svg"), QSize(), QIcon::Disabled, QIcon::Off);
    eraseMattingAct = createAction(yellowEraser, tr("Erase"), tr("Erase Matting"), SLOT(setEraseMattingMode()), none);
    moveAct = createAction(icon("move", false), tr("Move Image"), tr("Move Image"), SLOT(setMove()), none);

    // All six marker actions share one group, so picking the move tool or a matting marker
    // unchecks the colour markers too.
    for (QAction* action : {foregroundAct, backgroundAct, eraseAct, mattingAct, eraseMattingAct, moveAct}) {
        action->setCheckable(true);
        markerGroup->addAction(action);
    }
    for (QAction* action : {autoModeAct, manualModeAct}) {
        action->setCheckable(true);
        modeGroup->addAction(action);
    }
    // These initial checks match what setDocument later selects for each new document: the
    // foreground marker in auto mode.
    foregroundAct->setChecked(true);
    autoModeAct->setChecked(true);
}

void MainWindow::createMenus()
{
    fileMenu = menuBar()->addMenu(tr("File"));
    fileMenu->addAction(openAct);
    fileMenu->addAction(saveAsAct);
    fileMenu->addSeparator();
    recentFilesMenu = fileMenu->addMenu(tr("Recent Files"));
    for (QAction* action : recentFileActs)
        recentFilesMenu->addAction(action);
    recentFilesMenu->addSeparator();
    recentFilesMenu->addAction(clearRecentAct);
    fileMenu->addSeparator();
    fileMenu->addAction(closeAct);
    fileMenu->addSeparator();
    fileMenu->addAction(loadProjectAct);
    fileMenu->addAction(saveProjectAct);
    fileMenu->addAction(exitAct);
    // Fills the recent files submenu from the settings as soon as it exists.
    updateRecentFileActions();

    editMenu = menuBar()->addMenu(tr("Edit"));
    editMenu->addAction(undoAct);
    editMenu->addAction(redoAct);
    editMenu->addSeparator();
    editMenu->addAction(copyAct);
    editMenu->addAction(pasteAct);
    editMenu->addSeparator();
    clearMenu = editMenu->addMenu(tr("Clear"));
    clearMenu->addAction(clearScribbleAct);
    clearMenu->addAction(clearManualAct);
    clearMenu->addAction(clearMattingAct);
    clearMenu->addSeparator();
    clearMenu->addAction(clearMaskAct);
    editMenu->addSeparator();
    editMenu->addAction(loadMaskAct);
    editMenu->addAction(saveMaskAct);
    editMenu->addAction(saveAlphaMaskAct);

    viewMenu = menuBar()->addMenu(tr("View"));
    viewMenu->addAction(zoomInAct);
    viewMenu->addAction(zoomOutAct);
    viewMenu->addAction(normalSizeAct);
    viewMenu->addAction(zoomToFitAct);
    viewMenu->addSeparator();
    menuBar()->addSeparator();

    helpMenu = menuBar()->addMenu(tr("Help"));
    helpMenu->addAction(aboutAct);
    helpMenu->addAction(facebookAct);
    helpMenu->addAction(welcomeAct);
    helpMenu->addAction(helpAct);
}

void MainWindow::createToolBars()
{
    fileToolBar = addToolBar(tr("File"));
    // Icons are 64 pixels when the style's default tool bar icon is wider than 32, otherwise 32;
    // the same size is reused for the left bars and, through fileToolBar, for the panel buttons.
    const QSize iconSize = fileToolBar->iconSize().width() > 32 ? QSize(64, 64) : QSize(32, 32);
    fileToolBar->addAction(openAct);
    fileToolBar->addAction(saveAsAct);

    editToolBar = addToolBar(tr("Edit"));
    editToolBar->addAction(undoAct);
    editToolBar->addAction(redoAct);

    viewToolBar = addToolBar(tr("View"));
    viewToolBar->addAction(zoomInAct);
    viewToolBar->addAction(zoomOutAct);
    viewToolBar->addAction(normalSizeAct);
    viewToolBar->addAction(zoomToFitAct);

    helpToolBar = addToolBar(tr("Help"));
    helpToolBar->addAction(helpAct);

    for (QToolBar* bar : {fileToolBar, editToolBar, viewToolBar, helpToolBar}) {
        bar->setIconSize(iconSize);
        bar->setMovable(false);
    }

    // markerToolBar holds the marker size control; it and the left bars start hidden, and
    // updateControls shows them while a document is open.
    markerToolBar = addToolBar(tr("Marker"));
    markerToolBar->addWidget(markerSize);
    markerToolBar->setMovable(false);
    markerToolBar->hide();

    struct Button
    {
        QAction* action;
        const char* name;
    };
    // Each inner list becomes one left tool bar, and every button made for an action gets the
    // object name paired with it.
    const QList<QList<Button>> leftBars = {
        {{foregroundAct, "foregroundBtn"}, {backgroundAct, "backgroundBtn"}, {eraseAct, "eraseBtn"}},
        {{autoModeAct, "autoModeBtn"}, {manualModeAct, "manualModeBtn"}},
        {{mattingAct, "mattingBtn"}, {eraseMattingAct, "eraseMattingBtn"}},
        {{moveAct, "moveBtn"}},
    };
    // bars must have as many entries as leftBars has rows, here four, because bars[i] is written
    // for each row.
    QToolBar** bars[] = {&markerToolBarLeft, &modeToolBarLeft, &mattingToolBarLeft, &moveToolBarLeft};
    for (int i = 0; i < leftBars.size(); ++i) {
        auto* bar = new QToolBar(this);
        bar->setIconSize(iconSize);
        bar->setMovable(false);
        addToolBar(Qt::LeftToolBarArea, bar);
        for (const Button& button : leftBars[i]) {
            bar->addAction(button.action);
            // widgetForAction gives the tool button made for the action; a null result only skips
            // the naming.
            if (QWidget* widget = bar->widgetForAction(button.action))
                widget->setObjectName(QLatin1String(button.name));
        }
        bar->hide();
        *bars[i] = bar;
    }
}

void MainWindow::createStatusBar()
{
    // zoomLabel shows the zoom percent written by transformChanged and is visible only while a
    // document is open.
    zoomLabel = new QLabel(this);
    statusBar()->addPermanentWidget(zoomLabel);
    statusBar()->showMessage(tr("Ready"));
}

void MainWindow::createTabs()
{
    panelStack = new QStackedWidget(this);
    connectOrWarn(panelStack, SIGNAL(currentChanged(int)), this, SLOT(currentBoxChanged(int)));
    // Panel order fixes the indices used elsewhere: 0 mask, 1 background, 2 shadow, matching the
    // three buttons made in createToolsWidget and the index tabClicked receives.
    panels.append(new MaskTab(this));
    panels.append(new BackgroundTab(this));
    panels.append(new ShadowTab(this));
    for (AbstractTab* panel : qAsConst(panels))
        panelStack->addWidget(panel);
}

void MainWindow::createTools()
{
    // The marker paints on the marking view and the rect tracker acts on the result view; both are
    // reparented to the window, which then owns them.
    marker = new ScribbleMarker(markingView);
    marker->setParent(this);
    rectTracker = new RectTracker(resultView);
    rectTracker->setParent(this);
    // A rect edited in the result view is passed on to the current panel by boundingRectChanged.
    connectOrWarn(rectTracker, SIGNAL(rectChanged(QRect)), this, SLOT(boundingRectChanged(QRect)));
}

// Builds a row of panel buttons above a row of the panels' busy bars; button ids 0 to 2 follow the
// order of panels. It needs createTabs and createToolBars to have run, since it reads panels and
// fileToolBar.
QWidget* MainWindow::createToolsWidget()
{
    auto* widget = new QWidget;
    auto* column = new QVBoxLayout(widget);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(0);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    auto* busyRow = new QHBoxLayout;
    busyRow->setSpacing(0);
    busyRow->setContentsMargins(0, 0, 0, 0);
    column->addLayout(buttonRow);
    column->addLayout(busyRow);

    panelButtons = new QButtonGroup;
    panelButtons->setExclusive(true);
    struct Button
    {
        const char* icon;
        const char* tip;
        const char* name;
    };
    const Button buttons[] = {
        {"foreground", QT_TR_NOOP("Foreground"), "fgBtn"},
        {"background", QT_TR_NOOP("Background"), "bgBtn"},
        {"shadow", QT_TR_NOOP("Shadow"), "shadowBtn"},
    };
    int id = 0;
    for (const Button& b : buttons) {
        auto* button = new QToolButton(widget);
        button->setCheckable(true);
        button->setIcon(icon(QLatin1String(b.icon), true));
        button->setIconSize(fileToolBar->iconSize());
        button->setToolTip(tr(b.tip));
        button->setObjectName(QLatin1String(b.name));
        buttonRow->addWidget(button);
        panelButtons->addButton(button, id++);
        // fgButton keeps the first button made, the foreground one, which setDocument checks again
        // for every new document.
        if (!fgButton)
            fgButton = button;
    }
    fgButton->setChecked(true);
    for (AbstractTab* panel : qAsConst(panels))
        busyRow->addWidget(panel->busyBar);
    // buttonClicked(int) passes the id given in addButton, which tabClicked takes as the panel
    // index.
    connectOrWarn(panelButtons, SIGNAL(buttonClicked(int)), this, SLOT(tabClicked(int)));
    return widget;
}

// The dock has no title bar (an empty widget replaces it) and can't be moved, floated or closed;
// updateControls shows it only while a document is open.
void MainWindow::createDockWidget()
{
    auto* container = new QWidget;
    auto* layout = new QVBoxLayout(container);
    layout->addWidget(createToolsWidget());
    layout->addWidget(panelStack);

    dock = new QDockWidget(QString(), this);
    dock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    dock->setTitleBarWidget(new QWidget(dock));
    dock->setWidget(container);
    addDockWidget(Qt::RightDockWidgetArea, dock);
}

// ---- document binding -------------------------------------------------------

void MainWindow::updateControls()
{
    // Enables what needs a document. The clear actions always start disabled and are enabled later
    // by scribbleChanged from the layers' contents; undo and redo are only forced off, since with
    // a document the undo group manages them.
    const bool open = document != nullptr;
    zoomLabel->setVisible(open);
    for (QAction* action : {copyAct, closeAct, zoomInAct, zoomOutAct, zoomToFitAct, normalSizeAct, saveAsAct,
                            saveProjectAct, saveAlphaMaskAct, loadMaskAct, saveMaskAct})
        action->setEnabled(open);
    for (QAction* action : {clearMaskAct, clearManualAct, clearScribbleAct, clearMattingAct})
        action->setEnabled(false);
    if (!open) {
        undoAct->setEnabled(false);
        redoAct->setEnabled(false);
    }
    editToolBar->setEnabled(open);
    dock->setVisible(open);
    for (QToolBar* bar : {markerToolBarLeft, modeToolBarLeft, mattingToolBarLeft, moveToolBarLeft, markerToolBar})
        bar->setVisible(open);
}

// Binds doc to panels, views, marker and undo group, or with null unbinds them. The caller must
// set document first: the slots reached from here, such as the mode setters and tabClicked, act on
// document, not on doc. fromProject is only passed on to the panels.
void MainWindow::setDocument(Document* doc, bool fromProject)
{
    updateControls();
    for (AbstractTab* panel : qAsConst(panels))
        panel->setDocument(doc, fromProject);

    // With no document the marker loses its undo stack and both views drop every layer, so nothing
    // keeps pointing into a document about to be deleted.
    if (!doc) {
        marker->undoStack = nullptr;
        markingView->removeAllLayers();
        resultView->removeAllLayers();
        return;
    }

    // The active stack drives the undo and redo actions and the indexChanged signal that reaches
    // undoStackChanged.
    undoGroup.addStack(&doc->stack);
    undoGroup.setActiveStack(&doc->stack);
    marker->undoStack = &doc->stack;

    // Any change to the three marking layers refreshes the clear actions; disconnectDocument
    // removes these links.
    connectOrWarn(doc->scribble, SIGNAL(imageChanged()), this, SLOT(scribbleChanged()));
    connectOrWarn(doc->mask, SIGNAL(imageChanged()), this, SLOT(scribbleChanged()));
    connectOrWarn(doc->matting, SIGNAL(imageChanged()), this, SLOT(scribbleChanged()));

    // The marking view holds the picture and the three marking layers, and scribble stays the
    // layer painted into until a mode setter picks another.
    markingView->addLayer(doc->image);
    markingView->addLayer(doc->scribble);
    markingView->addLayer(doc->mask);
    markingView->addLayer(doc->matting);
    markingView->setActiveLayer(doc->scribble);

    resultView->addLayer(doc->background);
    resultView->addLayer(doc->shadow);
    resultView->addLayer(doc->foreground);
    resultView->setClipLayer(doc->background);

    // Setting the value the slider already shows emits nothing, so the pen is given
    // the width here as well.
    markerSize->slider->setValue(defaultMarkerSize());
    marker->setLineWidth(markerSize->slider->value());

    // Each new document starts with the foreground marker, auto mode and the first panel, whatever
    // was chosen for the previous one.
    setForegroundMode();
    setAutoMode();
    tabClicked(0);
    // Selecting the panel from code emits nothing from the button group, so the foreground button
    // is checked by hand to match the panel shown.
    fgButton->setChecked(true);

    markingView->zoomToFit();
    // A fit that leaves the transform as it was emits nothing, yet updateControls has
    // just enabled every zoom action: tell the scale again.
    transformChanged(markingView->viewTransform);
    statusBar()->showMessage(tr("File loaded"), 2000);
}

// Cuts every connection from the document's marking layers to the window and from its result
// layers to the rect tracker, and unhooks the marker's undo stack; with no document it does
// nothing. Removing the stack from undoGroup is left to the callers.
void MainWindow::disconnectDocument()
{
    if (!document)
        return;
    for (Layer* layer : {static_cast<Layer*>(document->scribble), static_cast<Layer*>(document->mask),
                         static_cast<Layer*>(document->matting)})
        disconnect(layer, nullptr, this, nullptr);
    for (Layer* layer : {static_cast<Layer*>(document->background), static_cast<Layer*>(document->foreground),
                         static_cast<Layer*>(document->shadow)})
        disconnect(layer, nullptr, rectTracker, nullptr);
    marker->undoStack = nullptr;
}

void MainWindow::setImage(const QImage& picture)
{
    if (document) {
        disconnectDocument();
        undoGroup.removeStack(&document->stack);
        // Null entries, for documents already deleted, are dropped before this one is added, so
        // the list holds only documents still awaiting deletion.
        m_closedDocuments.removeAll(QPointer<Document>());
        m_closedDocuments.append(document);
        // deleteLater rather than delete, with the pointer kept in m_closedDocuments so the
        // destructor can delete it if the event loop has not done so yet.
        document->deleteLater();
        document = nullptr;
        // The views must let go of the old layers before they are deleted.
        setDocument(nullptr);
    }
    // Only bad_alloc is caught: a failed allocation leaves no document bound and tells the user to
    // try a smaller picture; any other exception passes on.
    try {
        document = new Document(picture);
    } catch (const std::bad_alloc&) {
        document = nullptr;
        setDocument(nullptr);
        infoMsgBox(tr("Couldn't allocate enough memory.\nTry to process in lower resolution."));
        return;
    }
    setDocument(document);
}

// Switches to the panel at index and moves the rect tracker to that panel's layer; an index
// outside the panels, or no document, changes nothing.
void MainWindow::tabClicked(int index)
{
    if (!document || index < 0 || index >= panels.size())
        return;
    // Only one layer at a time may feed the tracker, so the previous active layer is disconnected
    // first; otherwise both would move the rectangle.
    if (resultView->activeLayer)
        disconnect(resultView->activeLayer, nullptr, rectTracker, nullptr);
    panelStack->setCurrentIndex(index);
    Layer* layer = panels[index]->layer();
    resultView->setActiveLayer(layer);
    resultView->setTool(rectTracker);
    // The tracker first gets the layer's current rect, then follows later changes through the
    // signal connected next.
    rectTracker->setRect(layer->boundingRect);
    connectOrWarn(layer, SIGNAL(boundingRectChanged(QRect)), rectTracker, SLOT(setRect(QRect)));
}

void MainWindow::currentBoxChanged(int)
{
}

void MainWindow::boundingRectChanged(const QRect& rect)
{
    if (!document)
        return;
    // The rect goes to the panel whose page is showing, found by the stack's current index.
    panels[panelStack->currentIndex()]->changeBoundingRect(rect);
}

bool MainWindow::mattingMarkerChecked() const
{
    // True while either matting marker is chosen; the mode setters then keep the matting layer
    // active.
    return mattingAct->isChecked() || eraseMattingAct->isChecked();
}

void MainWindow::mattingCheck()
{
    // Runs after a non-matting marker is picked and needs a document. If the matting layer is
    // still active from a matting marker, the current mode setter makes scribble or mask active
    // again: mattingMarkerChecked is now false, so auto mode picks scribble and manual mode picks
    // mask.
    if (markingView->activeLayer != document->matting)
        return;
    if (autoModeAct->isChecked())
        setAutoMode();
    else if (manualModeAct->isChecked())
        setManualMode();
}

// The pen with one marker's colour; a matting marker also makes the matting layer active.
void MainWindow::pickMarker(QAction* action, QRgb color, bool matting)
{
    if (!document)
        return;
    // Each pick puts the marker back as the marking view's tool.
    markingView->setTool(marker);
    action->setChecked(true);
    if (matting)
        markingView->setActiveLayer(document->matting);
    marker->setColor(color);
    if (!matting)
        mattingCheck();
}

void MainWindow::setForegroundMode()
{
    pickMarker(foregroundAct, FOREGROUND_MARK_COLOR, false);
}

void MainWindow::setBackgroundMode()
{
    pickMarker(backgroundAct, BACKGROUND_MARK_COLOR, false);
}

void MainWindow::setEraseMode()
{
    pickMarker(eraseAct, ERASE_MARK_COLOR, false);
}

void MainWindow::setMattingMode()
{
    pickMarker(mattingAct, MATTING_MARK_COLOR, true);
}

void MainWindow::setEraseMattingMode()
{
    pickMarker(eraseMattingAct, ERASE_MARK_COLOR, true);
}

void MainWindow::setAutoMode()
{
    if (!document)
        return;
    // Auto mode turns the mask's manualMode off, shows the scribble layer and enables the eraser;
    // setManualMode does the reverse of each step.
    eraseAct->setEnabled(true);
    autoModeAct->setChecked(true);
    document->mask->manualMode = false;
    document->scribble->setVisible(true);
    // A matting marker keeps painting yellow into the matting layer whatever the mode.
    markingView->setActiveLayer(mattingMarkerChecked() ? static_cast<Layer*>(document->matting)
                                                       : static_cast<Layer*>(document->scribble));
    markingView->update();
}

void MainWindow::setManualMode()
{
    if (!document)
        return;
    // In manual mode the eraser is off, the scribble layer is hidden and marks go into the mask
    // layer.
    eraseAct->setEnabled(false);
    manualModeAct->setChecked(true);
    document->scribble->setVisible(false);
    document->mask->manualMode = true;
    markingView->setActiveLayer(mattingMarkerChecked() ? static_cast<Layer*>(document->matting)
                                                       : static_cast<Layer*>(document->mask));
    markingView->update();
}

void MainWindow::setMove()
{
    if (!document)
        return;
    // Only the view's move mode is set here; the move action itself stays checked in markerGroup.
    markingView->setMoveMode(true);
}

void MainWindow::transformChanged(const QTransform&)
{
    // The transform passed in is ignored and the scale is read from the marking view. Example:
    // scale 0.5 shows "50%", 0.333 shows "33%" because int() truncates; exactly 1 disables Normal
    // View, and zooming stops at 16 in and 0.0625 out.
    const float s = float(markingView->scale());
    const float percent = 100.0f * s;
    zoomLabel->setText(QStringLiteral("%1%").arg(int(percent)));
    // The empty view still pans (its arrow keys): without a picture the zoom stays off.
    const bool open = document != nullptr;
    normalSizeAct->setEnabled(open && s != 1.0f);
    zoomInAct->setEnabled(open && s < 16.0f);
    zoomOutAct->setEnabled(open && s > 0.0625f);
}

void MainWindow::scribbleChanged()
{
    // A late signal of a document being closed must find nothing to touch.
    if (!document)
        return;
    // A clear action is enabled only when its layer has something to clear; Clear All needs any of
    // the three.
    const bool matting = document->matting->hasActions();
    const bool manual = document->mask->hasActions();
    const bool scribble = document->scribble->hasActions();
    clearMattingAct->setEnabled(matting);
    clearManualAct->setEnabled(manual);
    clearScribbleAct->setEnabled(scribble);
    clearMaskAct->setEnabled(matting || manual || scribble);
}

void MainWindow::undoStackChanged(int idx)
{
    // The index moves on undo, redo and new commands; any index above 0 marks the window modified,
    // while a return to 0 leaves the flag as it was. setCurrentFile clears it after a save or
    // load.
    if (idx > 0)
        setWindowModified(true);
}

void MainWindow::clearScribble()
{
    // Each clear is one undoable command, pushed only when the layer holds actions, so an empty
    // layer adds no step.
    if (document && document->scribble->hasActions())
        document->stack.push(new ScribbleClearCommand(document->scribble));
}

void MainWindow::clearManual()
{
    if (document && document->mask->hasActions())
        document->stack.push(new ScribbleClearCommand(document->mask));
}

void MainWindow::clearMatting()
{
    if (document && document->matting->hasActions())
        document->stack.push(new ScribbleClearCommand(document->matting));
}

void MainWindow::clearMask()
{
    if (!document)
        return;
    // The up to three clear commands are grouped into one macro, so a single undo restores every
    // layer cleared.
    document->stack.beginMacro(QString());
    clearScribble();
    clearManual();
    clearMatting();
    document->stack.endMacro();
}

void MainWindow::setMarkerSize(int value)
{
    // With no document a change is neither given to the pen nor stored; setDocument later applies
    // the stored default.
    if (!document)
        return;
    marker->setLineWidth(value);
    saveOption(QLatin1String(sDefaultMarkerSize), value);
}

void MainWindow::increaseMarkerSize()
{
    // The slider clamps the result, e.g. 95 plus 10 ends at 100 and 5 minus 10 at 1.
    markerSize->slider->setValue(markerSize->slider->value() + 10);
}

void MainWindow::decreaseMarkerSize()
{
    markerSize->slider->setValue(markerSize->slider->value() - 10);
}

int MainWindow::defaultMarkerSize()
{
    // 30 when nothing has been stored yet.
    return QSettings().value(QLatin1String(sDefaultMarkerSize), 30).toInt();
}

void MainWindow::saveOption(const QString& key, const QVariant& value)
{
    // A fresh QSettings each time writes into the store named by the application and organization
    // set in main.
    QSettings().setValue(key, value);
}

// ---- files ------------------------------------------------------------------

void MainWindow::loadFile(const QString& fileName)
{
    // The busy scope keeps queued files waiting while this one loads and any dialog it raises is
    // open.
    BusyScope busy(this);
    // closeImage asks about unsaved changes; Cancel keeps the current image and ends the load.
    if (!closeImage())
        return;
    // loadImage fills exif alongside the picture; it is attached to the document only after
    // setImage has built one.
    Exiv2::ExifData exif;
    const QImage picture = loadImage(fileName, exif);
    if (picture.isNull()) {
        infoMsgBox(tr("Cannot read file %1.").arg(fileName));
        return;
    }
    setImage(picture);
    // A document that could not be built leaves the title and the recent files alone.
    if (!document)
        return;
    document->exif = exif;
    setCurrentFile(fileName, true);
}

void MainWindow::openFileLater(const QString& fileName)
{
    // Loading is left to the next turn of the event loop, so callers inside event delivery, such
    // as file-open events and drops, return first.
    m_pendingFiles.append(fileName);
    QTimer::singleShot(0, this, SLOT(openPendingFiles()));
}

void MainWindow::openPendingFiles()
{
    // The scope that ends the running flow schedules this again.
    if (m_busy > 0 || m_pendingFiles.isEmpty())
        return;
    // A dialog of someone else (a layer's notice) is running: try again after it.
    if (QApplication::activeModalWidget()) {
        // Polls every 100 ms until the modal dialog has closed.
        QTimer::singleShot(100, this, SLOT(openPendingFiles()));
        return;
    }
    // One file per call; loadFile's own busy scope, when it ends, schedules openPendingFiles again
    // for the next queued file.
    loadFile(m_pendingFiles.takeFirst());
}

void MainWindow::open()
{
    BusyScope busy(this);
    // The dialog starts in the last folder used, or in the pictures folder.
    const QString fileName = QFileDialog::getOpenFileName(this, tr("Open Image"), defaultFolder(),
                                                          QStringLiteral("*.jpg *.jpeg *.bmp *.png *.tif *.tiff"));
    if (!fileName.isEmpty())
        loadFile(fileName);
}

// Returns false only when the user cancels saving; otherwise it unbinds the document the way
// setImage does and clears the title, also when no document was open.
bool MainWindow::closeImage()
{
    BusyScope busy(this);
    if (!maybeSave())
        return false;
    if (document) {
        disconnectDocument();
        undoGroup.removeStack(&document->stack);
        m_closedDocuments.removeAll(QPointer<Document>());
        m_closedDocuments.append(document);
        document->deleteLater();
        document = nullptr;
    }
    setDocument(nullptr);
    setCurrentFile(QString(), true);
    return true;
}

// Returns true when nothing is unsaved, when the user answers No, or when Yes leads to a
// successful save; any other answer, or a save that fails or is cancelled, gives false.
bool MainWindow::maybeSave()
{
    if (!isWindowModified())
        return true;
    BusyScope busy(this);
    MessageDlg dlg(this);
    dlg.label->setText(tr("The image has been modified.\nDo you want to save your changes?"));
    dlg.addButton(tr("Yes"), QDialogButtonBox::YesRole);
    dlg.addButton(tr("No"), QDialogButtonBox::NoRole);
    dlg.addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    const int role = dlg.exec();
    if (role == QDialogButtonBox::YesRole)
        return saveAs();
    return role == QDialogButtonBox::NoRole;
}

void MainWindow::setCurrentFile(const QString& fileName, bool addToRecent)
{
    // Every call clears the modified flag; a named file also becomes the window's path in
    // canonical form, sets the default folder and, if asked, goes to the head of the recent list.
    setWindowModified(false);
    if (fileName.isEmpty()) {
        setWindowFilePath(QString());
        return;
    }
    const QFileInfo info(fileName);
    setWindowFilePath(info.canonicalFilePath());
    saveOption(QLatin1String(sDefaultFolder), info.absolutePath());
    if (addToRecent) {
        addFileToRecentFileList(fileName);
        updateRecentFileActions();
    }
}

// Offers the four formats with the last one chosen preselected; the chosen filter is stored even
// if the JPEG quality dialog that follows is cancelled.
bool MainWindow::saveAs()
{
    if (!document)
        return false;
    BusyScope busy(this);
    QStringList filters;
    for (const char* filter : sResultFilters)
        filters << QLatin1String(filter);
    int index = defaultFormat();
    // A stored index outside 0 to 3 falls back to PNG.
    if (index < 0 || index >= sResultFilterCount)
        index = sPngFilter;
    QString selected = filters[index];
    const QString fileName = QFileDialog::getSaveFileName(this, tr("Save As"), suggestedName(windowFilePath()),
                                                          filters.join(QLatin1String(";;")), &selected);
    if (fileName.isEmpty())
        return false;
    // selected now holds the chosen filter's text; indexOf maps it back to its index, or to -1
    // when the text is not in the list, in which case nothing is stored.
    const int chosen = filters.indexOf(selected);
    if (chosen >= 0)
        saveOption(QLatin1String(sDefaultFormat), chosen);
    if (chosen == sJpegFilter) {
        QualityDlg dlg(this);
        if (dlg.exec() != QDialog::Accepted)
            return false;
    }
    // The quality comes from QualityDlg's static getter whatever the format; only JPEG asks for it
    // first.
    return saveFile(fileName, QualityDlg::getQuality());
}

bool MainWindow::saveFile(const QString& fileName, int quality)
{
    if (!document)
        return false;
    BusyScope busy(this);
    if (!document->saveResult(fileName, quality)) {
        infoMsgBox(tr("Cannot write file %1.").arg(fileName));
        return false;
    }
    // On success the saved file becomes the current file, which clears the modified flag and puts
    // it at the head of the recent list.
    setCurrentFile(fileName, true);
    statusBar()->showMessage(tr("File saved"), 2000);
    return true;
}

void MainWindow::infoMsgBox(const QString& text)
{
    // Holds a busy scope so a queued file doesn't open while the notice is up.
    BusyScope busy(this);
    MessageDlg::inform(text, this);
}

// Asks where to save one of the document's side files, adds the suffix to a name that
// has none, writes the file and words a failure.
void MainWindow::saveSideFile(const QString& title, const QString& suggested, const QString& filterText,
                              const QString& suffix, bool (Document::*write)(const QString&))
{
    if (!document)
        return;
    BusyScope busy(this);
    QString filter = filterText;
    // filter serves both as the offered list and as the selected-filter output, with a single
    // entry here.
    QString fileName = QFileDialog::getSaveFileName(this, title, suggested, filter, &filter);
    if (fileName.isEmpty())
        return;
    fileName = withSuffix(fileName, suffix);
    // Calls the Document member passed in, such as &Document::saveAlphaMask, on the bound
    // document.
    if (!(document->*write)(fileName))
        infoMsgBox(tr("Cannot write file %1.").arg(fileName));
}

void MainWindow::saveAlphaMask()
{
    // For "/pics/cat.jpg" the suggestion is "/pics/cat-mask", saved as "/pics/cat-mask.png" when
    // the user keeps that name.
    saveSideFile(tr("Save As"), suggestedName(windowFilePath(), QStringLiteral("-mask")), QStringLiteral("PNG (*.png)"),
                 QStringLiteral(".png"), &Document::saveAlphaMask);
}

void MainWindow::saveMask()
{
    saveSideFile(tr("Save Marks As"), suggestedName(windowFilePath()), QStringLiteral("Orvelle Marks (*.ovm)"),
                 QStringLiteral(".ovm"), &Document::saveMarkings);
}

void MainWindow::loadMask()
{
    if (!document)
        return;
    BusyScope busy(this);
    const QString fileName = QFileDialog::getOpenFileName(this, tr("Open Marks"), suggestedName(windowFilePath()),
                                                          QStringLiteral("Orvelle Marks (*.ovm)"));
    // The dialog runs its own event loop, so document is checked again once it returns.
    if (fileName.isEmpty() || !document)
        return;
    if (!document->loadMarkings(fileName))
        infoMsgBox(tr("Cannot read file %1.").arg(fileName));
}

void MainWindow::saveProject()
{
    saveSideFile(tr("Save Project"), suggestedName(windowFilePath()), QStringLiteral("Orvelle Project (*.orvelle)"),
                 QStringLiteral(".orvelle"), &Document::save);
}

void MainWindow::loadProject()
{
    BusyScope busy(this);
    // The current image is closed before the dialog opens, so cancelling the dialog leaves no
    // image open.
    if (!closeImage())
        return;
    const QString fileName = QFileDialog::getOpenFileName(this, tr("Open Project"), defaultFolder(),
                                                          QStringLiteral("Orvelle Project (*.orvelle)"));
    if (fileName.isEmpty())
        return;
    // Document::load gives null on failure; on success the window takes over the document.
    Document* doc = Document::load(fileName);
    if (!doc) {
        infoMsgBox(tr("Cannot read file %1.").arg(fileName));
        return;
    }
    // document is set before setDocument because its mode setters read it; fromProject true goes
    // on to the panels, and the project is kept out of the recent image list.
    document = doc;
    setDocument(doc, true);
    setCurrentFile(fileName, false);
}

void MainWindow::copyToClipboard()
{
    if (!document)
        return;
    BusyScope busy(this);
    // The clipboard receives the document's rendered image.
    QApplication::clipboard()->setImage(document->renderImage(), QClipboard::Clipboard);
}

void MainWindow::openFromClipboard()
{
    BusyScope busy(this);
    if (!closeImage())
        return;
    // Not QClipboard::image(): for another program's clipboard the platform decodes the
    // offered bytes before any size is known.
    const QImage picture = readClipboardImage(QApplication::clipboard()->mimeData(QClipboard::Clipboard));
    // The same limit as for files: a larger picture could not be painted whole.
    if (picture.isNull() || !isImageSizeAcceptable(picture.size())) {
        infoMsgBox(tr("Cannot read image from clipboard."));
        return;
    }
    setImage(picture);
    // Only once a document was built: the title then reads Untitled, and suggested names for later
    // saves derive from it.
    if (document)
        setWindowFilePath(QStringLiteral("Untitled"));
}

QStringList MainWindow::recentFiles()
{
    QSettings settings;
    settings.beginGroup(QLatin1String(sRecentFileList));
    QStringList files;
    const QStringList keys = settings.childKeys();
    // Values come back in the order childKeys lists the keys File1, File2 and on.
    for (const QString& key : keys)
        files << settings.value(key).toString();
    settings.endGroup();
    return files;
}

void MainWindow::addFileToRecentFileList(const QString& fileName)
{
    // Moves the name to the front without duplicates and keeps at most MaxRecentFiles. The group
    // is removed and written again as File1, File2 and on, so no stale keys remain; e.g. a, b, c
    // with b opened again becomes b, a, c.
    QStringList files = recentFiles();
    files.removeAll(fileName);
    files.prepend(fileName);
    while (files.size() > MaxRecentFiles)
        files.removeLast();
    QSettings settings;
    settings.remove(QLatin1String(sRecentFileList));
    settings.beginGroup(QLatin1String(sRecentFileList));
    for (int i = 0; i < files.size(); ++i)
        settings.setValue(QStringLiteral("File%1").arg(i + 1), files[i]);
    settings.endGroup();
}

void MainWindow::updateRecentFileActions()
{
    const QStringList files = recentFiles();
    // Shows one numbered action per stored file, up to MaxRecentFiles, and hides the rest; e.g.
    // with two files the menu reads "1 cat.jpg" and "2 dog.png".
    const int count = qMin(files.size(), int(MaxRecentFiles));
    for (int i = 0; i < MaxRecentFiles; ++i) {
        if (i < count) {
            // A menu takes "&" as the mark of a shortcut key: the name is shown as it is.
            QString name = strippedName(files[i]);
            name.replace(QLatin1Char('&'), QLatin1String("&&"));
            recentFileActs[i]->setText(QStringLiteral("%1 %2").arg(i + 1).arg(name));
            recentFileActs[i]->setData(files[i]);
            recentFileActs[i]->setVisible(true);
        } else {
            recentFileActs[i]->setVisible(false);
        }
    }
    clearRecentAct->setEnabled(count > 0);
}

void MainWindow::openRecentFile()
{
    // Works only as a slot: sender() is the recent action that fired, and its data holds the full
    // path.
    if (auto* action = qobject_cast<QAction*>(sender()))
        loadFile(action->data().toString());
}

void MainWindow::clearRecentFilesList()
{
    QSettings().remove(QLatin1String(sRecentFileList));
    updateRecentFileActions();
}

QString MainWindow::strippedName(const QString& fullFileName)
{
    return QFileInfo(fullFileName).fileName();
}

QString MainWindow::defaultFolder()
{
    const QString folder = QSettings().value(QLatin1String(sDefaultFolder)).toString();
    // Falls back to the pictures folder when the stored folder is unset or no longer exists, and
    // to the home folder when the platform names no pictures folder.
    if (!folder.isEmpty() && QDir(folder).exists())
        return folder;
    const QStringList pictures = QStandardPaths::standardLocations(QStandardPaths::PicturesLocation);
    return pictures.isEmpty() ? QDir::homePath() : pictures.first();
}

int MainWindow::defaultFormat()
{
    // PNG when nothing is stored.
    return QSettings().value(QLatin1String(sDefaultFormat), sPngFilter).toInt();
}

bool MainWindow::hasRestoredGeometry() const
{
    return m_geometryRestored;
}

void MainWindow::readSettings()
{
    QSettings settings;
    readWindoGeometry(settings);
    readCustomColors(settings);
}

void MainWindow::writeSettings()
{
    QSettings settings;
    writeCustomColors(settings);
    writeWindoGeometry(settings);
}

void MainWindow::readWindoGeometry(QSettings& settings)
{
    // normalGeometry() cannot tell whether this succeeded: it turns valid as soon as
    // the window gets a title or file path, so the outcome is kept here.
    settings.beginGroup(QStringLiteral("Settings"));
    const QByteArray geometry = settings.value(QStringLiteral("MainWindowGeometry")).toByteArray();
    settings.endGroup();
    // Empty stored data counts as not restored, and main then maximizes the window.
    m_geometryRestored = !geometry.isEmpty() && restoreGeometry(geometry);
}

void MainWindow::writeWindoGeometry(QSettings& settings)
{
    settings.beginGroup(QStringLiteral("Settings"));
    settings.setValue(QStringLiteral("MainWindowGeometry"), saveGeometry());
    settings.endGroup();
}

void MainWindow::readCustomColors(QSettings& settings)
{
    settings.beginGroup(QStringLiteral("CustomColors"));
    const QStringList keys = settings.childKeys();
    // Colours are assigned by position in childKeys; the names written below are zero-padded to
    // two digits, e.g. 03, so a sorted key list keeps the index order. Keys beyond customCount are
    // ignored.
    for (int i = 0; i < keys.size() && i < QColorDialog::customCount(); ++i)
        QColorDialog::setCustomColor(i, QColor(settings.value(keys[i]).toString()));
    settings.endGroup();
}

void MainWindow::writeCustomColors(QSettings& settings)
{
    settings.beginGroup(QStringLiteral("CustomColors"));
    for (int i = 0; i < QColorDialog::customCount(); ++i)
        settings.setValue(QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')), QColorDialog::customColor(i).name());
    settings.endGroup();
}

// ---- window events ----------------------------------------------------------

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The busy scope keeps queued files from opening while the save question is up.
    BusyScope busy(this);
    // Settings are written on every close attempt, even one the user then cancels.
    writeSettings();
    if (maybeSave())
        event->accept();
    else
        event->ignore();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Every drag is accepted on entry; dropEvent checks that it carries URLs.
    event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty())
        return;
    event->acceptProposedAction();
    // Only the first URL is used; one that is not a local file gives an empty path and is ignored.
    const QString fileName = urls.first().toLocalFile();
    // Opened after the drop has been delivered, never inside it.
    if (!fileName.isEmpty())
        openFileLater(fileName);
}

void MainWindow::showEvent(QShowEvent*)
{
    // Runs on every show; the welcome dialog opens half a second later while its setting asks for
    // it.
    if (WelcomeDlg::showOnStartup())
        QTimer::singleShot(500, this, SLOT(welcome()));
}

void MainWindow::about()
{
    // A busy scope, as for the other modal dialogs here, so queued files wait until it closes.
    BusyScope busy(this);
    AboutDlg dlg(this);
    dlg.exec();
}

void MainWindow::welcome()
{
    BusyScope busy(this);
    WelcomeDlg dlg(this);
    dlg.exec();
}

void MainWindow::help()
{
    // Opens the tutorials page in the system browser.
    QDesktopServices::openUrl(QUrl(QLatin1String(links::tutorials)));
}

void MainWindow::facebook()
{
    QDesktopServices::openUrl(QUrl(QLatin1String(links::facebook)));
}
