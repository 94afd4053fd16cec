#include "regularfile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Whether fd holds a regular file, then read as any other: status receives what fstat told.
bool isRegularDescriptor(int fd, struct stat& status)
{
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    const int flags = ::fcntl(fd, F_GETFL);
    return flags != -1 && ((flags & O_NONBLOCK) == 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1);
}

} // namespace

int openRegularFile(const QString& fileName, struct stat* status)
{
    const QByteArray name = QFile::encodeName(fileName);
    // A name cut at a zero byte would open another file.
    if (name.isEmpty() || name.contains('\0'))
        return -1;
    int fd = -1;
    do {
        // Without waiting: a pipe opens at once, and a terminal is not made ours.
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat opened {};
    if (!isRegularDescriptor(fd, opened)) {
        ::close(fd);
        return -1;
    }
    if (status)
        *status = opened;
    return fd;
}

bool RegularFile::open(OpenMode mode)
{
    if (isOpen() || (mode & (WriteOnly | Append | Truncate | NewOnly)) || !(mode & ReadOnly))
        return false;
    const int fd = openRegularFile(m_name, &m_status);
    if (fd < 0)
        return false;
    if (!QFile::open(fd, mode, AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

bool RegularFile::openDescriptor(int fd)
{
    if (isOpen() || fd < 0 || !isRegularDescriptor(fd, m_status))
        return false;
    if (!QFile::open(fd, ReadOnly, DontCloseHandle))
        return false;
    // The descriptor may have been read from before; this reads the file whole.
    if (!seek(0)) {
        close();
        return false;
    }
    return true;
}
