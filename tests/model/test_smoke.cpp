/*
 * Checks that default QSettings files lie in the test settings directory.
 */
#include <gtest/gtest.h>
#include <QSettings>
#include "testenv.h"
TEST(Smoke, SettingsAreIsolated) { QSettings s; EXPECT_TRUE(s.fileName().startsWith(testenv::settingsDir())) << s.fileName().toStdString(); }
