#include "foreground.h"
#include "guidedfilter.h"
#include "masklayer.h"
#include "scribble.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <opencv2/imgproc.hpp>

namespace {

const QSize kSize(120, 80);
const QRect kCut(QPoint(50, 10), QPoint(109, 69));

// Blue on the left turning red from x = 40 to x = 60, with a translucent alpha of its own
// that the cut-out must not keep.
QImage gradientPicture()
{
    QImage image(kSize, QImage::Format_ARGB32);
    for (int y = 0; y < kSize.height(); ++y)
        for (int x = 0; x < kSize.width(); ++x) {
            const int t = qBound(0, (x - 40) * 255 / 20, 255);
            image.setPixel(x, y, qRgba(t, 20 + y, 255 - t, 0x40));
        }
    return image;
}

void fillRects(LayerImageImpl& layer, QRgb color, const QVector<QRect>& rects)
{
    layer.create(kSize, QImage::Format_ARGB32);
    QRect box;
    for (const QRect& r : rects) {
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                layer.image().setPixel(x, y, color);
        box |= r;
    }
    layer.setContentRect(box);
}

cv::Mat alphaOf(const QImage& image)
{
    cv::Mat alpha(image.height(), image.width(), CV_8UC1);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            alpha.at<uchar>(y, x) = uchar(qAlpha(image.pixel(x, y)));
    return alpha;
}

class ForegroundTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testenv::clearSettings();
        picture.setImage(gradientPicture());
        fillRects(mask, MASK_COLOR, { kCut });
        fillRects(matting, MATTING_MARK_COLOR, {});
    }

    void draw(Foreground& foreground)
    {
        foreground.update();
        foreground.waitForDraws();
    }

    LayerImageImpl picture;
    LayerImageImpl mask;
    LayerImageImpl matting;
};

struct FeatherCase
{
    int feathering; // as set, possibly outside the range
    int kernel; // the Gaussian's side after the range
    double sigma; // 0.3 * ((kernel - 1) / 2 - 1) + 0.8 beyond the fixed small kernels
};

class ForegroundFeathering : public ForegroundTest, public ::testing::WithParamInterface<FeatherCase>
{
};

// The alpha is the mask blurred by the feathering Gaussian; colours are the picture's.
TEST_P(ForegroundFeathering, AlphaIsTheBlurredMask)
{
    const FeatherCase& c = GetParam();
    Foreground foreground(&picture, &mask, &matting);
    foreground.setValue(sForegroundFeathering, c.feathering);
    EXPECT_EQ(foreground.feathering(), (c.kernel - 1) / 2);
    draw(foreground); // the default value queues nothing by itself

    const QImage& buffer = foreground.layerImage.image();
    ASSERT_EQ(buffer.size(), kSize);
    EXPECT_EQ(buffer.format(), QImage::Format_ARGB32);
    EXPECT_EQ(foreground.layerImage.contentRect(), kCut);

    cv::Mat expected(kSize.height(), kSize.width(), CV_8UC1, cv::Scalar(0));
    expected(cv::Rect(kCut.x(), kCut.y(), kCut.width(), kCut.height())).setTo(255);
    if (c.kernel == 5) {
        // Sides up to 7 use OpenCV's fixed binomial kernels rather than the sigma rule.
        const cv::Mat binomial = (cv::Mat_<float>(5, 1) << 1, 4, 6, 4, 1) / 16.0f;
        cv::sepFilter2D(expected, expected, -1, binomial, binomial);
    } else if (c.kernel > 1) {
        cv::GaussianBlur(expected, expected, cv::Size(c.kernel, c.kernel), c.sigma, c.sigma);
    }
    EXPECT_LE(cv::norm(alphaOf(buffer), expected, cv::NORM_INF), 1.0);

    int colourMismatch = 0;
    for (int y = 0; y < kSize.height(); ++y)
        for (int x = 0; x < kSize.width(); ++x)
            if ((buffer.pixel(x, y) & 0xFFFFFF) != (picture.image().pixel(x, y) & 0xFFFFFF))
                ++colourMismatch;
    EXPECT_EQ(colourMismatch, 0);

    const int edge = qAlpha(buffer.pixel(kCut.left(), 40));
    if (c.kernel == 1)
        EXPECT_EQ(edge, 255) << "hard edge";
    else
        EXPECT_TRUE(edge > 0 && edge < 255) << "soft edge " << edge;
}

