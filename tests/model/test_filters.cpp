/*
 * Tests the layer effects (negative, grayscale, blur, pixelate, colorize) in two ways: against
 * exact expected pixels, and against reference pictures built here from Qt's nearest scaling, Qt's
 * own colorize effect and OpenCV's box blur. Every filter needs an owning layer, so the fixture
 * keeps a small PictureLayer whose createFilter builds effects by name. setValue or read changes a
 * setting, and apply rewrites a QImage in place, which must not touch other images sharing its
 * pixels. Later tests drive the settings panels, whose spin boxes and colour button push commands
 * onto a QUndoStack and follow undo and outside changes. One test applies each effect in a child
 * process under an address space limit and expects a reported memory failure.
 */
#include "blurfilter.h"
#include "colorizefilter.h"
#include "grayscalefilter.h"
#include "memorylimit.h"
#include "negativefilter.h"
#include "pixelatefilter.h"
#include "resultlayer.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <QApplication>
#include <QColorDialog>
#include <QCoreApplication>
#include <QGraphicsColorizeEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QJsonObject>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTimer>
#include <QUndoStack>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <thread>

namespace {

// A result layer that draws a fixed picture, so effects run on its drawing thread.
class PictureLayer : public ResultLayer
{
public:
    // The base gets the picture's size and a layer name. The picture is kept so that every draw
    // starts again from the same pixels.
    explicit PictureLayer(const QImage& picture)
        : ResultLayer(picture.size(), "picture")
        , m_picture(picture)
    {
    }
    // stopDrawing is called here in the derived destructor, so it runs while m_picture still
    // exists. The base destructor would only run after the members are destroyed.
    ~PictureLayer() override { stopDrawing(); }

    // Each draw copies the fixed picture into the layer image and ignores the cancel flag. An
    // effect set on the layer then acts on a fresh copy each time.
    void drawLayer(LayerImageImpl* image, const std::atomic<bool>&) override
    {
        image->copyFrom(m_picture);
    }

private:
    const QImage m_picture;
};

// Makes a non-premultiplied ARGB32 image of one colour. A value of 0 gives fully transparent
// black, and 0xFF000000 gives opaque black.
QImage filled(int w, int h, QRgb value)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(value);
    return image;
}

// A reproducible picture with varied colours and alphas.
QImage noise(int w, int h)
{
    // In ARGB32 each pixel is one 32-bit word laid out as a QRgb. Writing a random word therefore
    // sets all four channels, the alpha included, at once.
    QImage image(w, h, QImage::Format_ARGB32);
    // Starting from a fixed state makes the same width and height always give the same picture.
    // The pixels are generated in row order, so noise(13, 7) and noise(7, 13) are different
    // pictures.
    quint32 state = 12345;
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // A linear congruential step. Unsigned arithmetic wraps modulo 2^32, so the overflow
            // is well defined.
            state = state * 1664525u + 1013904223u;
            row[x] = state;
        }
    }
    return image;
}

class FiltersTest : public ::testing::Test
{
protected:
    // Clears the stored settings so that values saved by an earlier test cannot change the
    // defaults seen by this one.
    void SetUp() override { testenv::clearSettings(); }

    // Acts only as the owner that filters are constructed with or created from. It is a 4x4
    // picture of opaque black.
    PictureLayer owner {filled(4, 4, 0xFF000000u)};
};

TEST_F(FiltersTest, NegativeInvertsColourKeepsAlphaAndUndoesItself)
{
    // Each colour byte becomes 255 minus itself while alpha stays: 0x10, 0x20 and 0x30 become
    // 0xEF, 0xDF and 0xCF under alpha 0x80.
    NegativeFilter negative(&owner);
    QImage pixel = filled(1, 1, 0x80102030u);
    negative.apply(pixel);
    EXPECT_EQ(pixel.pixel(0, 0), 0x80EFDFCFu);

    const QImage original = noise(13, 7);
    QImage twice = original;
    negative.apply(twice);
    EXPECT_NE(twice, original);
    // A second inversion gives back every byte, so the noise picture must come back exactly.
    negative.apply(twice);
    EXPECT_EQ(twice, original);
}

// qGray computes (11 r + 16 g + 5 b) / 32 with integer division. Pure red gives 255*11/32 = 87
// (0x57), pure green gives 127 (0x7F) and pure blue gives 39 (0x27). Alpha is copied unchanged.
TEST_F(FiltersTest, GrayscaleUsesQGrayWeightsAndKeepsAlpha)
{
    struct Row
    {
        QRgb in;
        QRgb out;
    };
    const Row rows[] = {
        {0xFFFF0000u, 0xFF575757u},
        {0xFF00FF00u, 0xFF7F7F7Fu},
        {0xFF0000FFu, 0xFF272727u},
        {0xFFFFFFFFu, 0xFFFFFFFFu},
        {0x40FF0000u, 0x40575757u},
        {0x00000000u, 0x00000000u},
    };
    GrayScaleFilter gray(&owner);
    for (const Row& row : rows) {
        QImage image = filled(2, 1, row.in);
        gray.apply(image);
        // The second pixel is checked so that the whole row is shown to be converted, not only the
        // first word.
        EXPECT_EQ(image.pixel(1, 0), row.out) << std::hex << row.in;
    }
}

