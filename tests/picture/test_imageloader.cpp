/*
 * Tests the picture gate: loading with Exif orientation, probing, size limits, reading from
 * memory, the background panel's check and pasting. Fixtures are built in each test's temporary
 * folder, either by Qt and Exiv2 or by the crafted-file helpers, and are often read inside a child
 * process with a bound on its time and memory. Such a child returns a report string that is empty
 * when every way of reading agrees with the row. A non-empty report names each way that differed.
 * The tests share no state beyond their own folder, and one sets a working folder only inside its
 * child.
 */
#include "imageloader.h"

#include "craftedfiles.h"
#include "decoderclient.h"
#include "memorylimit.h"
#include "pictures_chunks.h"
#include "pictures_headers.h"
#include "pictures_svg.h"
#include "swappingpath.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTransform>

#include <exiv2/exiv2.hpp>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// 32 x 24 in four solid quadrants, so a turn or a mirror shows at the quadrant centres.
QImage quadrants()
{
    // The 16 and 12 split give four quadrants: red at top left, green at top right, blue at bottom
    // left, white at bottom right; for example pixel (20, 5) is right and top, so green.
    QImage image(32, 24, QImage::Format_RGB32);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) {
            const bool right = x >= 16, bottom = y >= 12;
            image.setPixel(x, y, !right && !bottom ? qRgb(255, 0, 0) : right && !bottom ? qRgb(0, 255, 0)
                                 : !right         ? qRgb(0, 0, 255)
                                                  : qRgb(255, 255, 255));
        }
    return image;
}

// Encodes to memory rather than to a file, so the bytes can be embedded as an Exif thumbnail.
QByteArray jpegBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return bytes;
}

// A JPEG with the given orientation (0: no entry), a date and an embedded thumbnail.
QString writeJpeg(const QString& dir, int orientation, const QImage& image = quadrants())
{
    // One file per orientation, e.g. o6.jpg, so that rows in one folder do not overwrite one
    // another's pictures.
    const QString path = QDir(dir).filePath(QString("o%1.jpg").arg(orientation));
    EXPECT_TRUE(image.save(path, "JPEG", 95));
    initMetadataLibrary();
    auto file = Exiv2::ImageFactory::open(path.toStdString());
    file->readMetadata();
    // A fresh list that setExifData puts in place of whatever the JPEG writer stored, so the file
    // carries only the entries below.
    Exiv2::ExifData exif;
    if (orientation > 0)
        exif["Exif.Image.Orientation"] = uint16_t(orientation);
    exif["Exif.Photo.DateTimeOriginal"] = "2021:03:04 05:06:07";
    // An 8 x 6 copy serves as the thumbnail that loadImage is expected to drop from the list it
    // returns.
    const QByteArray thumb = jpegBytes(image.scaled(8, 6));
    Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(thumb.constData()), thumb.size());
    file->setExifData(exif);
    file->writeMetadata();
    return path;
}

// PNG bytes in memory, for pictures that an MNG or an SVG fixture carries.
QByteArray pngBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Reads row as a file, from memory as a project's embedded picture is read, through the
// background panel's check and as a paste reads an offer, in a child that may map little
// more than a real picture needs and that a hang ends: a reader that allocates or loops on
// what the bytes claim fails or ends there. Says where that differs from the row.
std::string readEveryWay(const QString& dir, const fixtures::PictureRow& row, bool anySize = false)
{
    // The suffix comes from the row, so a reader that chooses its format by name sees the one the
    // row means.
    const QString path = QDir(dir).filePath("picture." + QString::fromLatin1(row.suffix));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(row.bytes) != row.bytes.size())
        return "the file cannot be written";
    file.close();
    // Everything below runs in the child, and the string it returns becomes the result; the 60 and
    // the 384 MB are the child's bounds as inLimitedChild takes them.
    return fixtures::inLimitedChild(60, 384 << 20, [&]() -> std::string {
        fixtures::PeakMemory peak;
        std::string report;
        // An invalid size in the row means the bytes must be refused by every way of reading.
        const bool opens = row.size.isValid();
        auto check = [&](const char* how, const QImage& image) {
            // Only the first mismatch for each way is reported: opened or refused wrongly, then
            // the size unless anySize, then the top-left pixel when the row asks for it.
            if (image.isNull() == opens)
                report += std::string(how) + (opens ? " it was refused; " : " it opened; ");
            else if (opens && !anySize && image.size() != row.size)
                report += std::string(how) + " it gave another size; ";
            else if (opens && row.checkColour && image.pixel(0, 0) != row.topLeft)
                report += std::string(how) + " it gave other pixels; ";
        };
        Exiv2::ExifData exif;
        // The four ways run in one child, so a crash or overrun in any of them fails the whole
        // row.
        check("as a file", loadImage(path, exif));
        check("from memory", readBoundedImage(row.bytes));
        if (isImageFileAcceptable(path) != opens)
            report += opens ? "the panel refused it; " : "the panel took it; ";
        check("pasted", OfferedPictures().read(row.bytes));
        // A sanitizer's allocator keeps what was freed for a while: only gigabytes show there.
        const qint64 bound = ALLOCATOR_ABORTS_WHEN_OUT_OF_MEMORY ? 256 << 20 : 64 << 20;
        // When peak cannot measure, memory goes unchecked; otherwise a growth above 64 MB, or 256
        // MB with that allocator, is reported in whole megabytes.
        if (peak.ok() && peak.growth() > bound)
            report += "reading took " + std::to_string(peak.growth() >> 20) + " MB";
        return report;
    });
}

