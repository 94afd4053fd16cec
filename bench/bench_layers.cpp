// Effects on a 20-megapixel buffer against plain OpenCV, a blur from a project's
// radius at 12 megapixels, the mask layer's outline
// step on kept contours, and a stroke's road to a ready mask at 12 megapixels.
#include "benchutil.h"

#include "blurfilter.h"
#include "colorizefilter.h"
#include "grayscalefilter.h"
#include "masklayer.h"
#include "negativefilter.h"
#include "pixelatefilter.h"
#include "resultlayer.h"
#include "scribble.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QUndoStack>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>

// The outline tests' hook into the worker's kept contours.
class GrabCutWorkerTestAccess
{
public:
    // Writes the worker's private source picture directly, so the outline step can run without the
    // worker segmenting anything first.
    static void setSource(GrabCutWorker& worker, const QImage& source) { worker.m_source = source; }
    // Replaces the hierarchy and the contours together: each hierarchy entry holds indices into
    // the contour list, so both must come from the same findContours call.
    static void setKept(GrabCutWorker& worker, const std::vector<cv::Vec4i>& hierarchy,
        const std::vector<std::vector<cv::Point>>& contours)
    {
        worker.hierarchy = hierarchy;
        worker.contours = contours;
    }
};

namespace {

// Counts a signal and lets the caller wait for the n-th one.
class Counter : public QObject
{
    Q_OBJECT

public:
    // Only ever grows, once per hit, so waitFor takes a running total (1, 2, 3 …) and not a number
    // of further signals.
    int count = 0;

    void waitFor(int n)
    {
        // Rechecks the count after every pass: it returns at once if the signals came before the
        // call, and a pass that ends on the 120 s timer starts another wait rather than returning.
        while (count < n) {
            QEventLoop loop;
            // Points at the stack loop only while it runs and is cleared right after exec, so a
            // later hit never quits a loop that is gone.
            m_loop = &loop;
            QTimer::singleShot(120000, &loop, SLOT(quit()));
            loop.exec();
            m_loop = nullptr;
        }
    }

public slots:
    void hit()
    {
        // Counts even when nobody waits; quitting the loop is only a wake-up for waitFor.
        ++count;
        if (m_loop)
            m_loop->quit();
    }

private:
    QEventLoop* m_loop = nullptr;
};

// A one-pixel ResultLayer that draws nothing, used only as the owner the filters are built with.
class NullLayer : public ResultLayer
{
public:
    NullLayer()
        : ResultLayer(QSize(1, 1), "bench")
    {
    }
    // Calls stopDrawing from this destructor, while this class's drawLayer override still exists.
    ~NullLayer() override { stopDrawing(); }
    void drawLayer(LayerImageImpl*, const std::atomic<bool>&) override {}
};

// A photo-like picture: smooth gradients, a textured object, some noise.
QImage photo(int w, int h, bool opaque)
{
    QImage image(w, h, QImage::Format_ARGB32);
    cv::RNG rng(7);
    for (int y = 0; y < h; ++y) {
        // Each pixel is written whole as the 0xAARRGGBB word qRgba builds.
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const double dx = (x - 0.5 * w) / (0.3 * w), dy = (y - 0.5 * h) / (0.35 * h);
            // The sin·cos term moves the threshold by at most 0.15, giving the object a wavy edge
            // instead of a clean ellipse.
            const bool inside = dx * dx + dy * dy + 0.15 * std::sin(x * 0.01) * std::cos(y * 0.013) < 1.0;
            // One draw in −12 … 12 is added to all three channels of the pixel alike.
            const int n = int(rng.uniform(-12, 13));
            int r, g, b;
            if (inside) {
                r = 60 + (x * 40) / w + n;
                g = 90 + (y * 60) / h + n;
                b = 170 + n;
            } else {
                r = 200 - (y * 50) / h + n;
                g = 180 + n;
                b = 120 + (x * 30) / w + n;
            }
            // Outside the object the alpha falls from 255 to 0 every 256 columns, e.g. x = 300
            // gives 211, so the filters also meet translucent pixels.
            const int a = opaque ? 255 : (inside ? 255 : 255 - (x % 256));
            row[x] = qRgba(qBound(0, r, 255), qBound(0, g, 255), qBound(0, b, 255), a);
        }
    }
    return image;
}

