// Pictures decoded in a child process: whatever the decoder does or answers, the editor
// gets a picture it can trust or none, and goes on.
#include "countingdecoder.h"
#include "craftedfiles.h"
#include "answerreader.h"
#include "decoderclient.h"
#include "decoderprocess.h"
#include "memorylimit.h"
#include "imageloader.h"
#include "picturedecoding.h"

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtEndian>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Whether this process has a child that it has not waited for.
bool childLeftBehind()
{
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    return !(pid < 0 && errno == ECHILD);
}

QImage colourful(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(x * 7, y * 5, (x ^ y) & 0xff, 128 + (x + y) % 128));
    return image;
}

class FakeDecoder : public ::testing::Test
{
protected:
    void TearDown() override { setDecoderForTesting(QStringLiteral(ORVELLE_DECODER)); }
    QTemporaryDir dir;
};

// Every way the editor reads a picture, for a decoder that crashes, loops, allocates past
// its limit, hangs, lies about the size or answers noise: nothing comes, no child stays,
// and the real decoder then reads a real picture.
TEST_F(FakeDecoder, AnyMisbehaviourIsAnUnreadablePicture)
{
    ASSERT_TRUE(dir.isValid());
    const QString real = dir.filePath("real.png");
    ASSERT_TRUE(colourful(40, 30).save(real));
    const char* const behaviours[] = {"crash", "loop", "allocate", "sleep", "larger", "short", "unbounded", "garbage",
        "silent"};
    for (const char* behaviour : behaviours) {
        // A sanitizer's shadow memory leaves no room for an address-space limit.
        if (ALLOCATOR_ABORTS_WHEN_OUT_OF_MEMORY && std::strcmp(behaviour, "allocate") == 0)
            continue;
        // A hang is ended by the wall clock, which the test shortens.
        setDecoderForTesting(QStringLiteral(FAKE_DECODER), 3000);
        const QString path = dir.filePath(QString::fromLatin1(behaviour) + ".png");
        ASSERT_TRUE(writeFile(path, QByteArray(behaviour) + " of a picture"));
        // Another name: the probe of the same file keeps its answer.
        ASSERT_TRUE(writeFile(dir.filePath(QString::fromLatin1(behaviour) + ".jpg"), QByteArray(behaviour)));
        fixtures::PeakMemory peak;
        Exiv2::ExifData exif;
        exif["Exif.Image.Make"] = "kept";
        // The ways at once, as the GUI thread and a drawing thread may ask.
        auto loaded = std::async(std::launch::async, [&] { return loadImage(path, exif); });
        auto read = std::async(std::launch::async, [&] { return readBoundedImage(QByteArray(behaviour)); });
        auto acceptable = std::async(std::launch::async, [&] { return isImageFileAcceptable(dir.filePath(QString::fromLatin1(behaviour) + ".jpg")); });
        EXPECT_TRUE(loaded.get().isNull()) << behaviour;
        EXPECT_EQ(exif.count(), 1) << behaviour << ": the caller's list stays as it was";
        EXPECT_TRUE(read.get().isNull()) << behaviour;
        auto rotation = std::async(std::launch::async, [&] { return imageRotation(path); });
        EXPECT_FALSE(acceptable.get()) << behaviour;
        EXPECT_EQ(rotation.get(), 0) << behaviour;
        EXPECT_FALSE(childLeftBehind()) << behaviour;
        if (peak.ok()) {
            EXPECT_LT(peak.growth(), qint64(256) << 20) << behaviour << ": the editor took what the child claimed";
        }

        setDecoderForTesting(QStringLiteral(ORVELLE_DECODER));
        EXPECT_EQ(loadImage(real, exif).size(), QSize(40, 30)) << "after " << behaviour;
    }
}

// A missing decoder is named on the error output, once however many pictures fail; and what
// it could not read is read once it is there.
TEST_F(FakeDecoder, AMissingDecoderIsAnUnreadablePicture)
{
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("real.png");
    ASSERT_TRUE(colourful(4, 3).save(path));
    const QString missing = dir.filePath("no-such-decoder");
    setDecoderForTesting(missing);
    Exiv2::ExifData exif;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(loadImage(path, exif).isNull());
    EXPECT_TRUE(readBoundedImage(QByteArray("x")).isNull());
    EXPECT_FALSE(isImageFileAcceptable(path));
    const QString said = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_EQ(said.count(QLatin1Char('\n')), 1) << said.toStdString();
    EXPECT_TRUE(said.contains(missing)) << said.toStdString();
    EXPECT_FALSE(childLeftBehind());

    setDecoderForTesting(QStringLiteral(ORVELLE_DECODER));
    EXPECT_EQ(loadImage(path, exif).size(), QSize(4, 3));
    EXPECT_TRUE(isImageFileAcceptable(path));
}

