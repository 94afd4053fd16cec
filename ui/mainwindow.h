#pragma once
// The editor's one window: the two views, the tools, the side panels, the actions
// and every file flow around the open document.

#include <QKeySequence>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QUndoGroup>
#include <QVariant>

class AbstractTab;
class Document;
class LayersView;
class QAction;
class QActionGroup;
class QButtonGroup;
class QDockWidget;
class QLabel;
class QMenu;
class QSettings;
class QStackedWidget;
class QToolBar;
class QToolButton;
class RectTracker;
class ScribbleMarker;
class SliderSpinBox;

// Owns the open document and binds it to the views, the marker pen, the rectangle
// tool, the panels and the undo group. Deletes itself when closed.
//
// Everything here runs on the GUI thread.
class MainWindow : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY(MainWindow)

public:
    MainWindow();
    ~MainWindow() override;

    // Opens a picture file as the new document (after the save question).
    void loadFile(const QString& fileName);
    // Opens fileName once no dialog or file flow of this window is running: a file
    // sent by the desktop or dropped while one runs waits until it has ended.
    void openFileLater(const QString& fileName);
    // Makes a new document from picture and binds it.
    void setImage(const QImage& picture);
    // Binds doc, or nothing for null. The caller has stored doc as the current document;
    // fromProject tells that doc was read from a project file.
    void setDocument(Document* doc, bool fromProject = false);
    void updateControls();
    // Whether readSettings found a stored window geometry (start-up shows the window
    // maximised otherwise).
    bool hasRestoredGeometry() const;

    bool maybeSave();
    void setCurrentFile(const QString& fileName, bool addToRecent);
    bool saveFile(const QString& fileName, int quality);
    void infoMsgBox(const QString& text);

    static QString defaultFolder();
    static int defaultFormat();
    static int defaultMarkerSize();
    static void saveOption(const QString& key, const QVariant& value);
    static QString strippedName(const QString& fullFileName);
    void updateRecentFileActions();

    // Members are public so that the tests can reach the widgets and actions they drive.
    QButtonGroup* panelButtons;
    QToolButton* fgButton;
    QDockWidget* dock;
    QStackedWidget* panelStack;
    LayersView* markingView;
    LayersView* resultView;
    QList<AbstractTab*> panels;
    ScribbleMarker* marker;
    RectTracker* rectTracker;
    SliderSpinBox* markerSize;
    QLabel* zoomLabel;
    Document* document;
    QUndoGroup undoGroup;

    QMenu* fileMenu;
    QMenu* editMenu;
    QMenu* viewMenu;
    QMenu* helpMenu;
    QMenu* recentFilesMenu;
    QMenu* clearMenu;

    QToolBar* fileToolBar;
    QToolBar* editToolBar;
    QToolBar* viewToolBar;
    QToolBar* markerToolBar;
    QToolBar* helpToolBar;
    QToolBar* markerToolBarLeft;
    QToolBar* modeToolBarLeft;
    QToolBar* mattingToolBarLeft;
    QToolBar* moveToolBarLeft;

    QActionGroup* markerGroup;
    QActionGroup* modeGroup;

    QAction* openAct;
    QAction* saveAsAct;
    QAction* closeAct;
    QAction* loadProjectAct;
    QAction* saveProjectAct;
    QAction* exitAct;
    QAction* undoAct;
    QAction* redoAct;
    QAction* copyAct;
    QAction* pasteAct;
    QAction* clearScribbleAct;
    QAction* clearManualAct;
    QAction* clearMattingAct;
    QAction* clearMaskAct;
    QAction* loadMaskAct;
    QAction* saveMaskAct;
    QAction* saveAlphaMaskAct;
    QAction* zoomInAct;
    QAction* zoomOutAct;
    QAction* normalSizeAct;
    QAction* zoomToFitAct;
    QAction* aboutAct;
    QAction* facebookAct;
    QAction* welcomeAct;
    QAction* helpAct;
    QAction* foregroundAct;
    QAction* backgroundAct;
    QAction* eraseAct;
    QAction* autoModeAct;
    QAction* manualModeAct;
    QAction* mattingAct;
    QAction* eraseMattingAct;
    QAction* moveAct;
    enum { MaxRecentFiles = 5 };
    QAction* recentFileActs[MaxRecentFiles];
    QAction* clearRecentAct;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void open();
    bool saveAs();
    void clearMask();
    void clearScribble();
    void clearManual();
    void clearMatting();
    void about();
    void welcome();
    void help();
    void facebook();
    void transformChanged(const QTransform& transform);
    void copyToClipboard();
    void openFromClipboard();
    void openRecentFile();
    void addFileToRecentFileList(const QString& fileName);
    void clearRecentFilesList();
    bool closeImage();
    void increaseMarkerSize();
    void decreaseMarkerSize();
    void saveMask();
    void loadMask();
    void saveAlphaMask();
    void loadProject();
    void saveProject();
    void currentBoxChanged(int index);
    void tabClicked(int index);
    void undoStackChanged(int idx);
    void scribbleChanged();
    void setMarkerSize(int value);
    void boundingRectChanged(const QRect& rect);
    void setAutoMode();
    void setManualMode();
    void setForegroundMode();
    void setBackgroundMode();
    void setMattingMode();
    void setEraseMattingMode();
    void setEraseMode();
    void setMove();
    void openPendingFiles();

private:
    // Counts the dialogs and file flows of this window under way, so that files sent
    // from outside meanwhile are opened only after them.
    class BusyScope
    {
    public:
        explicit BusyScope(MainWindow* window);
        ~BusyScope();

    private:
        QPointer<MainWindow> m_window;
    };

    QAction* createAction(const QIcon& icon, const QString& text, const QString& statusTip,
                          const char* slot, QKeySequence::StandardKey key);
    static QIcon icon(const QString& name, bool withDisabled);
    void createActions();
    void createMenus();
    void createToolBars();
    void createStatusBar();
    void createTabs();
    void createTools();
    void createDockWidget();
    QWidget* createToolsWidget();
    // Drops every connection from the current document's layers to this window and
    // its tools, so that a late result of a closed document reaches nothing here.
    void disconnectDocument();
    // The matting markers keep the matting layer active whatever the mode.
    bool mattingMarkerChecked() const;
    void mattingCheck();
    void pickMarker(QAction* action, QRgb color, bool matting);
    void saveSideFile(const QString& title, const QString& suggested, const QString& filterText, const QString& suffix,
                      bool (Document::*write)(const QString&));
    void connectOrWarn(const QObject* sender, const char* signal, const QObject* receiver, const char* member);

    void readSettings();
    void writeSettings();
    void readWindoGeometry(QSettings& settings);
    void writeWindoGeometry(QSettings& settings);
    void readCustomColors(QSettings& settings);
    void writeCustomColors(QSettings& settings);
    static QStringList recentFiles();

    bool m_geometryRestored = false;
    int m_busy = 0;
    QStringList m_pendingFiles;
    // Closed documents waiting for their deferred deletion; deleted with the window
    // if the event loop ends first.
    QList<QPointer<Document>> m_closedDocuments;
};

// Suggested save name: the current file's folder and base name, with the extra text.
QString suggestedName(const QString& currentFile, const QString& extra = QString());
// name, with suffix appended when it has none.
QString withSuffix(const QString& name, const QString& suffix);
// The text of ":/style.css" up to its first NUL; empty when the resource is missing.
QString appStyleSheet();