// A box or block of 0 or 1, or a strength of 0 or below, has no visible effect. The buffer must
// then come out byte for byte as it went in, negative values included.
TEST_F(FiltersTest, ZeroSettingsLeaveTheBufferUnchanged)
{
    struct Row
    {
        const char* effect;
        const char* key;
        int value;
    };
    const Row rows[] = {
        {"blur", "radius", 0},
        {"blur", "radius", 1},
        {"pixelate", "radius", 0},
        {"pixelate", "radius", 1},
        {"colorize", "streingth", 0},
        {"blur", "radius", -5},
        {"pixelate", "radius", -3},
        {"colorize", "streingth", -30},
    };
    const QImage original = noise(9, 6);
    for (const Row& row : rows) {
        // createFilter is looked up by the effect's name. The setting key for colorize is spelled
        // as the filter spells it.
        QSharedPointer<LayerFilter> filter = owner.createFilter(row.effect);
        ASSERT_TRUE(filter);
        filter->setValue(row.key, row.value);
        QImage image = original;
        filter->apply(image);
        EXPECT_EQ(image, original) << row.effect << " " << row.key << " " << row.value;
    }
}

// apply must detach before writing. The picture it was given changes, while the image it shared
// pixels with still equals a deep copy taken beforehand.
TEST_F(FiltersTest, EffectsDoNotChangeAnImageSharingTheirBuffer)
{
    const QImage original = noise(12, 12);
    for (const char* name : {"blur", "pixelate", "negative", "grayscale", "colorize"}) {
        QSharedPointer<LayerFilter> filter = owner.createFilter(name);
        // copy() makes an independent buffer, so keep cannot be changed through shared.
        const QImage keep = original.copy();
        QImage shared = original; // shares the pixels
        filter->apply(shared);
        EXPECT_EQ(original, keep) << name;
        EXPECT_NE(shared, keep) << name;
    }
}

// Applies filter to a copy sharing a large buffer while the address space leaves no
// room for a second one. 0: a memory failure was reported and both holders kept their
// pixels; 1: the filter returned; 2: it threw something else; 3: pixels changed or lost.
int applyWithoutRoomForACopy(LayerFilter& filter)
{
    // 4096 * 4096 pixels * 4 bytes = 67,108,864 bytes. The limit set below is half of that.
    QImage original(4096, 4096, QImage::Format_ARGB32); // 64 MB
    original.fill(0xFF204060u);
    // A white marker at (7, 7) on a uniform background. Checking it and its neighbour at (8, 8)
    // shows that the pixels survived, not just the image object.
    original.setPixel(7, 7, 0xFFFFFFFFu);
    // A shallow copy, so any write through shared needs a second 64 MB buffer first.
    QImage shared = original;
    // On one thread: a thread pool's own workers end the process where they cannot
    // allocate, which says nothing of the filter.
    cv::setNumThreads(1);
    // Stays 1 when apply returns normally, meaning the filter managed without failing.
    int outcome = 1;
    {
        fixtures::AddressSpaceLimit limit(32 * 1024 * 1024);
        // Returns 4 if the limit could not be put in place. The caller expects exit code 0, so
        // this case fails the test as well.
        if (!limit.ok())
            return 4;
        try {
            filter.apply(shared);
        } catch (const std::bad_alloc&) {
            outcome = 0;
        } catch (const cv::Exception& e) {
            // OpenCV reports a failed allocation as a cv::Exception with code StsNoMem. Any other
            // code is counted as a different failure.
            outcome = e.code == cv::Error::StsNoMem ? 0 : 2;
        } catch (...) {
            outcome = 2;
        }
    }
    // Runs after the limit's scope has ended. original is always checked. shared is checked only
    // when a failure was reported; otherwise the list simply holds original twice. A null image or
    // a changed marker overrides every other outcome with 3.
    for (const QImage& image : {original, outcome == 0 ? shared : original})
        if (image.isNull() || image.pixel(7, 7) != 0xFFFFFFFFu || image.pixel(8, 8) != 0xFF204060u)
            outcome = 3;
    return outcome;
}

TEST_F(FiltersTest, AFailedCopyOfTheBufferIsAMemoryFailure)
{
#if ALLOCATOR_ABORTS_WHEN_OUT_OF_MEMORY
    // Skipped because that allocator ends the process on exhaustion, which would look like a
    // failed exit code.
    GTEST_SKIP() << "the sanitizer's allocator ends the process instead of failing the allocation";
#endif
    // Each in a fresh child process, whose address space can be limited without harm.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Row
    {
        const char* effect;
        int radius;
    };
    // A radius of 0 means no setValue is made, so blur and pixelate keep their default of 10 and
    // the other effects have no radius at all.
    const Row rows[] = {
        {"negative", 0},
        {"grayscale", 0},
        {"blur", 10}, // in place on the detached buffer
        {"blur", 150}, // from a copy of the buffer
        {"pixelate", 10}, // gathered through index tables
        {"pixelate", 1000}, // through Qt's own scalings
        {"colorize", 0}, // tinted in place
    };
    for (const Row& row : rows) {
        // std::_Exit ends the child at once, without destructors or exit handlers, so the exit
        // code is exactly the outcome number and only 0 passes.
        EXPECT_EXIT(
            {
                QSharedPointer<LayerFilter> filter = owner.createFilter(row.effect);
                if (row.radius)
                    filter->setValue("radius", row.radius);
                std::_Exit(applyWithoutRoomForACopy(*filter));
            },
            ::testing::ExitedWithCode(0), "")
            << row.effect << " " << row.radius;
    }
}

