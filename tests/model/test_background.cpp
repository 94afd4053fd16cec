/*
 * Checks the background layer under a cut-out: how its mode (transparent, a flat colour, a picture
 * file, or the source picture with or without its hole filled) decides its buffer and what it
 * paints. It also checks how its settings are clamped and parsed, and which changes start a draw.
 * The fixture builds a 160x120 striped source with a red square and a mask. render() paints the
 * layer into a transparent image of its bounding rectangle, so every check compares pixels. Tests
 * set values and call waitForDraws() before reading layerImage, and some also process events so
 * the draw signals reach their spies. Further tests cover the hole-filling helpers, crops, caching
 * of the picture file, cancelled and superseded draws, and a picture the decoder gives up on.
 */
#include "background.h"
#include "countingdecoder.h"
#include "craftedfiles.h"
#include "decoderprocess.h"
#include "document.h"
#include "fixtures.h"
#include "imageloader.h"
#include "masklayer.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <exiv2/exiv2.hpp>

#include <sys/stat.h>

using namespace fixtures;

namespace {

// These are the stripe and object colours of the source. The fill test compares filled pixels with
// kBlue and kYellow exactly, so the source is built in RGB32 from these values alone.
constexpr QRgb kBlue = 0xFF2040C0;
constexpr QRgb kYellow = 0xFFE0D020;
constexpr QRgb kRed = 0xFFFF0000;

// Blue and yellow stripes with a red object inside object.
QImage stripedPicture(const QSize& size, const QRect& object)
{
    // (x / 3 + y / 5) % 2 lays a checkerboard of cells 3 wide and 5 tall: x 0..2 with y 0..4 sums
    // to 0 and is yellow, while x 3..5 in the same rows sums to 1 and is blue. Pixels inside
    // object are red instead, and an empty object leaves pure stripes.
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, object.contains(x, y) ? kRed : ((x / 3 + y / 5) % 2 ? kBlue : kYellow));
    return image;
}

// What painting the layer puts into a transparent picture of the bounding rectangle's size.
QImage render(Background& background)
{
    // The image is filled with 0 so that anything the layer leaves unpainted reads as fully
    // transparent. The translation moves the rectangle's corner to (0, 0), so with a frame at
    // (-20, -10) the layer point (-20, -10) lands at the image's origin.
    QImage out(background.boundingRect.size(), QImage::Format_ARGB32);
    out.fill(0);
    QPainter painter(&out);
    painter.translate(-background.boundingRect.topLeft());
    background.paint(&painter, QRect());
    return out;
}

// This also holds for an empty image, since no pixel is checked.
bool allPixels(const QImage& image, QRgb value)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != value)
                return false;
    return true;
}

// The bounds are inclusive, through bottom() and right(). The thresholds, rather than an exact
// kRed match, let blended or recompressed pixels near red still count as red.
bool hasRed(const QImage& image, const QRect& area)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) > 200 && qGreen(p) < 80 && qBlue(p) < 80)
                return true;
        }
    return false;
}

// A JPEG whose Exif orientation asks for a quarter turn clockwise: red on the left half,
// blue on the right, so that the upright picture is red above and blue below.
bool writeRotatedJpeg(const QString& path, const QSize& size)
{
    // The pixels are written first with Qt; then Exiv2 reopens the file and replaces its Exif with
    // a new set holding only the orientation. initMetadataLibrary() runs before any Exiv2 call,
    // and an Exiv2 exception returns false so the caller's ASSERT stops the test. For a size of
    // 40x20 the stored image is 40 wide and the turned one is 20x40.
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QPainter(&image).fillRect(0, 0, size.width() / 2, size.height(), Qt::red);
    if (!image.save(path, "JPEG", 95))
        return false;
    initMetadataLibrary();
    try {
        auto file = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        file->readMetadata();
        Exiv2::ExifData exif;
        exif["Exif.Image.Orientation"] = uint16_t(6);
        file->setExifData(exif);
        file->writeMetadata();
    } catch (const Exiv2::AnyError&) {
        return false;
    }
    return true;
}