cv::Mat wrap(QImage& image)
{
    // Shares the QImage's pixels with no copy; bits() detaches a shared QImage first, so OpenCV
    // writes never reach the image it was copied from.
    return cv::Mat(image.height(), image.width(), CV_8UC4, image.bits(), size_t(image.bytesPerLine()));
}

void effects()
{
    // 5472 × 3648 = 19 961 856 pixels.
    const int w = 5472, h = 3648; // 20 MP
    const QImage source = photo(w, h, false);
    std::printf("effects on %d x %d (%.1f MP), ARGB32\n", w, h, w * h / 1e6);
    NullLayer owner;

    struct Row
    {
        const char* name;
        LayerFilter* filter;
        std::function<void(QImage&)> opencv; // null: no baseline
    };
    BlurFilter blur(&owner);
    blur.setValue(sBlurRadius, 10);
    ColorizeFilter colorize(&owner);
    GrayScaleFilter gray(&owner);
    NegativeFilter negative(&owner);
    PixelateFilter pixelate(&owner);
    pixelate.setValue(sPixelateRadius, 10);
    // 5472 / 7 and 3648 / 7 leave remainders, so the last blocks in each row and column are
    // partial.
    PixelateFilter pixelate7(&owner); // blocks that do not divide the sides
    pixelate7.setValue(sPixelateRadius, 7);
    {
        // The first pixelate in a process takes Qt's value change under alpha once.
        QImage corner = source.copy(0, 0, 64, 64);
        bench::Timer t;
        // Uses the same object the "pixelate r10" row times later, so that row measures it already
        // warmed up.
        pixelate.apply(corner);
        std::printf("  pixelate, first use %6.1f ms   (64 x 64, with Qt's tables)\n", t.ms());
    }

    const Row rows[] = {
        {"blur r10", &blur,
            [](QImage& image) {
                cv::Mat m = wrap(image);
                cv::blur(m, m, cv::Size(10, 10), cv::Point(-1, -1), cv::BORDER_DEFAULT);
            }},
        {"colorize", &colorize, nullptr},
        {"grayscale", &gray,
            [](QImage& image) {
                cv::Mat m = wrap(image), grey;
                cv::cvtColor(m, grey, cv::COLOR_BGRA2GRAY);
                // Copies grey channel 0 into channels 0, 1 and 2 of m and leaves channel 3, the
                // alpha, untouched.
                const int from[] = {0, 0, 0, 1, 0, 2};
                cv::mixChannels(&grey, 1, &m, 1, from, 3);
            }},
        {"negative", &negative,
            [](QImage& image) {
                cv::Mat m = wrap(image);
                // XOR with 255 inverts blue, green and red; the 0 keeps alpha as it was.
                cv::bitwise_xor(m, cv::Scalar(255, 255, 255, 0), m);
            }},
        {"pixelate r10", &pixelate,
            [](QImage& image) {
                cv::Mat m = wrap(image), small;
                // Integer division makes 547 × 364 blocks, so scaling back up does not land
                // exactly on 10-pixel cells.
                cv::resize(m, small, cv::Size(m.cols / 10, m.rows / 10), 0, 0, cv::INTER_NEAREST);
                cv::resize(small, m, m.size(), 0, 0, cv::INTER_NEAREST);
            }},
        {"pixelate r7", &pixelate7,
            [](QImage& image) {
                cv::Mat m = wrap(image), small;
                cv::resize(m, small, cv::Size(m.cols / 7, m.rows / 7), 0, 0, cv::INTER_NEAREST);
                cv::resize(small, m, m.size(), 0, 0, cv::INTER_NEAREST);
            }},
    };
    for (const Row& row : rows) {
        // The filter and its baseline each get their own copy of the source, so neither works on
        // the other's output.
        QImage image = source.copy();
        const double ours = bench::timeMs([&] { row.filter->apply(image); }, 3);
        if (row.opencv) {
            QImage other = source.copy();
            const double base = bench::timeMs([&] { row.opencv(other); }, 3);
            // A ratio above 1 means the filter took longer than plain OpenCV.
            std::printf("  %-13s %8.1f ms   plain OpenCV %8.1f ms   ratio %.2f\n", row.name, ours, base, ours / base);
        } else {
            std::printf("  %-13s %8.1f ms   (the pixels of QGraphicsColorizeEffect)\n", row.name, ours);
        }
    }
}