TEST_F(FiltersTest, BlurSpreadsAPixelOverItsBox)
{
    // A single pixel in the middle of a 9x9 picture keeps the box away from the borders, so
    // reflection at the edges plays no part.
    QImage image = filled(9, 9, 0);
    image.setPixel(4, 4, 0xFFC86432u);
    BlurFilter blur(&owner);
    // The radius is the box's full width, not a half width. A radius of 3 spreads the pixel over a
    // 3x3 box, only to its eight neighbours.
    blur.setValue("radius", 3);
    blur.apply(image);
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 9; ++x) {
            const bool inside = std::abs(x - 4) <= 1 && std::abs(y - 4) <= 1;
            // Each byte averaged over 9 pixels and rounded: 255/9, 200/9, 100/9, 50/9.
            EXPECT_EQ(image.pixel(x, y), inside ? 0x1C160B06u : 0u) << x << "," << y;
        }
    }
}

TEST_F(FiltersTest, PixelateMakesUniformBlocks)
{
    PixelateFilter pixelate(&owner);
    // A 10x10 picture with radius 5 splits into four 5x5 blocks. Each block is compared against
    // its top-left pixel.
    pixelate.setValue("radius", 5);
    QImage image = noise(10, 10);
    pixelate.apply(image);
    for (int by = 0; by < 2; ++by) {
        for (int bx = 0; bx < 2; ++bx) {
            const QRgb block = image.pixel(bx * 5, by * 5);
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 5; ++x)
                    ASSERT_EQ(image.pixel(bx * 5 + x, by * 5 + y), block) << "block " << bx << "," << by;
        }
    }
    // Rules out the whole picture having become a single colour.
    EXPECT_NE(image.pixel(0, 0), image.pixel(5, 5));
}

// Scaled down by the radius and back with Qt's nearest scaling, rows copied back.
QImage scaledDownAndUp(const QImage& image, int r)
{
    // Each side is divided by the radius with integer division and kept at least 1. For example,
    // 13x7 with radius 3 goes down to 4x2, then back up to 13x7.
    const int w = image.width(), h = image.height();
    const QImage small = image.scaled(std::max(1, w / r), std::max(1, h / r), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const QImage big = small.scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // The rows are copied into a copy of the input, so the reference keeps the input's format,
    // whatever format the scaled images end up in.
    QImage out = image.copy();
    // Copies exactly w * 4 bytes per row, one 32-bit word per pixel. Any padding at the end of a
    // row stays as it was in the input's copy.
    for (int y = 0; y < h; ++y)
        std::memcpy(out.scanLine(y), big.constScanLine(y), size_t(w) * 4);
    return out;
}

TEST_F(FiltersTest, PixelateGivesThePixelsOfQtNearestScaling)
{
    // Each block takes its middle pixel: a ramp of 10 by 5 with radius 5 gives 2 and 7.
    PixelateFilter pixelate(&owner);
    // 10x5 with radius 5 reduces to 2x1, so every row of the output takes the samples of source
    // row 2.
    pixelate.setValue("radius", 5);
    QImage ramp(10, 5, QImage::Format_ARGB32);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 10; ++x)
            ramp.setPixel(x, y, qRgba(x, y, 0, 255));
    pixelate.apply(ramp);
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(ramp.pixel(x, 0), qRgba(x < 5 ? 2 : 7, 2, 0, 255)) << "column " << x;

    struct Row
    {
        int w, h, radius;
    };
    // The cases cover sides shorter than the radius (for example 1x9 or 10x3 with radius 7), sides
    // that do not divide evenly, and very long thin pictures.
    const Row rows[] = {
        {10, 10, 5}, {10, 5, 5}, {13, 7, 3}, {7, 13, 4}, {1, 9, 3}, {9, 1, 3}, {1, 1, 5}, {10, 3, 7},
        {10, 30, 7}, {100, 100, 100}, {37, 23, 150}, {641, 479, 10}, {333, 222, 2}, {5000, 3, 7}, {3, 5000, 7},
    };
    // The premultiplied format is included so that pixels whose colour is stored already scaled by
    // alpha are covered too.
    const QImage::Format formats[] = {QImage::Format_ARGB32, QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied};
    for (const Row& row : rows) {
        pixelate.setValue("radius", row.radius);
        for (QImage::Format format : formats) {
            // Noise has every alpha, so the semi-transparent and transparent pixels are covered.
            const QImage original = noise(row.w, row.h).convertToFormat(format);
            QImage image = original;
            pixelate.apply(image);
            // The effect must hand back the same format it was given, not a converted one.
            EXPECT_EQ(image.format(), format);
            EXPECT_TRUE(image == scaledDownAndUp(original, row.radius))
                << row.w << "x" << row.h << " radius " << row.radius << " format " << format;
        }
    }
}

