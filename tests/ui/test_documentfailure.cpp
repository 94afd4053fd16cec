// A picture whose document cannot be built (out of memory) names nothing: neither the
// window nor the recent files. The allocation of the document itself is made to fail,
// which is why this test has an executable of its own.
#include "document.h"
#include "mainwindow.h"
#include "testenv.h"
#include "windowtesting.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

namespace {

// Allocations of a Document's size on the watching thread are counted while watching,
// and the one numbered failAt fails. No allocation in here.
std::atomic<bool> g_watching{false};
std::thread::id g_thread;
int g_count = 0;
int g_failAt = -1;
bool g_failed = false;
void* g_addresses[4096];

// The number of the live block at p among those counted, -1 when none is.
int countedAs(const void* p)
{
    for (int i = 0; i < std::min(g_count, 4096); ++i)
        if (g_addresses[i] == p)
            return i;
    return -1;
}

void watch(int failAt)
{
    g_thread = std::this_thread::get_id();
    g_count = 0;
    g_failAt = failAt;
    g_failed = false;
    g_watching = true;
}

} // namespace

void* operator new(std::size_t size)
{
    const bool counted = size == sizeof(Document) && g_watching && std::this_thread::get_id() == g_thread;
    if (counted && g_count == g_failAt) {
        ++g_count;
        g_failed = true;
        throw std::bad_alloc();
    }
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    if (counted) {
        if (g_count < 4096)
            g_addresses[g_count] = p;
        ++g_count;
    }
    return p;
}

void operator delete(void* p) noexcept
{
    // A freed block may come back for the document: only live blocks count as it.
    if (p && g_watching && std::this_thread::get_id() == g_thread)
        for (int i = 0; i < std::min(g_count, 4096); ++i)
            if (g_addresses[i] == p)
                g_addresses[i] = nullptr;
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    operator delete(p);
}

// Every other plain form on the same blocks, so that no library pairs one of ours
// with a deallocation of another allocator.
void* operator new[](std::size_t size)
{
    return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return operator new(size, std::nothrow);
}

void operator delete[](void* p) noexcept
{
    operator delete(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    operator delete(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    operator delete(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    operator delete(p);
}

using namespace windowtesting;

namespace {

std::string recentNames()
{
    QSettings settings;
    settings.beginGroup("RecentFileList");
    QStringList names;
    for (const QString& key : settings.childKeys())
        names << QFileInfo(settings.value(key).toString()).fileName();
    return names.join(", ").toStdString();
}

TEST(DocumentFailure, APictureThatCouldNotBeOpenedNamesNothing)
{
    testenv::clearSettings();
    QSettings().setValue("Settings/ShowWelcomeScreen", false);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString first = dir.filePath("first.png");
    const QString second = dir.filePath("second.png");
    ASSERT_TRUE(writePicture(first));
    ASSERT_TRUE(writePicture(second));
    const QString memory = "Couldn't allocate enough memory.\nTry to process in lower resolution.";

    MessageAnswers answers;
    QPointer<MainWindow> window = new MainWindow;
    window->loadFile(first);
    ASSERT_NE(window->document, nullptr);
    ASSERT_EQ(recentNames(), "first.png");

    // Which allocation of that size is the document's, from a run that succeeds.
    watch(-1);
    window->loadFile(second);
    g_watching = false;
    ASSERT_NE(window->document, nullptr);
    int ordinal = countedAs(window->document);
    ASSERT_GE(ordinal, 0);
    // Back to where that run started, then the same open with that block failing.
    window->clearRecentAct->trigger();
    window->loadFile(first);
    ASSERT_EQ(recentNames(), "first.png");
    watch(ordinal);
    window->loadFile(second);
    g_watching = false;
    ASSERT_TRUE(g_failed);
    EXPECT_EQ(answers.texts, QStringList{memory});
    EXPECT_EQ(window->document, nullptr);
    EXPECT_EQ(window->windowFilePath().toStdString(), "");
    EXPECT_EQ(recentNames(), "first.png");

    // A pasted picture the same way: no "Untitled" without a picture.
    QApplication::clipboard()->setImage(makePicture(QSize(40, 30)));
    watch(-1);
    window->pasteAct->trigger();
    g_watching = false;
    ordinal = countedAs(window->document);
    ASSERT_GE(ordinal, 0);
    window->closeAct->trigger();
    watch(ordinal);
    window->pasteAct->trigger();
    g_watching = false;
    ASSERT_TRUE(g_failed);
    EXPECT_EQ(answers.texts.size(), 2);
    EXPECT_EQ(window->document, nullptr);
    EXPECT_EQ(window->windowFilePath().toStdString(), "");

    // With memory again the picture opens and names the window.
    window->loadFile(second);
    ASSERT_NE(window->document, nullptr);
    EXPECT_EQ(window->windowFilePath().toStdString(), QFileInfo(second).canonicalFilePath().toStdString());
    EXPECT_EQ(recentNames(), "second.png, first.png");

    delete window.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    testenv::clearSettings();
}

} // namespace
