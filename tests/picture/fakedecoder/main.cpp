// A decoder program that misbehaves as its input says, for the tests of the editor's side:
// the first word of the picture file (or of the standard input) tells what it does.
#include "decoderanswer.h"

#include <QFile>
#include <QImage>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

void writeRecord(char tag, const QByteArray& payload, quint64 length)
{
    QByteArray head(1, tag);
    head.append(reinterpret_cast<const char*>(&length), sizeof length);
    head.append(payload);
    if (::write(STDOUT_FILENO, head.constData(), size_t(head.size())) != head.size())
        _exit(1);
}

QByteArray int32s(std::initializer_list<qint32> values)
{
    QByteArray bytes;
    for (qint32 value : values)
        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    return bytes;
}

// A whole answer of a small red picture, its pixels in the shared pixel file where pixels
// is that file's mapping.
void answerPicture(bool load, uchar* pixels)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    writeRecord('C', QByteArray(1, 1) + int32s({8, 8}) + QByteArray(1, 0), 10);
    if (load)
        writeRecord('E', int32s({0}), 4);
    const QByteArray header = int32s({8, 8, int(image.format()), int(image.bytesPerLine())});
    if (pixels) {
        std::memcpy(pixels, image.constBits(), size_t(image.sizeInBytes()));
        writeRecord('M', header, 16);
    } else {
        writeRecord('I', header + QByteArray(reinterpret_cast<const char*>(image.constBits()), int(image.sizeInBytes())),
            16 + quint64(image.sizeInBytes()));
    }
    writeRecord('D', QByteArray(), 0);
}

// Starts a process of its own that holds the answer's pipe and, where there is one, writes
// the shared pixel file (mapped as pixels) for as long as it lives, and tells its id in the
// file pidFile. It leaves this one's process group where leaveGroup says, before the id is
// told.
void startOrphan(const QByteArray& pidFile, uchar* pixels, bool leaveGroup)
{
    const pid_t orphan = fork();
    if (orphan < 0)
        _exit(1);
    if (leaveGroup)
        setpgid(orphan, orphan); // by both, so that it has left whichever runs first
    if (orphan == 0) {
        if (leaveGroup)
            setpgid(0, 0);
        alarm(120); // where no one ends it
        for (quint8 value = 0;; ++value) {
            if (pixels)
                pixels[0] = value;
            usleep(1000);
        }
    }
    const QByteArray written = pidFile + ".part";
    QFile file(QFile::decodeName(written));
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(qint64(orphan))) <= 0)
        _exit(1);
    file.close();
    if (::rename(written.constData(), pidFile.constData()) != 0)
        _exit(1);
}

// The shared pixel file mapped writable at the length of the small picture, or null.
uchar* mapPixelFile()
{
    const off_t length = 8 * 8 * 4;
    if (ftruncate(decoder::PIXEL_FILE, length) != 0)
        return nullptr;
    void* data = mmap(nullptr, size_t(length), PROT_READ | PROT_WRITE, MAP_SHARED, decoder::PIXEL_FILE, 0);
    return data == MAP_FAILED ? nullptr : static_cast<uchar*>(data);
}

} // namespace