// The same for bytes saved at path, which must open at size with colour at the top left
// (an invalid size: be refused).
std::string readInLittleMemory(const QString& path, const QByteArray& bytes, const QSize& size, QRgb colour)
{
    const QFileInfo info(path);
    // The bytes are written as picture.<suffix> beside path, not to path itself; path gives only
    // the row's name and suffix. For example "m.mng" is written as picture.mng, and colour is
    // always checked.
    return readEveryWay(info.path(), {info.fileName().toStdString(), bytes, info.suffix().toLatin1(), size, true, colour});
}

bool near(QRgb a, QRgb b)
{
    // Each channel may differ by up to 39, as JPEG coding shifts solid colours; (250, 5, 3) counts
    // as red.
    return qAbs(qRed(a) - qRed(b)) < 40 && qAbs(qGreen(a) - qGreen(b)) < 40 && qAbs(qBlue(a) - qBlue(b)) < 40;
}

bool hasThumbnail(const Exiv2::ExifData& exif)
{
    // Either test is a starts-with check: the group name begins with "Thumbnail", or the key
    // begins with "Exif.Thumbnail.".
    for (const auto& datum : exif)
        if (datum.groupName().rfind("Thumbnail", 0) == 0 || datum.key().find("Exif.Thumbnail.") == 0)
            return true;
    return false;
}

std::string orientationText(const Exiv2::ExifData& exif)
{
    // An empty string means there is no entry, which the orientation table tells apart from "1".
    auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    return it == exif.end() ? std::string() : it->toString();
}

class ImageLoader : public ::testing::Test
{
protected:
    // Each test gets its own folder, removed with the fixture, so fixtures never meet across
    // tests.
    QTemporaryDir dir;
};

TEST_F(ImageLoader, ExifOrientationTable)
{
    struct Row
    {
        int orientation;
        int rotation;
        QRgb topLeft; // the original's red, green, blue or white quadrant
    };
    const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), blue = qRgb(0, 0, 255), white = qRgb(255, 255, 255);
    // Only 3, 6 and 8 turn the picture. The mirrored orientations 2, 4, 5 and 7 are expected as
    // written, with red at the top left. Orientation 6 turns it 90 degrees clockwise, which brings
    // the blue bottom-left quadrant to the top left and makes 32 x 24 into 24 x 32.
    const QList<Row> rows = {{0, 0, red},   {1, 0, red}, {2, 0, red},   {3, 180, white}, {4, 0, red},
                             {5, 0, red},   {6, 90, blue}, {7, 0, red}, {8, 270, green}};
    const QImage original = quadrants();
    for (const Row& row : rows) {
        const QString path = writeJpeg(dir.path(), row.orientation);
        {
            auto file = Exiv2::ImageFactory::open(path.toStdString());
            file->readMetadata();
            // The thumbnail is confirmed in the file first, so its absence after loading can only
            // mean the loader dropped it.
            ASSERT_TRUE(hasThumbnail(file->exifData())) << "fixture carries a thumbnail";
        }
        Exiv2::ExifData exif;
        const QImage loaded = loadImage(path, exif);
        ASSERT_FALSE(loaded.isNull()) << "orientation " << row.orientation;
        EXPECT_TRUE(loaded.format() == QImage::Format_RGB32 || loaded.format() == QImage::Format_ARGB32);
        // In Qt's y-down coordinates rotate(90) turns clockwise, matching the turn expected for
        // orientation 6.
        const QImage expected = original.transformed(QTransform().rotate(row.rotation));
        ASSERT_EQ(loaded.size(), expected.size()) << "orientation " << row.orientation;
        EXPECT_TRUE(near(loaded.pixel(2, 2), row.topLeft)) << "clockwise turn, orientation " << row.orientation;
        for (int qy = 0; qy < 2; ++qy)
            for (int qx = 0; qx < 2; ++qx) {
                // Quadrant centres of the expected picture: for 24 x 32, x is 6 or 18 and y is 8
                // or 24.
                const int x = expected.width() / 4 + qx * expected.width() / 2;
                const int y = expected.height() / 4 + qy * expected.height() / 2;
                EXPECT_TRUE(near(loaded.pixel(x, y), expected.pixel(x, y)))
                    << "orientation " << row.orientation << " quadrant " << qx << "," << qy;
            }
        // Once the turn is applied, the entry reads "1"; a file without one gains none.
        EXPECT_EQ(orientationText(exif), row.orientation ? "1" : "") << "orientation " << row.orientation;
        EXPECT_FALSE(hasThumbnail(exif)) << "orientation " << row.orientation;
        auto date = exif.findKey(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal"));
        ASSERT_NE(date, exif.end()) << "the rest of the list is kept";
        EXPECT_EQ(date->toString(), "2021:03:04 05:06:07");

        // imageRotation reports the clockwise turn from the file alone, and 0 for mirrors.
        EXPECT_EQ(imageRotation(path), row.rotation) << "orientation " << row.orientation;
    }
}