// A blur whose box came from a project, at 12 megapixels and before anything else,
// so that the peak memory is this case's: the picture, the filter's copy of it and
// a few rows of sums, whatever the box.
void wideBlur()
{
    const int w = 4000, h = 3000;
    const QImage source = photo(w, h, false);
    std::printf("wide blur on %d x %d (%.1f MP), ARGB32, peak RSS before %.0f MB\n", w, h, w * h / 1e6, bench::peakRssMb());
    NullLayer owner;
    BlurFilter blur(&owner);
    // The radii go from 100 up to far past the picture's sides: 4000 equals the width, and 46340
    // is over ten times it.
    for (int r : {100, 101, 4000, 46340}) {
        blur.setValue(sBlurRadius, r);
        // A fresh copy for each radius, so the blurs do not pile up on each other.
        QImage image = source.copy();
        const double ms = bench::timeMs([&] { blur.apply(image); });
        // Peak RSS is a high-water mark, so it only rises when a radius needed more than any
        // before it.
        std::printf("  blur r%-6d %8.1f ms   peak RSS so far %.0f MB\n", r, ms, bench::peakRssMb());
    }
}

// Contours as the engine leaves them: a tree from findContours on a 0/255 mask.
void outlineStep()
{
    const int w = 4000, h = 3000; // 12 MP
    cv::Mat mask(h, w, CV_8UC1, cv::Scalar(0));
    cv::ellipse(mask, cv::Point(2000, 1500), cv::Size(1300, 1100), 0, 0, 360, cv::Scalar(255), -1);
    cv::ellipse(mask, cv::Point(1400, 900), cv::Size(500, 300), 30, 0, 360, cv::Scalar(255), -1);
    // Drawn after the big ellipse and before the island, so findContours sees three levels of
    // nesting.
    cv::circle(mask, cv::Point(2300, 1600), 250, cv::Scalar(0), -1); // a hole
    cv::circle(mask, cv::Point(2300, 1600), 60, cv::Scalar(255), -1); // an island in it
    cv::RNG rng(3);
    for (int i = 0; i < 3000; ++i) // ragged edge and specks, as a graph cut leaves them
        cv::circle(mask, cv::Point(rng.uniform(0, w), rng.uniform(0, h)), rng.uniform(1, 25),
            cv::Scalar(rng.uniform(0, 2) * 255), -1);
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    // RETR_TREE keeps the full nesting and CHAIN_APPROX_NONE keeps every boundary point, the
    // layout the worker is given.
    cv::findContours(mask, contours, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_NONE);
    size_t points = 0;
    for (const auto& c : contours)
        points += c.size();

    GrabCutWorker worker(nullptr, nullptr);
    // Only its size matches the mask; QImage leaves these pixels uninitialised.
    GrabCutWorkerTestAccess::setSource(worker, QImage(w, h, QImage::Format_RGB32));
    GrabCutWorkerTestAccess::setKept(worker, hierarchy, contours);
    std::printf("outline step at %d x %d: %zu kept contours, %zu points\n", w, h, contours.size(), points);
    struct Setting
    {
        int smoothing, offset;
    };
    for (Setting s : {Setting {2, 5}, Setting {2, 0}, Setting {0, 5}, Setting {10, -5}, Setting {50, 0}}) {
        // Built outside the timed lambda, so every repetition writes into the same vector and the
        // count printed is the last run's.
        QVector<MaskPolygon> polygons;
        const double ms = bench::timeMs([&] { worker.updateMask(polygons, s.smoothing, s.offset); }, 3);
        std::printf("  smoothing %2d offset %3d   %8.1f ms   %d polygons\n", s.smoothing, s.offset, ms, polygons.size());
    }
}

