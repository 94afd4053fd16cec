// Canvas paint times on a 24-megapixel document: the left view's four layers
// (image, scribble, mask, matting) repainted whole at zoom to fit and at 100 %,
// and the marker pen's per-move repaint of one segment. Offscreen; run by hand:
//   ./bench_canvas [view width] [view height]
#include "benchutil.h"

#include "imagelayer.h"
#include "layersview.h"
#include "masklayer.h"
#include "scribble.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QUndoStack>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// The document is 6000 x 4000 pixels, about 24 megapixels. The picture, the scribble and matting
// layers, and the contours' centre all take their size from it.
const QSize kDocument(6000, 4000);

// Each pixel's colour comes from its own coordinates, so the repaints scale pixels that differ.
// For example, (700, 500) gives red 100, green 100 and blue ((700 ^ 500) >> 3) & 0xFF = 840 >> 3 =
// 105.
QImage makePicture()
{
    QImage image(kDocument, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        // Writes each RGB32 row straight through its scan line, one QRgb of four bytes per pixel,
        // instead of setting 24 million pixels one call at a time.
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] = qRgb((x / 7) & 0xFF, (y / 5) & 0xFF, ((x ^ y) >> 3) & 0xFF);
    }
    return image;
}

// A wavy closed outline around the middle of the picture and a hole inside it.
QVector<MaskPolygon> makeContours()
{
    // Entry 0 is the outline with 4000 points. Entry 1 is the hole, which takes only every tenth
    // angle, so it has 400 points.
    QVector<MaskPolygon> contours(2);
    const QPointF c(kDocument.width() / 2.0, kDocument.height() / 2.0);
    for (int i = 0; i < 4000; ++i) {
        const double a = 2 * M_PI * i / 4000;
        // The radius swings 80 either side of 1500, with 23 waves per turn. The outline is
        // stretched 1.3 times across, so x runs from about 946 to 5054 and y from 420 to 3580,
        // inside the 6000 x 4000 document.
        const double r = 1500 + 80 * std::sin(a * 23);
        contours[0].points << QPoint(int(c.x() + 1.3 * r * std::cos(a)), int(c.y() + r * std::sin(a)));
        if (i % 10 == 0)
            contours[1].points << QPoint(int(c.x() + 300 * std::cos(a)), int(c.y() + 200 * std::sin(a)));
    }
    contours[1].hole = true;
    return contours;
}

// Strokes are made with new and handed to the caller, who owns them. main deletes them once the
// view has dropped its layers.
std::vector<MarkerAction*> makeStrokes(uint color, int count, int seed)
{
    std::vector<MarkerAction*> strokes;
    for (int s = 0; s < count; ++s) {
        auto* stroke = new MarkerAction(60, color);
        // Spreads the strokes down the picture between 300 and 3699. With seed 1, stroke 0 starts
        // at 300 + 97 = 397 and stroke 1 at 300 + 830 = 1130; seeds 2 and 3 shift the red and
        // yellow strokes off the green ones.
        const int y0 = 300 + (s * 733 + seed * 97) % 3400;
        // Each stroke has 41 points, from x = 200 to 5800 in steps of 140, waving up to 120 pixels
        // above and below its start line.
        for (int i = 0; i <= 40; ++i)
            stroke->addPoint(QPoint(200 + i * 140, y0 + int(120 * std::sin(i * 0.4 + s))));
        strokes.push_back(stroke);
    }
    return strokes;
}

struct Stats {
    double best, median, p95, worst;
};

// Takes the samples by value and sorts that copy, so it needs at least one sample. With 15
// repaints the median is index 7 and p95 is min(14, 14) = 14, the same as max; with 200 pen moves
// p95 is index 190.
Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 95 / 100)], v.back()};
}

void print(const char* what, const Stats& s)
{
    std::printf("%-44s best %7.2f  median %7.2f  p95 %7.2f  max %7.2f ms\n", what, s.best, s.median, s.p95, s.worst);
}

// The first repaint is not counted, so one-time set-up inside the view stays out of the samples.
// repaint() paints at once rather than queueing, so each timing is one whole paint.
Stats timeRepaints(LayersView& view, int repeats)
{
    view.repaint(); // warm-up
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        bench::Timer t;
        view.repaint();
        times.push_back(t.ms());
    }
    return stats(times);
}

