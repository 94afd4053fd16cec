#include "testenv.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

std::unique_ptr<QTemporaryDir> g_settingsDir;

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

    // Never touch a real user's settings: the native store is pointed at a private folder.
    g_settingsDir = std::make_unique<QTemporaryDir>();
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