TEST_F(ImageLoader, FormatsAndFilesWithoutExif)
{
    // Two colours, every pixel index 1, so the loaded top-left pixel must be (200, 100, 0).
    QImage indexed(6, 4, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(10, 20, 30), qRgb(200, 100, 0)});
    indexed.fill(1);
    const QString png = dir.filePath("indexed.png");
    ASSERT_TRUE(indexed.save(png));
    const QString bmp = dir.filePath("rgb.bmp");
    ASSERT_TRUE(quadrants().save(bmp));
    const QString rgbPng = dir.filePath("rgb.png");
    ASSERT_TRUE(quadrants().save(rgbPng));
    // Its rows stored top-down, as the negative height in its header says.
    const QString topDown = dir.filePath("topdown.bmp");
    {
        QFile file(topDown);
        // The helper stores the quadrants with a negative height, i.e. rows top-down, which must
        // read equal to the bottom-up BMP.
        const QByteArray bytes = fixtures::topDownBmp(quadrants());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    }

    struct Row
    {
        QString path;
        QImage::Format format;
    };
    // An indexed PNG comes back as ARGB32, the RGB files as RGB32.
    for (const Row& row : QList<Row>{{png, QImage::Format_ARGB32}, {bmp, QImage::Format_RGB32}, {rgbPng, QImage::Format_RGB32},
             {topDown, QImage::Format_RGB32}}) {
        Exiv2::ExifData exif;
        // A stale entry that a successful load must clear; compare the failing loads below, which
        // keep the caller's entry.
        exif["Exif.Image.Make"] = "stale";
        const QImage image = loadImage(row.path, exif);
        ASSERT_FALSE(image.isNull()) << row.path.toStdString();
        EXPECT_EQ(image.format(), row.format) << row.path.toStdString();
        EXPECT_TRUE(exif.empty()) << row.path.toStdString() << ": the list describes this file only";
        EXPECT_EQ(imageRotation(row.path), 0);
    }
    Exiv2::ExifData exif;
    EXPECT_EQ(loadImage(png, exif).pixel(0, 0), qRgb(200, 100, 0));
    EXPECT_TRUE(loadImage(topDown, exif) == loadImage(bmp, exif)) << "top-down, the bottom-up BMP's pixels";
}

TEST_F(ImageLoader, FilesThatAreNoPictureGiveNothing)
{
    const QString text = dir.filePath("notes.jpg");
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("this is not a picture at all\n");
    }
    const QString corrupt = dir.filePath("corrupt.jpg");
    {
        QByteArray bytes = jpegBytes(quadrants());
        // Every third byte from index 2 on is overwritten, which keeps the first two bytes and
        // wrecks the rest.
        for (int i = 2; i < bytes.size(); i += 3)
            bytes[i] = char(0x5A);
        QFile f(corrupt);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    const QString empty = dir.filePath("empty.png");
    // The temporary QFile is closed at the end of the statement, leaving a file of zero length.
    QFile(empty).open(QIODevice::WriteOnly);
    const QString fifo = dir.filePath("pipe.jpg");
    // A named pipe with no writer: opening it to read would wait for one.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = dir.filePath("folder.jpg");
    ASSERT_TRUE(QDir().mkdir(folder));

    // Each must come back at once: a pipe that is opened would block here.
    for (const QString& path : {text, corrupt, empty, fifo, folder, dir.filePath("missing.jpg"), QString("/dev/zero"), QString()}) {
        Exiv2::ExifData exif;
        exif["Exif.Image.Make"] = "caller's";
        EXPECT_TRUE(loadImage(path, exif).isNull()) << path.toStdString();
        // A failed load leaves the caller's list as it was: one entry, unchanged.
        ASSERT_EQ(exif.count(), 1u) << path.toStdString() << ": the caller's list is untouched";
        EXPECT_EQ(exif.begin()->toString(), "caller's");
        EXPECT_EQ(imageRotation(path), 0) << path.toStdString();
    }
}