// Whether process pid has ended: gone, or ended and not yet reaped by whoever took it on.
bool processEnded(pid_t pid)
{
    if (kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const int name = text.lastIndexOf(')');
    return name >= 0 && text.mid(name + 2, 1) == "Z";
}

// Waits for process pid to end, a minute at most: one that was killed ends at once.
bool waitForEnd(pid_t pid)
{
    for (int i = 0; i < 6000; ++i) {
        if (processEnded(pid))
            return true;
        usleep(10000);
    }
    return false;
}

// A decoder that starts a process of its own, which holds the answer's pipe and writes the
// shared pixel file: whether the decoder ends without a word (ended at the deadline, the
// pipe still open) or after a whole answer, that process is ended with it, and a picture,
// where one comes, is one nothing writes any more. One that leaves the decoder's process
// group is out of the editor's reach, but while it can write the pixels, they are not taken.
TEST_F(FakeDecoder, WhatTheDecoderStartsEndsWithIt)
{
    ASSERT_TRUE(dir.isValid());
    struct Row
    {
        const char* behaviour;
        bool fromMemory;
        bool mayAnswer;
        bool leavesGroup;
    };
    const std::vector<Row> rows = {
        {"orphan", false, false, false},
        {"orphan", true, false, false},
        {"orphan-answer", false, true, false},
        {"orphan-answer", true, true, false},
#ifdef __linux__
        // Where there is a shared pixel file for it to hold.
        {"orphan-escape", false, false, true},
#endif
    };
    for (const Row& row : rows) {
        const std::string name = std::string(row.behaviour) + (row.fromMemory ? " from memory" : " from a file");
        setDecoderForTesting(QStringLiteral(FAKE_DECODER), 3000);
        const QString pidFile = dir.filePath(QString::fromStdString(name).replace(' ', '-') + ".pid");
        const QByteArray bytes = QByteArray(row.behaviour) + " " + QFile::encodeName(pidFile);
        QImage image;
        if (row.fromMemory) {
            image = readBoundedImage(bytes);
        } else {
            const QString path = dir.filePath(QString::fromStdString(name).replace(' ', '-') + ".png");
            ASSERT_TRUE(writeFile(path, bytes)) << name;
            Exiv2::ExifData exif;
            image = loadImage(path, exif);
        }
        const QImage taken = image.copy();
        QFile file(pidFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name << ": the decoder started nothing";
        const pid_t orphan = pid_t(file.readAll().toLongLong());
        ASSERT_GT(orphan, 0) << name;
        if (row.leavesGroup)
            kill(orphan, SIGKILL);
        if (!row.mayAnswer) {
            EXPECT_TRUE(image.isNull()) << name;
        }
        EXPECT_FALSE(childLeftBehind()) << name;
        EXPECT_TRUE(waitForEnd(orphan)) << name << ": the decoder's own child lives on";
        if (!image.isNull()) {
            // Taken only where the seal held: nothing that could still write it was left.
            EXPECT_EQ(image.size(), QSize(8, 8)) << name;
            EXPECT_EQ(image, taken) << name;
        }
    }
}

// A decoder that holds ever more memory where no address-space limit stops it (a sanitizer
// build, macOS), or shared memory in the pixel file that its resident size does not show,
// and answers a picture once it holds as much as it was told: the editor ends it at its
// memory limit, with a deadline far off and no CPU limit, so that only that bound can end it
// before its answer. Under a limit above what it holds, its answer comes.
TEST_F(FakeDecoder, ADecoderPastItsMemoryLimitIsEnded)
{
    ASSERT_TRUE(dir.isValid());
    setDecoderForTesting(QStringLiteral(FAKE_DECODER));
    struct Row
    {
        const char* name;
        const char* behaviour;
        qint64 holds;
        qint64 limit;
        bool answered;
    };
    const std::vector<Row> rows = {
        {"past its limit", "resident", qint64(2) << 30, qint64(256) << 20, false},
        {"within its limit", "resident", qint64(64) << 20, qint64(1) << 30, true},
#ifdef __linux__
        // Where there is a shared pixel file.
        {"past its limit in the pixel file", "pixels", qint64(3) << 30, qint64(256) << 20, false},
        {"within its limit in the pixel file", "pixels", qint64(64) << 20, qint64(1) << 30, true},
#endif
    };
    for (const Row& row : rows) {
        DecoderProcess process;
        const QByteArray input = QByteArray(row.behaviour) + " " + QByteArray::number(row.holds);
        ASSERT_TRUE(process.start({"read"}, &input)) << row.name;
        process.setDeadline(600000);
        process.setMemoryLimit(row.limit);
        decoder::Answer answer;
        const bool answered = decoder::readAnswer(
            decoder::Request::Read, [&](char* out, qint64 count) { return process.read(out, count); }, answer, nullptr);
        EXPECT_EQ(answered, row.answered) << row.name;
        EXPECT_EQ(process.exceededMemory(), !row.answered) << row.name;
    }

    // The limits the editor gives: a small input's is its base.
    setDecoderForTesting(QStringLiteral(FAKE_DECODER), 600000);
    const QString path = dir.filePath("resident.png");
    const QByteArray holds = QByteArray::number(4 * decoder::checkLimits(100).residentSize + (qint64(1) << 30));
    ASSERT_TRUE(writeFile(path, "resident " + holds));
    fixtures::PeakMemory peak;
    Exiv2::ExifData exif;
    auto loaded = std::async(std::launch::async, [&] { return loadImage(path, exif); });
    auto read = std::async(std::launch::async, [&] { return readBoundedImage("resident " + holds); });
    auto shared = std::async(std::launch::async, [&] { return readBoundedImage("pixels " + holds); });
    EXPECT_TRUE(loaded.get().isNull());
    EXPECT_TRUE(read.get().isNull());
#ifdef __linux__
    EXPECT_TRUE(shared.get().isNull());
#else
    shared.get();
#endif
    EXPECT_FALSE(childLeftBehind());
    if (peak.ok()) {
        EXPECT_LT(peak.growth(), qint64(256) << 20) << "the editor's own memory";
    }
}

// The picture the editor hands the decoder in memory is the decoder's to read only: it can
// neither write it nor change its length, by its standard input or by any other way to it,
// so that it holds no memory there that no limit counts.
TEST_F(FakeDecoder, TheDecoderCannotChangeItsInput)
{
    setDecoderForTesting(QStringLiteral(FAKE_DECODER));
    EXPECT_EQ(readBoundedImage(QByteArray("write-input")).size(), QSize(8, 8));
}

// The decoder writes to the editor's error output: on macOS the spawn passes on only the
// descriptors it names.
TEST_F(FakeDecoder, TheDecoderHasTheEditorsErrorOutput)
{
    setDecoderForTesting(QStringLiteral(FAKE_DECODER));
    EXPECT_EQ(readBoundedImage(QByteArray("stderr")).size(), QSize(8, 8));
}

// An answer written as the decoder writes it, for the reader's checks.
class Answers
{
public:
    void record(char tag, const QByteArray& payload, qint64 length = -1)
    {
        m_bytes.append(tag);
        const quint64 size = length < 0 ? quint64(payload.size()) : quint64(length);
        m_bytes.append(reinterpret_cast<const char*>(&size), sizeof size);
        m_bytes.append(payload);
    }
    static QByteArray ints(std::initializer_list<qint32> values)
    {
        QByteArray bytes;
        for (qint32 value : values)
            bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
        return bytes;
    }
    void checked(int width, int height) { record('C', QByteArray(1, 1) + ints({width, height}) + QByteArray(1, 0)); }
    void image(const QImage& image, int format = -1, int bytesPerLine = -1)
    {
        const QByteArray pixels(reinterpret_cast<const char*>(image.constBits()), int(image.sizeInBytes()));
        record('I', ints({image.width(), image.height(), format < 0 ? int(image.format()) : format,
                            bytesPerLine < 0 ? int(image.bytesPerLine()) : bytesPerLine}) + pixels);
    }
    // An Exif list of one entry.
    void exif(const QByteArray& key)
    {
        QByteArray entry = ints({1, int(key.size())}) + key + ints({int(Exiv2::asciiString), 0, 3}) + "ab";
        entry.append('\0');
        record('E', entry + ints({0}));
    }
    void done() { record('D', QByteArray()); }

    bool read(decoder::Request request, decoder::Answer& answer, Exiv2::ExifData* exif = nullptr) const
    {
        qint64 at = 0;
        return decoder::readAnswer(
            request,
            [&](char* out, qint64 count) {
                if (count > m_bytes.size() - at)
                    return false;
                std::memcpy(out, m_bytes.constData() + at, size_t(count));
                at += count;
                return true;
            },
            answer, exif);
    }

    QByteArray m_bytes;
};

// What the reader of the answers takes and what it refuses: a child that decoded a hostile
// picture may send anything.
TEST(DecoderAnswer, OnlyAnAnswerThatHoldsTogetherIsTaken)
{
    const QImage picture = colourful(6, 4).convertToFormat(QImage::Format_RGB32);
    struct Row
    {
        const char* name;
        decoder::Request request;
        std::function<void(Answers&)> write;
        bool taken;
    };
    using R = decoder::Request;
    const std::vector<Row> rows = {
        {"a whole answer", R::Load, [&](Answers& a) { a.checked(6, 4); a.image(picture); a.exif("Exif.Image.Make"); a.done(); }, true},
        {"turned upright", R::Load, [&](Answers& a) { a.checked(4, 6); a.image(picture); a.exif("Exif.Image.Make"); a.done(); }, true},
        {"a memory read turned", R::Read, [&](Answers& a) { a.checked(4, 6); a.image(picture); a.done(); }, false},
        {"another size than checked", R::Read, [&](Answers& a) { a.checked(5, 4); a.image(picture); a.done(); }, false},
        {"a checked size past the bound", R::Read, [&](Answers& a) { a.checked(40000, 2); a.image(picture); a.done(); }, false},
        {"an unknown flag", R::Read, [&](Answers& a) { a.record('C', QByteArray(1, 1) + Answers::ints({6, 4}) + QByteArray(1, 7)); a.image(picture); a.done(); }, false},
        {"a negative size", R::Read, [&](Answers& a) { a.checked(-6, 4); a.done(); }, false},
        {"a palette format", R::Read, [&](Answers& a) { a.checked(6, 4); a.image(picture, QImage::Format_Indexed8); a.done(); }, false},
        {"a 64-bit format", R::Read, [&](Answers& a) { a.checked(6, 4); a.image(picture, QImage::Format_RGBA64); a.done(); }, false},
        {"an unknown format", R::Read, [&](Answers& a) { a.checked(6, 4); a.image(picture, 9999); a.done(); }, false},
        {"a negative format", R::Read, [&](Answers& a) { a.checked(6, 4); a.record('I', Answers::ints({6, 4, -7, 24}) + QByteArray(96, 'x')); a.done(); }, false},
        {"another row length", R::Read, [&](Answers& a) { a.checked(6, 4); a.image(picture, -1, 28); a.done(); }, false},
        {"fewer pixels than the size", R::Read, [&](Answers& a) { a.checked(6, 4); a.record('I', Answers::ints({6, 4, int(QImage::Format_RGB32), 24}) + QByteArray(72, 'x')); a.done(); }, false},
        {"pixels cut short", R::Read, [&](Answers& a) { a.checked(6, 4); a.image(picture); a.m_bytes.chop(8); }, false},
        {"no end", R::Read, [&](Answers& a) { a.checked(6, 4); a.image(picture); }, false},
        {"a picture twice", R::Read, [&](Answers& a) { a.checked(6, 4); a.image(picture); a.image(picture); a.done(); }, false},
        {"no size first", R::Read, [&](Answers& a) { a.image(picture); a.done(); }, false},
        {"no Exif list for a file", R::Load, [&](Answers& a) { a.checked(6, 4); a.image(picture); a.done(); }, false},
        {"an Exif key no one knows", R::Load, [&](Answers& a) { a.checked(6, 4); a.image(picture); a.exif("Exif.Nowhere.Thing"); a.done(); }, false},
        {"an Exif list claiming more", R::Load, [&](Answers& a) { a.checked(6, 4); a.image(picture); a.record('E', Answers::ints({1000000})); a.done(); }, false},
        {"an Exif list past its bound", R::Load, [&](Answers& a) { a.checked(6, 4); a.image(picture); a.record('E', QByteArray(), qint64(1) << 40); }, false},
        {"a probe's rotation", R::Probe, [&](Answers& a) { a.checked(6, 4); a.record('R', Answers::ints({90})); a.done(); }, true},
        {"a rotation of 45", R::Probe, [&](Answers& a) { a.checked(6, 4); a.record('R', Answers::ints({45})); a.done(); }, false},
        {"a picture for a probe", R::Probe, [&](Answers& a) { a.checked(6, 4); a.image(picture); a.record('R', Answers::ints({0})); a.done(); }, false},
        {"an unknown record", R::Read, [&](Answers& a) { a.checked(6, 4); a.record('Z', "zz"); a.image(picture); a.done(); }, false},
        {"a refusal", R::Read, [&](Answers& a) { a.record('C', QByteArray(1, 0) + Answers::ints({0, 0}) + QByteArray(1, 0)); a.image(picture); }, true},
    };
    for (const Row& row : rows) {
        Answers answers;
        row.write(answers);
        decoder::Answer answer;
        Exiv2::ExifData exif;
        const bool taken = answers.read(row.request, answer, &exif);
        EXPECT_EQ(taken, row.taken) << row.name;
        if (taken && answer.accepted && row.request != R::Probe) {
            EXPECT_EQ(answer.image, picture) << row.name;
        }
        if (std::string(row.name) == "a refusal") {
            EXPECT_TRUE(answer.image.isNull() && !answer.accepted) << row.name;
        }
    }
}

// What the decoder hands back of a real photograph is what reading it here gives: the
// pixels, turned upright, and the Exif list entry for entry.
TEST(DecoderAnswer, APhotographComesBackAsReadHere)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("photo.jpg");
    ASSERT_TRUE(colourful(64, 48).save(path, "JPEG", 90));
    initMetadataLibrary();
    {
        auto file = Exiv2::ImageFactory::open(path.toStdString());
        file->readMetadata();
        Exiv2::ExifData exif;
        exif["Exif.Image.Orientation"] = uint16_t(6);
        exif["Exif.Image.Make"] = "Maker";
        exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
        exif["Exif.Photo.UserComment"] = "charset=Unicode a comment";
        exif["Exif.GPSInfo.GPSLatitude"] = "52/1 30/1 1234/100";
        file->setExifData(exif);
        file->writeMetadata();
    }
    QImage here;
    Exiv2::ExifData hereExif;
    {
        QImageReader reader(path);
        reader.setAutoTransform(false);
        ASSERT_TRUE(readBoundedImage(reader, here));
        readExifUpright(path, here, hereExif);
    }
    Exiv2::ExifData exif;
    const QImage loaded = loadImage(path, exif);
    EXPECT_EQ(loaded, here);
    EXPECT_EQ(loaded.size(), QSize(48, 64));
    ASSERT_EQ(exif.count(), hereExif.count());
    auto it = hereExif.begin();
    for (const Exiv2::Exifdatum& datum : exif) {
        EXPECT_EQ(datum.key(), it->key());
        EXPECT_EQ(datum.typeId(), it->typeId()) << datum.key();
        EXPECT_EQ(datum.count(), it->count()) << datum.key();
        EXPECT_EQ(datum.toString(), it->toString()) << datum.key();
        EXPECT_EQ(datum.idx(), it->idx()) << datum.key();
        ++it;
    }
    EXPECT_EQ(exif["Exif.Image.Orientation"].toString(), "1");
    int rotation = -1;
    QSize size;
    EXPECT_TRUE(probeImageFile(path, &size, &rotation));
    EXPECT_EQ(size, QSize(64, 48));
    EXPECT_EQ(rotation, 90);
}

// Pictures whose decoding no header bounds, made as they were found: each is refused or
// read by the decoder within its limits, never by the editor, whose memory stays small.
TEST(DecoderLimits, PicturesNoWalkBoundsEndInTheChild)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString tiny = dir.filePath("tiny.png");
    ASSERT_TRUE(colourful(2, 2).save(tiny));

    auto svg = [](int width, int height, const QByteArray& body, const QByteArray& prolog = QByteArray()) {
        return prolog + "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\""
            + QByteArray::number(width) + "\" height=\"" + QByteArray::number(height) + "\">" + body + "</svg>";
    };
    QByteArray rectangles;
    for (int i = 0; i < 400; ++i)
        rectangles += "<rect x=\"0\" y=\"0\" width=\"16384\" height=\"16384\" fill=\"#" + QByteArray::number(0x102030 + i * 97, 16)
            + "\" fill-opacity=\"0.5\"/>";
    QByteArray points;
    for (int i = 0; i < 20000; ++i)
        points += QByteArray::number(i % 997) + "," + QByteArray::number((i * 37) % 991) + " ";
    const QByteArray dashed = "<polyline fill=\"none\" stroke=\"black\" stroke-dasharray=\"0.001\" points=\"" + points + "\"/>";
    QByteArray images;
    for (int i = 0; i < 600000; ++i)
        images += "<image width=\"2\" height=\"2\" xlink:href=\"tiny.png\"/>";
    // A JPEG whose size is asked past a megabyte of markers.
    QByteArray markers;
    {
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        colourful(8, 8).save(&buffer, "JPEG");
        markers = jpeg.left(2);
        while (markers.size() < (1 << 20))
            markers += QByteArray("\xff\xfe\x00\x04zz", 6);
        markers += jpeg.mid(2);
    }
    // A 1 x 1 TIFF of 32752 x 32752 tiles.
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    {
        struct Entry
        {
            quint16 tag, type;
            quint32 count, value;
        };
        const Entry entries[] = {{256, 4, 1, 1}, {257, 4, 1, 1}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1},
            {277, 3, 1, 1}, {322, 4, 1, 32752}, {323, 4, 1, 32752}, {324, 4, 1, 200}, {325, 4, 1, 1 << 20}};
        const quint16 count = sizeof entries / sizeof *entries;
        tiff.append(reinterpret_cast<const char*>(&count), 2);
        for (const Entry& entry : entries) {
            tiff.append(reinterpret_cast<const char*>(&entry.tag), 2);
            tiff.append(reinterpret_cast<const char*>(&entry.type), 2);
            tiff.append(reinterpret_cast<const char*>(&entry.count), 4);
            tiff.append(reinterpret_cast<const char*>(&entry.value), 4);
        }
        tiff.append(QByteArray(4, '\0'));
        tiff.append(QByteArray(200 + (1 << 20) - tiff.size(), '\x11'));
    }
    // An ICNS of a 16 x 16 picture and half a million empty entries.
    QByteArray icns;
    {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        colourful(16, 16).save(&buffer, "PNG");
        QByteArray entries = "icp4" + QByteArray(4, '\0') + png;
        qToBigEndian(quint32(8 + png.size()), reinterpret_cast<uchar*>(entries.data() + 4));
        for (int i = 0; i < 500000; ++i)
            entries += QByteArray("is32\0\0\0\x08", 8);
        icns = "icns" + QByteArray(4, '\0') + entries;
        qToBigEndian(quint32(icns.size()), reinterpret_cast<uchar*>(icns.data() + 4));
    }
    struct Row
    {
        const char* name;
        const char* suffix;
        QByteArray bytes;
    };
    const std::vector<Row> rows = {
        {"400 rectangles over a 16384 x 16384 canvas", "svg", svg(16384, 16384, rectangles)},
        {"a dashed polyline of 20000 points", "svg", svg(1000, 1000, dashed)},
        {"a style sheet that never ends", "svg", svg(10, 10, QByteArray(), "<?xml-stylesheet type=\"text/css\" href=\"/proc/self/pagemap\"?>")},
        {"600000 images of one tiny picture", "svg", svg(10, 10, images)},
        {"a megabyte of JPEG markers", "jpg", markers},
        {"a 1 x 1 TIFF of huge tiles", "tif", tiff},
        {"an ICNS of 500000 empty entries", "icns", icns},
    };
    // Together, as a user may open one while the background reads another.
    std::vector<std::future<std::string>> results;
    fixtures::PeakMemory peak;
    for (const Row& row : rows) {
        const QString path = dir.filePath(QString::fromLatin1(row.name).replace(' ', '-') + "." + row.suffix);
        ASSERT_TRUE(writeFile(path, row.bytes)) << row.name;
        results.push_back(std::async(std::launch::async, [path, &row] {
            Exiv2::ExifData exif;
            const QImage image = loadImage(path, exif);
            isImageFileAcceptable(path);
            if (!image.isNull() && !isImageSizeAcceptable(image.size()))
                return std::string(row.name) + ": beyond the bound";
            return std::string();
        }));
    }
    for (auto& result : results)
        EXPECT_EQ(result.get(), "");
    if (peak.ok()) {
        EXPECT_LT(peak.growth(), qint64(1250) << 20) << "the editor's own memory";
    }
    EXPECT_FALSE(childLeftBehind());
}

