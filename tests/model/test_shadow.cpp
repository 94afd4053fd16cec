/*
 * Tests how Shadow turns a mask into a tinted, blurred silhouette: its defaults, how it limits
 * values, when it holds a picture, the buffer and content geometry for each blur, and which
 * property changes start a redraw. Each test fills a mask with makeMask, wraps it in a Shadow,
 * changes it through setValue, and calls waitForDraws or draw before it reads layerImage.
 */
#include "fixtures.h"
#include "masklayer.h"
#include "shadow.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

using namespace fixtures;

namespace {

class ShadowTest : public ::testing::Test
{
protected:
    // Each test starts without settings saved by an earlier test.
    void SetUp() override { testenv::clearSettings(); }
};

TEST_F(ShadowTest, DefaultsPlaceTheShadowDownRightAndHideIt)
{
    LayerImageImpl mask;
    makeMask(mask, QSize(1000, 800), QRect());
    Shadow shadow(&mask);
    // By default the shadow sits 16 pixels right and down from the mask and keeps the mask's 1000
    // x 800 size.
    EXPECT_EQ(shadow.boundingRect, QRect(16, 16, 1000, 800));
    EXPECT_EQ(shadow.opacity(), 75);
    EXPECT_EQ(shadow.blurRadius(), 10);
    EXPECT_EQ(shadow.color(), QColor(Qt::black));
    EXPECT_FALSE(shadow.isEnabled());
    EXPECT_FALSE(shadow.isVisible());

    shadow.setValue(sShadowEnabled, true);
    EXPECT_TRUE(shadow.isVisible());
    // Being visible needs both the enabled setting and setVisible, so hiding it here is enough
    // even while it is enabled.
    shadow.setVisible(false);
    EXPECT_FALSE(shadow.isVisible());
}

TEST_F(ShadowTest, OutsideValuesAreLimited)
{
    LayerImageImpl mask;
    makeMask(mask, QSize(40, 30), QRect());
    Shadow shadow(&mask);
    // Each row sets a value out of range and expects it to be limited: blur radius and opacity
    // both stay within 0..100, so 250 becomes 100 and -7 becomes 0.
    const struct {
        QString key;
        QVariant value;
        int expected;
    } rows[] = {
        { sShadowBlurRadius, -7, 0 },
        { sShadowBlurRadius, 100000, 100 },
        { "opacity", 250, 100 },
        { "opacity", -1, 0 },
    };
    for (const auto& row : rows) {
        shadow.setValue(row.key, row.value);
        EXPECT_EQ(shadow.value(row.key).toInt(), row.expected) << row.key.toStdString() << " " << row.value.toInt();
    }
}

TEST_F(ShadowTest, DisabledOrEmptyShadowHoldsNoPicture)
{
    LayerImageImpl mask;
    makeMask(mask, QSize(200, 100), QRect(50, 20, 60, 40));
    Shadow shadow(&mask);

    draw(shadow);
    EXPECT_TRUE(shadow.layerImage.image().isNull()) << "disabled";

    shadow.setValue(sShadowEnabled, true);
    // The picture is read only after waitForDraws, once the draw that enabling starts has
    // finished.
    shadow.waitForDraws();
    EXPECT_FALSE(shadow.layerImage.image().isNull()) << "enabled over a cut-out";

    // With no cut rectangle the mask is empty, and the redrawn shadow keeps neither a picture nor
    // a content rectangle.
    makeMask(mask, QSize(200, 100), QRect());
    draw(shadow);
    EXPECT_TRUE(shadow.layerImage.image().isNull()) << "empty mask";
    EXPECT_TRUE(shadow.layerImage.contentRect().isNull());
}

// One geometry case: a cut in a 1000 x 800 mask, a blur radius, and the buffer size and content
// rectangle the shadow should produce.
struct GeometryCase
{
    const char* name;
    QRect cut; // in a 1000 x 800 mask
    int blurRadius;
    QSize bufferSize;
    QRect content;
};

class ShadowGeometry : public ::testing::TestWithParam<GeometryCase>
{
};

// The buffer and content rectangle for each blur case, and the tinted silhouette in it:
// opaque shadow colour deep inside, transparent outside the blur's reach.
TEST_P(ShadowGeometry, BufferContentAndTint)
{
    const GeometryCase& c = GetParam();
    LayerImageImpl mask;
    makeMask(mask, QSize(1000, 800), c.cut);
    Shadow shadow(&mask);
    shadow.setValue(sShadowColor, QStringLiteral("#336699"));
    shadow.setValue(sShadowBlurRadius, c.blurRadius);
    shadow.setValue(sShadowEnabled, true);
    shadow.waitForDraws();

    const QImage& image = shadow.layerImage.image();
    ASSERT_EQ(image.size(), c.bufferSize);
    EXPECT_EQ(image.format(), QImage::Format_ARGB32);
    EXPECT_EQ(shadow.layerImage.contentRect(), c.content);

    // The padded buffer is shifted by the padding, half the blur side.
    const int shift = (image.width() - 1000) / 2;
    // The cut's centre, moved by the padding, lies deep in the silhouette and so holds the colour
    // fully opaque. For leftEdgePadded the shift is (1010 - 1000) / 2 = 5.
    EXPECT_EQ(image.pixel(c.cut.center() + QPoint(shift, shift)), 0xFF336699u);

    // Counts pixels outside the content rectangle whose ARGB value is not zero.
    int outside = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (!c.content.contains(x, y) && image.pixel(x, y) != 0)
                ++outside;
    EXPECT_EQ(outside, 0) << "pixels drawn outside the content rectangle";

    // Only a blurred edge has partial alpha.
    const int edgeAlpha = qAlpha(image.pixel(c.cut.left() + shift, c.cut.center().y() + shift));
    // The sample lies on the cut's left column. Radii of 0, 1 or below keep a hard edge at full
    // alpha, while 2 or more blur it.
    if (c.blurRadius >= 2) {
        EXPECT_GT(edgeAlpha, 0);
        EXPECT_LT(edgeAlpha, 255);
    } else {
        EXPECT_EQ(edgeAlpha, 255);
    }
}

// Content grows by half the radius on each side; for example, box3 grows by 1 and inside grows by
// 5 within the mask. Where the blur would cross the mask's edge, the buffer grows by the whole
// radius: 100 gives 1100 x 900, and the cut 700..999 moves 50 to 750..1049 and then grows to
// 700..1099. A radius of 5000 is limited to 100.
INSTANTIATE_TEST_SUITE_P(Cases, ShadowGeometry,
    ::testing::Values(
        GeometryCase { "sharp0", QRect(QPoint(100, 100), QPoint(299, 199)), 0, QSize(1000, 800),
            QRect(QPoint(100, 100), QPoint(299, 199)) },
        GeometryCase { "sharp1", QRect(QPoint(100, 100), QPoint(299, 199)), 1, QSize(1000, 800),
            QRect(QPoint(100, 100), QPoint(299, 199)) },
        GeometryCase { "negativeIsSharp", QRect(QPoint(0, 100), QPoint(299, 199)), -4, QSize(1000, 800),
            QRect(QPoint(0, 100), QPoint(299, 199)) },
        GeometryCase { "box3", QRect(QPoint(100, 100), QPoint(299, 199)), 3, QSize(1000, 800),
            QRect(QPoint(99, 99), QPoint(300, 200)) },
        GeometryCase { "inside", QRect(QPoint(100, 100), QPoint(299, 199)), 10, QSize(1000, 800),
            QRect(QPoint(95, 95), QPoint(304, 204)) },
        GeometryCase { "leftEdgePadded", QRect(QPoint(0, 100), QPoint(299, 199)), 10, QSize(1010, 810),
            QRect(QPoint(0, 100), QPoint(309, 209)) },
        GeometryCase { "cornerPaddedAtMaximum", QRect(QPoint(700, 600), QPoint(999, 799)), 100,
            QSize(1100, 900), QRect(QPoint(700, 600), QPoint(1099, 899)) },
        GeometryCase { "aboveRangeIsMaximum", QRect(QPoint(700, 600), QPoint(999, 799)), 5000,
            QSize(1100, 900), QRect(QPoint(700, 600), QPoint(1099, 899)) }),
    [](const ::testing::TestParamInfo<GeometryCase>& info) { return std::string(info.param.name); });

TEST_F(ShadowTest, RedrawsOnItsPropertiesButNotOnOpacity)
{
    LayerImageImpl mask;
    makeMask(mask, QSize(200, 100), QRect(50, 20, 60, 40));
    Shadow shadow(&mask);
    QSignalSpy started(&shadow, SIGNAL(drawStarted()));
    QSignalSpy changed(&shadow, SIGNAL(imageChanged()));

    shadow.setValue("opacity", 30);
    shadow.waitForDraws();
    // processEvents lets signals sent through the event loop reach the spies before they are
    // counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(started.count(), 0);
    EXPECT_EQ(changed.count(), 1);

    // Enabled comes first, so the colour and blur changes are made on an enabled shadow, and each
    // must start exactly one draw.
    const QString keys[] = { sShadowEnabled, sShadowColor, sShadowBlurRadius };
    const QVariant values[] = { true, QStringLiteral("#ff0000"), 4 };
    for (int i = 0; i < 3; ++i) {
        started.clear();
        shadow.setValue(keys[i], values[i]);
        shadow.waitForDraws();
        QCoreApplication::processEvents();
        EXPECT_EQ(started.count(), 1) << keys[i].toStdString();
    }
}

} // namespace
