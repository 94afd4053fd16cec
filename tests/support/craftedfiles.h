#pragma once
// Small hostile inputs built in memory, and a measure of what reading them cost.
#include <QByteArray>
#include <QFile>
#include <QtEndian>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

namespace fixtures {

namespace detail {

inline quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        crc ^= uchar(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, reinterpret_cast<uchar*>(bytes.data()));
    return bytes;
}

inline QByteArray pngChunk(const char* type, const QByteArray& data)
{
    const QByteArray typed = QByteArray(type) + data;
    return bigEndian(quint32(data.size())) + typed + bigEndian(crc32(typed));
}

// Deflate's bits go out least significant first; Huffman codes most significant first.
class BitWriter
{
public:
    void bits(quint32 value, int count)
    {
        for (int i = 0; i < count; ++i)
            put((value >> i) & 1u);
    }
    void code(quint32 value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            put((value >> i) & 1u);
    }
    QByteArray bytes() const { return m_used ? m_bytes + char(m_byte) : m_bytes; }

private:
    void put(quint32 bit)
    {
        m_byte |= uchar(bit << m_used);
        if (++m_used == 8) {
            m_bytes += char(m_byte);
            m_byte = 0;
            m_used = 0;
        }
    }
    QByteArray m_bytes;
    uchar m_byte = 0;
    int m_used = 0;
};

} // namespace detail

// A valid one-bit black PNG of any size, without ever holding its pixels: its zlib
// stream is one zero byte and then copies of it, so a gigapixel takes a few megabytes.
inline QByteArray blankPng(quint32 width, quint32 height)
{
    const qint64 raw = qint64(height) * (1 + (width + 7) / 8); // a filter byte per row
    detail::BitWriter deflate;
    deflate.bits(1, 1); // the last block
    deflate.bits(1, 2); // fixed codes
    deflate.code(0x30, 8); // literal 0
    qint64 left = raw - 1;
    for (; left >= 258; left -= 258) {
        deflate.code(0xC5, 8); // length 258
        deflate.code(0, 5); // distance 1
    }
    for (; left > 0; --left)
        deflate.code(0x30, 8);
    deflate.code(0, 7); // end of block
    const quint32 adler = (quint32(raw % 65521) << 16) | 1u; // of zeros only
    const QByteArray zlib = QByteArray("\x78\x01", 2) + deflate.bytes() + detail::bigEndian(adler);

    QByteArray header = detail::bigEndian(width) + detail::bigEndian(height);
    header += QByteArray("\x01\x00\x00\x00\x00", 5); // depth 1, grey, no interlace
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + detail::pngChunk("IHDR", header) + detail::pngChunk("IDAT", zlib)
        + detail::pngChunk("IEND", QByteArray());
}

// A PNG whose checks pass, and whose pixel data Qt's reader cannot inflate: the decoder
// gives up on it once it decodes.
inline QByteArray brokenPng(quint32 width, quint32 height)
{
    QByteArray header = detail::bigEndian(width) + detail::bigEndian(height);
    header += QByteArray("\x08\x02\x00\x00\x00", 5); // 8-bit RGB
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + detail::pngChunk("IHDR", header)
        + detail::pngChunk("IDAT", QByteArray("\x78\x01", 2) + "no deflate stream") + detail::pngChunk("IEND", QByteArray());
}

// A PNG or MNG chunk whose length field claims claimed bytes, whatever data holds.
inline QByteArray chunkClaiming(const char* type, const QByteArray& data, quint32 claimed)
{
    const QByteArray typed = QByteArray(type) + data;
    return detail::bigEndian(claimed) + typed + detail::bigEndian(detail::crc32(typed));
}

// stream, a PNG or MNG with true chunk lengths, with chunk put in front of its first
// chunk of that type.
inline QByteArray insertBeforeChunk(QByteArray stream, const char* type, const QByteArray& chunk)
{
    for (int offset = 8; offset + 8 <= stream.size();) {
        if (stream.mid(offset + 4, 4) == type)
            return stream.insert(offset, chunk);
        offset += 12 + int(qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(stream.constData() + offset)));
    }
    return stream;
}

// An MNG of one frame of width x height that shows png, whose chunks are taken as they are.
inline QByteArray mngFile(quint32 width, quint32 height, const QByteArray& png)
{
    QByteArray header = detail::bigEndian(width) + detail::bigEndian(height);
    for (quint32 value : {1u, 0u, 1u, 0u, 1u}) // ticks a second, layers, frames, play time, profile
        header += detail::bigEndian(value);
    return QByteArray("\x8aMNG\r\n\x1a\n", 8) + detail::pngChunk("MHDR", header) + png.mid(8)
        + detail::pngChunk("MEND", QByteArray());
}

// An ICNS file of one entry of that type holding data.
inline QByteArray icnsFile(const QByteArray& type, const QByteArray& data)
{
    return "icns" + detail::bigEndian(quint32(16 + data.size())) + type + detail::bigEndian(quint32(8 + data.size()))
        + data;
}

// A figure of /proc/self/status in bytes (those given in kB), -1 where there is none.
inline qint64 processStatus(const QByteArray& key)
{
    QFile file("/proc/self/status");
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// How far the resident memory of this process grew above what it held at construction,
// at its highest, in bytes. ok() is false where the system does not tell.
class PeakMemory
{
public:
    PeakMemory()
    {
        QFile file("/proc/self/clear_refs");
        m_ok = file.open(QIODevice::WriteOnly) && file.write("5") == 1;
        file.close();
        m_start = processStatus("VmRSS:");
        m_ok = m_ok && m_start > 0;
    }
    bool ok() const { return m_ok; }
    qint64 growth() const { return processStatus("VmHWM:") - m_start; }

private:
    qint64 m_start = -1;
    bool m_ok = false;
};

// Runs work in a forked child, so that a reader that crashes or exhausts the memory on a
// file (under a limit that work sets) ends the child only. Gives work's report, empty
// when all went well, or how the child ended.
inline std::string inChild(const std::function<std::string()>& work)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "no pipe to a child";
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return "no child";
    }
    if (pid == 0) {
        close(fds[0]);
        std::string report;
        try {
            report = work();
        } catch (...) {
            report = "the child's work threw";
        }
        for (size_t done = 0; done < report.size();) {
            const ssize_t n = write(fds[1], report.data() + done, report.size() - done);
            if (n <= 0 && errno != EINTR)
                break;
            done += n > 0 ? size_t(n) : 0;
        }
        _exit(0); // nothing of the parent's test run is torn down twice
    }
    close(fds[1]);
    std::string report;
    char buffer[512];
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n > 0)
            report.append(buffer, size_t(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status))
        return report + "the child died of signal " + std::to_string(WTERMSIG(status));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return report + "the child failed";
    return report;
}

} // namespace fixtures
