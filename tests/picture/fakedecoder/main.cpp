// A decoder program that misbehaves as its input says, for the tests of the editor's side:
// the first word of the picture file (or of the standard input) tells what it does.
#include "decoderanswer.h"

#include <QFile>
#include <QImage>

#include <csignal>
#include <cstring>
#include <new>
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
    const QByteArray what = input.readAll().split(' ').value(0).trimmed();
    const decoder::Limits limits = decoder::checkLimits(input.size());

    if (what == "crash") {
        raise(SIGSEGV);
    } else if (what == "loop") {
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
    } else if (what == "garbage") {
        const QByteArray noise(100000, '\xa5');
        if (::write(STDOUT_FILENO, noise.constData(), size_t(noise.size())) != noise.size())
            return 1;
    }
    return 0; // anything else: ends without a word
}