class BackgroundTest : public ::testing::Test
{
protected:
    // Settings are cleared so that saved defaults from another test cannot set the new layer's
    // values. The mask is built from an empty rectangle, which the case originalFillEmptyMask
    // relies on.
    void SetUp() override
    {
        testenv::clearSettings();
        picture.setImage(stripedPicture(QSize(160, 120), QRect(60, 40, 40, 40)));
        makeMask(mask, QSize(160, 120), QRect());
        ASSERT_TRUE(dir.isValid());
    }
    // Tests that install a counting decoder get the build's decoder back here, even after a failed
    // assertion.
    void TearDown() override { setDecoderForTesting(QStringLiteral(ORVELLE_DECODER)); }

    LayerImageImpl picture;
    LayerImageImpl mask;
    QTemporaryDir dir;
};

TEST_F(BackgroundTest, NewBackgroundIsTransparentOverThePicture)
{
    // A new layer starts transparent and framed by the whole picture; a draw leaves its buffer
    // null, and painting leaves every pixel at 0.
    Background background(&picture, &mask);
    EXPECT_EQ(background.mode(), Background::ModeTransparent);
    EXPECT_EQ(background.boundingRect, QRect(0, 0, 160, 120));
    draw(background);
    EXPECT_TRUE(background.layerImage.image().isNull());
    EXPECT_TRUE(allPixels(render(background), 0));
}

TEST_F(BackgroundTest, AspectRatioText)
{
    // Text without a colon gives (-1, -1), and text with a colon but no digits gives (0, 0). The
    // same Background is reused, each setValue replacing the previous ratio.
    Background background(&picture, &mask);
    const struct {
        const char* text;
        QSize expected;
    } rows[] = {
        { "16:9", QSize(16, 9) },
        { "4:3", QSize(4, 3) },
        { "4", QSize(-1, -1) },
        { "", QSize(-1, -1) },
        { "a:b", QSize(0, 0) },
        { ":", QSize(0, 0) },
    };
    for (const auto& row : rows) {
        background.setValue(sBackgroundAspectRatio, QString::fromLatin1(row.text));
        EXPECT_EQ(background.aspectRatio(), row.expected) << row.text;
    }
}

TEST_F(BackgroundTest, OutsideValuesAreLimited)
{
    // Padding and opacity are clamped to 0..100 when set, so value() reads back the clamped
    // number: 500 becomes 100 and -3 becomes 0.
    Background background(&picture, &mask);
    const struct {
        QString key;
        QVariant value;
        int expected;
    } rows[] = {
        { sBackgroundPadding, 500, 100 },
        { sBackgroundPadding, -3, 0 },
        { "opacity", 101, 100 },
        { "opacity", -20, 0 },
    };
    for (const auto& row : rows) {
        background.setValue(row.key, row.value);
        EXPECT_EQ(background.value(row.key).toInt(), row.expected) << row.key.toStdString() << " " << row.value.toInt();
    }
}

// Which keys queue a draw and which only repaint.
TEST_F(BackgroundTest, PropertyChangesRedrawOrRepaint)
{
    Background background(&picture, &mask);
    const struct {
        QString key;
        QVariant value;
        bool redraws;
    } rows[] = {
        { sBackgroundColor, QStringLiteral("#00ff00"), false },
        { sBackgroundPadding, 20, false },
        { sBackgroundFitToResult, true, false },
        { sBackgroundAspectRatio, QStringLiteral("3:2"), false },
        { "opacity", 40, false },
        { sBackgroundMode, sBackgroundOriginal, true },
        { sBackgroundInpaint, true, true },
        { sBackgroundImageFileName, QStringLiteral("/nonexistent.png"), true },
    };
    // The spies are fresh each row, so the counts belong to this key alone. waitForDraws() lets
    // any started draw end, and processEvents() delivers signals queued to this thread before
    // counting. Every key changes the image at least once, but only mode, inpaint and file name
    // start a draw.
    for (const auto& row : rows) {
        QSignalSpy started(&background, SIGNAL(drawStarted()));
        QSignalSpy changed(&background, SIGNAL(imageChanged()));
        background.setValue(row.key, row.value);
        background.waitForDraws();
        QCoreApplication::processEvents();
        EXPECT_EQ(started.count(), row.redraws ? 1 : 0) << row.key.toStdString();
        EXPECT_GE(changed.count(), 1) << row.key.toStdString();
    }
}