// What the decoder refuses, or gives up on, it is not asked again while the file stays as
// it was: not by the panel's checks (size, rotation) nor by a drawer on another thread.
// Once the file changes, it is asked again.
TEST_F(FakeDecoder, ARefusalIsKeptWhileTheFileStaysAsItWas)
{
    ASSERT_TRUE(dir.isValid());
    const CountingDecoders decoders(dir.path());
    ASSERT_TRUE(decoders.ok());
    const CountingDecoder& real = decoders.real;
    const CountingDecoder& fake = decoders.fake;
    const struct
    {
        const char* name;
        const CountingDecoder& decoder;
        QByteArray bytes;
        bool checked; // the checks pass it: its size is asked once, its picture once
    } rows[] = {
        {"refused by the checks", real, "no picture", false},
        {"a decoder that crashes", fake, "crash", false},
        {"one that answers noise", fake, "garbage", false},
        {"one that spins to its CPU limit", fake, "loop", false},
        {"one that spins on past its CPU limit's warning", fake, "loop-past-xcpu", false},
        {"one that allocates past its limit", fake, "allocate", false},
        {"a picture the decoder gives up on decoding", real, fixtures::brokenPng(64, 48), true},
    };
    int count = 0;
    for (const auto& row : rows) {
        if (ALLOCATOR_ABORTS_WHEN_OUT_OF_MEMORY && row.bytes == "allocate")
            continue;
        const QString path = dir.filePath(QStringLiteral("picture%1.png").arg(++count));
        ASSERT_TRUE(writeFile(path, row.bytes)) << row.name;
        // A wall clock the limits always come before, however loaded the machine: a child
        // ended by the wall clock is asked again.
        row.decoder.use(600000);
        row.decoder.runs();
        EXPECT_EQ(isImageFileAcceptable(path), row.checked) << row.name;
        QSize size;
        EXPECT_EQ(probeImageFile(path, &size), row.checked) << row.name;
        EXPECT_EQ(imageRotation(path), 0) << row.name;
        // As the drawer reads it while the panel asks.
        for (int draw = 0; draw < 2; ++draw) {
            auto drawn = std::async(std::launch::async, [&] {
                Exiv2::ExifData exif;
                return loadImage(path, exif);
            });
            EXPECT_EQ(isImageFileAcceptable(path), row.checked) << row.name;
            EXPECT_TRUE(drawn.get().isNull()) << row.name;
        }
        EXPECT_EQ(row.decoder.runs().size(), row.checked ? 2 : 1) << row.name;

        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QFileInfo(path).lastModified().addSecs(5), QFileDevice::FileModificationTime));
        file.close();
        EXPECT_EQ(isImageFileAcceptable(path), row.checked) << row.name << ", changed";
        EXPECT_EQ(row.decoder.runs().size(), 1) << row.name << ", changed";
    }
}