// A name that stands for a picture one moment and for a pipe the next: each load or probe
// reads the picture or refuses the name at once, never waiting on the pipe, and what it
// refused of the pipe is not kept for the picture, which reads once the name stays it.
TEST_F(ImageLoader, ANameSwappedWithAPipeIsReadOrRefusedAtOnce)
{
    // Orientation 6, so the upright picture is 24 x 32, and the probe's size and rotation serve as
    // reference.
    const QString picture = writeJpeg(dir.path(), 6);
    Exiv2::ExifData exif;
    const QImage upright = loadImage(picture, exif);
    ASSERT_EQ(upright.size(), QSize(24, 32));
    QSize size;
    int rotation = 0;
    ASSERT_TRUE(probeImageFile(picture, &size, &rotation));

    struct Row
    {
        const char* name;
        // Whether path was read; what is read is the picture.
        std::function<bool(const QString& path)> read;
    };
    const Row rows[] = {
        {"loaded",
            [&](const QString& path) {
                Exiv2::ExifData list;
                const QImage image = loadImage(path, list);
                // A load either refuses or gives exactly the upright picture, never a partial one.
                EXPECT_TRUE(image.isNull() || image == upright) << path.toStdString();
                return !image.isNull();
            }},
        {"probed",
            [&](const QString& path) {
                QSize probedSize;
                // Starts at -1 so that an accepted probe which leaves rotation unset shows up as a
                // mismatch.
                int probedRotation = -1;
                const bool accepted = probeImageFile(path, &probedSize, &probedRotation);
                EXPECT_TRUE(!accepted || (probedSize == size && probedRotation == rotation)) << path.toStdString();
                return accepted;
            }},
    };
    for (const Row& row : rows) {
        const QString path = dir.filePath(QString("swapped-%1.jpg").arg(row.name));
        {
            // While swapping is alive, the name keeps changing between the picture and a pipe;
            // each of the 100 reads may land on either, and only its result is checked.
            SwappingPath swapping(path, picture);
            ASSERT_TRUE(swapping.ok()) << row.name;
            for (int i = 0; i < 100; ++i)
                row.read(path);
            EXPECT_TRUE(swapping.ok()) << row.name;
        }
        // Once swapping ends the name stays the picture, so a read must now succeed; a refusal
        // kept from the pipe would fail here.
        EXPECT_TRUE(row.read(path)) << row.name << ": what was refused of the pipe was kept for the picture";
    }
}