INSTANTIATE_TEST_SUITE_P(Cases, ForegroundFeathering,
    ::testing::Values(FeatherCase { 0, 1, 0 }, FeatherCase { 2, 5, 0 }, FeatherCase { 7, 15, 2.6 },
        FeatherCase { -5, 1, 0 }, FeatherCase { 80, 101, 15.5 }));

TEST_F(ForegroundTest, EmptyMaskLeavesATransparentBufferWithoutEffect)
{
    Foreground foreground(&picture, &mask, &matting);
    foreground.setFilter(foreground.createFilter("negative"));
    foreground.waitForDraws();
    ASSERT_FALSE(foreground.layerImage.isEmpty());

    fillRects(mask, MASK_COLOR, {});
    fillRects(matting, MATTING_MARK_COLOR, { QRect(40, 10, 21, 60) });
    draw(foreground);

    const QImage& buffer = foreground.layerImage.image();
    ASSERT_EQ(buffer.size(), kSize);
    EXPECT_TRUE(foreground.layerImage.contentRect().isNull());
    int drawn = 0;
    for (int y = 0; y < kSize.height(); ++y)
        for (int x = 0; x < kSize.width(); ++x)
            if (buffer.pixel(x, y) != 0)
                ++drawn;
    EXPECT_EQ(drawn, 0);
    EXPECT_TRUE(foreground.finishedContentRect().isNull());
}

// Yellow over the cut-out's edge: the alpha under the strokes comes from matting, every
// other pixel (also inside the matting rectangle) keeps its feathered value.
TEST_F(ForegroundTest, MattingChangesOnlyPixelsUnderTheStrokes)
{
    Foreground foreground(&picture, &mask, &matting);
    draw(foreground);
    const QImage feathered = foreground.layerImage.image().copy();

    const QRect band(QPoint(40, 10), QPoint(60, 69));
    const QRect blob(QPoint(100, 72), QPoint(104, 76));
    fillRects(matting, MATTING_MARK_COLOR, { band, blob });
    draw(foreground);
    const QImage& matted = foreground.layerImage.image();

    EXPECT_EQ(foreground.layerImage.contentRect(), kCut | band | blob);
    int changedOutside = 0;
    for (int y = 0; y < kSize.height(); ++y)
        for (int x = 0; x < kSize.width(); ++x)
            if (!band.contains(x, y) && !blob.contains(x, y) && matted.pixel(x, y) != feathered.pixel(x, y))
                ++changedOutside;
    EXPECT_EQ(changedOutside, 0);

    // The picture blends from blue to red across the band, and so does the matted alpha,
    // where the feathered mask had a hard step at x = 50.
    const int left = qAlpha(matted.pixel(44, 40));
    const int right = qAlpha(matted.pixel(56, 40));
    EXPECT_EQ(qAlpha(feathered.pixel(44, 40)), 0);
    EXPECT_GT(left, 10);
    EXPECT_LT(left, right);
    EXPECT_LT(right, 245);
    for (int x = band.left(); x <= band.right(); ++x)
        EXPECT_EQ(matted.pixel(x, 40) & 0xFFFFFF, picture.image().pixel(x, 40) & 0xFFFFFF) << x;
}

// Strokes touching only one side give matting no pair to choose from: nothing changes.
TEST_F(ForegroundTest, MattingWithoutBothSidesKeepsTheFeathering)
{
    Foreground foreground(&picture, &mask, &matting);
    draw(foreground);
    const QImage feathered = foreground.layerImage.image().copy();

    const QRect rows[] = { QRect(70, 30, 10, 10), QRect(5, 30, 10, 10) };
    for (const QRect& strokes : rows) {
        fillRects(matting, MATTING_MARK_COLOR, { strokes });
        draw(foreground);
        EXPECT_EQ(foreground.layerImage.image(), feathered) << strokes.x();
        EXPECT_EQ(foreground.layerImage.contentRect(), kCut | strokes) << strokes.x();
    }
}