int main(int argc, char** argv)
{
    decoder::startAsChild();
    if (argc < 2)
        return 2;
    QFile input;
    if (argc > 2)
        input.setFileName(QFile::decodeName(argv[2]));
    const bool opened = argc > 2 ? input.open(QIODevice::ReadOnly) : input.open(stdin, QIODevice::ReadOnly);
    if (!opened)
        return 2;
    const QList<QByteArray> words = input.readAll().split(' ');
    const QByteArray what = words.value(0).trimmed();
    const QByteArray argument = words.value(1).trimmed();
    const bool load = std::strcmp(argv[1], "load") == 0;
    const decoder::Limits limits = decoder::checkLimits(input.size());

    if (what == "crash") {
        raise(SIGSEGV);
    } else if (what == "killed") {
        // As the kernel's OOM killer ends it, or a user.
        kill(getpid(), SIGKILL);
    } else if (what == "loop" || what == "loop-past-xcpu") {
        // Past the warning signal, its CPU limit's SIGKILL ends it.
        if (what == "loop-past-xcpu")
            signal(SIGXCPU, SIG_IGN);
        decoder::limitThisProcess(limits, true);
        for (volatile quint64 spin = 0;; spin = spin + 1) {
        }
    } else if (what == "allocate") {
        decoder::limitThisProcess(limits, true);
        std::vector<char*> blocks;
        for (;;) {
            char* block = new char[64 << 20];
            std::memset(block, 1, 64 << 20);
            blocks.push_back(block);
        }
    } else if (what == "sleep") {
        for (;;)
            pause();
    } else if (what == "larger") {
        // A small picture checked, a large one sent.
        writeRecord('C', QByteArray(1, 1) + int32s({8, 8}) + QByteArray(1, 0), 10);
        QImage image(4000, 4000, QImage::Format_RGB32);
        image.fill(Qt::red);
        writeRecord('I', int32s({4000, 4000, int(QImage::Format_RGB32), int(image.bytesPerLine())}),
            16 + quint64(image.sizeInBytes()));
        if (::write(STDOUT_FILENO, image.constBits(), size_t(image.sizeInBytes())) != image.sizeInBytes())
            return 1;
        writeRecord('D', QByteArray(), 0);
    } else if (what == "short") {
        // A large picture announced, a few bytes of it sent.
        writeRecord('C', QByteArray(1, 1) + int32s({16000, 16000}) + QByteArray(1, 0), 10);
        writeRecord('I', int32s({16000, 16000, int(QImage::Format_RGB32), 64000}) + QByteArray(100, 'x'),
            16 + quint64(16000) * 64000);
    } else if (what == "unbounded") {
        // A size past the bound, as if checked.
        writeRecord('C', QByteArray(1, 1) + int32s({40000, 40000}) + QByteArray(1, 0), 10);
    } else if (what == "orphan" || what == "orphan-answer" || what == "orphan-escape") {
        // A child of its own that outlives this one: this ends without a word, or after a
        // whole answer whose pixels the other still writes, from a process group of its own
        // where it escapes.
        uchar* pixels = mapPixelFile();
        startOrphan(argument, pixels, what == "orphan-escape");
        if (what != "orphan")
            answerPicture(load, pixels);
    } else if (what == "resident") {
        // Memory touched a page at a time, at a pace that spends little CPU time, with no
        // address-space limit, until it holds as many bytes as the argument says; then a
        // whole answer, and it waits to be ended.
        const qint64 bound = argument.toLongLong();
        const size_t block = size_t(32) << 20;
        const long page = sysconf(_SC_PAGESIZE);
        std::vector<char*> blocks;
        for (qint64 held = 0; held < bound; held += qint64(block)) {
            char* memory = static_cast<char*>(std::malloc(block));
            if (!memory)
                return 1;
            for (size_t at = 0; at < block; at += size_t(page))
                static_cast<volatile char*>(memory)[at] = 1;
            blocks.push_back(memory);
            usleep(10000);
        }
        answerPicture(load, nullptr);
        for (;;)
            pause();
    } else if (what == "pixels") {
        // The shared pixel file grown a megabyte at a time through writes, never mapped, so
        // that this process holds little resident memory, until it holds as many bytes as the
        // argument says; then a whole answer, and it waits to be ended.
        const qint64 bound = argument.toLongLong();
        const QByteArray chunk(1 << 20, 'p');
        for (qint64 held = 0; held < bound; held += chunk.size()) {
            if (pwrite(decoder::PIXEL_FILE, chunk.constData(), size_t(chunk.size()), off_t(held)) != chunk.size())
                return 1;
            if (held % (qint64(32) << 20) == 0)
                usleep(10000);
        }
        answerPicture(load, nullptr);
        for (;;)
            pause();
    } else if (what == "write-input") {
        // A picture only where its standard input could be neither written nor grown nor
        // shrunk, by any way to it.
        const QByteArray bytes(4096, 'w');
        bool changed = ::write(STDIN_FILENO, bytes.constData(), size_t(bytes.size())) > 0
            || pwrite(STDIN_FILENO, bytes.constData(), size_t(bytes.size()), 0) > 0
            || ftruncate(STDIN_FILENO, off_t(64) << 20) == 0 || ftruncate(STDIN_FILENO, 1) == 0
            || posix_fallocate(STDIN_FILENO, 0, off_t(64) << 20) == 0;
        void* mapped = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, STDIN_FILENO, 0);
        if (mapped != MAP_FAILED) {
            changed = true;
            munmap(mapped, 4096);
        }
        const int again = open("/proc/self/fd/0", O_RDWR);
        if (again >= 0) {
            changed = changed || ::write(again, bytes.constData(), size_t(bytes.size())) > 0
                || ftruncate(again, off_t(64) << 20) == 0;
            close(again);
        }
        if (!changed)
            answerPicture(load, nullptr);
    } else if (what == "stderr") {
        // A picture only where the editor's error output was passed on.
        if (fcntl(STDERR_FILENO, F_GETFD) != -1)
            answerPicture(load, nullptr);
    } else if (what == "garbage") {
        const QByteArray noise(100000, '\xa5');
        if (::write(STDOUT_FILENO, noise.constData(), size_t(noise.size())) != noise.size())
            return 1;
    }
    return 0; // anything else: ends without a word
}