TEST_F(ImageLoader, OversizedPicturesAreRefused)
{
    struct Row
    {
        QSize size;
        bool ok;
    };
    // A side of 32768 is refused and 32767 passes. The pixel count is capped at 16384 x 16384 =
    // 268,435,456. So 32767 x 8192 = 268,427,264 passes, while 32767 x 8193 = 268,460,031 is
    // refused. An empty size passes and a negative one does not.
    const QList<Row> rows = {
        {QSize(32767, 1), true},           {QSize(32768, 1), false},        {QSize(1, 32768), false},
        {QSize(16384, 16384), true},       {QSize(16385, 16384), false},    {QSize(32767, 8192), true},
        {QSize(32767, 8193), false},       {QSize(0, 0), true},             {QSize(-1, 5), false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(isImageSizeAcceptable(row.size), row.ok) << row.size.width() << "x" << row.size.height();

    // Real files, cheap strips around the widest side Qt paints whole, read both as a file
    // and from memory as a project's embedded picture is.
    for (const Row& row : {Row{QSize(32767, 1), true}, Row{QSize(32768, 1), false}, Row{QSize(40000, 2), false},
             Row{QSize(2, 40000), false}}) {
        const std::string name = std::to_string(row.size.width()) + "x" + std::to_string(row.size.height());
        QImage strip(row.size, QImage::Format_RGB32);
        strip.fill(qRgb(1, 2, 3));
        const QString path = dir.filePath(QString("strip%1.png").arg(QString::fromStdString(name)));
        ASSERT_TRUE(strip.save(path));
        Exiv2::ExifData exif;
        const QImage loaded = loadImage(path, exif);
        EXPECT_EQ(loaded.isNull(), !row.ok) << name;
        if (!loaded.isNull()) {
            EXPECT_EQ(loaded.size(), row.size) << name;
        }

        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        // The reader works on the file's bytes in a buffer, as a project's embedded picture is
        // read, and readBoundedImage must leave the image null whenever it reports failure.
        QImageReader reader(&buffer);
        QImage embedded;
        EXPECT_EQ(readBoundedImage(reader, embedded), row.ok) << name;
        EXPECT_EQ(embedded.isNull(), !row.ok) << name;
    }
}

TEST_F(ImageLoader, BoundedRectShrinksAboutItsCentre)
{
    // Oversized rectangles shrink in proportion, rounding down but to at least 1. For example,
    // 32769 x 102 becomes 32767 x 101 (102 * 32767 / 32769 is 101.99), and 3 x 100000 becomes 1 x
    // 32767. A 30000 square meets the pixel cap before the side limit and becomes 16384 x 16384.
    const struct {
        QRect rect;
        QSize bounded; // an unchanged size means the rectangle is kept as it is
    } rows[] = {
        {QRect(-5, 7, 300, 200), QSize(300, 200)},
        {QRect(-20000, 0, 32767, 8192), QSize(32767, 8192)},
        {QRect(0, 0, 0, 50000), QSize(0, 50000)}, // empty: nothing to render
        {QRect(-100, 0, 32769, 102), QSize(32767, 101)},
        {QRect(0, -3, 40000, 3), QSize(32767, 2)},
        {QRect(5, 5, 3, 100000), QSize(1, 32767)},
        {QRect(-15000, -10000, 30000, 30000), QSize(16384, 16384)}, // the pixel count binds first
    };
    for (const auto& row : rows) {
        const QRect bounded = boundedRect(row.rect);
        const std::string name = std::to_string(row.rect.width()) + "x" + std::to_string(row.rect.height());
        EXPECT_EQ(bounded.size(), row.bounded) << name;
        if (row.bounded == row.rect.size()) {
            EXPECT_EQ(bounded, row.rect) << name;
            continue;
        }
        EXPECT_TRUE(isImageSizeAcceptable(bounded.size())) << name;
        // The kept rectangle stays centred on the original within a pixel each way.
        EXPECT_LE(std::abs(bounded.center().x() - row.rect.center().x()), 1) << name;
        EXPECT_LE(std::abs(bounded.center().y() - row.rect.center().y()), 1) << name;
    }
}

TEST_F(ImageLoader, OversizedIcnsEntriesAreRefusedBeforeDecoding)
{
    // Returns the full path, so the rows below can load it.
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()) << name.toStdString();
        return file.fileName();
    };
    QImage small(64, 64, QImage::Format_ARGB32);
    small.fill(qRgba(10, 200, 30, 255));
    const QString qtWritten = dir.filePath("qt.icns");
    ASSERT_TRUE(QImageWriter(qtWritten, "icns").write(small));
    // A crafted ICNS whose ic12 entry is a 64 x 64 PNG, loaded beside one written by Qt's own ICNS
    // writer.
    const QString crafted = write("small.icns", fixtures::icnsFile("ic12", fixtures::blankPng(64, 64)));
    for (const QString& path : {qtWritten, crafted}) {
        Exiv2::ExifData exif;
        EXPECT_EQ(loadImage(path, exif).size(), QSize(64, 64)) << path.toStdString();
    }

    // Under a megabyte of file for 112 MB of one-bit pixels, more once converted.
    const QString huge = write("huge.icns", fixtures::icnsFile("ic10", fixtures::blankPng(30000, 30000)));
    fixtures::PeakMemory peak;
    Exiv2::ExifData exif;
    EXPECT_TRUE(loadImage(huge, exif).isNull());
    // Peak memory is checked only where it can be measured; a refusal made after decoding would
    // exceed 64 MB.
    if (peak.ok()) {
        EXPECT_LT(peak.growth(), 64 << 20) << "the entry was decoded before it was refused";
    }
}