// A cancelled matting ends the draw without touching the content rectangle.
TEST_F(ForegroundTest, CancelledMattingLeavesTheContentRectangle)
{
    fillRects(matting, MATTING_MARK_COLOR, { QRect(QPoint(40, 10), QPoint(60, 69)) });
    Foreground foreground(&picture, &mask, &matting);
    draw(foreground);

    LayerImageImpl buffer;
    buffer.create(kSize, QImage::Format_ARGB32);
    const QRect previous(1, 2, 3, 4);
    buffer.setContentRect(previous);
    std::atomic<bool> cancel(true);
    foreground.drawLayer(&buffer, cancel);
    EXPECT_EQ(buffer.contentRect(), previous);

    cancel = false;
    foreground.drawLayer(&buffer, cancel);
    EXPECT_EQ(buffer.contentRect(), kCut | QRect(QPoint(40, 10), QPoint(60, 69)));
}

TEST(ForegroundMask, GreenByteOfEveryPixel)
{
    const QImage::Format formats[] = { QImage::Format_ARGB32, QImage::Format_RGB32 };
    for (QImage::Format format : formats) {
        QImage image(5, 3, format);
        image.fill(0);
        image.setPixel(0, 0, MASK_COLOR);
        image.setPixel(4, 2, 0xFF12AB34);
        image.setPixel(2, 1, 0x80FFFFFF);
        cv::Mat mat;
        QImageMask2Mat(image, mat);
        ASSERT_EQ(mat.type(), CV_8UC1);
        ASSERT_EQ(mat.rows, 3);
        ASSERT_EQ(mat.cols, 5);
        EXPECT_EQ(mat.at<uchar>(0, 0), 255);
        EXPECT_EQ(mat.at<uchar>(2, 4), 0xAB);
        EXPECT_EQ(mat.at<uchar>(1, 2), 255);
        EXPECT_EQ(mat.at<uchar>(1, 1), 0);
    }
}

// Filtering only the band grown by twice the radius gives the whole picture's result.
TEST(ForegroundGuidedBand, MatchesTheWholePictureFilter)
{
    cv::RNG rng(12345);
    cv::Mat small(20, 30, CV_8UC3);
    rng.fill(small, cv::RNG::UNIFORM, 0, 256);
    cv::Mat guide;
    cv::resize(small, guide, cv::Size(300, 200), 0, 0, cv::INTER_CUBIC);
    cv::Mat noise(guide.size(), CV_8UC3);
    rng.fill(noise, cv::RNG::NORMAL, 0, 12);
    guide += noise;
    cv::Mat input(guide.size(), CV_8UC1);
    cv::Mat seeds(10, 15, CV_8UC1);
    rng.fill(seeds, cv::RNG::UNIFORM, 0, 256);
    cv::resize(seeds, input, input.size(), 0, 0, cv::INTER_LINEAR);

    const cv::Mat whole = guidedFilter(guide, input, 20, 0.065025, -1);
    const cv::Rect bands[] = {
        cv::Rect(120, 80, 40, 30), // interior, the region reaches no edge
        cv::Rect(0, 0, 50, 40), // at the top-left corner
        cv::Rect(250, 150, 50, 50), // at the bottom-right corner
        cv::Rect(140, 0, 1, 200), // one column through the whole height
        cv::Rect(0, 0, 300, 200), // the whole picture
    };
    for (const cv::Rect& band : bands) {
        const cv::Mat part = guidedFilterBand(guide, input, band, 20, 0.065025);
        ASSERT_EQ(part.size(), band.size());
        ASSERT_EQ(part.type(), CV_8UC1);
        EXPECT_LE(cv::norm(part, whole(band), cv::NORM_INF), 1.0) << band.x << "," << band.y;
    }
}

} // namespace