// A stroke command pushed onto the stack until the mask image is ready, with the real engine.
void strokeToMask()
{
    const int w = 4000, h = 3000;
    LayerImageImpl source;
    source.setImage(photo(w, h, true).convertToFormat(QImage::Format_RGB32));
    Scribble scribble(QSize(w, h), "scribble");
    MaskLayer mask(&source, &scribble.layerImage);
    // A failed connection is only reported; the run carries on and the later waits would then rely
    // on their timers.
    if (!QObject::connect(&scribble, SIGNAL(imageChanged()), &mask, SLOT(process())))
        std::printf("connection failed\n");
    QUndoStack stack;
    Counter ready;
    if (!QObject::connect(&mask, SIGNAL(imageChanged()), &ready, SLOT(hit())))
        std::printf("connection failed\n");
    const auto waitReady = [&](int count) { ready.waitFor(count); };

    std::printf("stroke to mask at %d x %d (%.1f MP)\n", w, h, w * h / 1e6);
    auto* green = new MarkerAction(30, FOREGROUND_MARK_COLOR);
    for (int x = 1500; x <= 2500; x += 20)
        green->addPoint(QPoint(x, 1500 + int(200 * std::sin(x * 0.01))));
    // Started before the push because QUndoStack::push runs the command's redo, so the time covers
    // the whole road from command to mask.
    bench::Timer t;
    stack.push(new ScribbleChangeCommand(&scribble, green)); // one kind only: no segmentation
    waitReady(1);
    std::printf("  green stroke only (no segmentation)  %8.1f ms\n", t.ms());

    auto* red = new MarkerAction(30, BACKGROUND_MARK_COLOR);
    // Together with the next loop this lays an L of background marks along the top and down the
    // right side.
    for (int x = 100; x <= 3900; x += 50)
        red->addPoint(QPoint(x, 150));
    for (int y = 150; y <= 2900; y += 50)
        red->addPoint(QPoint(3900, y));
    t.restart();
    stack.push(new ScribbleChangeCommand(&scribble, red));
    waitReady(2);
    std::printf("  first red stroke: push to mask ready  %8.1f ms   %d polygons\n", t.ms(), mask.polygons().size());

    auto* red2 = new MarkerAction(30, BACKGROUND_MARK_COLOR);
    for (int x = 100; x <= 3900; x += 50)
        red2->addPoint(QPoint(x, 2850));
    t.restart();
    stack.push(new ScribbleChangeCommand(&scribble, red2));
    waitReady(3);
    std::printf("  second red stroke: push to mask ready %8.1f ms\n", t.ms());

    // Three strokes have produced three mask signals so far; each setting change below is expected
    // to add exactly one.
    int expected = 3;
    for (int smoothing : {3, 0, 2}) {
        t.restart();
        // If one change emitted more than one signal, the later waits would return early and their
        // times would be too short.
        mask.setValue(sMaskSmoothing, smoothing);
        waitReady(++expected);
        std::printf("  smoothing -> %d: change to mask ready  %8.1f ms\n", smoothing, t.ms());
    }
    for (int offset : {5, -5, 0}) {
        t.restart();
        mask.setValue(sMaskOffset, offset);
        waitReady(++expected);
        std::printf("  offset -> %2d: change to mask ready    %8.1f ms\n", offset, t.ms());
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Falls back to the offscreen platform only when none is set, so the benchmark runs without a
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::printf("threads: %d\n", QThread::idealThreadCount());
    wideBlur();
    effects();
    outlineStep();
    strokeToMask();
    // The high-water mark over every case, the largest of them included.
    std::printf("peak RSS %.0f MB\n", bench::peakRssMb());
    return 0;
}

#include "bench_layers.moc"