TEST_F(FiltersTest, PixelateGivesQtsPixelsForLargeRadiiAndReducedSidesOfOnePixel)
{
    // Radii from a project: Qt enlarges these by more than a hundred times on one
    // side or both, often from a reduced side of one pixel.
    struct Row
    {
        int w, h, radius;
        QImage::Format format;
    };
    // For example, 1085x257 with radius 178 reduces to 6x1, and 690x752 with radius 347 reduces to
    // 1x2. Each then has to be enlarged back by Qt's rules.
    const Row rows[] = {
        {1085, 257, 178, QImage::Format_ARGB32},
        {690, 752, 347, QImage::Format_RGB32},
        {3000, 400, 250, QImage::Format_ARGB32},
        {2415, 1080, 391, QImage::Format_RGB32}, // reduced to 6 by 2
        {1448, 263, 136, QImage::Format_ARGB32},
        {900, 150, 120, QImage::Format_ARGB32},
        {4000, 3000, 200, QImage::Format_ARGB32},
        {2500, 1700, 400, QImage::Format_ARGB32},
        {300, 1500, 200, QImage::Format_ARGB32},
    };
    PixelateFilter pixelate(&owner);
    for (const Row& row : rows) {
        pixelate.setValue("radius", row.radius);
        const QImage original = noise(row.w, row.h).convertToFormat(row.format);
        QImage image = original;
        pixelate.apply(image);
        EXPECT_TRUE(image == scaledDownAndUp(original, row.radius))
            << row.w << "x" << row.h << " radius " << row.radius << " format " << row.format;
    }
}

TEST_F(FiltersTest, PixelateWithARadiusBeyondTheBufferKeepsOneBlock)
{
    struct Row
    {
        int w, h, radius;
    };
    // All three cases reduce to 1x1: 10/100 and 3/7 both floor to 0 and are raised to 1, and 10/7
    // gives 1.
    const Row rows[] = {{10, 10, 100}, {10, 3, 7}, {1, 1, 50}};
    PixelateFilter pixelate(&owner);
    for (const Row& row : rows) {
        pixelate.setValue("radius", row.radius);
        // Opaque, since Qt's scaling rounds the colour under partial alpha.
        QImage original = noise(row.w, row.h);
        // Sets every alpha to 255 while keeping the noise colours.
        for (int y = 0; y < row.h; ++y)
            for (int x = 0; x < row.w; ++x)
                original.setPixel(x, y, original.pixel(x, y) | 0xFF000000u);
        QImage image = original;
        pixelate.apply(image);
        ASSERT_EQ(image.size(), original.size());
        // noise makes ARGB32, so this checks that the format was not changed.
        EXPECT_EQ(image.format(), QImage::Format_ARGB32);
        // A side shorter than the radius becomes one block across.
        const QRgb first = image.pixel(0, 0);
        // Searches the original for the output's colour. The inner loop does not stop early, but
        // the outer loop does once a match is found.
        bool found = false;
        for (int y = 0; y < row.h && !found; ++y)
            for (int x = 0; x < row.w; ++x)
                found = found || original.pixel(x, y) == first;
        EXPECT_TRUE(found) << "the block takes the exact colour of one of its pixels";
        // Only the first row is compared against the first pixel, which is enough because the
        // whole picture forms one block.
        for (int x = 0; x < row.w; ++x)
            EXPECT_EQ(image.pixel(x, 0), first) << row.w << "x" << row.h << " radius " << row.radius;
    }
}

TEST_F(FiltersTest, ColorizeTintsOpaquePixelsAndCoversTransparentOnes)
{
    // Run as a draw does: on the layer's drawing thread.
    QImage picture = filled(6, 4, 0xFF808080u);
    // One half-transparent pixel at (0, 0) among opaque grey.
    picture.setPixel(0, 0, 0x80808080u);
    PictureLayer layer(picture);
    QSharedPointer<LayerFilter> colorize = layer.createFilter("colorize");
    // Setting the filter on the layer makes the effect run during the layer's draw. waitForDraws
    // then lets the layer image be read.
    layer.setFilter(colorize);
    layer.waitForDraws();

    const QRgb tinted = layer.layerImage.image().pixel(3, 2);
    EXPECT_EQ(qAlpha(tinted), 255);
    EXPECT_GT(qBlue(tinted), qRed(tinted) + 20) << "default colour #0000C0 tints blue";
    EXPECT_GT(qBlue(tinted), qGreen(tinted) + 20);
    // A pixel of alpha a is covered by its own tinted copy: a + a (1 - a).
    const QRgb covered = layer.layerImage.image().pixel(0, 0);
    // With a = 128/255, the result is 128 + 128 * 127 / 255 = 128 + 63 = 191. A tolerance of 2
    // allows for rounding.
    EXPECT_NEAR(qAlpha(covered), 128 + 128 * 127 / 255, 2);

    // A weaker strength stays closer to grey.
    colorize->setValue("streingth", 30);
    layer.waitForDraws();
    const QRgb weak = layer.layerImage.image().pixel(3, 2);
    EXPECT_LT(qBlue(weak) - qRed(weak), qBlue(tinted) - qRed(tinted));
    // Delivers any events queued during the draws before the layer goes out of scope.
    QCoreApplication::processEvents();
}

