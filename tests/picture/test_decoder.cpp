// Pictures decoded in a child process: whatever the decoder does or answers, the editor
// gets a picture it can trust or none, and goes on.
#include "craftedfiles.h"
#include "decoderanswer.h"
#include "decoderprocess.h"
#include "memorylimit.h"
#include "imageloader.h"
#include "picturedecoding.h"

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtEndian>

#include <cerrno>
#include <future>
#include <sys/wait.h>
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

TEST_F(FakeDecoder, AMissingDecoderIsAnUnreadablePicture)
{
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("real.png");
    ASSERT_TRUE(colourful(4, 3).save(path));
    setDecoderForTesting(dir.filePath("no-such-decoder"));
    Exiv2::ExifData exif;
    EXPECT_TRUE(loadImage(path, exif).isNull());
    EXPECT_TRUE(readBoundedImage(QByteArray("x")).isNull());
    EXPECT_FALSE(isImageFileAcceptable(path));
    EXPECT_FALSE(childLeftBehind());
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

} // namespace