// Nothing means a null buffer, a null content rectangle and a transparent paint. Green means a
// null buffer yet a fully green paint. Source means the buffer is the picture in ARGB32, and
// Upright means the buffer is the Exif-turned JPEG.
enum class Expect { Nothing, Green, Source, Upright };

struct ModeCase
{
    const char* name;
    QString mode;
    // This is what the file name points at: no name, a missing path, a folder, a FIFO, or the
    // turned JPEG.
    enum { NoFile, Missing, Folder, Pipe, RotatedJpeg } file;
    bool fillHole;
    Expect expect;
};

class BackgroundModes : public BackgroundTest, public ::testing::WithParamInterface<ModeCase>
{
};

TEST_P(BackgroundModes, BufferAndPaint)
{
    const ModeCase& c = GetParam();
    QString path;
    switch (c.file) {
    case ModeCase::NoFile:
        break;
    case ModeCase::Missing:
        path = dir.filePath("missing.png");
        break;
    case ModeCase::Folder:
        path = dir.filePath("folder.png");
        ASSERT_TRUE(QDir(dir.path()).mkdir("folder.png"));
        break;
    case ModeCase::Pipe:
        path = dir.filePath("pipe.png");
        // A FIFO with no writer makes a plain open for reading block, so this case only passes if
        // the layer ends without reading it.
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        break;
    case ModeCase::RotatedJpeg:
        path = dir.filePath("rotated.jpg");
        ASSERT_TRUE(writeRotatedJpeg(path, QSize(40, 20)));
        break;
    }

    // The mode is set last, after colour, file and fill, so the draw it starts sees all three.
    // sBackgroundColor serves both as the colour's key and as the colour mode's name.
    Background background(&picture, &mask);
    background.setValue(sBackgroundColor, QStringLiteral("#00FF00"));
    background.setValue(sBackgroundImageFileName, path);
    background.setValue(sBackgroundInpaint, c.fillHole);
    background.setValue(sBackgroundMode, c.mode);
    background.waitForDraws();

    const QImage& buffer = background.layerImage.image();
    const QImage painted = render(background);
    switch (c.expect) {
    case Expect::Nothing:
        EXPECT_TRUE(buffer.isNull());
        EXPECT_TRUE(background.layerImage.contentRect().isNull());
        EXPECT_TRUE(allPixels(painted, 0));
        break;
    case Expect::Green:
        EXPECT_TRUE(buffer.isNull());
        EXPECT_TRUE(allPixels(painted, 0xFF00FF00));
        break;
    case Expect::Source:
        // In original mode the buffer is the source converted to ARGB32, its content covers the
        // whole picture, and the paint over the default frame equals the buffer.
        ASSERT_EQ(buffer.size(), picture.size());
        EXPECT_EQ(buffer.format(), QImage::Format_ARGB32);
        EXPECT_EQ(buffer, picture.image().convertToFormat(QImage::Format_ARGB32));
        EXPECT_EQ(background.layerImage.contentRect(), picture.imageRect());
        EXPECT_EQ(painted, buffer);
        break;
    case Expect::Upright:
        // The 40x20 file turned a quarter gives 20x40. Row 5 lies in the red top half and row 34
        // in the blue bottom half; the bounds are loose because JPEG shifts colours.
        ASSERT_EQ(buffer.size(), QSize(20, 40));
        EXPECT_EQ(background.layerImage.contentRect(), QRect(0, 0, 20, 40));
        EXPECT_GT(qRed(buffer.pixel(10, 5)), 200);
        EXPECT_LT(qBlue(buffer.pixel(10, 5)), 60);
        EXPECT_GT(qBlue(buffer.pixel(10, 34)), 200);
        EXPECT_LT(qRed(buffer.pixel(10, 34)), 60);
        // Stretched into the frame, the picture's top half still paints red.
        EXPECT_GT(qRed(painted.pixel(80, 10)), 200);
        break;
    }
}

