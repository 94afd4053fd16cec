// The decoder program: reads one outside picture for the editor, in a process of its own
// whose memory and CPU time are bounded by what the checks learn of the picture, and
// answers on its standard output (decoderanswer.h). Whatever a decoder does with hostile
// bytes, it can only end this process.
//
//   orvelle-decode load FILE    the picture upright, with its Exif list
//   orvelle-decode probe FILE   whether it passes the checks, its size and Exif rotation
//   orvelle-decode read         the picture its standard input holds
//
// load and probe read FILE's picture from the standard input where that is a regular file:
// the editor hands over the file it opened and checked, so that the picture read is the one
// whose length the limits were set by. Otherwise (run by hand) FILE is opened here.
#include "decoderanswer.h"
#include "imageloader.h"
#include "picturedecoding.h"
#include "regularfile.h"

#include <exiv2/exiv2.hpp>

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What this process may not do whatever it decodes: leave a core file, or outlive the
// editor that waits for it.
void startAsChild()
{
    decoder::startAsChild();
    // What the decoders say of a broken picture is for no one: the answer says it. So is
    // an allocation that failed past the limit.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    std::set_terminate([] { _exit(1); });
}

// The shared pixel file the editor gives, where it gives one: the picture is decoded into
// it where the reader's format allows, or copied there, and the editor maps it; else its
// pixels go through the pipe.
class SharedPixels
{
public:
    SharedPixels()
    {
        struct stat status {};
        m_usable = fstat(decoder::PIXEL_FILE, &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0;
    }
    ~SharedPixels() { unmap(); }
    SharedPixels(const SharedPixels&) = delete;
    SharedPixels& operator=(const SharedPixels&) = delete;

    // A picture of that size and format whose buffer is the file; null where it cannot be.
    QImage prepare(const QSize& size, QImage::Format format)
    {
        if (!m_usable || size.isEmpty() || !decoder::isAnswerFormat(format) || !map(qint64(size.width()) * 4 * size.height()))
            return QImage();
        return QImage(m_data, size.width(), size.height(), size.width() * 4, format);
    }

    // Sends image through the file, copied into it unless it is there already.
    bool send(decoder::AnswerWriter& answer, const QImage& image)
    {
        if (!m_usable || image.bytesPerLine() != qint64(image.width()) * 4)
            return answer.image(image);
        if (image.constBits() != m_data) {
            if (!map(image.sizeInBytes()))
                return answer.image(image);
            std::memcpy(m_data, image.constBits(), size_t(image.sizeInBytes()));
        }
        unmap(); // the editor seals the file: no writable mapping may stay
        return answer.sharedImage(image);
    }

private:
    bool map(qint64 length)
    {
        unmap();
        if (ftruncate(decoder::PIXEL_FILE, off_t(length)) != 0)
            return false;
        void* data = mmap(nullptr, size_t(length), PROT_READ | PROT_WRITE, MAP_SHARED, decoder::PIXEL_FILE, 0);
        if (data == MAP_FAILED)
            return false;
        m_data = static_cast<uchar*>(data);
        m_length = length;
        return true;
    }
    void unmap()
    {
        if (m_data)
            munmap(m_data, size_t(m_length));
        m_data = nullptr;
    }

    bool m_usable = false;
    uchar* m_data = nullptr;
    qint64 m_length = 0;
};

// The picture held in memory that the editor gives as a file: mapped where it can be, read
// otherwise.
class StandardInput
{
public:
    StandardInput()
    {
        struct stat status {};
        if (fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0
            && status.st_size < qint64(std::numeric_limits<int>::max())) {
            void* data = mmap(nullptr, size_t(status.st_size), PROT_READ, MAP_PRIVATE, STDIN_FILENO, 0);
            if (data != MAP_FAILED) {
                m_data = data;
                m_length = size_t(status.st_size);
                bytes = QByteArray::fromRawData(static_cast<const char*>(data), int(status.st_size));
                return;
            }
        }
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            bytes.append(buffer, int(got));
        }
    }
    ~StandardInput()
    {
        bytes.clear();
        if (m_data)
            munmap(m_data, m_length);
    }
    StandardInput(const StandardInput&) = delete;
    StandardInput& operator=(const StandardInput&) = delete;