// The picture rendered through Qt's colorize effect onto itself.
QImage qtColorized(const QImage& picture, const QColor& color, int streingth)
{
    // The effect is drawn over a copy of the picture itself. The tinted result is therefore
    // composited onto the untinted pixels, as the colorize filter is expected to do.
    QImage image = picture.copy();
    auto* effect = new QGraphicsColorizeEffect();
    effect->setColor(color);
    // The percentage is passed straight through as a fraction, so 150 becomes 1.5 with no clamping
    // here.
    effect->setStrength(streingth / 100.0);
    QGraphicsScene scene;
    auto* item = new QGraphicsPixmapItem(QPixmap::fromImage(image));
    item->setGraphicsEffect(effect); // owned by the item, the item by the scene
    scene.addItem(item);
    QPainter painter(&image);
    // A null target rectangle makes render fill the whole painting device. The source is the
    // picture's own rectangle, so the scale is one to one.
    scene.render(&painter, QRectF(), QRectF(image.rect()), Qt::KeepAspectRatio);
    return image;
}

TEST_F(FiltersTest, ColorizeGivesThePixelsOfQtsColorizeEffect)
{
    // Qt filters a picture without transparency as RGB32 and any other premultiplied,
    // with different roundings, so one translucent pixel changes every other.
    enum Alpha { Opaque, Any, Transparent, OneTranslucent, OpaqueOrTransparent };
    const char* alphaNames[] = {"opaque", "any alpha", "transparent", "one translucent", "opaque or transparent"};
    const QImage::Format formats[] = {QImage::Format_ARGB32, QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied};
    // A fixed seed makes the random cases the same on every run.
    std::mt19937 rng(20240611);
    const auto picture = [&rng](int w, int h, Alpha alpha, QImage::Format format) {
        QImage image(w, h, QImage::Format_ARGB32);
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
            for (int x = 0; x < w; ++x) {
                const quint32 v = rng();
                // Opaque and OneTranslucent force alpha to 255. OpaqueOrTransparent uses the
                // word's low bit to choose between fully opaque and fully transparent. Any keeps
                // the random alpha, and Transparent clears it.
                row[x] = alpha == Opaque || alpha == OneTranslucent || (alpha == OpaqueOrTransparent && v & 1)
                    ? v | 0xFF000000u
                    : alpha == Any ? v : v & 0x00FFFFFFu;
            }
        }
        if (alpha == OneTranslucent)
            image.setPixel(int(rng() % unsigned(w)), int(rng() % unsigned(h)), 0x80C08040u);
        // The picture is converted only at the end, so the same random words feed every format.
        return image.convertToFormat(format);
    };
    struct Case
    {
        QImage picture;
        QRgb color;
        int streingth;
        std::string name;
    };
    std::vector<Case> cases;
    const auto add = [&cases, &alphaNames](QImage image, QRgb color, int streingth, Alpha alpha) {
        // The name holds everything needed to rebuild a failing case: size, format number, alpha
        // mode, colour as #AARRGGBB and strength.
        const std::string name = std::to_string(image.width()) + "x" + std::to_string(image.height()) + " format "
            + std::to_string(image.format()) + " " + alphaNames[alpha] + " colour "
            + QColor::fromRgba(color).name(QColor::HexArgb).toStdString() + " strength " + std::to_string(streingth);
        cases.push_back({std::move(image), color, streingth, name});
    };
    for (int i = 0; i < 300; ++i) {
        // Sides run from 1 to 90 by 1 to 40, and strengths from 1 to 150, which goes past the
        // panel's 100.
        const int w = 1 + int(rng() % 90), h = 1 + int(rng() % 40);
        const auto alpha = Alpha(rng() % 5);
        const QImage::Format format = formats[rng() % 3];
        // Three colours in four are opaque. The rest keep a random alpha, as a colour stored with
        // alpha may have.
        const QRgb color = rng() % 4 ? quint32(rng()) | 0xFF000000u : quint32(rng()); // some from a project's #AARRGGBB
        add(picture(w, h, alpha, format), color, 1 + int(rng() % 150), alpha);
    }
    // Wider than a strip, and rows of one strip each.
    add(picture(1000, 150, Any, QImage::Format_ARGB32), 0xFF0000C0u, 37, Any);
    add(picture(1000, 150, Opaque, QImage::Format_ARGB32), 0xFF0000C0u, 37, Opaque);
    // 70000x2 in the premultiplied format.
    add(picture(70000, 2, Any, QImage::Format_ARGB32_Premultiplied), 0xFF123456u, 100, Any);
    // Every alpha against every channel value.
    QImage sweep(256, 256, QImage::Format_ARGB32);
    for (int a = 0; a < 256; ++a)
        for (int v = 0; v < 256; ++v)
            sweep.setPixel(v, a, qRgba(v, 255 - v, (v * 7) & 0xFF, a));
    // 3 formats x 4 strengths x 4 colours give 48 sweep cases. RGB32 ignores alpha, so it is
    // labelled opaque.
    for (QImage::Format format : formats)
        for (int streingth : {1, 50, 99, 100})
            for (QRgb color : {0xFF0000C0u, 0xFFFFFFFFu, 0xFF000000u, 0x80FF8040u})
                add(sweep.convertToFormat(format), color, streingth, format == QImage::Format_RGB32 ? Opaque : Any);

    ColorizeFilter colorize(&owner);
    for (const Case& c : cases) {
        const QColor color = QColor::fromRgba(c.color);
        // The colour is passed as text, #RRGGBB when opaque and #AARRGGBB otherwise. The assertion
        // below confirms that the filter parses it back to the same QColor.
        colorize.setValue("color", color.name(color.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb));
        colorize.setValue("streingth", c.streingth);
        ASSERT_EQ(colorize.color(), color);
        QImage image = c.picture;
        colorize.apply(image);
        EXPECT_EQ(image.format(), c.picture.format()) << c.name;
        // Each pixel must match Qt's colorize effect exactly, not just approximately.
        EXPECT_TRUE(image == qtColorized(c.picture, color, c.streingth)) << c.name;
    }
    // Pixels of other formats are not 32-bit ARGB words: such a buffer is left as it is.
    for (QImage::Format format : {QImage::Format_RGBA8888, QImage::Format_RGB888, QImage::Format_Grayscale8}) {
        // Built as ARGB32 and then converted, so the other formats hold the same colours.
        const QImage other = picture(9, 5, Any, QImage::Format_ARGB32).convertToFormat(format);
        QImage image = other;
        colorize.apply(image);
        EXPECT_TRUE(image == other) << "format " << format;
    }
    owner.waitForDraws();
}

