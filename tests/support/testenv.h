#pragma once
// Shared set-up of the Qt-side tests: a headless QApplication, a settings store of the
// test's own, and failed string connections turned into test failures.
#include <QString>

namespace testenv {

// Folder of this run's private settings store (removed at exit).
QString settingsDir();

// Removes every key of the private settings store.
void clearSettings();

} // namespace testenv