// The lambda turns each case's name into the test's suffix. The cases show that mode names compare
// case-sensitively: "Color" and the unknown "gradient" both act as transparent. An unreadable file
// in picture mode gives nothing rather than the colour.
INSTANTIATE_TEST_SUITE_P(Cases, BackgroundModes,
    ::testing::Values(ModeCase { "transparent", sBackgroundTransparent, ModeCase::NoFile, false, Expect::Nothing },
        ModeCase { "color", sBackgroundColor, ModeCase::NoFile, false, Expect::Green },
        ModeCase { "capitalColorIsTransparent", "Color", ModeCase::NoFile, false, Expect::Nothing },
        ModeCase { "unknownIsTransparent", "gradient", ModeCase::NoFile, false, Expect::Nothing },
        ModeCase { "imageMissingFile", sBackgroundImage, ModeCase::Missing, false, Expect::Nothing },
        ModeCase { "imageFolder", sBackgroundImage, ModeCase::Folder, false, Expect::Nothing },
        ModeCase { "imagePipe", sBackgroundImage, ModeCase::Pipe, false, Expect::Nothing },
        ModeCase { "imageExifRotated", sBackgroundImage, ModeCase::RotatedJpeg, false, Expect::Upright },
        ModeCase { "original", sBackgroundOriginal, ModeCase::NoFile, false, Expect::Source },
        ModeCase { "originalFillEmptyMask", sBackgroundOriginal, ModeCase::NoFile, true, Expect::Source }),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// The source picture stays at its own place under a crop, so that the cut-out still sits
// over its hole; a picture file is stretched into whatever frame it gets.
TEST_F(BackgroundTest, CropCutsTheOriginalAndStretchesAPictureFile)
{
    // The layer is first drawn uncropped, giving the reference whole that every crop must cut.
    Background background(&picture, &mask);
    background.setValue(sBackgroundMode, sBackgroundOriginal);
    background.waitForDraws();
    const QImage whole = render(background);
    ASSERT_EQ(whole, picture.image().convertToFormat(QImage::Format_ARGB32));

    const struct {
        const char* name;
        QRect frame;
    } frames[] = {
        { "inner", QRect(30, 20, 70, 50) },
        { "pastTopLeft", QRect(-20, -10, 60, 50) },
        { "pastBottomRight", QRect(130, 100, 64, 48) },
        { "aroundThePicture", QRect(-8, -6, 176, 132) },
        { "offThePicture", QRect(200, 10, 20, 20) },
    };
    // setBoundingRect() alone is enough, with no waitForDraws(): cropping the original only
    // changes which part of the buffer paints.
    for (const auto& row : frames) {
        background.setBoundingRect(row.frame);
        // copy() fills what lies off the picture with 0: transparent.
        EXPECT_EQ(render(background), whole.copy(row.frame)) << row.name;
    }

    // The file is 20x40, red above and blue below. Stretched into any frame, including one off the
    // picture, its top-left corner stays exactly red and its bottom-right exactly blue.
    const QString path = dir.filePath("halves.png");
    QImage halves(20, 40, QImage::Format_RGB32);
    halves.fill(Qt::blue);
    QPainter(&halves).fillRect(0, 0, 20, 20, Qt::red);
    ASSERT_TRUE(halves.save(path));
    background.setValue(sBackgroundImageFileName, path);
    background.setValue(sBackgroundMode, sBackgroundImage);
    background.waitForDraws();
    for (const auto& row : frames) {
        background.setBoundingRect(row.frame);
        const QImage painted = render(background);
        EXPECT_EQ(painted.pixel(0, 0), 0xFFFF0000u) << row.name;
        EXPECT_EQ(painted.pixel(painted.width() - 1, painted.height() - 1), 0xFF0000FFu) << row.name;
    }
}

TEST_F(BackgroundTest, FillHoleTakesTheHoleFromTheSurroundings)
{
    const QRect cut(60, 40, 40, 40);
    makeMask(mask, QSize(160, 120), cut);
    Background background(&picture, &mask);
    background.setValue(sBackgroundInpaint, true);
    background.setValue(sBackgroundMode, sBackgroundOriginal);
    background.waitForDraws();

    const QImage& buffer = background.layerImage.image();
    ASSERT_EQ(buffer.size(), QSize(160, 120));
    // The red square lies exactly over the cut, so the source has red there, and any red left in
    // the buffer means the hole was not filled.
    EXPECT_TRUE(hasRed(picture.image(), cut));
    EXPECT_FALSE(hasRed(buffer, buffer.rect())) << "the red object is still there";
    // Filled pixels are copies of the stripes; alpha stays opaque.
    int foreign = 0;
    for (int y = cut.top(); y <= cut.bottom(); ++y)
        for (int x = cut.left(); x <= cut.right(); ++x)
            if (buffer.pixel(x, y) != kBlue && buffer.pixel(x, y) != kYellow)
                ++foreign;
    EXPECT_EQ(foreign, 0);
    // Away from the grown hole nothing changes.
    const QRect grown = cut.adjusted(-8, -8, 8, 8);
    int changed = 0;
    for (int y = 0; y < buffer.height(); ++y)
        for (int x = 0; x < buffer.width(); ++x)
            if (!grown.contains(x, y) && buffer.pixel(x, y) != picture.image().pixel(x, y))
                ++changed;
    EXPECT_EQ(changed, 0);
}

TEST(BackgroundHole, InpaintRegion)
{
    const struct {
        QRect cut;
        QSize size;
        QRect expected;
    } rows[] = {
        // margin max(300 / 3, 150 / 3, 2) = 100, clipped at the left edge
        { QRect(QPoint(100, 200), QPoint(399, 349)), QSize(1000, 800), QRect(QPoint(0, 100), QPoint(499, 449)) },
        // small cut-outs keep a margin of 2
        { QRect(10, 10, 4, 4), QSize(100, 100), QRect(QPoint(8, 8), QPoint(15, 15)) },
        // clipped at the right and bottom edges
        { QRect(QPoint(60, 70), QPoint(89, 99)), QSize(100, 100), QRect(QPoint(50, 60), QPoint(99, 99)) },
    };
    // For the third row the margin is max(30 / 3, 30 / 3, 2) = 10, giving a left of 60 - 10 = 50
    // and a top of 70 - 10 = 60. The right 89 + 10 = 99 fits, while the bottom 99 + 10 = 109 is
    // clipped to 99.
    for (const auto& row : rows)
        EXPECT_EQ(inpaintRegion(row.cut, row.size), row.expected) << row.cut.x() << "," << row.cut.y();
}

TEST(BackgroundHole, MaskGrowsTheCutOutAndMarksTheDonorArea)
{
    LayerImageImpl mask;
    const QRect cut(40, 30, 20, 20);
    // The mask is 120x100, cut at (40, 30, 20, 20), with a 60x60 region from (20, 10). The output
    // covers the whole mask at one byte per pixel: 255 for the hole, 128 for donor pixels inside
    // the region, and 0 elsewhere.
    makeMask(mask, QSize(120, 100), cut);
    cv::Mat out;
    const QRect roi(20, 10, 60, 60);
    QImage2MatMask(mask.image(), roi, out);
    ASSERT_EQ(out.type(), CV_8UC1);
    ASSERT_EQ(out.rows, 100);
    ASSERT_EQ(out.cols, 120);

    const struct {
        QPoint p;
        int expected;
        const char* what;
    } rows[] = {
        { QPoint(50, 40), 255, "inside the cut-out" },
        { QPoint(37, 40), 255, "3 px left, grown" },
        { QPoint(62, 40), 255, "3 px right, grown" },
        { QPoint(50, 27), 255, "3 px up, grown" },
        { QPoint(50, 52), 255, "3 px down, grown" },
        { QPoint(32, 40), 128, "8 px left, donor" },
        { QPoint(20, 10), 128, "roi corner, donor" },
        { QPoint(79, 69), 128, "roi corner, donor" },
        { QPoint(19, 40), 0, "left of roi" },
        { QPoint(80, 69), 0, "right of roi" },
        { QPoint(0, 0), 0, "far away" },
    };
    // at() takes the row, then the column, hence y before x.
    for (const auto& row : rows)
        EXPECT_EQ(out.at<uchar>(row.p.y(), row.p.x()), row.expected) << row.what;

    // A grown pixel outside a tight region stays a hole pixel.
    QImage2MatMask(mask.image(), cut, out);
    // With the region equal to the cut, x 37 still reads 255. x 30, 10 pixels left of the cut,
    // reads 0 although the first call gave it 128, so each call rewrites the whole matrix.
    EXPECT_EQ(out.at<uchar>(40, 37), 255);
    EXPECT_EQ(out.at<uchar>(40, 50), 255);
    EXPECT_EQ(out.at<uchar>(40, 30), 0);
}

// The picture file is decoded again only when it changed, and a failed read is retried.
TEST_F(BackgroundTest, ImageFileIsReadAgainOnlyWhenItChanged)
{
    // No file exists at first. The steps then write garbage, a red PNG, an unchanged file, a blue
    // PNG of the same size, and a smaller green PNG.
    const QString path = dir.filePath("background.png");
    Background background(&picture, &mask);
    background.setValue(sBackgroundImageFileName, path);
    background.setValue(sBackgroundMode, sBackgroundImage);
    background.waitForDraws();
    EXPECT_TRUE(background.layerImage.image().isNull()) << "no file yet";

    QFile garbage(path);
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a picture");
    garbage.close();
    draw(background);
    // An unreadable file leaves the buffer null and the failure is not remembered, so the PNG
    // written next is read.
    EXPECT_TRUE(background.layerImage.image().isNull()) << "unreadable file";

    QImage first(30, 20, QImage::Format_RGB32);
    first.fill(Qt::red);
    ASSERT_TRUE(first.save(path, "PNG"));
    draw(background);
    ASSERT_EQ(background.layerImage.image().size(), QSize(30, 20)) << "a failed read must not be kept";
    // cacheKey stays the same while the buffer keeps the same image data, so an equal key after
    // the next draw shows that the file was not decoded again.
    const qint64 key = background.layerImage.image().cacheKey();

    draw(background);
    EXPECT_EQ(background.layerImage.image().cacheKey(), key) << "unchanged file decoded again";

    QImage second(30, 20, QImage::Format_RGB32);
    second.fill(Qt::blue);
    ASSERT_TRUE(second.save(path, "PNG"));
    // The same size and possibly the same clock tick: move the modification time on.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QFileInfo(path).lastModified().addSecs(5), QFileDevice::FileModificationTime));
    file.close();
    // With its time moved on by 5 s, the change is seen and the blue picture replaces the red one.
    draw(background);
    EXPECT_EQ(background.layerImage.image().pixel(5, 5), QColor(Qt::blue).rgb());

    QImage third(12, 8, QImage::Format_RGB32);
    third.fill(Qt::green);
    ASSERT_TRUE(third.save(path, "PNG"));
    draw(background);
    // Here the new size alone shows the change, with no time bump needed.
    EXPECT_EQ(background.layerImage.image().size(), QSize(12, 8));
}

// A cancelled fill is dropped: the buffer stays the plain copy of the picture.
TEST_F(BackgroundTest, CancelledFillLeavesThePlainCopy)
{
    const QRect cut(60, 40, 40, 40);
    makeMask(mask, QSize(160, 120), cut);
    Background background(&picture, &mask);
    background.setValue(sBackgroundInpaint, true);
    background.setValue(sBackgroundMode, sBackgroundOriginal);
    background.waitForDraws();

    LayerImageImpl buffer;
    // cancel is true before the call starts, so the fill gives up and the separate buffer holds
    // only the ARGB32 copy of the picture.
    std::atomic<bool> cancel(true);
    background.drawLayer(&buffer, cancel);
    EXPECT_EQ(buffer.image(), picture.image().convertToFormat(QImage::Format_ARGB32));
}

// A draw superseded while it fills a hole stops early and delivers nothing; the next one
// delivers the filled picture.
TEST_F(BackgroundTest, SupersededLongDrawDeliversOnlyTheLastOne)
{
    // A 640x480 picture with a 320x240 cut makes the fill long enough that update() lands while it
    // still runs.
    const QSize size(640, 480);
    const QRect cut(160, 120, 320, 240);
    picture.setImage(stripedPicture(size, cut));
    makeMask(mask, size, cut);
    Background background(&picture, &mask);
    background.setValue(sBackgroundInpaint, true);
    background.waitForDraws();
    QCoreApplication::processEvents(); // the signals of that draw

    QSignalSpy started(&background, SIGNAL(drawStarted()));
    QSignalSpy finished(&background, SIGNAL(drawFinished()));
    background.setValue(sBackgroundMode, sBackgroundOriginal);
    // The test waits until the draw queued by the mode change has started, then update() queues
    // another. Two starts with one finish show that the first draw was dropped and the second
    // delivered a buffer with no red in the cut.
    ASSERT_TRUE(started.wait(10000));
    background.update();
    background.waitForDraws();
    QCoreApplication::processEvents();
    EXPECT_EQ(started.count(), 2);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(hasRed(background.layerImage.image(), cut));
}

// A project whose background picture the decoder gives up on loads, draws and saves after
// one decode of that picture, not one a draw.
TEST_F(BackgroundTest, APictureTheDecoderGivesUpOnIsDecodedOnce)
{
    const QString ground = dir.filePath("ground.png");
    ASSERT_TRUE(stripedPicture(QSize(20, 10), QRect()).save(ground));
    {
        // This document saves a project that names ground.png. It is destroyed at the end of the
        // block, before the file is replaced by a crafted PNG the decoder gives up on.
        Document doc(stripedPicture(QSize(32, 24), QRect(8, 8, 8, 8)));
        doc.background->setValue(sBackgroundMode, sBackgroundImage);
        doc.background->setValue(sBackgroundImageFileName, ground);
        doc.background->waitForDraws();
        ASSERT_EQ(doc.background->layerImage.image().size(), QSize(20, 10));
        ASSERT_TRUE(doc.save(dir.filePath("p.orvelle")));
    }
    QFile broken(ground);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    const QByteArray bytes = fixtures::brokenPng(2000, 1500);
    ASSERT_EQ(broken.write(bytes), bytes.size());
    broken.close();
    // The counting decoder keeps its log under dir. use() makes it the decoder for what follows,
    // and TearDown puts the build's decoder back.
    const CountingDecoder counting(dir.path(), QStringLiteral(ORVELLE_DECODER));
    ASSERT_TRUE(counting.ok());
    counting.use();
    std::unique_ptr<Document> loaded(Document::load(dir.filePath("p.orvelle")));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->renderImage().size(), QSize(32, 24));
    EXPECT_TRUE(loaded->background->layerImage.image().isNull());
    EXPECT_TRUE(loaded->save(dir.filePath("again.orvelle")));
    loaded->background->setValue(sBackgroundPadding, 20); // a draw more
    loaded->background->waitForDraws();
    // Loading, rendering, saving and one more draw each meet the broken picture, yet the log holds
    // a single load of it.
    EXPECT_EQ(counting.runs().filter("load " + ground).size(), 1);
}

} // namespace
