// The editor's entry point.

#include "mainwindow.h"
#include "startup.h"

#include <QApplication>
#include <QFileOpenEvent>
#include <QPointer>

namespace {

// Passes the desktop's open-document events to the window.
class Application : public QApplication
{
public:
    Application(int& argc, char** argv)
        : QApplication(argc, argv)
    {
    }

    // The window deletes itself when closed; the guard then reads null.
    QPointer<MainWindow> window;

protected:
    // Every FileOpen event is consumed here, even when no window is left, so the base class never
    // handles it; all other events go on to QApplication.
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::FileOpen) {
            if (window)
                window->openFileLater(static_cast<QFileOpenEvent*>(e)->file());
            return true;
        }
        return QApplication::event(e);
    }
};

} // namespace

int main(int argc, char** argv)
{
    prepareProcess();
    Q_INIT_RESOURCE(resources);
    Application app(argc, argv);
    // These names must be set before any QSettings object is built, because the window's bare
    // QSettings objects locate their store from them.
    QCoreApplication::setApplicationName(QStringLiteral("Orvelle5"));
    QCoreApplication::setOrganizationName(QStringLiteral("Vantrel"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Orvelle"));
    QCoreApplication::setAttribute(Qt::AA_DontShowIconsInMenus);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);

    // Built only after the names above, because its constructor already reads settings; nothing
    // deletes it here, since it deletes itself when closed.
    auto* window = new MainWindow;
    app.window = window;
    app.setStyleSheet(appStyleSheet());

    if (window->hasRestoredGeometry())
        window->show();
    else
        window->showMaximized();
    return app.exec();
}