QImage blurred(const QImage& image, int r)
{
    // out.bits() detaches the copy, and the Mat wraps those pixels without copying them. The blur
    // therefore writes straight into out, using the image's row stride.
    QImage out = image.copy();
    cv::Mat pixels(out.height(), out.width(), CV_8UC4, out.bits(), size_t(out.bytesPerLine()));
    // An r x r box centred on each pixel. BORDER_DEFAULT reflects the picture at its edges without
    // repeating the edge pixel.
    cv::blur(pixels, pixels, cv::Size(r, r), cv::Point(-1, -1), cv::BORDER_DEFAULT);
    return out;
}

TEST_F(FiltersTest, SettingsFromAProjectApplyAsGiven)
{
    // Beyond the panel's 0 to 100, as a project may hold them (JSON numbers are doubles).
    const QImage original = noise(420, 330);
    struct Row
    {
        const char* effect;
        QImage (*reference)(const QImage&, int);
    };
    // Both references take the radius as given. A result that differs from the radius-100
    // reference shows the setting was not clamped to the panel's range.
    for (const Row& row : {Row {"blur", blurred}, Row {"pixelate", scaledDownAndUp}}) {
        QSharedPointer<LayerFilter> filter = owner.createFilter(row.effect);
        // read takes the JSON object's number, which QJsonObject stores as a double.
        filter->read(QJsonObject {{"radius", 150}});
        EXPECT_EQ(static_cast<RadiusFilter*>(filter.data())->radius(), 150) << row.effect;
        QImage image = original;
        filter->apply(image);
        EXPECT_TRUE(image == row.reference(original, 150)) << row.effect << " radius 150";
        EXPECT_FALSE(image == row.reference(original, 100)) << row.effect;
    }

    ColorizeFilter colorize(&owner);
    colorize.read(QJsonObject {{"streingth", 150}});
    EXPECT_EQ(colorize.streingth(), 150);
    // The setting is kept as the double that was read, so saving writes back 150 rather than a
    // clamped or converted value.
    EXPECT_EQ(colorize.value("streingth"), QVariant(150.0)) << "stored, and so written back, as read";
    QImage strong = filled(5, 4, 0xFF808080u), full = strong;
    colorize.apply(strong);
    colorize.setValue("streingth", 100);
    colorize.apply(full);
    EXPECT_EQ(strong, full) << "Qt's effect takes a strength beyond 100 as full";

    // A box so wide that OpenCV could not size it blurs as the widest it can: over
    // two pixels, reflected, an even box takes as many of each.
    BlurFilter blur(&owner);
    blur.read(QJsonObject {{"radius", 1e9}});
    // Bytes 10 and 30 average to 20, 20 and 40 to 30, 30 and 50 to 40, and 40 and 60 to 50. Both
    // pixels end up the same.
    QImage image = filled(2, 1, qRgba(10, 20, 30, 40));
    image.setPixel(1, 0, qRgba(30, 40, 50, 60));
    blur.apply(image);
    EXPECT_EQ(image.pixel(0, 0), qRgba(20, 30, 40, 50));
    EXPECT_EQ(image.pixel(1, 0), qRgba(20, 30, 40, 50));
}

// Columns alternating between two values whose sum is odd: under an even box the
// mean of each byte ends in a half, so the rounding shows.
QImage stripes(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    // Even columns get 0x15, 0x20, 0x2B, 0x0A and odd columns one more in every byte. Each pair
    // therefore averages to a half, for example (0x15 + 0x16) / 2 = 21.5.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, x % 2 ? qRgba(0x16, 0x21, 0x2C, 0x0B) : qRgba(0x15, 0x20, 0x2B, 0x0A));
    return image;
}

