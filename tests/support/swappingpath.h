#pragma once
// A name that stands in turn for a regular file and for a pipe, swapped by a thread of its
// own, for the tests of what opens files from outside: whatever looks at the name and then
// opens it by the name again opens the pipe sooner or later, and waits for a writer forever.

#include <QFile>
#include <QString>

#include <atomic>
#include <cstdio>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

class SwappingPath
{
public:
    // path is swapped between the regular file regular, which stays where it is, and a pipe
    // made beside path: a link to one of them made beside it is renamed over it, at most
    // swaps times.
    SwappingPath(const QString& path, const QString& regular, int swaps = 2000000)
        : m_path(QFile::encodeName(path))
        , m_regular(QFile::encodeName(regular))
        , m_pipe(m_path + ".pipe")
        , m_next(m_path + ".next")
    {
        m_ok = ::mkfifo(m_pipe.constData(), 0600) == 0 && put(m_regular);
        if (m_ok)
            m_thread = std::thread([this, swaps] {
                for (int i = 0; i < swaps && !m_stop; ++i)
                    if (!put(i % 2 == 0 ? m_pipe : m_regular))
                        m_ok = false;
            });
    }

    // Stops the swaps and leaves path the regular file.
    ~SwappingPath()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        put(m_regular);
        ::unlink(m_pipe.constData());
    }

    SwappingPath(const SwappingPath&) = delete;
    SwappingPath& operator=(const SwappingPath&) = delete;

    // Whether every swap so far went through.
    bool ok() const { return m_ok; }

private:
    // path made to stand for target in one step.
    bool put(const QByteArray& target) const
    {
        return ::link(target.constData(), m_next.constData()) == 0
            && std::rename(m_next.constData(), m_path.constData()) == 0;
    }

    QByteArray m_path;
    QByteArray m_regular;
    QByteArray m_pipe;
    QByteArray m_next;
    std::atomic<bool> m_ok {false};
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};