// The change time of path, to the nanosecond: what no program can set.
timespec changeTime(const QString& path)
{
    struct stat status {};
    if (stat(QFile::encodeName(path).constData(), &status) != 0)
        return timespec {};
    return status.st_ctim;
}

// A refused file that another takes the place of, with its length and modification time (as
// cp -p, rsync -t, tar or a backup leave them), is a file the decoder has not seen: the good
// picture there opens.
TEST_F(FakeDecoder, AGoodPictureInARefusedOnesPlaceOpens)
{
    ASSERT_TRUE(dir.isValid());
    const CountingDecoder counting(dir.path(), QStringLiteral(ORVELLE_DECODER));
    ASSERT_TRUE(counting.ok());
    counting.use(600000);
    QByteArray good;
    {
        QBuffer buffer(&good);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(colourful(16, 12).save(&buffer, "PNG"));
    }
    const QByteArray refused(good.size(), 'x');
    const struct
    {
        const char* name;
        bool renamed; // written beside it and renamed over it, a new inode; else rewritten in place
    } rows[] = {{"rewritten in place", false}, {"renamed over it", true}};
    for (const auto& row : rows) {
        const QString path = dir.filePath(QString::fromLatin1(row.name).replace(' ', '-') + ".png");
        ASSERT_TRUE(writeFile(path, refused)) << row.name;
        counting.runs();
        EXPECT_FALSE(isImageFileAcceptable(path)) << row.name;
        Exiv2::ExifData exif;
        EXPECT_TRUE(loadImage(path, exif).isNull()) << row.name;
        EXPECT_EQ(counting.runs().size(), 1) << row.name << ": the refusal is kept";

        struct stat before {};
        ASSERT_EQ(stat(QFile::encodeName(path).constData(), &before), 0) << row.name;
        const QString written = row.renamed ? path + ".new" : path;
        ASSERT_TRUE(writeFile(written, good)) << row.name;
        const timespec times[2] = {before.st_atim, before.st_mtim};
        // The change time moves by the clock's tick: set again until it has.
        do {
            ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(written).constData(), times, 0), 0) << row.name;
            if (row.renamed) {
                ASSERT_EQ(std::rename(QFile::encodeName(written).constData(), QFile::encodeName(path).constData()), 0);
            }
        } while (!row.renamed && changeTime(path).tv_sec == before.st_ctim.tv_sec
            && changeTime(path).tv_nsec == before.st_ctim.tv_nsec);
        const QFileInfo now(path);
        ASSERT_EQ(now.size(), before.st_size) << row.name;
        ASSERT_EQ(now.lastModified().toMSecsSinceEpoch(),
            qint64(before.st_mtim.tv_sec) * 1000 + before.st_mtim.tv_nsec / 1000000) << row.name;

        EXPECT_TRUE(isImageFileAcceptable(path)) << row.name;
        EXPECT_EQ(loadImage(path, exif).size(), QSize(16, 12)) << row.name;
        EXPECT_EQ(counting.runs().size(), 2) << row.name << ": probed and loaded once each";
    }
}

