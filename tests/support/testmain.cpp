#include "testenv.h"

#include "decoderprocess.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

std::unique_ptr<QTemporaryDir> g_settingsDir;

// A threadsafe death test runs this executable again as its child, which ends with _Exit
// and so never removes its settings folder: a child makes it inside its parent's, which
// the parent removes with everything in it.
constexpr char sParentSettingsDir[] = "ORVELLE_TEST_PARENT_SETTINGS";

std::unique_ptr<QTemporaryDir> makeSettingsDir()
{
    const QString parent = qEnvironmentVariable(sParentSettingsDir);
    if (!parent.isEmpty()) {
        auto dir = std::make_unique<QTemporaryDir>(parent + QLatin1String("/child-XXXXXX"));
        if (dir->isValid())
            return dir;
    }
    auto dir = std::make_unique<QTemporaryDir>();
    if (dir->isValid())
        qputenv(sParentSettingsDir, QFile::encodeName(dir->path()));
    return dir;
}

// A string connection that fails only prints a warning; make it fail the test instead.
void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    const QByteArray text = message.toLocal8Bit();
    std::fprintf(stderr, "%s\n", text.constData());
    if (type == QtWarningMsg && message.contains(QLatin1String("QObject::connect")))
        ADD_FAILURE() << "Qt connection warning: " << text.constData();
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

namespace testenv {

QString settingsDir()
{
    return g_settingsDir ? g_settingsDir->path() : QString();
}

void clearSettings()
{
    QSettings().clear();
}

} // namespace testenv

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);

    Q_INIT_RESOURCE(resources);
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Vantrel");
    QCoreApplication::setApplicationName("Orvelle5");
    setDecoderForTesting(QStringLiteral(ORVELLE_DECODER));

    // Never touch a real user's settings: the native store is pointed at a private folder.
    g_settingsDir = makeSettingsDir();
    if (!g_settingsDir->isValid()) {
        std::fprintf(stderr, "no folder for the test's settings: %s\n", qPrintable(g_settingsDir->errorString()));
        return 1;
    }
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, g_settingsDir->path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, g_settingsDir->path());
    testenv::clearSettings();

    qInstallMessageHandler(messageHandler);
    const int rc = RUN_ALL_TESTS();
    qInstallMessageHandler(nullptr);
    g_settingsDir.reset();
    return rc;
}
