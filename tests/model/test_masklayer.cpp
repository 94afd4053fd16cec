/*
 * Tests the mask layer's automatic cut-out from colour marks. The first group calls the
 * segmentation worker's outline steps directly: offsetting, smoothing, dropping specks and holes,
 * converting pictures and building the marker mask. It works on contours planted through a
 * befriended access class. The second group drives a whole MaskLayer against a source picture and
 * a scribble of marker strokes. Each layer job is started with process() or setValue(), and the
 * tests wait on processingStarted/processingFinished spies. A dialog hook catches error notices
 * instead of showing them, and tests that race the worker thread use direct-connected watchers on
 * the worker's started() signal.
 */
#include "fixtures.h"
#include "masklayer.h"
#include "messagedlg.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QSemaphore>
#include <QSignalSpy>

#include <opencv2/imgproc.hpp>

#include <memory>
#include <vector>

using Contour = std::vector<cv::Point>;

// Reaches the worker's kept state, which only the worker itself writes in the program.
class GrabCutWorkerTestAccess
{
public:
    // Replaces the picture the worker segments and whose size sets the speck threshold and
    // smoothing radius.
    static void setSource(GrabCutWorker& worker, const QImage& source) { worker.m_source = source; }
    // Plants the marker image together with the flag that says whether any mark was drawn, so the
    // two can be set to disagree on purpose.
    static void setMarkers(GrabCutWorker& worker, const QImage& markers, bool empty)
    {
        worker.m_markers = markers;
        worker.m_markersEmpty = empty;
    }
    // Plants a findContours-style result, one hierarchy entry per contour, as if a segmentation
    // had just finished.
    static void setKept(GrabCutWorker& worker, const std::vector<cv::Vec4i>& hierarchy, const std::vector<Contour>& contours)
    {
        worker.hierarchy = hierarchy;
        worker.contours = contours;
    }
    static const std::vector<Contour>& kept(const GrabCutWorker& worker) { return worker.contours; }
    // Gives the layer's worker object so tests can connect to its signals.
    static GrabCutWorker* worker(MaskLayer& mask) { return mask.worker; }
};

