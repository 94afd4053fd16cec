#include "decoderprocess.h"

#include "decoderanswer.h"
#include "sanitizers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#ifdef __APPLE__
#include <libproc.h>
#endif

extern char** environ;

namespace {

QMutex testingMutex;
QString testingProgram;
qint64 testingWall = 0;

// How often the child's resident memory is read while it runs: a child that touches memory
// as fast as it can passes its limit by a few hundred megabytes before it is ended.
constexpr int MEMORY_WATCH_MILLISECONDS = 20;
// A sanitizer's shadow memory and redzones, which more than double what a parse of many
// small blocks (an SVG's text) holds, and its quarantine of freed blocks (256 MB).
constexpr qint64 SANITIZER_RESIDENT_FACTOR = 2;
constexpr qint64 SANITIZER_RESIDENT_BASE = qint64(256) << 20;

qint64 monotonicMilliseconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void setCloseOnExec(int fd)
{
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

// Closed on exec from the start, so that no other thread's child inherits it.
bool makePipe(int fds[2])
{
#ifdef __linux__
    return pipe2(fds, O_CLOEXEC) == 0;
#else
    if (pipe(fds) != 0)
        return false;
    setCloseOnExec(fds[0]);
    setCloseOnExec(fds[1]);
    return true;
#endif
}

// An unnamed file holding input, read from its start: the child reads it at its own pace
// and the editor never blocks on, or is signalled by, a pipe the child does not read. The
// child can neither write it nor change its length: sealed where the system seals shared
// memory, else given only for reading; memory it could grow here would be counted nowhere.
int inputFile(const QByteArray& input)
{
#ifdef __linux__
    int sealed = memfd_create("orvelle-input", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (sealed >= 0) {
        if (decoder::writeAll(sealed, input.constData(), input.size()) && lseek(sealed, 0, SEEK_SET) == 0
            && fcntl(sealed, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0)
            return sealed;
        close(sealed);
    }
#endif
    QByteArray name = QFile::encodeName(QDir::tempPath() + QLatin1String("/orvelle-input-XXXXXX"));
    const int written = mkstemp(name.data());
    if (written < 0)
        return -1;
    setCloseOnExec(written);
    // Read-only for the path to it that /proc gives, too.
    const bool whole = decoder::writeAll(written, input.constData(), input.size()) && fchmod(written, S_IRUSR) == 0;
    const int fd = whole ? open(name.constData(), O_RDONLY | O_CLOEXEC) : -1;
    unlink(name.constData());
    close(written);
    return fd;
}

// The bytes of shared memory the pixel file holds: what the child wrote into it, mapped or
// not, which its resident size does not show once it is unmapped.
qint64 pixelFileBytes(int fd)
{
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0)
        return 0;
    return qint64(status.st_blocks) * 512;
}

// The memory process pid holds in bytes, -1 where the system does not tell: what is
// resident and what is swapped out (Linux), its footprint, which counts compressed pages
// too (macOS).
qint64 heldMemory(pid_t pid)
{
#if defined(__linux__)
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/status", int(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[8192];
    size_t length = 0;
    for (;;) {
        const ssize_t got = ::read(fd, text + length, sizeof text - 1 - length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        length += size_t(got);
    }
    close(fd);
    if (length == 0)
        return -1;
    text[length] = '\0';
    // Kilobytes; a process that has ended has neither line. The name line before them is
    // the child's own, with its line breaks escaped.
    auto field = [&](const char* key) -> qint64 {
        const char* at = std::strstr(text, key);
        return at ? std::strtoll(at + std::strlen(key), nullptr, 10) * 1024 : 0;
    };
    return field("\nVmRSS:") + field("\nVmSwap:");
#elif defined(__APPLE__)
    rusage_info_v2 usage {};
    if (proc_pid_rusage(int(pid), RUSAGE_INFO_V2, reinterpret_cast<rusage_info_t*>(&usage)) != 0)
        return -1;
    return qint64(usage.ri_phys_footprint);
#else
    Q_UNUSED(pid);
    return -1;
#endif
}

} // namespace

QString decoderProgram()
{
    {
        QMutexLocker lock(&testingMutex);
        if (!testingProgram.isEmpty())
            return testingProgram;
    }
    if (!QCoreApplication::instance())
        return QString();
    return QCoreApplication::applicationDirPath() + QLatin1String("/orvelle-decode");
}

void setDecoderForTesting(const QString& program, qint64 wallMilliseconds)
{
    QMutexLocker lock(&testingMutex);
    testingProgram = program;
    testingWall = program.isEmpty() ? 0 : wallMilliseconds;
}

bool DecoderProcess::start(const QList<QByteArray>& arguments, const QByteArray* input, int file)
{
    end();
    if (m_pixels >= 0) {
        close(m_pixels);
        m_pixels = -1;
    }
    const QByteArray program = QFile::encodeName(decoderProgram());
    if (program.isEmpty())
        return false;
    int output[2];
    if (!makePipe(output))
        return false;
    int in = -1;
    if (input)
        in = inputFile(*input);
    else if (file >= 0)
        in = fcntl(file, F_DUPFD_CLOEXEC, 0); // closed below as the others, the caller's left open
    else
        in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        close(output[0]);
        close(output[1]);
        return false;
    }

#ifdef __linux__
    m_pixels = memfd_create("orvelle-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
#endif

    std::vector<QByteArray> strings {program};
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (QByteArray& string : strings)
        argv.push_back(string.data());
    argv.push_back(nullptr);

    // The child gets its input, the pipe and our error output, and nothing else we hold.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    if (m_pixels >= 0)
        posix_spawn_file_actions_adddup2(&actions, m_pixels, decoder::PIXEL_FILE);
#ifdef POSIX_SPAWN_CLOEXEC_DEFAULT
    // macOS closes every descriptor no action names; naming one that is not open would fail
    // the start.
    if (fcntl(STDERR_FILENO, F_GETFD) != -1)
        posix_spawn_file_actions_addinherit_np(&actions, STDERR_FILENO);
#endif
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&actions, decoder::PIXEL_FILE + 1);
#endif
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Our signal mask and ignored signals are not the decoder's.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // A group of its own, the child's id, so that whatever it starts is ended with it.
    posix_spawnattr_setpgroup(&attributes, 0);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP;
#ifdef POSIX_SPAWN_CLOEXEC_DEFAULT
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT; // macOS: only what the actions name is inherited
#endif
    posix_spawnattr_setflags(&attributes, flags);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.constData(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(in);
    close(output[1]);
    if (spawned != 0) {
        close(output[0]);
        end();
        return false;
    }
    m_pid = pid;
    m_output = output[0];
    fcntl(m_output, F_SETFL, fcntl(m_output, F_GETFL) | O_NONBLOCK);
#ifdef F_SETPIPE_SZ
    fcntl(m_output, F_SETPIPE_SZ, 1 << 20); // fewer round trips for the pixels; as large as allowed
#endif
    m_started = monotonicMilliseconds();
    setDeadline(0);
    m_memoryLimit = 0;
    m_memoryChecked = 0;
    m_cpuLimit = 0;
    m_exceededMemory = false;
    m_reachedDeadline = false;
    m_outputEnded = false;
    return true;
}

void DecoderProcess::setDeadline(qint64 milliseconds)
{
    QMutexLocker lock(&testingMutex);
    m_deadline = m_started + (testingWall > 0 ? testingWall : milliseconds);
}

void DecoderProcess::setMemoryLimit(qint64 bytes)
{
    if (bytes > 0 && BUILT_WITH_SANITIZER)
        bytes = SANITIZER_RESIDENT_FACTOR * bytes + SANITIZER_RESIDENT_BASE;
    m_memoryLimit = qMax<qint64>(bytes, 0);
}

bool DecoderProcess::withinMemoryLimit()
{
    if (m_memoryLimit <= 0 || m_pid <= 0)
        return true;
    const qint64 now = monotonicMilliseconds();
    if (m_memoryChecked > 0 && now - m_memoryChecked < MEMORY_WATCH_MILLISECONDS)
        return true;
    m_memoryChecked = now;
    // Where the system does not tell, the child is bounded by its own limits only. The pixel
    // file's pages the child has mapped are counted twice, which the limit allows for.
    if (qMax<qint64>(heldMemory(m_pid), 0) + pixelFileBytes(m_pixels) <= m_memoryLimit)
        return true;
    m_exceededMemory = true;
    end();
    return false;
}

bool DecoderProcess::read(char* out, qint64 count)
{
    if (m_output < 0)
        return false;
    while (count > 0) {
        if (!withinMemoryLimit())
            return false;
        const ssize_t got = ::read(m_output, out, size_t(qMin<qint64>(count, qint64(1) << 30)));
        if (got > 0) {
            out += got;
            count -= got;
            continue;
        }
        if (got == 0) {
            m_outputEnded = true; // the child ended before its answer did
            return false;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        const qint64 left = m_deadline - monotonicMilliseconds();
        if (left <= 0) {
            m_reachedDeadline = true;
            return false;
        }
        pollfd ready {m_output, POLLIN, 0};
        const qint64 wait = qMin<qint64>(left, m_memoryLimit > 0 ? MEMORY_WATCH_MILLISECONDS : 60000);
        if (poll(&ready, 1, int(wait)) < 0 && errno != EINTR)
            return false;
    }
    return true;
}

QImage DecoderProcess::mapPixels(const QSize& size, QImage::Format format, int bytesPerLine)
{
    end();
    if (m_pixels < 0 || size.isEmpty() || bytesPerLine <= 0)
        return QImage();
    const qint64 length = qint64(bytesPerLine) * size.height();
#ifdef F_ADD_SEALS
    // A write seal fails while any process still maps the file writable.
    if (fcntl(m_pixels, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return QImage();
#else
    return QImage();
#endif
    struct stat status {};
    if (fstat(m_pixels, &status) != 0 || status.st_size < length)
        return QImage();
    // Private: whatever this program writes into the picture stays its own.
    void* pixels = mmap(nullptr, size_t(length), PROT_READ | PROT_WRITE, MAP_PRIVATE, m_pixels, 0);
    close(m_pixels);
    m_pixels = -1;
    if (pixels == MAP_FAILED)
        return QImage();
    struct Mapping
    {
        void* data;
        size_t length;
    };
    auto* mapping = new Mapping {pixels, size_t(length)};
    const QImage image(static_cast<uchar*>(pixels), size.width(), size.height(), bytesPerLine, format,
        [](void* info) {
            auto* mapping = static_cast<Mapping*>(info);
            munmap(mapping->data, mapping->length);
            delete mapping;
        },
        mapping);
    if (image.isNull()) {
        munmap(pixels, size_t(length));
        delete mapping;
    }
    return image;
}

DecoderProcess::Ending DecoderProcess::finish()
{
    if (m_pid <= 0)
        return Ending::EndedHere;
    // Its output closes as it ends, a moment before it can be waited for. Peeked at without
    // reaping it, so that its id and its group's stay ours until what it started is ended.
    bool ended = false;
    for (int wait = 1; m_outputEnded;) {
        siginfo_t info {};
        const int peeked = waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (peeked == 0 && info.si_pid == m_pid) {
            ended = true;
            break;
        }
        if (peeked != 0 && errno != EINTR)
            break;
        if (!withinMemoryLimit())
            return Ending::EndedHere;
        const qint64 left = m_deadline - monotonicMilliseconds();
        if (left <= 0) {
            m_reachedDeadline = true;
            break;
        }
        poll(nullptr, 0, int(qMin<qint64>(left, wait)));
        wait = qMin(2 * wait, MEMORY_WATCH_MILLISECONDS);
    }
    int status = 0;
    rusage usage {};
    end(&status, &usage);
    if (!ended)
        return Ending::EndedHere;
    if (!WIFSIGNALED(status))
        return Ending::Exited;
    if (WTERMSIG(status) == SIGXCPU)
        return Ending::CpuLimit;
    if (WTERMSIG(status) != SIGKILL)
        return Ending::Signalled;
    const qint64 cpuSeconds = qint64(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec
        + (qint64(usage.ru_utime.tv_usec) + usage.ru_stime.tv_usec) / 1000000;
    return m_cpuLimit > 0 && cpuSeconds >= m_cpuLimit ? Ending::CpuLimit : Ending::KilledFromOutside;
}

void DecoderProcess::end(int* status, rusage* usage)
{
    if (m_output >= 0) {
        close(m_output);
        m_output = -1;
    }
    if (m_pid > 0) {
        // Whether it has finished or not: it is ours until reaped, so neither its id nor its
        // group's is reused. The group holds what it started, unless that left the group
        // itself; the child too, should it have joined another.
        kill(-m_pid, SIGKILL);
        kill(m_pid, SIGKILL);
        int ending = 0;
        rusage used {};
        while (wait4(m_pid, &ending, 0, &used) < 0 && errno == EINTR) {
        }
        if (status)
            *status = ending;
        if (usage)
            *usage = used;
        m_pid = -1;
    }
}

DecoderProcess::~DecoderProcess()
{
    end();
    if (m_pixels >= 0)
        close(m_pixels);
}