void send(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons)
{
    // Press and release name the left button as the one that changed. A move names none and relies
    // on the buttons argument to say the left button is held.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// One drag of the pen; each step is the move event and the repaint it asked for.
Stats timeStroke(LayersView& view, QUndoStack& stack, double& pushMs)
{
    // The drag starts a quarter of the way across and a third of the way down the view.
    const QPoint start(view.width() / 4, view.height() / 3);
    send(&view, QEvent::MouseButtonPress, start, Qt::LeftButton);
    // Lets the press be handled before the first timed move, so the press's own work is not
    // charged to step 0.
    QApplication::processEvents();
    std::vector<double> times;
    QPoint p = start;
    for (int i = 0; i < 200; ++i) {
        // Each step goes 3 pixels right. Steps 0 to 19 go up 1 pixel, steps 20 to 39 go down, and
        // so on, so 200 steps cover 600 pixels across. In the default 1280-wide view that is from
        // x = 320 to 920.
        p += QPoint(3, (i / 20) % 2 ? 1 : -1);
        bench::Timer t;
        send(&view, QEvent::MouseMove, p, Qt::LeftButton);
        // The timing spans both the event and processEvents, so the repaint the move asked for is
        // inside it.
        QApplication::processEvents();
        times.push_back(t.ms());
    }
    bench::Timer t;
    // The release is timed apart from the moves; main reports it as the push of the finished
    // stroke.
    send(&view, QEvent::MouseButtonRelease, p, Qt::NoButton);
    QApplication::processEvents();
    pushMs = t.ms();
    stack.undo(); // keep the layer as it was for the next run
    QApplication::processEvents();
    return stats(times);
}

} // namespace

int main(int argc, char** argv)
{
    // Only falls back to the offscreen platform when none is set, so a run can still choose a real
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Q_INIT_RESOURCE(resources);
    QApplication app(argc, argv);
    // The view defaults to 1280 x 800 when no size is given.
    const int width = argc > 1 ? std::atoi(argv[1]) : 1280;
    const int height = argc > 2 ? std::atoi(argv[2]) : 800;

    // The set-up time covers building the picture, layers, view and pen, up to the first
    // processEvents.
    bench::Timer setup;
    ImageLayer image(makePicture());
    Scribble scribble(kDocument, "scribble");
    Matting matting(kDocument);
    std::vector<MarkerAction*> marks = makeStrokes(FOREGROUND_MARK_COLOR, 10, 1);
    const std::vector<MarkerAction*> red = makeStrokes(BACKGROUND_MARK_COLOR, 10, 2);
    // The scribble layer gets 10 foreground strokes and then 10 background strokes. The 4 matting
    // strokes go to the matting layer.
    marks.insert(marks.end(), red.begin(), red.end());
    const std::vector<MarkerAction*> yellow = makeStrokes(MATTING_MARK_COLOR, 4, 3);
    scribble.setActions(QVector<ScribbleAction*>(marks.begin(), marks.end()));
    matting.setActions(QVector<ScribbleAction*>(yellow.begin(), yellow.end()));
    // The mask reads the image and scribble layers' images through pointers. Both are declared
    // above it, so they outlive it.
    MaskLayer mask(&image.layerImage, &scribble.layerImage);
    mask.setContours(makeContours());

    LayersView view;
    view.resize(width, height);
    view.show();
    view.addLayer(&image);
    // Layers go in as image, scribble, mask, matting. Scribble is made active so that the pen's
    // strokes land in it.
    view.addLayer(&scribble);
    view.addLayer(&mask);
    view.addLayer(&matting);
    view.setActiveLayer(&scribble);
    QUndoStack stack;
    ScribbleMarker pen(&view);
    // The pen pushes onto this stack on release, and timeStroke undoes from the same stack.
    pen.undoStack = &stack;
    pen.setLineWidth(30);
    pen.setColor(FOREGROUND_MARK_COLOR);
    view.setTool(&pen);
    // Lets the shown view settle before the set-up time and memory are printed.
    QApplication::processEvents();
    std::printf("document %dx%d, view %dx%d, set-up %.0f ms, peak RSS %.0f MB\n", kDocument.width(),
                kDocument.height(), width, height, setup.ms(), bench::peakRssMb());

    // A table of zoom methods called through member pointers, so both zoom levels run the same
    // measurements.
    const struct {
        const char* name;
        void (LayersView::*zoom)();
    } zooms[] = {{"fit", &LayersView::zoomToFit}, {"100 %", &LayersView::normalSize}};
    for (const auto& z : zooms) {
        (view.*z.zoom)();
        QApplication::processEvents();
        char label[96];
        // At each zoom the mask is timed twice: drawn from its outlines, and from its buffer when
        // manualMode is on.
        for (const bool manual : {false, true}) {
            mask.manualMode = manual;
            std::snprintf(label, sizeof label, "full repaint at %s (scale %.4f), mask %s", z.name, view.scale(),
                          manual ? "buffer" : "outlines");
            print(label, timeRepaints(view, 15));
        }
        // Returns to outline mode, so the pen timing and the next zoom start the same way.
        mask.manualMode = false;
        double pushMs = 0;
        std::snprintf(label, sizeof label, "pen segment (move + repaint) at %s", z.name);
        print(label, timeStroke(view, stack, pushMs));
        std::printf("%-44s %7.2f ms (one full redraw of the stroke layer)\n", "  stroke push on release", pushMs);
    }

    // The view lets go of its layers and of the pen before the strokes those layers were given are
    // deleted.
    view.removeAllLayers();
    view.setTool(nullptr);
    for (MarkerAction* stroke : marks)
        delete stroke;
    for (MarkerAction* stroke : yellow)
        delete stroke;
    // This is the high-water mark of the whole run, including all repaints and strokes.
    std::printf("peak RSS %.0f MB\n", bench::peakRssMb());
    return 0;
}