namespace {

// The text the dialog hook receives when a segmentation fails.
const QString kOtherMessage = "Something gone wrong:(\nIt is recommended to save project and restart the app.\n"
                              "If problem will occur again, please contact to support.";

// A closed square outline whose bounding box is w by h.
Contour box(int x, int y, int w, int h)
{
    // Corners run from x to x + w - 1, so the inclusive bounding box of the four points is exactly
    // w by h: box(100, 100, 100, 100) spans 100..199.
    return {cv::Point(x, y), cv::Point(x + w - 1, y), cv::Point(x + w - 1, y + h - 1), cv::Point(x, y + h - 1)};
}

QRect bounds(const MaskPolygon& polygon)
{
    // QPolygon's bounding box includes both end points, matching the inclusive boxes listed in the
    // outline table.
    return polygon.points.boundingRect();
}

// Releases a semaphore from whatever thread the connected signal is emitted on.
class StartWatcher : public QObject
{
    Q_OBJECT

public:
    // Counts each job start; the test thread acquires it with a timeout instead of polling.
    QSemaphore started;

public slots:
    void onStarted() { started.release(); }
};

// Makes every segmentation job of a worker one of the slow jobs of a test.
class SlowSegmentation : public QObject
{
    Q_OBJECT

public:
    // Holds a reference to the jobs object, which must outlive this one.
    SlowSegmentation(GrabCutWorker* worker, fixtures::SlowJobs& jobs)
        : m_worker(worker)
        , m_jobs(jobs)
    {
    }

public slots:
    // Hands the worker's cancelled flag to the slow job, so the job can watch the same flag the
    // layer sets.
    void onStarted() { m_jobs.run(m_worker->cancelled); } // on the worker's thread

private:
    GrabCutWorker* m_worker;
    fixtures::SlowJobs& m_jobs;
};

// ---- Outline step on kept contours -----------------------------------------------

struct OutlineCase
{
    const char* what;
    QSize picture;
    std::vector<Contour> contours;
    std::vector<cv::Vec4i> hierarchy; // [next, previous, first child, parent]
    int smoothing;
    int offset;
    std::vector<bool> holes; // expected polygons, outer or hole, in order
    std::vector<QRect> boxes; // expected bounding boxes (empty QRect: no points)
};

TEST(MaskOutline, GeometryTable)
{
    // No next, previous, child or parent: a single top-level contour.
    const cv::Vec4i alone(-1, -1, -1, -1);
    // Each hierarchy row links contours by index, -1 meaning none. For example, in "offset shrinks
    // a hole", the outer box's first child is 1 and the inner box's parent is 0, so the inner box
    // is read as its hole. A positive offset moves a hole's edges inward: box(60, 60, 30, 30)
    // spans 60..89 and becomes 65..84. A hole 10 across, 80..89, loses 5 on each side and
    // disappears.
    const OutlineCase cases[] = {
        {"speck 12x13 below a 1000x800 picture's threshold", {1000, 800}, {box(100, 100, 12, 13)}, {alone}, 0, 0, {}, {}},
        {"speck 13x13 kept", {1000, 800}, {box(100, 100, 13, 13)}, {alone}, 0, 0, {false}, {QRect(100, 100, 13, 13)}},
        {"three points dropped", {1000, 800}, {{cv::Point(0, 0), cv::Point(500, 0), cv::Point(0, 500)}}, {alone}, 0, 0, {},
            {}},
        {"offset grows a square", {1000, 800}, {box(100, 100, 100, 100)}, {alone}, 0, 5, {false},
            {QRect(QPoint(95, 95), QPoint(204, 204))}},
        {"negative offset shrinks it", {1000, 800}, {box(100, 100, 100, 100)}, {alone}, 0, -5, {false},
            {QRect(QPoint(105, 105), QPoint(194, 194))}},
        {"large negative offset leaves an empty outline, still listed", {1000, 800}, {box(100, 100, 20, 20)}, {alone}, 0,
            -50, {false}, {QRect()}},
        {"offset shrinks a hole", {200, 200}, {box(20, 20, 150, 150), box(60, 60, 30, 30)},
            {cv::Vec4i(-1, -1, 1, -1), cv::Vec4i(-1, -1, -1, 0)}, 0, 5, {false, true},
            {QRect(QPoint(15, 15), QPoint(174, 174)), QRect(QPoint(65, 65), QPoint(84, 84))}},
        {"a hole 10 across shrinks away", {200, 200}, {box(20, 20, 150, 150), box(80, 80, 10, 10)},
            {cv::Vec4i(-1, -1, 1, -1), cv::Vec4i(-1, -1, -1, 0)}, 0, 5, {false}, {QRect(QPoint(15, 15), QPoint(174, 174))}},
        {"small hole dropped", {1000, 800}, {box(20, 20, 300, 300), box(80, 80, 10, 10)},
            {cv::Vec4i(-1, -1, 1, -1), cv::Vec4i(-1, -1, -1, 0)}, 0, 0, {false}, {QRect(20, 20, 300, 300)}},
        {"an island inside a hole is not listed", {200, 200}, {box(10, 10, 180, 180), box(40, 40, 100, 100), box(60, 60, 40, 40)},
            {cv::Vec4i(-1, -1, 1, -1), cv::Vec4i(-1, -1, 2, 0), cv::Vec4i(-1, -1, -1, 1)}, 0, 0, {false, true},
            {QRect(10, 10, 180, 180), QRect(40, 40, 100, 100)}},
        {"top-level outlines follow the next links", {200, 200}, {box(10, 10, 50, 50), box(100, 100, 50, 50)},
            {cv::Vec4i(1, -1, -1, -1), cv::Vec4i(-1, 0, -1, -1)}, 0, 0, {false, false},
            {QRect(10, 10, 50, 50), QRect(100, 100, 50, 50)}},
        {"a small outline goes with its holes", {1000, 800}, {box(10, 10, 12, 12), box(12, 12, 5, 5)},
            {cv::Vec4i(-1, -1, 1, -1), cv::Vec4i(-1, -1, -1, 0)}, 0, 0, {}, {}},
    };
    for (const OutlineCase& row : cases) {
        SCOPED_TRACE(row.what);
        // Built with two null arguments; everything the outline step reads is planted through the
        // access class instead.
        GrabCutWorker worker(nullptr, nullptr);
        GrabCutWorkerTestAccess::setSource(worker, QImage(row.picture, QImage::Format_RGB32));
        GrabCutWorkerTestAccess::setKept(worker, row.hierarchy, row.contours);
        QVector<MaskPolygon> polygons;
        polygons.append(MaskPolygon()); // replaced, not appended to
        // Runs only the outline step on the kept contours, with no segmentation.
        worker.updateMask(polygons, row.smoothing, row.offset);
        // The holes list has one entry per expected polygon, so its size is the expected polygon
        // count.
        ASSERT_EQ(size_t(polygons.size()), row.holes.size());
        for (int i = 0; i < polygons.size(); ++i) {
            EXPECT_EQ(polygons[i].hole, bool(row.holes[size_t(i)])) << "polygon " << i;
            // An empty rectangle in the table means the polygon is listed but has no points left.
            if (row.boxes[size_t(i)].isNull())
                EXPECT_TRUE(polygons[i].points.isEmpty()) << "polygon " << i;
            else
                EXPECT_EQ(bounds(polygons[i]), row.boxes[size_t(i)]) << "polygon " << i;
        }
        // Every job shapes copies: the kept contours stay as they were.
        EXPECT_EQ(GrabCutWorkerTestAccess::kept(worker), row.contours);
    }
}

TEST(MaskOutline, SmoothingRadiusFollowsThePictureSize)
{
    // A 1000 x 800 picture at smoothing 2 smooths with radius 8.
    std::vector<Contour> contours {box(100, 100, 200, 150)};
    // The radius is derived inside updateMask from the picture size and the smoothing value. The
    // test checks that derivation by rebuilding the expected polygon by hand.
    GrabCutWorker worker(nullptr, nullptr);
    GrabCutWorkerTestAccess::setSource(worker, QImage(1000, 800, QImage::Format_RGB32));
    GrabCutWorkerTestAccess::setKept(worker, {cv::Vec4i(-1, -1, -1, -1)}, contours);
    QVector<MaskPolygon> polygons;
    worker.updateMask(polygons, 2, 0);
    ASSERT_EQ(polygons.size(), 1);

    Contour expected = contours[0];
    // The same two steps updateMask is expected to take at offset 0: smooth a copy, then convert
    // it.
    smoothPolygon(expected, 8);
    QVector<MaskPolygon> direct;
    GrabCutWorker::appendContour(expected, false, direct);
    EXPECT_EQ(polygons[0].points, direct[0].points);

    Contour other = contours[0];
    smoothPolygon(other, 7);
    // Without this check, radii 7 and 8 could give the same points and the comparison above would
    // prove nothing.
    EXPECT_NE(other, expected) << "the radius matters, so the comparison above means something";
}

TEST(MaskOutline, SmoothPolygonWrapsAroundTheClosedContour)
{
    // Four corner points spanning 0..40 on each axis.
    const Contour square = box(0, 0, 41, 41);
    Contour same = square;
    smoothPolygon(same, 0);
    EXPECT_EQ(same, square) << "radius 0 keeps the points";

    // A radius far beyond the point count still gives one point per point.
    Contour wrapped = square;
    // With only four points, the padding wraps around the square many times. Each smoothed point
    // is then a weighted mix of all four corners and lands strictly inside 0..40.
    smoothPolygon(wrapped, 25);
    ASSERT_EQ(wrapped.size(), square.size());
    for (const cv::Point& p : wrapped) {
        EXPECT_GT(p.x, 0) << "corners pulled inward";
        EXPECT_LT(p.x, 40);
    }

    // A dense outline: corners are rounded, straight middles stay on the line.
    Contour dense;
    // A 100 by 100 outline with one point per boundary pixel: 100 + 99 + 99 + 98 = 396 points,
    // with index 0 at the corner (0, 0).
    for (int x = 0; x < 100; ++x)
        dense.push_back(cv::Point(x, 0));
    for (int y = 1; y < 100; ++y)
        dense.push_back(cv::Point(99, y));
    for (int x = 98; x >= 0; --x)
        dense.push_back(cv::Point(x, 99));
    for (int y = 98; y > 0; --y)
        dense.push_back(cv::Point(0, y));
    Contour smoothed = dense;
    smoothPolygon(smoothed, 10);
    ASSERT_EQ(smoothed.size(), dense.size());
    // Index 50 is mid-way along the top edge, (50, 0). Its neighbours within radius 10 are
    // symmetric along that edge, so the y stays 0 and the x stays near 50.
    EXPECT_EQ(smoothed[50].y, 0);
    EXPECT_NEAR(smoothed[50].x, 50, 1);
    EXPECT_GT(smoothed[0].x + smoothed[0].y, 2) << "the corner moved inward";
}

// The literal form: the wrapped sequences through cv::GaussianBlur as one-row matrices.
Contour gaussianOfWrappedSequence(const Contour& contour, int radius)
{
    // The sequence is padded with radius points on each side, taken cyclically from the contour.
    // Any blur tap for the kept middle n points then lands on real contour points, and the border
    // mode never matters for them.
    const int n = int(contour.size()), len = n + 2 * radius;
    cv::Mat X(1, len, CV_32F), Y(1, len, CV_32F);
    for (int k = 0; k < len; ++k) {
        // The double modulo keeps negative indices in range. For n = 4, radius = 2 and k = 0, it
        // gives ((-2 % 4) + 4) % 4 = 2, so the padded row starts two points before the contour's
        // first point.
        const cv::Point& p = contour[size_t((((k - radius) % n) + n) % n)];
        X.at<float>(0, k) = float(p.x);
        Y.at<float>(0, k) = float(p.y);
    }
    // The kernel is square, but on a one-row matrix the vertical pass only re-reads that single
    // row, so only the horizontal weights count. Sigma is fixed at 10 on both axes.
    const cv::Size ksize(2 * radius + 1, 2 * radius + 1);
    cv::GaussianBlur(X, X, ksize, 10, 10, cv::BORDER_DEFAULT);
    cv::GaussianBlur(Y, Y, ksize, 10, 10, cv::BORDER_DEFAULT);
    Contour result;
    for (int k = 0; k < n; ++k)
        result.push_back(cv::Point(int(X.at<float>(0, radius + k)), int(Y.at<float>(0, radius + k))));
    return result;
}

TEST(MaskOutline, SmoothPolygonIsTheGaussianOfTheWrappedSequence)
{
    // Outlines as a segmentation leaves them: findContours on a ragged mask, with
    // long straight runs (where a sum tips a truncation most easily), specks and holes.
    cv::Mat mask(300, 400, CV_8UC1, cv::Scalar(0));
    cv::ellipse(mask, cv::Point(200, 150), cv::Size(150, 110), 0, 0, 360, cv::Scalar(255), -1);
    cv::rectangle(mask, cv::Rect(20, 20, 120, 60), cv::Scalar(255), -1);
    cv::circle(mask, cv::Point(230, 160), 40, cv::Scalar(0), -1);
    // A fixed seed keeps the random specks, and so the outlines, the same on every run.
    cv::RNG rng(7);
    for (int i = 0; i < 200; ++i)
        cv::circle(mask, cv::Point(rng.uniform(0, 400), rng.uniform(0, 300)), rng.uniform(1, 12),
            cv::Scalar(rng.uniform(0, 2) * 255), -1);
    std::vector<Contour> outlines;
    std::vector<cv::Vec4i> hierarchy;
    // CHAIN_APPROX_NONE keeps every boundary pixel, giving the long runs of collinear points the
    // comment above describes.
    cv::findContours(mask, outlines, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_NONE);
    Contour wobbly;
    for (int i = 0; i < 300; ++i) {
        const double t = i * 2 * CV_PI / 300;
        // An ellipse with a nine-lobe wobble on x, centred away from the mask's outlines.
        wobbly.push_back(cv::Point(int(500 + 200 * std::cos(t) + 15 * std::sin(9 * t)), int(400 + 150 * std::sin(t))));
    }
    outlines.push_back(wobbly);
    // Short ragged outlines of every length up to a few SIMD widths, so that the last kept
    // points fall at every place of the filter's vector loop and its remainder.
    for (int n = 4; n <= 48; ++n) {
        Contour ragged;
        for (int i = 0; i < n; ++i)
            ragged.push_back(cv::Point(rng.uniform(0, 300), rng.uniform(0, 300)));
        outlines.push_back(ragged);
    }

    // Radii below, near and far beyond the point counts, so the padding wraps.
    for (int radius : {1, 2, 8, 15, 40, 400}) {
        std::vector<size_t> differing;
        for (size_t i = 0; i < outlines.size(); ++i) {
            // Outlines under four points are not compared.
            if (outlines[i].size() < 4)
                continue;
            Contour smoothed = outlines[i];
            smoothPolygon(smoothed, radius);
            // Exact equality is required, so any difference in summation order or truncation shows
            // up as a differing outline.
            if (smoothed != gaussianOfWrappedSequence(outlines[i], radius))
                differing.push_back(i);
        }
        // Reports how many outlines differ at this radius and the index of the first one, to help
        // find the failing case.
        EXPECT_TRUE(differing.empty()) << "radius " << radius << ": " << differing.size() << " of " << outlines.size()
                                       << " outlines differ, the first is outline "
                                       << (differing.empty() ? 0 : differing.front());
    }
}

TEST(MaskOutline, HelpersOnSmallInputs)
{
    Contour three {cv::Point(0, 0), cv::Point(9, 0), cv::Point(0, 9)};
    // Per this check, a three-point contour gives an empty rectangle rather than its extent.
    EXPECT_EQ(myBoundingRect(three), cv::Rect(0, 0, 0, 0));
    Contour four = box(3, 4, 10, 20);
    // For four points, the result matches the inclusive box that box() was built to have.
    EXPECT_EQ(myBoundingRect(four), cv::Rect(3, 4, 10, 20));

    Contour repeated {cv::Point(1, 1), cv::Point(1, 1), cv::Point(5, 1), cv::Point(5, 5), cv::Point(5, 5), cv::Point(1, 1)};
    QVector<MaskPolygon> polygons;
    // The contour is passed with the hole flag set, and the polygon must keep it.
    GrabCutWorker::appendContour(repeated, true, polygons);
    ASSERT_EQ(polygons.size(), 1);
    EXPECT_TRUE(polygons[0].hole);
    // Only consecutive repeats are dropped. The closing (1, 1) stays because the point before it
    // is (5, 5), leaving four points out of six.
    EXPECT_EQ(polygons[0].points, QPolygon({QPoint(1, 1), QPoint(5, 1), QPoint(5, 5), QPoint(1, 1)}));

    // A hole is offset the opposite way.
    Contour outer = box(10, 10, 20, 20), hole = box(10, 10, 20, 20);
    // The box spans 10..29. Growing it by 3 gives 7..32, a box 26 wide, while the same offset on a
    // hole pulls it in to 13..26, a box 14 wide.
    offsetPoly(outer, 3, false);
    offsetPoly(hole, 3, true);
    EXPECT_EQ(cv::boundingRect(outer), cv::Rect(7, 7, 26, 26));
    EXPECT_EQ(cv::boundingRect(hole), cv::Rect(13, 13, 14, 14));
    Contour nothing;
    offsetPoly(nothing, 5, false);
    EXPECT_TRUE(nothing.empty());
}

TEST(MaskOutline, QImage2MatRgbGivesBlueGreenRed)
{
    for (QImage::Format format : {QImage::Format_ARGB32, QImage::Format_RGB32}) {
        QImage image(3, 2, format);
        // Every pixel gets red 0x10, green 0x20 and blue 0x30. The alpha byte must not appear in
        // the three-channel result.
        image.fill(0x80102030u);
        image.setPixel(2, 1, 0xFFA0B0C0u);
        cv::Mat mat;
        // The expected matrix is 8-bit with three channels and the same rows and columns, storing
        // each pixel as blue, green, red.
        QImage2MatRgb(image, mat);
        ASSERT_EQ(mat.type(), CV_8UC3);
        ASSERT_EQ(mat.rows, 2);
        ASSERT_EQ(mat.cols, 3);
        EXPECT_EQ(mat.at<cv::Vec3b>(0, 0), cv::Vec3b(0x30, 0x20, 0x10)) << format;
        EXPECT_EQ(mat.at<cv::Vec3b>(1, 2), cv::Vec3b(0xC0, 0xB0, 0xA0)) << format;
    }
}

TEST(MaskOutline, MarkerMaskTakesExactColoursOnly)
{
    QImage markers(4, 1, QImage::Format_ARGB32);
    markers.setPixel(0, 0, BACKGROUND_MARK_COLOR);
    markers.setPixel(1, 0, FOREGROUND_MARK_COLOR);
    markers.setPixel(2, 0, 0x8000FF00u); // not opaque: no mark
    markers.setPixel(3, 0, MATTING_MARK_COLOR);
    // Only the source size matters here; the marker image is planted per row below.
    GrabCutWorker worker(nullptr, nullptr);
    GrabCutWorkerTestAccess::setSource(worker, QImage(4, 1, QImage::Format_RGB32));

    struct Row
    {
        bool empty;
        std::vector<uchar> mask;
        int bg, fg;
    };
    // With marks present, a background mark gives 0 and a foreground mark 255, and each exact
    // colour is counted once. The half-transparent green and the matting colour both get 125, like
    // an unmarked pixel. With the empty flag set, the same image yields all zeros and zero counts.
    const Row rows[] = {{false, {0, 255, 125, 125}, 1, 1}, {true, {0, 0, 0, 0}, 0, 0}};
    for (const Row& row : rows) {
        GrabCutWorkerTestAccess::setMarkers(worker, markers, row.empty);
        cv::Mat img, mask;
        // Starting from -7 shows that the call really writes both counts.
        int bg = -7, fg = -7;
        worker.loadImageAndMask(img, mask, bg, fg);
        ASSERT_EQ(mask.type(), CV_8UC1);
        EXPECT_EQ(std::vector<uchar>(mask.begin<uchar>(), mask.end<uchar>()), row.mask) << "empty " << row.empty;
        EXPECT_EQ(bg, row.bg);
        EXPECT_EQ(fg, row.fg);
        EXPECT_EQ(img.size(), cv::Size(4, 1));
    }
}

// ---- The layer with its segmentation thread ----------------------------------------

// A two-colour picture: a bluish square object on a sandy ground, with a little
// noise so the colour models have spread.
QImage twoColourPicture(QSize size, QRect object)
{
    QImage picture(size, QImage::Format_RGB32);
    // A fixed seed keeps the noise identical between runs.
    quint32 state = 99;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            state = state * 1664525u + 1013904223u;
            // The top byte modulo 9, minus 4, gives noise in -4..4 added equally to all three
            // channels.
            const int n = int((state >> 24) % 9) - 4;
            const bool inside = object.contains(x, y);
            picture.setPixel(x, y, inside ? qRgb(40 + n, 60 + n, 200 + n) : qRgb(210 + n, 190 + n, 120 + n));
        }
    }
    return picture;
}

class MaskLayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testenv::clearSettings();
        // Every notice is recorded instead of shown, and accepting it at once keeps a modal dialog
        // from blocking the test.
        MessageDlg::setExecHook([this](MessageDlg& dialog) {
            messages << dialog.label->text();
            return int(QDialogButtonBox::AcceptRole);
        });
    }
    void TearDown() override
    {
        // Spies are released before the layer they watch, and the layer goes before the strokes
        // are freed.
        MessageDlg::setExecHook({});
        jobsStarted.reset();
        jobsFinished.reset();
        mask.reset();
        qDeleteAll(strokes);
    }

    void make(const QImage& picture)
    {
        // The source image is set before the layer is created on it.
        source.setImage(picture);
        scribble = std::make_unique<Scribble>(picture.size(), "scribble");
        // The layer reads its marks from the scribble's layer image, so the scribble must exist
        // first.
        mask = std::make_unique<MaskLayer>(&source, &scribble->layerImage);
        // Created right after the layer, these spies see every job of the test, including jobs
        // started by setValue.
        jobsStarted = std::make_unique<QSignalSpy>(mask.get(), SIGNAL(processingStarted()));
        jobsFinished = std::make_unique<QSignalSpy>(mask.get(), SIGNAL(processingFinished()));
    }

    MarkerAction* stroke(uint color, int width, std::initializer_list<QPoint> points)
    {
        // The fixture owns each stroke, and TearDown deletes them after the layer is gone.
        auto* s = new MarkerAction(width, color);
        for (const QPoint& p : points)
            s->addPoint(p);
        strokes << s;
        scribble->addAction(s);
        return s;
    }

    // Queues a job and waits for its outlines and those of every job before it.
    void runJob()
    {
        mask->process();
        // A job may finish after jobs started earlier, or never if it was cancelled, so the loop
        // waits until finished signals catch up with started ones. A timeout fails the test and
        // returns.
        while (jobsFinished->count() < jobsStarted->count())
            ASSERT_TRUE(jobsFinished->wait(30000));
    }

    // Reads the layer's own rendered image, not a painted view of it.
    QRgb maskAt(int x, int y) const { return mask->layerImage.image().pixel(x, y); }

    // A picture large enough for segmenting to take a while, marked on both sides;
    // watcher hears when the worker starts a job.
    void makeWatchedSegmentation(StartWatcher& watcher)
    {
        // The object covers 200..599 by 150..449, so (400, 300) lies well inside it.
        make(twoColourPicture(QSize(800, 600), QRect(200, 150, 400, 300)));
        stroke(FOREGROUND_MARK_COLOR, 9, {QPoint(300, 300), QPoint(500, 300)});
        stroke(BACKGROUND_MARK_COLOR, 9, {QPoint(20, 20), QPoint(780, 20), QPoint(780, 580)});
        // A direct connection runs onStarted on the worker's thread as the job begins, so the test
        // learns of it without running its own event loop.
        ASSERT_TRUE(QObject::connect(GrabCutWorkerTestAccess::worker(*mask), SIGNAL(started()), &watcher,
            SLOT(onStarted()), Qt::DirectConnection));
    }

    // Declared first, so it is destroyed last, after the layer that holds its address.
    LayerImageImpl source;
    std::unique_ptr<Scribble> scribble;
    std::unique_ptr<MaskLayer> mask;
    std::unique_ptr<QSignalSpy> jobsStarted, jobsFinished;
    QList<MarkerAction*> strokes;
    QStringList messages;
};