// A decoder that a SIGKILL from outside ends (the kernel's OOM killer, a user) has said
// nothing of the picture: it is asked again the next time, by each way that reads it.
TEST_F(FakeDecoder, ADecoderKilledFromOutsideIsAskedAgain)
{
    ASSERT_TRUE(dir.isValid());
    const CountingDecoder counting(dir.path(), QStringLiteral(FAKE_DECODER));
    ASSERT_TRUE(counting.ok());
    counting.use(600000);
    const QString path = dir.filePath("killed.png");
    ASSERT_TRUE(writeFile(path, "killed"));
    counting.runs();
    for (int time = 1; time <= 2; ++time) {
        EXPECT_FALSE(isImageFileAcceptable(path)) << "time " << time;
        EXPECT_EQ(imageRotation(path), 0) << "time " << time;
        Exiv2::ExifData exif;
        EXPECT_TRUE(loadImage(path, exif).isNull()) << "time " << time;
        EXPECT_EQ(counting.runs().size(), 3) << "time " << time;
    }
    EXPECT_FALSE(childLeftBehind());
}

// The limits follow what the child and the editor each see of the input themselves, and
// the editor's deadlines no word of the child's: a few bytes that claim the largest
// picture, or a large file whose child says it is compressed text, are given little more
// time than their bytes can use; what real slow pictures need is given with room for a
// loaded two-core machine.
TEST(DecoderLimits, DeadlinesFollowWhatTheEditorKnows)
{
    using K = decoder::InputKind;
    const struct
    {
        QByteArray head;
        K kind;
    } kinds[] = {
        {"\x1f\x8b\x08\x00", K::CompressedText},
        {"<svg width=\"10\"", K::Text},
        {"\xef\xbb\xbf\r\n  <?xml version=\"1.0\"?>", K::Text},
        {QByteArray("\xff\xfe<\0s\0", 6), K::Text},
        {"\x89PNG\r\n\x1a\n", K::Picture},
        {"sleep of a picture", K::Picture},
        {"", K::Picture},
    };
    for (const auto& row : kinds)
        EXPECT_EQ(int(decoder::inputKind(row.head)), int(row.kind)) << row.head.toStdString();

    const QSize largest(16384, 16384);
    const qint64 megabyte = qint64(1) << 20;
    // A child that sleeps: what it holds the editor for at most.
    EXPECT_LE(decoder::checkDeadline(13, K::Picture), 10000);
    EXPECT_LE(decoder::decodeDeadline(13, K::Picture, largest), 10000) << "a 13-byte file claiming the largest picture";
    EXPECT_LE(decoder::decodeDeadline(100 * megabyte, decoder::inputKind("not gzip"), QSize(8, 8)), 40000)
        << "a 100 MB file whose child says it is compressed text";
    // Real pictures that take long, with the CPU seconds their checks and their whole read
    // took here: a working child reaches its CPU limit before its deadline, and half a core
    // on a loaded machine reads them within it.
    const struct
    {
        const char* name;
        qint64 bytes;
        K kind;
        QSize size;
        qint64 checkSeconds;
        qint64 cpuSeconds;
    } pictures[] = {
        {"a 16-bit interlaced PNG at the bound", 805 * megabyte, K::Picture, largest, 1, 30},
        {"a one-bit blank PNG at the bound", 32 * 1024, K::Picture, largest, 1, 10},
        {"a 40 MB SVG of 650,000 rectangles", 40 * megabyte, K::Text, QSize(2000, 2000), 5, 7},
        {"a 17 MB SVGZ of 100 MB of rectangles", 17 * megabyte, K::CompressedText, QSize(1000, 1000), 9, 22},
    };
    for (const auto& picture : pictures) {
        const bool compressed = picture.kind == K::CompressedText;
        const qint64 deadline = decoder::decodeDeadline(picture.bytes, picture.kind, picture.size);
        EXPECT_GE(deadline, 1000 * decoder::decodeLimits(picture.bytes, picture.size, compressed).cpuSeconds) << picture.name;
        EXPECT_GE(deadline, 2000 * picture.cpuSeconds) << picture.name;
        EXPECT_GE(decoder::decodeLimits(picture.bytes, picture.size, compressed).cpuSeconds, picture.cpuSeconds)
            << picture.name;
        // The checks walk an SVGZ's text inflated.
        EXPECT_GE(decoder::checkLimits(picture.bytes, compressed).cpuSeconds, picture.checkSeconds) << picture.name;
        EXPECT_GE(decoder::checkDeadline(picture.bytes, picture.kind), 2000 * picture.checkSeconds) << picture.name;
    }
}

} // namespace