TEST_F(ImageLoader, MngFramesAndPicturesAreSizedBeforeDecoding)
{
    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(qRgb(10, 200, 30));
    const QByteArray png = pngBytes(picture);
    const struct {
        const char* name;
        QByteArray mng;
        bool opens;
    } rows[] = {
        {"a small frame", fixtures::mngFile(8, 6, png), true},
        {"a frame claiming 200000 x 200000", fixtures::mngFile(200000, 200000, png), false},
        {"a frame claiming 30000 x 30000", fixtures::mngFile(30000, 30000, png), false},
        {"a small frame showing a 40000 x 2 picture", fixtures::mngFile(8, 6, fixtures::blankPng(40000, 2)), false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(readInLittleMemory(dir.filePath("m.mng"), row.mng, row.opens ? QSize(8, 6) : QSize(),
                      qRgb(10, 200, 30)), "")
            << row.name;
}

TEST_F(ImageLoader, PngChunksClaimingMoreThanTheDataHoldsAreRefused)
{
    // A keyword, its zero byte and text, so the chunks below are well formed apart from the length
    // they claim.
    const QByteArray text = QByteArray("Comment\0", 8) + QByteArray(4000, 'x');
    const QByteArray megabyte = QByteArray("Comment\0", 8) + QByteArray(1 << 20, 'x');
    // A claim beyond the limit only fails the decoder's allocation there; one within it
    // shows whether the decoder allocated it at all.
    const struct {
        const char* name;
        QByteArray chunk;
        const char* before;
        bool opens;
    } rows[] = {
        {"a text chunk claiming 2^31-1 bytes before the pixels", fixtures::chunkClaiming("tEXt", text, 0x7fffffff),
            "IDAT", false},
        {"a text chunk claiming 2^31-1 bytes after the pixels", fixtures::chunkClaiming("tEXt", text, 0x7fffffff),
            "IEND", false},
        {"a text chunk claiming 200 MB before the pixels", fixtures::chunkClaiming("tEXt", text, 200 << 20), "IDAT",
            false},
        {"a text chunk claiming 200 MB after the pixels", fixtures::chunkClaiming("tEXt", text, 200 << 20), "IEND",
            false},
        {"a genuine 1 MB text chunk before the pixels", fixtures::chunkClaiming("tEXt", megabyte, megabyte.size()),
            "IDAT", true},
        {"a genuine 1 MB text chunk after the pixels", fixtures::chunkClaiming("tEXt", megabyte, megabyte.size()),
            "IEND", true},
    };
    for (const auto& row : rows) {
        // The chunk goes before IDAT or before IEND, and each PNG is also read as the ic12 entry
        // of an ICNS, so both routes to the PNG reader are bounded.
        const QByteArray png = fixtures::insertBeforeChunk(fixtures::blankPng(64, 64), row.before, row.chunk);
        const QSize size = row.opens ? QSize(64, 64) : QSize();
        EXPECT_EQ(readInLittleMemory(dir.filePath("p.png"), png, size, qRgb(0, 0, 0)), "") << row.name << " in a PNG";
        EXPECT_EQ(readInLittleMemory(dir.filePath("p.icns"), fixtures::icnsFile("ic12", png), size, qRgb(0, 0, 0)), "")
            << row.name << " in an ICNS entry";
    }
}

// What Qt's own writers make of every format they write here, and the formats read only.
std::vector<fixtures::PictureRow> writtenPictures()
{
    const QImage picture = quadrants();
    std::vector<fixtures::PictureRow> rows = {
        {"an SVG", "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='6'><rect width='8' height='6'/></svg>",
            "svg", QSize(8, 6)},
        {"a GIF", QByteArray("GIF89a\x02\0\x02\0\x80\0\0\0\0\0\xff\xff\xff!\xf9\x04\0\0\0\0\0,\0\0\0\0\x02\0\x02\0\0"
                             "\x02\x02\x84Q\0;", 43),
            "gif", QSize(2, 2)},
    };
    // One row for each format Qt's writers offer in this build, so a format added to Qt is tested
    // without changing this list.
    for (const QByteArray& format : QImageWriter::supportedImageFormats()) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(QImageWriter(&buffer, format).write(picture)) << format.constData();
        // The ICNS writer picks its own size.
        const bool sized = format != "icns";
        // An ICNS row gets the valid size 1 x 1, so it must open; readEveryWay is told to ignore
        // its size.
        rows.push_back({"Qt's " + format.toStdString(), bytes, format, sized ? picture.size() : QSize(1, 1)});
    }
    return rows;
}

std::vector<fixtures::PictureRow> allPictures()
{
    std::vector<fixtures::PictureRow> rows;
    // The three crafted tables joined into one; an invalid size in a row marks a picture that must
    // be refused.
    for (const auto& part : {fixtures::chunkStreamPictures(), fixtures::svgPictures(), fixtures::headerPictures()})
        rows.insert(rows.end(), part.begin(), part.end());
    return rows;
}

TEST_F(ImageLoader, EveryFormatQtReadsHereStillOpens)
{
    // anySize is passed only for ICNS rows, whose writer chose the size.
    for (const auto& row : writtenPictures())
        EXPECT_EQ(readEveryWay(dir.path(), row, row.suffix == "icns"), "") << row.name;
    for (const auto& row : allPictures()) {
        if (row.size.isValid()) {
            EXPECT_EQ(readEveryWay(dir.path(), row), "") << row.name;
        }
    }
}

// The complement of the loop above: only rows with an invalid size, each of which every way must
// refuse.
TEST_F(ImageLoader, PicturesWhoseWorkNoHeaderBoundsAreRefused)
{
    for (const auto& row : allPictures()) {
        if (!row.size.isValid()) {
            EXPECT_EQ(readEveryWay(dir.path(), row), "") << row.name;
        }
    }
}

TEST_F(ImageLoader, LoadsOnSeveralThreadsAtOnce)
{
    const QString path = writeJpeg(dir.path(), 6);
    std::vector<std::thread> threads;
    std::vector<int> widths(6, 0);
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] {
            Exiv2::ExifData exif;
            // Width and rotation packed into one number: 24 for the turned picture plus 90 * 1000,
            // i.e. 90024. Each thread writes only its own slot, and the slots are read after every
            // join.
            widths[i] = loadImage(path, exif).width() + imageRotation(path) * 1000;
        });
    for (auto& t : threads)
        t.join();
    for (int w : widths)
        EXPECT_EQ(w, 24 + 90000);
}