TEST_F(MaskLayerTest, SegmentationFillsTheObjectExactlyGreen)
{
    // The object covers x 30..89 and y 20..69.
    const QRect object(30, 20, 60, 50);
    make(twoColourPicture(QSize(120, 90), object));
    // Turning smoothing off keeps the outline on the object's square corners.
    mask->setValue("smoothing", 0);
    stroke(FOREGROUND_MARK_COLOR, 5, {QPoint(45, 45), QPoint(75, 45)});
    stroke(BACKGROUND_MARK_COLOR, 5, {QPoint(5, 5), QPoint(115, 5), QPoint(115, 85)});
    runJob();

    ASSERT_FALSE(mask->polygons().isEmpty());
    int wrong = 0;
    for (int y = 0; y < 90; ++y) {
        for (int x = 0; x < 120; ++x) {
            // Skips a band from one pixel outside to one pixel inside the object's border, for
            // example x 29..31 and 88..90. Every other pixel must match exactly.
            const bool edge = object.adjusted(-1, -1, 1, 1).contains(x, y) && !object.adjusted(1, 1, -1, -1).contains(x, y);
            if (edge)
                continue;
            const QRgb expected = object.contains(x, y) ? MASK_COLOR : 0u;
            wrong += maskAt(x, y) != expected;
        }
    }
    EXPECT_EQ(wrong, 0) << "inside exactly MASK_COLOR, outside transparent";
    const QRect content = mask->contentRect();
    // The content box may differ from the object by at most two pixels in total at each corner.
    EXPECT_LE((content.topLeft() - object.topLeft()).manhattanLength(), 2);
    EXPECT_LE((content.bottomRight() - object.bottomRight()).manhattanLength(), 2);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(MaskLayerTest, MovedMarksWithTheSameCountsSegmentAgain)
{
    // Left half one colour, right half the other; swapping the stroke colours keeps
    // both pixel counts and must move the cut-out to the other half.
    make(twoColourPicture(QSize(120, 90), QRect(0, 0, 60, 90)));
    // The two strokes have the same length and width, so swapping their colours leaves both mark
    // counts unchanged.
    MarkerAction* left = stroke(FOREGROUND_MARK_COLOR, 5, {QPoint(20, 20), QPoint(20, 70)});
    MarkerAction* right = stroke(BACKGROUND_MARK_COLOR, 5, {QPoint(99, 20), QPoint(99, 70)});
    runJob();
    EXPECT_EQ(maskAt(30, 45), MASK_COLOR);
    EXPECT_EQ(maskAt(90, 45), 0u);

    left->color = BACKGROUND_MARK_COLOR;
    right->color = FOREGROUND_MARK_COLOR;
    // Redraws the scribble with the new colours before the next job reads it.
    scribble->update();
    runJob();
    EXPECT_EQ(maskAt(30, 45), 0u) << "a stale cut-out was kept";
    EXPECT_EQ(maskAt(90, 45), MASK_COLOR);
}

TEST_F(MaskLayerTest, SmoothingChangeIsServedFromTheKeptContours)
{
    const QRect object(30, 20, 60, 50);
    make(twoColourPicture(QSize(120, 90), object));
    stroke(FOREGROUND_MARK_COLOR, 5, {QPoint(45, 45), QPoint(75, 45)});
    stroke(BACKGROUND_MARK_COLOR, 5, {QPoint(5, 5), QPoint(115, 5), QPoint(115, 85)});
    runJob();
    ASSERT_EQ(maskAt(60, 45), MASK_COLOR);

    // Were the marks segmented again, this picture would give no cut-out at all.
    source.setImage(twoColourPicture(QSize(120, 90), QRect()));
    QSignalSpy started(mask.get(), SIGNAL(processingStarted()));
    QSignalSpy finished(mask.get(), SIGNAL(processingFinished()));
    // One job is expected, and its outline must come from the contours kept after the first
    // segmentation.
    mask->setValue("smoothing", 0);
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(maskAt(60, 45), MASK_COLOR) << "outlines came from the kept contours";
    // An offset of -10 pulls the left edge from about x 30 to about x 40, so x 32 falls outside
    // while the centre stays inside.
    mask->setValue("offet", -10);
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(maskAt(60, 45), MASK_COLOR);
    EXPECT_EQ(maskAt(32, 45), 0u) << "the offset shrank the kept outline";
}

TEST_F(MaskLayerTest, MarksOfOneKindOnlyGiveAnEmptyMask)
{
    make(twoColourPicture(QSize(60, 40), QRect(10, 10, 30, 20)));
    QSignalSpy started(mask.get(), SIGNAL(processingStarted()));
    QSignalSpy finished(mask.get(), SIGNAL(processingFinished()));
    // With no marks at all, a job still starts and finishes and yields nothing.
    runJob(); // no marks at all
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(mask->polygons().isEmpty());
    EXPECT_TRUE(mask->layerImage.isEmpty());

    // Only foreground marks, no background: the mask must still come out empty, and no notice is
    // shown.
    stroke(FOREGROUND_MARK_COLOR, 3, {QPoint(20, 20), QPoint(30, 20)});
    runJob();
    EXPECT_TRUE(mask->polygons().isEmpty());
    EXPECT_TRUE(mask->layerImage.isEmpty());
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(MaskLayerTest, AFailedSegmentationReportsAndKeepsTheLastCompletedContours)
{
    const QRect object(30, 20, 60, 50);
    make(twoColourPicture(QSize(120, 90), object));
    stroke(FOREGROUND_MARK_COLOR, 5, {QPoint(45, 45), QPoint(75, 45)});
    MarkerAction* red = stroke(BACKGROUND_MARK_COLOR, 5, {QPoint(5, 5), QPoint(115, 5)});
    runJob();
    // The first, successful run leaves kept contours to come back to.
    ASSERT_EQ(maskAt(60, 45), MASK_COLOR);

    // Two red pixels are too few for a colour model: the engine raises an error.
    red->lineWidth = 1;
    red->points = {QPoint(5, 5), QPoint(6, 5)};
    scribble->update();
    // The failure is reported once through the hook, and the visible cut-out and polygons are
    // cleared.
    runJob();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.first(), kOtherMessage);
    EXPECT_TRUE(mask->polygons().isEmpty());
    EXPECT_EQ(maskAt(60, 45), 0u) << "the cut-out disappears";

    // The failed marks are not segmented again; the kept contours come back.
    QSignalSpy finished(mask.get(), SIGNAL(processingFinished()));
    // A settings change after the failure redraws from the contours of the last run that
    // completed, without another notice.
    mask->setValue("smoothing", 0);
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(messages.size(), 1);
    EXPECT_EQ(maskAt(60, 45), MASK_COLOR);
}

TEST_F(MaskLayerTest, PolygonsDrawGreenWithHolesClearedAndOwnStrokesOnTop)
{
    make(QImage(40, 30, QImage::Format_RGB32));
    QSignalSpy finished(mask.get(), SIGNAL(processingFinished()));
    QSignalSpy changed(mask.get(), SIGNAL(imageChanged()));
    // The rectangle's polygon has corners at 5..34 and 5..24, which is why (34, 24) is filled and
    // (4, 5) is not.
    const QPolygon outer(QRect(5, 5, 30, 20));
    const QPolygon hole(QRect(15, 10, 6, 6));
    // Setting polygons directly is expected to emit finished and imageChanged once each, before
    // the call returns.
    mask->setContours({MaskPolygon {outer, false}, MaskPolygon {hole, true}});
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(maskAt(5, 5), MASK_COLOR) << "the outline itself is filled";
    EXPECT_EQ(maskAt(34, 24), MASK_COLOR);
    EXPECT_EQ(maskAt(4, 5), 0u);
    EXPECT_EQ(maskAt(17, 12), 0u) << "the hole is cleared";
    EXPECT_EQ(maskAt(15, 10), 0u) << "with its outline";
    // The box of the green pixels: the polygon with its one-pixel outline.
    const QRect content = mask->contentRect();
    EXPECT_TRUE(content.contains(QRect(5, 5, 30, 20)));
    // The outline pen may add at most one pixel on the right and bottom.
    EXPECT_TRUE(QRect(5, 5, 31, 21).contains(content));

    // Manual strokes: red removes from the cut-out, green adds to it.
    MarkerAction red(1, BACKGROUND_MARK_COLOR);
    red.addPoint(QPoint(5, 5));
    red.addPoint(QPoint(5, 24));
    MarkerAction green(1, FOREGROUND_MARK_COLOR);
    green.addPoint(QPoint(36, 27));
    green.addPoint(QPoint(38, 27));
    // Manual strokes are drawn over the filled polygons: red paints its own colour where it
    // crosses the cut-out.
    mask->addAction(&red);
    mask->addAction(&green);
    EXPECT_EQ(maskAt(5, 10), BACKGROUND_MARK_COLOR);
    EXPECT_EQ(mask->contentRect().bottomRight(), QPoint(38, 27)) << "green strokes count in";
    // The strokes are locals, so they are taken back off the layer before they go out of scope.
    mask->removeAction(&green);
    mask->removeAction(&red);
}

TEST_F(MaskLayerTest, PaintShowsOutlinesInAutoModeAndTheBufferInManualMode)
{
    make(QImage(40, 30, QImage::Format_RGB32));
    mask->setContours({MaskPolygon {QPolygon(QRect(5, 5, 30, 20)), false}});
    for (bool manual : {false, true}) {
        mask->manualMode = manual;
        QImage view(40, 30, QImage::Format_ARGB32);
        view.fill(0);
        {
            // The painter is closed at the end of this block, before the view's pixels are read.
            QPainter painter(&view);
            painter.setOpacity(0.5);
            // The layer is painted through a half-opacity painter, so the buffer's alpha in manual
            // mode comes out near 255 / 2.
            mask->paint(&painter, QRect());
        }
        if (manual) {
            EXPECT_EQ(qGreen(view.pixel(20, 15)), 255);
            EXPECT_NEAR(qAlpha(view.pixel(20, 15)), 128, 1) << "the buffer at the view's opacity";
        } else {
            EXPECT_EQ(view.pixel(20, 15), 0u) << "no fill in Auto mode";
            // The outline is drawn on the polygon's edge at y 5, and either that row or the one
            // above may carry it.
            EXPECT_TRUE(view.pixel(20, 5) == 0xFFFFFF00u || view.pixel(20, 4) == 0xFFFFFF00u) << "opaque yellow outline";
        }
    }
}

TEST_F(MaskLayerTest, OutlineSettingsQueueAJobAndStayInRange)
{
    make(QImage(40, 30, QImage::Format_RGB32));
    // Defaults before any change: smoothing 2, offset 0, opacity 60.
    EXPECT_EQ(mask->smoothing(), 2);
    EXPECT_EQ(mask->offset(), 0);
    EXPECT_EQ(mask->opacity(), 60);

    struct Row
    {
        const char* key;
        QVariant in;
        int out;
    };
    // Smoothing is clamped to 0..50 and "offet" to -100..100, and a double 7.0 is stored as 7.
    // Each of the six sets queues one job, even when clamped.
    const Row rows[] = {{"smoothing", -3, 0}, {"smoothing", 99, 50}, {"smoothing", 7.0, 7}, {"offet", 1000, 100},
        {"offet", -1000, -100}, {"offet", -4, -4}};
    QSignalSpy started(mask.get(), SIGNAL(processingStarted()));
    QSignalSpy finished(mask.get(), SIGNAL(processingFinished()));
    for (const Row& row : rows) {
        mask->setValue(row.key, row.in);
        EXPECT_EQ(mask->value(row.key).toInt(), row.out) << row.key << " " << row.in.toString().toStdString();
    }
    EXPECT_EQ(started.count(), 6);
    while (finished.count() < 6)
        ASSERT_TRUE(finished.wait(30000));

    // "opacity" only repaints.
    QSignalSpy changed(mask.get(), SIGNAL(imageChanged()));
    // Changing opacity must repaint once without starting a job.
    mask->setValue("opacity", 30);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(started.count(), 6);
}

TEST_F(MaskLayerTest, ASecondJobCancelsTheRunningSegmentation)
{
    StartWatcher watcher;
    ASSERT_NO_FATAL_FAILURE(makeWatchedSegmentation(watcher));
    QSignalSpy started(mask.get(), SIGNAL(processingStarted()));
    QSignalSpy finished(mask.get(), SIGNAL(processingFinished()));
    mask->process();
    // Waits until the worker has really begun the first job, so the second process() call lands
    // during it.
    ASSERT_TRUE(watcher.started.tryAcquire(1, 30000));
    mask->process(); // the first job is segmenting now
    ASSERT_TRUE(finished.wait(30000));
    // The second acquire shows the next job reached the worker. processEvents then delivers
    // anything still queued, so a late delivery from the cancelled job would be counted.
    ASSERT_TRUE(watcher.started.tryAcquire(1, 30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(started.count(), 2);
    EXPECT_EQ(finished.count(), 1) << "the cancelled job delivers nothing";
    EXPECT_EQ(maskAt(400, 300), MASK_COLOR);
}

TEST_F(MaskLayerTest, DeletingTheLayerCancelsItsJobAndStartsNoQueuedOne)
{
    make(twoColourPicture(QSize(200, 150), QRect(50, 40, 100, 70)));
    stroke(FOREGROUND_MARK_COLOR, 5, {QPoint(80, 75), QPoint(120, 75)});
    stroke(BACKGROUND_MARK_COLOR, 5, {QPoint(5, 5), QPoint(195, 5), QPoint(195, 145)});
    fixtures::SlowJobs jobs;
    SlowSegmentation slow(GrabCutWorkerTestAccess::worker(*mask), jobs);
    ASSERT_TRUE(QObject::connect(GrabCutWorkerTestAccess::worker(*mask), SIGNAL(started()), &slow, SLOT(onStarted()),
        Qt::DirectConnection));
    // The helper's result says whether it reached the state the test needs.
    ASSERT_TRUE(jobs.leaveALongJobRunningWithOneQueued([this] { mask->process(); }));

    QElapsedTimer timer;
    timer.start();
    mask.reset(); // the third job is still queued
    // Deleting must take far less than one long job, which shows the running job was cut short.
    EXPECT_LT(timer.elapsed(), fixtures::SlowJobs::kLongJobMs / 4) << "the running job went on to its end";
    EXPECT_EQ(jobs.starts, 2) << "a job queued before the deletion started";
}

TEST_F(MaskLayerTest, SegmentationNoticesAreTranslatedAsTheWorker)
{
    // Translates strings in the worker's context by prefixing them with that context in brackets,
    // as the expected text shows.
    fixtures::ContextTranslator translator("GrabCutWorker");
    make(twoColourPicture(QSize(120, 90), QRect(30, 20, 60, 50)));
    stroke(FOREGROUND_MARK_COLOR, 5, {QPoint(45, 45), QPoint(75, 45)});
    // Two one-pixel background marks, the same failure case as the test above, now seen through
    // the translator.
    stroke(BACKGROUND_MARK_COLOR, 1, {QPoint(5, 5), QPoint(6, 5)}); // too few for a colour model
    runJob();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.first().toStdString(), ("[GrabCutWorker] " + kOtherMessage).toStdString());
}

TEST_F(MaskLayerTest, DeletingTheLayerDuringASegmentationDeliversNothing)
{
    StartWatcher watcher;
    ASSERT_NO_FATAL_FAILURE(makeWatchedSegmentation(watcher));
    QSignalSpy finished(mask.get(), SIGNAL(processingFinished()));
    QSignalSpy changed(mask.get(), SIGNAL(imageChanged()));
    mask->process();
    ASSERT_TRUE(watcher.started.tryAcquire(1, 30000));
    mask.reset(); // cancels, waits for the worker, then goes
    // Flushes any signals the worker queued before the layer went, so a late delivery would show
    // up in the spies.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(messages.isEmpty());
}

} // namespace

#include "test_masklayer.moc"