    QByteArray bytes;

private:
    void* m_data = nullptr;
    size_t m_length = 0;
};

} // namespace

int main(int argc, char** argv)
{
    startAsChild();
    if (argc < 2)
        return 2;
    const QByteArray name(argv[1]);
    decoder::Request request;
    if (name == decoder::requestName(decoder::Request::Load))
        request = decoder::Request::Load;
    else if (name == decoder::requestName(decoder::Request::Probe))
        request = decoder::Request::Probe;
    else if (name == decoder::requestName(decoder::Request::Read))
        request = decoder::Request::Read;
    else
        return 2;
    const bool fromFile = request != decoder::Request::Read;
    if (fromFile && argc < 3)
        return 2;

    decoder::AnswerWriter answer(STDOUT_FILENO);
    // Read through its descriptor under its name, which the readers take hints from.
    RegularFile file(fromFile ? QFile::decodeName(argv[2]) : QString());
    std::unique_ptr<StandardInput> input;
    QByteArray bytes;
    qint64 inputBytes = 0;
    QByteArray head;
    if (fromFile) {
        if (!file.openDescriptor(STDIN_FILENO) && !file.open(QIODevice::ReadOnly))
            return answer.checked(false, QSize()) && answer.rotation(0) && answer.done() ? 0 : 1;
        inputBytes = file.size();
        head = file.peek(decoder::INPUT_KIND_BYTES);
    } else {
        input = std::make_unique<StandardInput>();
        bytes = input->bytes;
        inputBytes = bytes.size();
        head = bytes.left(decoder::INPUT_KIND_BYTES);
    }
    // The checks walk an SVGZ's text inflated, as QtSvg reads whatever starts as gzip.
    const bool compressedText = decoder::inputKind(head) == decoder::InputKind::CompressedText;
    decoder::limitThisProcess(decoder::checkLimits(inputBytes, compressedText), false);

    QBuffer buffer(&bytes);
    std::unique_ptr<QImageReader> reader;
    if (fromFile) {
        reader = std::make_unique<QImageReader>(&file);
    } else {
        buffer.open(QIODevice::ReadOnly);
        // No format: a reader given one reports it while it decodes with whichever reader
        // the content suits, past the checks meant for that format.
        reader = std::make_unique<QImageReader>(&buffer);
    }
    // We turn the picture ourselves, by the same orientation we rewrite.
    reader->setAutoTransform(false);
    QSize size;
    const bool accepted = checkBeforeDecoding(*reader, size);
    const QByteArray format = reader->format();
    if (!answer.checked(accepted, size, compressedText))
        return 1;
    if (request == decoder::Request::Probe)
        return answer.rotation(readImageRotation(file.handle())) && answer.done() ? 0 : 1;
    if (!accepted)
        return 0;

    decoder::limitThisProcess(decoder::decodeLimits(inputBytes, size, compressedText), true);
    // QtSvg draws text, for which Qt needs its GUI application; no display is needed.
    std::unique_ptr<QGuiApplication> application;
    if (format == "svg" || format == "svgz") {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int applicationArgc = 1;
        application = std::make_unique<QGuiApplication>(applicationArgc, argv);
    }
    // Qt's readers decode into a picture of the right size and format as it is.
    SharedPixels shared;
    QImage image;
    if (size.isValid())
        image = shared.prepare(size, reader->imageFormat());
    if (!decodeCheckedImage(*reader, size, image))
        return 1;
    reader.reset();
    if (request == decoder::Request::Load) {
        Exiv2::ExifData exif;
        readExifUpright(file.handle(), image, exif);
        // The pixels go last: once they are in the file, the picture is not ours to change.
        return answer.exif(exif) && shared.send(answer, image) && answer.done() ? 0 : 1;
    }
    if (!decoder::isAnswerFormat(image.format()))
        image = image.convertToFormat(QImage::Format_RGB32);
    return shared.send(answer, image) && answer.done() ? 0 : 1;
}