TEST_F(FiltersTest, WideBlurGivesOpenCVsPixels)
{
    // Boxes past the panel's, as a project may hold them: wider than a side, past
    // OpenCV's 32-bit sums, up to the widest it sizes.
    struct Row
    {
        int w, h, radius;
        QImage (*picture)(int, int);
    };
    // Sides of a single pixel and boxes much wider than the picture are included, so reflection
    // supplies most of each box.
    const Row rows[] = {
        {64, 48, 100, noise},
        {64, 48, 101, noise},
        {65, 9, 102, stripes},
        {420, 330, 420, noise},
        {37, 23, 1000, noise},
        {67, 5, 2894, stripes}, // OpenCV divides the last pixel of an odd row otherwise
        {33, 6, 2897, noise},
        {1, 7, 150, noise},
        {9, 1, 150, noise},
        {2, 2, 5000, noise},
        {23, 17, 46340, noise},
        {19, 16, 46340, stripes},
    };
    BlurFilter blur(&owner);
    for (const Row& row : rows) {
        blur.setValue("radius", row.radius);
        const QImage original = row.picture(row.w, row.h);
        const QImage keep = original.copy();
        QImage image = original; // shares the pixels
        blur.apply(image);
        // The reference blurs a copy with OpenCV directly, so every byte, rounding included, must
        // agree.
        EXPECT_TRUE(image == blurred(original, row.radius)) << row.w << "x" << row.h << " radius " << row.radius;
        EXPECT_EQ(original, keep) << "an image sharing the buffer stays as it was";
    }

    // Past the widest box OpenCV sizes, the blur is that box's.
    const QImage original = noise(23, 17);
    // Both images share the original's pixels until apply detaches them.
    QImage widest = original, beyond = original;
    blur.setValue("radius", 46340);
    blur.apply(widest);
    blur.setValue("radius", 1 << 30);
    blur.apply(beyond);
    EXPECT_EQ(beyond, widest);
}

TEST_F(FiltersTest, PanelShowsASettingBeyondItsRangeAndPushesNothing)
{
    struct Row
    {
        const char* effect;
        const char* key;
    };
    // Blur and pixelate share the key radius, while colorize uses its own key.
    const Row rows[] = {{"blur", "radius"}, {"pixelate", "radius"}, {"colorize", "streingth"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.effect);
        QSharedPointer<LayerFilter> filter = owner.createFilter(row.effect);
        std::unique_ptr<FilterWidget> panel(filter->createWidget());
        QUndoStack stack;
        panel->setUndoStack(&stack);
        // The panel's single spin box is found by type, since the test holds no other handle to
        // it.
        QSpinBox* spin = panel->findChild<QSpinBox*>();
        ASSERT_TRUE(spin);

        // A project read while the panel shows the effect.
        filter->read(QJsonObject {{row.key, 150}});
        // The spin box's range is 0 to 100, so the value 150 is shown clamped while the filter
        // keeps 150.
        EXPECT_EQ(spin->value(), 100);
        EXPECT_EQ(stack.count(), 0) << "showing the setting is no change";
        EXPECT_EQ(filter->value(row.key).toInt(), 150);
        // A panel created after the read shows the same clamped value.
        std::unique_ptr<FilterWidget> later(filter->createWidget());
        EXPECT_EQ(later->findChild<QSpinBox*>()->value(), 100);

        // A real edit by the user, so exactly one command is expected.
        spin->setValue(40);
        ASSERT_EQ(stack.count(), 1);
        EXPECT_EQ(filter->value(row.key).toInt(), 40);
        stack.undo();
        // Undo restores the stored 150, not the 100 the spin box showed. The spin box then shows
        // 100 again without recording a new change.
        EXPECT_EQ(filter->value(row.key).toInt(), 150);
        EXPECT_EQ(spin->value(), 100);
        EXPECT_EQ(stack.count(), 1) << "undo pushes nothing";
        EXPECT_EQ(stack.index(), 0);
    }
    owner.waitForDraws();
}

TEST_F(FiltersTest, FactoryDefaultsAndAccessors)
{
    BlurFilter blur(&owner);
    PixelateFilter pixelate(&owner);
    ColorizeFilter colorize(&owner);
    // The default radius is 10, the default strength is 100, and the default colour is #0000C0.
    EXPECT_EQ(blur.radius(), 10);
    EXPECT_EQ(pixelate.radius(), 10);
    EXPECT_EQ(colorize.streingth(), 100);
    EXPECT_EQ(colorize.value("color").toString(), QString("#0000C0"));
    EXPECT_EQ(colorize.color(), QColor(0, 0, 0xC0));
    // Effects without settings report no keys.
    EXPECT_TRUE(NegativeFilter(&owner).allKeys().isEmpty());
    EXPECT_TRUE(GrayScaleFilter(&owner).allKeys().isEmpty());
    // A radius read from a project file is a double.
    blur.setValue("radius", 15.0);
    // A double from a project file is converted to an integer radius.
    EXPECT_EQ(blur.radius(), 15);
}

