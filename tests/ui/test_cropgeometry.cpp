/*
 * Checks the crop geometry functions against tables of expected rectangles and sizes, then drives
 * the background, mask and shadow panels to see the same bounds hold through the user interface.
 * Most rows call the geometry functions directly. uprightImageSize reads files written into a
 * temporary folder, some of them with an Exif orientation. The bound cases require grown crops to
 * pass isImageSizeAcceptable, keep their centre and ratio, and give up padding before content. The
 * panel fixture gives each test a fresh document and background tab over a cleared settings store.
 */
#include "background.h"
#include "backgroundtab.h"
#include "cropgeometry.h"
#include "craftedfiles.h"
#include "document.h"
#include "foreground.h"
#include "imageloader.h"
#include "masktab.h"
#include "shadow.h"
#include "shadowtab.h"
#include "testenv.h"
#include "windowtesting.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <exiv2/exiv2.hpp>

#include <cstdlib>
#include <memory>

namespace {

// Readable forms of rectangles and sizes for the failure messages below.
std::string str(const QRect& r)
{
    return QStringLiteral("(%1, %2, %3 x %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

std::string str(const QSize& s)
{
    return QStringLiteral("%1 x %2").arg(s.width()).arg(s.height()).toStdString();
}

const QRect kSource4x3(0, 0, 4000, 3000);
const QRect kSource3x4(0, 0, 3000, 4000);

TEST(CropGeometry, RatioTableKeepsItsOrder)
{
    const QVector<QSize> table = aspectRatioTable();
    QStringList texts;
    for (const QSize& ratio : table)
        texts << size2string(ratio);
    // Other rows name ratios by their index in this table, so the order is part of what is
    // checked: index 4 is 4:3, 9 is 7:4 and 15 is 16:9.
    const QStringList expected = {QString(), "1:1", "3:1", "3:2", "4:3", "5:3", "5:4", "6:5", "7:5", "7:4", "8:5",
        "10:7", "13:10", "14:9", "14:11", "16:9", "16:11", "17:11", "19:13", "22:17", "24:19"};
    EXPECT_EQ(texts, expected);
    // The first entry, (-1, -1), prints as an empty text, and matchAspectRatio returns its index 0
    // when nothing fits.
    EXPECT_EQ(table[0], QSize(-1, -1));
}

TEST(CropGeometry, SizeToString)
{
    // A side of zero or less gives an empty text; positive sides are printed as they are, not
    // reduced, so 3000 x 4000 stays 3000:4000.
    const struct {
        QSize size;
        QString text;
    } rows[] = {
        {QSize(16, 9), "16:9"},
        {QSize(1, 1), "1:1"},
        {QSize(3000, 4000), "3000:4000"},
        {QSize(0, 5), ""},
        {QSize(5, 0), ""},
        {QSize(-1, -1), ""},
        {QSize(7, -2), ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(size2string(row.size), row.text) << str(row.size);
}

TEST(CropGeometry, MatchAspectRatio)
{
    const QVector<QSize> table = aspectRatioTable();
    // The rows imply a tolerance near one percent (1.009 matches 1:1, 1.011 does not) and that an
    // earlier table entry within it wins: 19:13 returns 16:11's index 16 rather than its own 18,
    // and 22:17 and 24:19 give 12 and 14.
    const struct {
        QSize size;
        int index;
    } rows[] = {
        {QSize(4000, 3000), 4},
        {QSize(3000, 4000), 4}, // orientation does not count
        {QSize(100, 100), 1},
        {QSize(300, 100), 2},
        {QSize(1920, 1080), 15},
        {QSize(700, 400), 9}, // 7:4, placed between 7:5 and 8:5
        {QSize(1600, 1100), 16},
        {QSize(1900, 1300), 16}, // 19:13 lies within the tolerance of 16:11
        {QSize(2200, 1700), 12}, // 22:17 as 13:10
        {QSize(2400, 1900), 14}, // 24:19 as 14:11
        {QSize(1300, 1000), 12},
        {QSize(1009, 1000), 1}, // 1.009: inside the tolerance of a square
        {QSize(1011, 1000), 0}, // 1.011: just outside
        {QSize(457, 123), 0},
        {QSize(0, 100), 0},
        {QSize(100, 0), 0},
        {QSize(-1, -1), 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(matchAspectRatio(table, row.size), row.index) << str(row.size);
}

TEST(CropGeometry, RatioCropRect)
{
    // Worked: 16:9 on 4000 x 3000 keeps the height 3000 and widens to 3000 * 16 / 9 = 5333, so the
    // left edge is 2000 - 2666.5, rounded to -667. In the image mode rows the size comes from base
    // and the centre from source: 16:9 on a base 3000 high is 5333 wide, centred on x 1500, giving
    // x -1167.
    const struct {
        QSize ratio;
        QRect base;
        QRect source;
        QRect crop;
    } rows[] = {
        // 16:9 on a 4:3 picture reaches beyond it, centred on it.
        {QSize(16, 9), kSource4x3, kSource4x3, QRect(-667, 0, 5333, 3000)},
        {QSize(16, 9), kSource3x4, kSource3x4, QRect(0, -667, 3000, 5333)},
        {QSize(1, 1), kSource4x3, kSource4x3, QRect(500, 0, 3000, 3000)},
        {QSize(1, 1), kSource3x4, kSource3x4, QRect(0, 500, 3000, 3000)},
        {QSize(4, 3), kSource4x3, kSource4x3, kSource4x3},
        {QSize(4, 3), kSource3x4, kSource3x4, kSource3x4},
        {QSize(19, 13), kSource4x3, kSource4x3, QRect(-192, 0, 4384, 3000)},
        {QSize(3, 1), QRect(0, 0, 300, 200), QRect(0, 0, 300, 200), QRect(-150, 0, 600, 200)},
        // In image mode the base is the picture's cover rectangle, the centre still the source's.
        {QSize(4, 3), QRect(0, -500, 4000, 4000), kSource4x3, QRect(-667, -500, 5333, 4000)},
        {QSize(16, 9), QRect(-500, 0, 4000, 3000), QRect(0, 0, 3000, 3000), QRect(-1167, 0, 5333, 3000)},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ratioCropRect(row.ratio, row.base, row.source), row.crop)
            << size2string(row.ratio).toStdString() << " on " << str(row.base) << " -> "
            << str(ratioCropRect(row.ratio, row.base, row.source));
}

TEST(CropGeometry, ImageCoverRect)
{
    // The rows put the cover's shorter side at the source's longer side, 1000, centred on the
    // source's centre (500, 400): a 4000 x 3000 picture gives 1333 x 1000 at x 500 - 666.5,
    // rounded to -167, and y 400 - 500 = -100.
    const QRect source(0, 0, 1000, 800);
    const struct {
        QSize picture;
        QRect cover;
    } rows[] = {
        {QSize(4000, 3000), QRect(-167, -100, 1333, 1000)},
        {QSize(3000, 4000), QRect(0, -267, 1000, 1333)},
        {QSize(500, 500), QRect(0, -100, 1000, 1000)},
        {QSize(-1, -1), QRect(0, -100, 1000, 1000)}, // unreadable: a square of the longer side
        {QSize(2000, 1000), QRect(-500, -100, 2000, 1000)},
    };
    for (const auto& row : rows)
        EXPECT_EQ(imageCoverRect(row.picture, source), row.cover)
            << str(row.picture) << " -> " << str(imageCoverRect(row.picture, source));
}

// A 40 x 30 JPEG with the given Exif orientation (0: no entry).
QString writeJpeg(const QString& dir, int orientation)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(0xFF336699);
    const QString path = QDir(dir).filePath(QString("o%1.jpg").arg(orientation));
    EXPECT_TRUE(image.save(path, "JPEG", 90));
    // Orientation 0 leaves the file as Qt wrote it; otherwise Exiv2 replaces its Exif block with
    // one holding only the orientation entry.
    if (orientation > 0) {
        initMetadataLibrary();
        auto file = Exiv2::ImageFactory::open(path.toStdString());
        file->readMetadata();
        Exiv2::ExifData exif;
        exif["Exif.Image.Orientation"] = uint16_t(orientation);
        file->setExifData(exif);
        file->writeMetadata();
    }
    return path;
}

TEST(CropGeometry, UprightImageSizeAndCover)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString png = QDir(dir.path()).filePath("wide.png");
    QImage wide(20, 10, QImage::Format_ARGB32);
    wide.fill(0xFF00FF00);
    ASSERT_TRUE(wide.save(png));
    const QString notAPicture = QDir(dir.path()).filePath("text.png");
    {
        QFile file(notAPicture);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("no picture in here");
    }
    // A folder named like a picture: a path that exists but is no file.
    QDir(dir.path()).mkdir("folder.png");

    // From a 100 x 80 source centred at (50, 40), a 40 x 30 picture gives a 133 x 100 cover at x
    // -16.5, rounded to -17. Each unreadable path gives size (-1, -1) and the 100 x 100 square at
    // y -10.
    const QRect source(0, 0, 100, 80);
    const struct {
        QString path;
        QSize size;
        QRect cover;
    } rows[] = {
        {writeJpeg(dir.path(), 0), QSize(40, 30), QRect(-17, -10, 133, 100)},
        {writeJpeg(dir.path(), 1), QSize(40, 30), QRect(-17, -10, 133, 100)},
        {writeJpeg(dir.path(), 3), QSize(40, 30), QRect(-17, -10, 133, 100)},
        // Turned by 90 or 270 degrees, the picture shows tall.
        {writeJpeg(dir.path(), 6), QSize(30, 40), QRect(0, -27, 100, 133)},
        {writeJpeg(dir.path(), 8), QSize(30, 40), QRect(0, -27, 100, 133)},
        {png, QSize(20, 10), QRect(-50, -10, 200, 100)},
        {notAPicture, QSize(-1, -1), QRect(0, -10, 100, 100)},
        {QDir(dir.path()).filePath("folder.png"), QSize(-1, -1), QRect(0, -10, 100, 100)},
        {QDir(dir.path()).filePath("missing.jpg"), QSize(-1, -1), QRect(0, -10, 100, 100)},
        {QString(), QSize(-1, -1), QRect(0, -10, 100, 100)},
    };
    for (const auto& row : rows) {
        const QSize size = uprightImageSize(row.path);
        EXPECT_EQ(size, row.size) << row.path.toStdString() << " gave " << str(size);
        EXPECT_EQ(imageCoverRect(size, source), row.cover) << row.path.toStdString();
    }
}

TEST(CropGeometry, RectToQuad)
{
    // QRectF corners: the right and bottom lie at x + width and y + height, so 10 + 30 = 40 and 20
    // + 40 = 60.
    const QPolygonF quad = rectToQuad(QRectF(10, 20, 30, 40));
    const QPolygonF expected = QPolygonF() << QPointF(10, 20) << QPointF(40, 20) << QPointF(40, 60) << QPointF(10, 60);
    EXPECT_EQ(quad, expected);
}

TEST(CropGeometry, PaddedRect)
{
    // The rows fit padding as a percent of the shorter side's whole hundreds: 350 x 120 gives
    // min(3, 1) * 5 = 5 pixels a side, 1000 x 800 at 10 gives min(10, 8) * 10 = 80, and 200 x 300
    // at 100 gives 200.
    const struct {
        QRect rect;
        int padding;
        QRect padded;
    } rows[] = {
        {QRect(100, 100, 350, 120), 5, QRect(95, 95, 360, 130)}, // min(3 x 5, 1 x 5)
        {QRect(100, 100, 350, 90), 5, QRect(100, 100, 350, 90)}, // a side under 100: nothing
        {QRect(100, 100, 350, 120), 0, QRect(100, 100, 350, 120)},
        {QRect(0, 0, 200, 300), 100, QRect(-200, -200, 600, 700)},
        {QRect(0, 0, 1000, 800), 10, QRect(-80, -80, 1160, 960)},
    };
    for (const auto& row : rows)
        EXPECT_EQ(paddedRect(row.rect, row.padding), row.padded) << str(row.rect) << " at " << row.padding << "%";
}

TEST(CropGeometry, FitCropRect)
{
    const QRect source(0, 0, 1000, 800);
    const QRect shadowPlace(16, 16, 1000, 800);
    const QRect cut(100, 100, 350, 120);
    // The cut-out's content is mapped from source into its placed rectangle: placed at (50, 40,
    // 500, 400), half of 1000 x 800, the cut (100, 100, 350, 120) lands at (100, 90, 175, 60). An
    // enabled shadow adds its content moved by the 16 pixel offset of shadowPlace, giving the
    // union (100, 100) to (466, 236), padded by 5 to (95, 95, 376, 146).
    const struct {
        const char* name;
        QRect foregroundRect;
        QRect foregroundContent;
        bool shadowEnabled;
        QRect shadowContent;
        int padding;
        QRect fit;
    } rows[] = {
        {"cut-out in place, padded", source, cut, false, QRect(), 5, QRect(95, 95, 360, 130)},
        {"cut-out in place, no padding", source, cut, false, QRect(), 0, cut},
        {"a low cut-out gets no padding", source, QRect(100, 100, 350, 90), false, QRect(), 5,
            QRect(100, 100, 350, 90)},
        {"moved cut-out", source.translated(30, -20), cut, false, QRect(), 0, cut.translated(30, -20)},
        {"cut-out placed at half size", QRect(50, 40, 500, 400), cut, false, QRect(), 0, QRect(100, 90, 175, 60)},
        {"cut-out placed at double size", QRect(0, 0, 2000, 1600), cut, false, QRect(), 0,
            QRect(200, 200, 700, 240)},
        {"disabled shadow does not count", source, cut, false, cut, 0, cut},
        {"enabled shadow joins", source, cut, true, cut, 5, QRect(95, 95, 376, 146)},
        {"no cut-out and no shadow: empty", source, QRect(), false, cut, 5, QRect()},
        {"no cut-out: the placed shadow alone", source, QRect(), true, cut, 5, QRect(111, 111, 360, 130)},
        {"no content anywhere", source, QRect(), true, QRect(), 5, QRect()},
        {"cut-out placed in an empty rectangle", QRect(10, 10, 0, 0), cut, false, QRect(), 5, QRect()},
    };
    for (const auto& row : rows) {
        const QRect fit = fitCropRect(source, row.foregroundRect, row.foregroundContent, row.shadowEnabled, shadowPlace,
            row.shadowContent, row.padding);
        EXPECT_EQ(fit, row.fit) << row.name << ": " << str(fit);
        EXPECT_EQ(fit.isEmpty(), row.fit.isEmpty()) << row.name;
    }
}

TEST(CropGeometry, ShadowOffsetRect)
{
    // The offsets fit twice the shorter side's whole hundreds on both axes: 3000 gives 60, 800
    // gives 16 and 100 gives 2, while a side under 100 gives no offset.
    const struct {
        QRect source;
        QRect placed;
    } rows[] = {
        {QRect(0, 0, 4000, 3000), QRect(60, 60, 4000, 3000)},
        {QRect(0, 0, 1000, 800), QRect(16, 16, 1000, 800)},
        {QRect(0, 0, 100, 100), QRect(2, 2, 100, 100)},
        {QRect(0, 0, 99, 5000), QRect(0, 0, 99, 5000)},
        {QRect(0, 0, 5000, 60), QRect(0, 0, 5000, 60)},
    };
    for (const auto& row : rows)
        EXPECT_EQ(shadowOffsetRect(row.source), row.placed) << str(row.source);
}

TEST(CropGeometry, CropsGrownPastThePaintableSideAreBounded)
{
    // Neither expected crop is exact. Each must pass isImageSizeAcceptable and keep the unbounded
    // centre within a pixel and its width-to-height ratio within one percent. The first would be
    // 3:1 on a source 12000 high, 36000 wide, past the 32767 side.
    const struct {
        const char* name;
        QRect crop;
        QRect unbounded; // what the crop would be without the bound
    } rows[] = {
        {"ratio on a high source", ratioCropRect(QSize(3, 1), QRect(0, 0, 20000, 12000), QRect(0, 0, 20000, 12000)),
            QRect(-8000, 0, 36000, 12000)},
        {"cover of a long picture", imageCoverRect(QSize(20000, 2000), QRect(0, 0, 32767, 2)),
            QRect(-147451, -16383, 327670, 32767)},
    };
    for (const auto& row : rows) {
        EXPECT_TRUE(isImageSizeAcceptable(row.crop.size())) << row.name << ": " << str(row.crop);
        EXPECT_LE(std::abs(row.crop.center().x() - row.unbounded.center().x()), 1) << row.name << ": " << str(row.crop);
        EXPECT_LE(std::abs(row.crop.center().y() - row.unbounded.center().y()), 1) << row.name << ": " << str(row.crop);
        const double ratio = double(row.crop.width()) / row.crop.height();
        const double wanted = double(row.unbounded.width()) / row.unbounded.height();
        EXPECT_NEAR(ratio, wanted, wanted * 0.01) << row.name << ": " << str(row.crop);
    }
}

TEST(CropGeometry, FitGivesUpPaddingBeforeContent)
{
    // Cut-outs and shadows placed many times their size, so that padding passes the bound.
    const QRect wide(0, 0, 3000, 500);
    const QRect tall(0, 0, 500, 3000);
    const QRect high(0, 0, 2000, 1340);
    const QRect square(0, 0, 1000, 1000);
    const QRect strip(0, 0, 400, 20);
    // The rows show padding lowered to the largest percent that fits, a percent being the shorter
    // side's hundreds. For 30000 x 5000 that is 50, so 27 percent adds 1350 a side for 32700 wide,
    // where 28 would give 32800, past 32767. For 10000 x 10000 it is 100, and 31 percent gives
    // 16200 squared, under 16384 squared, where 32 would not.
    const struct {
        const char* name;
        QRect crop;
        QRect expected;
        QRect content; // every column and row of it must stay
    } rows[] = {
        {"padding 5 around 20000 x 13400: none fits", fitCropRect(high, QRect(0, 0, 20000, 13400), high, false,
            QRect(), QRect(), 5), QRect(0, 0, 20000, 13400), QRect(0, 0, 20000, 13400)},
        {"padding 30 past the width: 27 fits", fitCropRect(wide, QRect(0, 0, 30000, 5000), wide, false, QRect(),
            QRect(), 30), QRect(-1350, -1350, 32700, 7700), QRect(0, 0, 30000, 5000)},
        {"padding 30 past the height: 27 fits", fitCropRect(tall, QRect(0, 0, 5000, 30000), tall, false, QRect(),
            QRect(), 30), QRect(-1350, -1350, 7700, 32700), QRect(0, 0, 5000, 30000)},
        {"padded shadow past the width", fitCropRect(wide, wide, QRect(), true, QRect(2767, 0, 30000, 5000), wide, 30),
            QRect(1417, -1350, 32700, 7700), QRect(2767, 0, 30000, 5000)},
        {"padding 40 past the area: 31 fits", fitCropRect(square, QRect(0, 0, 10000, 10000), square, false, QRect(),
            QRect(), 40), QRect(-3100, -3100, 16200, 16200), QRect(0, 0, 10000, 10000)},
        {"content too wide unpadded is bounded", fitCropRect(strip, QRect(0, 0, 40000, 2000), strip, false, QRect(),
            QRect(), 5), boundedRect(QRect(0, 0, 40000, 2000)), QRect()},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.crop, row.expected) << row.name << ": " << str(row.crop);
        EXPECT_TRUE(isImageSizeAcceptable(row.crop.size())) << row.name << ": " << str(row.crop);
        // The last row has no content to check, since a 40000-wide cut-out cannot be kept whole.
        if (!row.content.isEmpty()) {
            EXPECT_TRUE(row.crop.contains(row.content)) << row.name << ": " << str(row.crop);
        }
    }
}

TEST(CropGeometry, BoundedDragStopsWhatWasDragged)
{
    const QRect side(0, 0, 16384, 16384); // exactly the largest area
    const QRect narrow(0, 0, 16000, 16384);
    const QRect square(0, 0, 16000, 16000);
    const QRect flat(0, 0, 20000, 10000);
    const QRect low(0, 0, 20000, 13000);
    const QRect thin(0, 0, 30000, 100);
    // The rows imply an area bound of 16384 squared and a side bound of 32767, with the drag
    // stopped along its own direction. A 30000-wide strip whose left edge is pulled out by 5000
    // stops at 30000 - 32767 = -2767. The slanted drag of 20000 x 10000 towards 40000 x 20000
    // stops where both sides have grown by the same factor, at 23170 x 11585, just under 16384
    // squared.
    const struct {
        const char* name;
        QRect before;
        QRect after;
        QRect bounded;
    } rows[] = {
        {"right edge past the area stays", side, side.adjusted(0, 0, 116, 0), side},
        {"right edge stops at the area", narrow, narrow.adjusted(0, 0, 1000, 0), QRect(0, 0, 16384, 16384)},
        {"left edge stops at the side", thin, thin.adjusted(-5000, 0, 0, 0), QRect(-2767, 0, 32767, 100)},
        {"top edge stops at the side", thin.transposed(), thin.transposed().adjusted(0, -5000, 0, 0),
            QRect(0, -2767, 100, 32767)},
        {"bottom edge stops at the area", side, side.adjusted(0, 0, 0, 40), side},
        {"bottom-right corner stops along the drag", square, square.adjusted(0, 0, 1000, 1000),
            QRect(0, 0, 16384, 16384)},
        {"top-left corner stops along a slanted drag", flat, flat.adjusted(-20000, -10000, 0, 0),
            QRect(-3170, -1585, 23170, 11585)},
        // The height shrinks as the width grows: the area passes the bound half way and
        // comes back under it before the width reaches the side.
        {"top-right corner goes on to the side", low, QRect(0, 8000, 40000, 5000), QRect(0, 5106, 32767, 7894)},
        {"move keeps the size", side, side.translated(500, -300), side.translated(500, -300)},
        {"drag within the bound is kept", square, square.adjusted(-100, 0, 0, 200), square.adjusted(-100, 0, 0, 200)},
        {"unacceptable start is bounded about the centre", QRect(0, 0, 40000, 2), QRect(0, 0, 40010, 2),
            boundedRect(QRect(0, 0, 40010, 2))},
    };
    for (const auto& row : rows) {
        const QRect bounded = boundedDrag(row.before, row.after);
        EXPECT_EQ(bounded, row.bounded) << row.name << ": " << str(bounded);
        EXPECT_TRUE(isImageSizeAcceptable(bounded.size())) << row.name << ": " << str(bounded);
    }
}

TEST(CropGeometry, PaddedCropPastTheSideRendersWhole)
{
    // Cleared so that settings written by other tests do not reach this document.
    testenv::clearSettings();
    // A cut-out stretched to the widest side Qt paints, padded by one percent.
    const QRect source(0, 0, 327, 100);
    // A 327 x 100 cut-out placed a hundred times wider, at 32767 x 100: one percent padding adds a
    // pixel a side, to 32769, as the assertion checks, so fitCropRect must bound it.
    const QRect crop = fitCropRect(source, QRect(0, 0, 32767, 100), source, false, QRect(), QRect(), 1);
    ASSERT_GT(paddedRect(QRect(0, 0, 32767, 100), 1).width(), 32767);

    QImage picture(source.size(), QImage::Format_RGB32);
    picture.fill(Qt::white);
    Document doc(picture);
    // A plain red background, so that a bottom row that is red at the left, middle and right shows
    // the whole crop was painted.
    doc.background->setValue(sBackgroundMode, sBackgroundColor);
    doc.background->setValue(sBackgroundColor, QStringLiteral("#ff0000"));
    doc.background->setBoundingRect(crop);
    const QImage result = doc.renderImage();
    ASSERT_EQ(result.size(), crop.size()) << str(crop);
    for (const int x : {0, result.width() / 2, result.width() - 1})
        EXPECT_EQ(result.pixel(x, result.height() - 1), 0xFFFF0000u) << "column " << x << " of " << str(crop);
}

class BackgroundPanelBounds : public ::testing::Test
{
protected:
    // Each test starts from a fresh 40 x 30 grey document on cleared settings, with the background
    // tab attached to it.
    void SetUp() override
    {
        testenv::clearSettings();
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::gray);
        doc = std::make_unique<Document>(picture);
        tab = std::make_unique<BackgroundTab>(nullptr);
        tab->setDocument(doc.get());
        ASSERT_TRUE(dir.isValid());
    }

    QTemporaryDir dir;
    // Destroyed before the document.
    std::unique_ptr<Document> doc;
    std::unique_ptr<BackgroundTab> tab;
};

TEST_F(BackgroundPanelBounds, DraggedEdgeStopsAtTheBound)
{
    const QRect before = doc->background->boundingRect;
    QRect dragged = before;
    // A right edge 40000 past the left stops at the widest side, 32767, and the change is a single
    // undo step that restores the old rectangle.
    dragged.setRight(before.left() + 39999);
    tab->changeBoundingRect(dragged);
    QRect expected = before;
    expected.setWidth(32767);
    EXPECT_EQ(doc->background->boundingRect, expected);
    doc->stack.undo();
    EXPECT_EQ(doc->background->boundingRect, before);

    // The cut-out's and the shadow's placements likewise.
    MaskTab maskTab(nullptr);
    ShadowTab shadowTab(nullptr);
    const struct {
        AbstractTab* panel;
        Layer* layer;
    } placements[] = {{&maskTab, doc->foreground}, {&shadowTab, doc->shadow}};
    // Each panel is attached, dragged and detached in turn; pulling the bottom 40000 below the top
    // must stop at 32767 high.
    for (const auto& placement : placements) {
        placement.panel->setDocument(doc.get());
        const QRect placed = placement.layer->boundingRect;
        QRect pulled = placed;
        pulled.setBottom(placed.top() + 39999);
        placement.panel->changeBoundingRect(pulled);
        QRect stopped = placed;
        stopped.setHeight(32767);
        EXPECT_EQ(placement.layer->boundingRect, stopped) << placement.layer->name().toStdString();
        placement.panel->setDocument(nullptr);
    }
}

TEST_F(BackgroundPanelBounds, PicturesWeWouldNotDecodeAreRefusedAsBackground)
{
    const auto png = [](QSize size) {
        QImage strip(size, QImage::Format_RGB32);
        strip.fill(Qt::blue);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        strip.save(&buffer, "PNG");
        return bytes;
    };
    const QByteArray text = QByteArray("Comment\0", 8) + QByteArray(4000, 'x');
    const struct {
        const char* name;
        const char* file;
        QByteArray bytes;
        bool accepted;
    } rows[] = {
        {"a small picture", "small.png", png(QSize(20, 10)), true},
        {"a small MNG", "small.mng", fixtures::mngFile(20, 10, png(QSize(20, 10))), true},
        {"wider than painted", "wide.png", png(QSize(40000, 2)), false},
        {"higher than painted", "high.png", png(QSize(2, 40000)), false},
        {"a chunk claiming 2^31-1 bytes", "claim.png",
            fixtures::insertBeforeChunk(png(QSize(20, 10)), "IDAT", fixtures::chunkClaiming("tEXt", text, 0x7fffffff)),
            false},
        {"an MNG frame claiming 200000 x 200000", "huge.mng", fixtures::mngFile(200000, 200000, png(QSize(20, 10))),
            false},
        {"no picture at all", "text.png", QByteArray("just some words"), false},
    };
    // For each file, the chooser is answered with its path, notices are recorded, and the tab's
    // changeImage slot is called by name. With the tab on this thread, the call runs before
    // invokeMethod returns, so dialog.done can be checked right after.
    for (const auto& row : rows) {
        const QString path = QDir(dir.path()).filePath(row.file);
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(row.bytes) == row.bytes.size()) << row.name;
        }
        // The undo count, file name and crop before the choice, which a refused file must leave as
        // they are.
        const int before = doc->stack.count();
        const QString fileBefore = doc->background->imageFileName();
        const QRect cropBefore = doc->background->boundingRect;

        // Set up before changeImage runs, so that the peak, the notices and the dialog's answer
        // cover the whole choice.
        fixtures::PeakMemory peak;
        windowtesting::MessageAnswers answers;
        windowtesting::FileDialogAnswer dialog(path);
        QMetaObject::invokeMethod(tab.get(), "changeImage");
        ASSERT_TRUE(dialog.done) << row.name;
        // An accepted picture adds one undo step, becomes the background's file and switches the
        // mode to image. A refused one shows exactly one Cannot read notice.
        if (row.accepted) {
            EXPECT_TRUE(answers.texts.isEmpty()) << row.name;
            EXPECT_EQ(doc->stack.count(), before + 1) << row.name;
            EXPECT_EQ(QFileInfo(doc->background->imageFileName()), QFileInfo(path)) << row.name;
            EXPECT_EQ(doc->background->mode(), Background::ModeImage) << row.name;
            EXPECT_EQ(uprightImageSize(path), QSize(20, 10)) << row.name;
        } else {
            EXPECT_EQ(answers.texts, QStringList(QString("Cannot read file %1.").arg(path))) << row.name;
            EXPECT_EQ(doc->stack.count(), before) << row.name;
            EXPECT_EQ(doc->background->imageFileName(), fileBefore) << row.name;
            EXPECT_EQ(doc->background->boundingRect, cropBefore) << row.name;
            EXPECT_EQ(uprightImageSize(path), QSize(-1, -1)) << row.name;
        }
        // Choosing reads the header only, on the GUI thread.
        if (peak.ok()) {
            // qint64(64) << 20 is 64 MiB, shifted in 64 bits; checked only when PeakMemory could
            // measure.
            EXPECT_LT(peak.growth(), qint64(64) << 20) << row.name;
        }
    }
}

} // namespace