// QtSvg reads what an SVG names as a file while it parses: relative to the SVG's folder
// where it reads the SVG from its file, else (from memory, or compressed) to the working
// folder, which here holds an MNG claiming 200000 x 200000 by the small picture's name.
// A name that opens no file, or a picture of no size, it leaves out, as it does one that
// no reader takes. Each row is read in a child that a crash, the memory limit or a blocked
// open ends.
TEST_F(ImageLoader, FilesAnSvgNamesPassTheGate)
{
    const QDir folder(dir.path());
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()) << name.toStdString();
        return file.fileName();
    };
    const QRgb green = qRgb(10, 200, 30);
    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(green);
    const QByteArray png = pngBytes(picture);
    // The MNG is saved both as huge.mng and as work/small.png. A relative name resolved against
    // the working folder therefore finds the oversized MNG, not the PNG.
    const QByteArray mng = fixtures::mngFile(200000, 200000, png);
    write("small.png", png);
    write("huge.mng", mng);
    write("notes.txt", "no picture\n");
    ASSERT_TRUE(folder.mkdir("work"));
    write("work/small.png", mng);
    // A folder and two pipes whose names a document may use as pictures or as a style sheet.
    ASSERT_TRUE(folder.mkdir("folder.png"));
    for (const char* name : {"pipe.png", "pipe.css"})
        ASSERT_EQ(mkfifo(QFile::encodeName(folder.filePath(name)).constData(), 0600), 0) << name;

    using fixtures::svgrows::gzipped;
    using fixtures::svgrows::imageElement;
    using fixtures::svgrows::openingTag;
    using fixtures::svgrows::showing;
    const QByteArray absolute = QFile::encodeName(folder.filePath("small.png"));
    const QByteArray hugeAbsolute = QFile::encodeName(folder.filePath("huge.mng"));
    // Refused: no picture at all. Picture: 8 x 6 with the green at the top left. Nothing: 8 x 6
    // without it, because the named file was left out.
    enum Shows { Refused, Picture, Nothing }; // what the document opens with
    const struct {
        const char* name;
        const char* file;
        QByteArray svg;
        Shows fromFile; // read from its file
        Shows fromMemory;
    } rows[] = {
        {"a PNG beside it", "beside.svg", showing("small.png"), Picture, Refused},
        {"a PNG by its absolute path", "absolute.svg", showing(absolute), Picture, Picture},
        {"a PNG by its absolute path, compressed", "absolute.svgz", gzipped(showing(absolute)), Picture, Picture},
        {"a PNG beside it, compressed", "beside.svgz", gzipped(showing("small.png")), Refused, Refused},
        {"a name that Qt's reader completes with .png", "completed.svg", showing("small"), Picture, Refused},
        {"an MNG beside it claiming 200000 x 200000", "mng.svg", showing("huge.mng"), Refused, Nothing},
        {"that MNG in an image of width 0", "width.svg",
            openingTag() + imageElement(hugeAbsolute, 0, 6) + imageElement(absolute) + "</svg>", Picture, Picture},
        {"that MNG in an image without a height", "height.svg",
            openingTag() + "<image width=\"8\" xlink:href=\"" + hugeAbsolute + "\"/>" + imageElement(absolute)
                + "</svg>",
            Picture, Picture},
        {"a missing file", "missing.svg", showing("missing.png"), Nothing, Nothing},
        {"the PNG by a file: URL, which Qt's reader takes as a file name", "url.svg", showing("file://" + absolute),
            Nothing, Nothing},
        {"a folder", "folder.svg", showing("folder.png"), Nothing, Nothing},
        {"a file that no reader takes", "notes.svg", showing("notes.txt"), Nothing, Nothing},
        {"a pipe beside it", "pipe.svg", showing("pipe.png"), Refused, Nothing},
        {"a name that Qt's reader completes with .png, to a pipe", "suffix.svg", showing("pipe"), Refused, Nothing},
        {"itself", "self.svg", showing("self.svg"), Refused, Nothing},
        {"a style sheet that is a pipe", "sheet.svg",
            "<?xml-stylesheet type=\"text/css\" href=\"" + QFile::encodeName(folder.filePath("pipe.css")) + "\"?>"
                + showing(absolute),
            Refused, Refused},
    };
    for (const auto& row : rows) {
        const QString path = write(row.file, row.svg);
        const std::string report = fixtures::inLimitedChild(20, 384 << 20, [&]() -> std::string {
            // Changed only in the child, so the test process keeps its own working folder.
            if (!QDir::setCurrent(folder.filePath("work")))
                return "no working folder";
            std::string report;
            auto check = [&](const char* how, Shows shows, const QImage& image) {
                // A refused document must be null; any other must be 8 x 6, and its top-left green
                // must match whether the picture was expected.
                if (image.isNull() != (shows == Refused))
                    report += std::string(how) + (shows == Refused ? " it opened; " : " it was refused; ");
                else if (shows != Refused
                    && (image.size() != QSize(8, 6) || (image.pixel(0, 0) == green) != (shows == Picture)))
                    report += std::string(how) + (shows == Picture ? " without the picture; " : " with a picture; ");
            };
            Exiv2::ExifData exif;
            check("as a file", row.fromFile, loadImage(path, exif));
            if (isImageFileAcceptable(path) != (row.fromFile != Refused))
                report += row.fromFile != Refused ? "the panel refused it; " : "the panel took it; ";
            check("from memory", row.fromMemory, readBoundedImage(row.svg));
            return report;
        });
        EXPECT_EQ(report, "") << "an SVG naming " << row.name;
    }
}