TEST_F(FiltersTest, OnlyEffectsWithSettingsMakeAPanel)
{
    // Effects with nothing to set return no panel at all.
    for (const char* name : {"negative", "grayscale"})
        EXPECT_EQ(owner.createFilter(name)->createWidget(), nullptr) << name;
    for (const char* name : {"blur", "pixelate", "colorize"}) {
        QSharedPointer<LayerFilter> filter = owner.createFilter(name);
        // The panel is created without a parent, so the caller owns it; the unique_ptr deletes it.
        std::unique_ptr<FilterWidget> panel(filter->createWidget());
        ASSERT_TRUE(panel) << name;
        EXPECT_EQ(panel->parent(), nullptr);
        EXPECT_EQ(panel->filter(), filter.data());
        QSpinBox* spin = panel->findChild<QSpinBox*>();
        ASSERT_TRUE(spin) << name;
        EXPECT_EQ(spin->minimum(), 0);
        EXPECT_EQ(spin->maximum(), 100);
    }
}

TEST_F(FiltersTest, PanelSpinBoxPushesOneCommandAndFollowsUndo)
{
    struct Row
    {
        const char* effect;
        const char* key;
        int start;
    };
    // start is each effect's default. The edit below moves to start - 8, which is 2 for a radius
    // and 92 for a strength.
    const Row rows[] = {{"blur", "radius", 10}, {"pixelate", "radius", 10}, {"colorize", "streingth", 100}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.effect);
        QSharedPointer<LayerFilter> filter = owner.createFilter(row.effect);
        std::unique_ptr<FilterWidget> panel(filter->createWidget());
        QUndoStack stack;
        panel->setUndoStack(&stack);
        QSpinBox* spin = panel->findChild<QSpinBox*>();
        ASSERT_EQ(spin->value(), row.start);

        // One edit pushes one command and changes the filter's value at once.
        spin->setValue(row.start - 8);
        EXPECT_EQ(stack.count(), 1);
        EXPECT_EQ(filter->value(row.key).toInt(), row.start - 8);

        stack.undo();
        EXPECT_EQ(spin->value(), row.start) << "undo moves the spin box back";
        EXPECT_EQ(stack.count(), 1) << "and pushes nothing";
        EXPECT_EQ(stack.index(), 0);

        // Redo applies the command again and moves the spin box with it.
        stack.redo();
        EXPECT_EQ(spin->value(), row.start - 8);
        // A change that does not come from the panel updates the spin box but leaves the stack at
        // one command.
        filter->setValue(row.key, 3); // a change made elsewhere (a loaded project)
        EXPECT_EQ(spin->value(), 3);
        EXPECT_EQ(stack.count(), 1);
    }
    owner.waitForDraws();
}

TEST_F(FiltersTest, ColorizePanelPushesTheChosenColourOnly)
{
    QSharedPointer<LayerFilter> filter = owner.createFilter("colorize");
    std::unique_ptr<FilterWidget> panel(filter->createWidget());
    QUndoStack stack;
    panel->setUndoStack(&stack);
    // The colour button is the panel's only push button, so findChild locates it by type.
    QPushButton* button = panel->findChild<QPushButton*>();
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), QString("Change"));
    EXPECT_EQ(button->toolTip(), QString("Change Color"));

    // Answer the colour dialog when it opens: first choose a colour, then cancel.
    const auto answer = [](bool accept) {
        // The zero-delay timer fires inside the modal dialog's own event loop, which the click
        // below starts. That is when the dialog is the active modal widget. An ASSERT here returns
        // only from this lambda.
        QTimer::singleShot(0, [accept] {
            auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
            ASSERT_TRUE(dialog);
            EXPECT_EQ(dialog->currentColor(), QColor(0, 0, 0xC0)) << "starts at the effect's colour";
            if (accept) {
                dialog->setCurrentColor(QColor(0x12, 0x34, 0x56));
                dialog->accept();
            } else {
                dialog->reject();
            }
        });
    };
    // Cancelling happens first. A cancelled dialog must leave the stack empty before the accepted
    // choice is checked.
    answer(false);
    button->click();
    EXPECT_EQ(stack.count(), 0) << "a cancelled dialog pushes nothing";
    answer(true);
    button->click();
    ASSERT_EQ(stack.count(), 1);
    // The accepted opaque colour is stored as #RRGGBB text.
    EXPECT_EQ(filter->value("color").toString(), QString("#123456"));
    owner.waitForDraws();
}

TEST_F(FiltersTest, EffectsAnnounceTheirOwnSettingsOnly)
{
    ColorizeFilter colorize(&owner);
    QSignalSpy strength(&colorize, SIGNAL(streingthChanged(int)));
    QSignalSpy color(&colorize, SIGNAL(colorChanged(QColor)));
    // Each setter must raise its own signal once and not the other's. The spies count this.
    colorize.setValue("streingth", 40);
    colorize.setValue("color", "#00ff00");
    ASSERT_EQ(strength.count(), 1);
    EXPECT_EQ(strength.first().first().toInt(), 40);
    ASSERT_EQ(color.count(), 1);
    EXPECT_EQ(color.first().first().value<QColor>(), QColor(Qt::green));

    BlurFilter blur(&owner);
    QSignalSpy radius(&blur, SIGNAL(radiusChanged(int)));
    blur.setValue("radius", 12);
    // An unknown key must not raise radiusChanged, so only the radius change of 12 is counted.
    blur.setValue("unknown", 3);
    ASSERT_EQ(radius.count(), 1);
    EXPECT_EQ(radius.first().first().toInt(), 12);
    // Waits for any draws of the owner to finish before the test ends.
    owner.waitForDraws();
}

} // namespace