// A document's own text is bounded where it is decoded, in proportion to its length: an
// SVG of more text than its expansions may add opens, and so does an SVGZ of it that
// inflates as real ones do; one that inflates a thousand times its length is refused. Too
// large for the picture tables, whose rows must be read in a few megabytes.
TEST_F(ImageLoader, SvgTextIsBoundedByTheFilesLength)
{
    using namespace fixtures::svgrows;
    const QRgb green = qRgb(10, 200, 30);
    // The letters go inside an XML comment, so they add text without adding anything to draw.
    const QByteArray head = openingTag() + "<rect width=\"8\" height=\"6\" fill=\"#0ac81e\"/><!--";
    const QByteArray tail = "--></svg>";
    // 34 << 20 is 35,651,584 bytes.
    const int length = 34 << 20; // past the 32 MB that expansions may add
    QByteArray letters(length, Qt::Uninitialized);
    quint32 seed = 1;
    for (char& c : letters) {
        // Each step takes the seed's top byte modulo 26, giving letters varied enough that gzip
        // shrinks them only as it does real text.
        seed = seed * 1664525u + 1013904223u;
        c = char('a' + (seed >> 24) % 26);
    }
    const QByteArray plain = head + letters + tail;
    const struct {
        const char* name;
        QByteArray bytes;
        const char* suffix;
        bool opens;
    } rows[] = {
        {"a 34 MB SVG", plain, "svg", true},
        {"that SVG compressed", gzipped(plain), "svgz", true},
        {"an SVGZ inflating to 34 MB, a thousand times its length", gzipped(head, length, tail), "svgz", false},
    };
    for (const auto& row : rows) {
        const QString path = dir.filePath(QString("long.") + row.suffix);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(row.bytes) == row.bytes.size()) << row.name;
        file.close();
        // A one-gigabyte bound for the child, since even the plain 34 MB document must open within
        // it.
        const std::string report = fixtures::inLimitedChild(60, qint64(1) << 30, [&]() -> std::string {
            std::string report;
            auto check = [&](const char* how, const QImage& image) {
                if (image.isNull() == row.opens)
                    report += std::string(how) + (row.opens ? " it was refused; " : " it opened; ");
                else if (row.opens && (image.size() != QSize(8, 6) || image.pixel(0, 0) != green))
                    report += std::string(how) + " it gave another picture; ";
            };
            Exiv2::ExifData exif;
            check("as a file", loadImage(path, exif));
            check("from memory", readBoundedImage(row.bytes));
            if (isImageFileAcceptable(path) != row.opens)
                report += row.opens ? "the panel refused it; " : "the panel took it; ";
            return report;
        });
        EXPECT_EQ(report, "") << row.name;
    }
}

} // namespace
