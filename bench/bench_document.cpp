// The document at photo sizes: composing the result, writing the result, the alpha mask
// and the project against plain image writes, one whole headless session, marks and
// project files with extreme strokes, and the drawing estimate against the drawing of
// sessions of mouse drags. Arguments: the runs to take the best of, then optionally the
// sections to run ("photo", "strokes", "drags", "shapes", "sessions"; all by default).
#include "benchphoto.h"
#include "benchutil.h"
#include "../tests/support/documentfixtures.h"
#include "../tests/support/mousedrags.h"
#include "../tests/support/strokeshapes.h"

#include "background.h"
#include "document.h"
#include "foreground.h"
#include "decoderclient.h"
#include "imageloader.h"
#include "masklayer.h"
#include "scribble.h"
#include "shadow.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace fixtures;

namespace {

// 720 points at steps of half a degree, going once around an ellipse. Its radii are a fifth of the
// width and a quarter of the height; for 5472 x 3648 that is 1094.4 by 912 around (2736, 1824).
QVector<MaskPolygon> ellipseOutline(const QSize& size)
{
    MaskPolygon outline;
    const double cx = size.width() / 2.0, cy = size.height() / 2.0;
    const double rx = size.width() / 5.0, ry = size.height() / 4.0;
    for (int i = 0; i < 720; ++i) {
        const double a = i * M_PI / 360.0;
        outline.points << QPoint(int(cx + rx * std::cos(a)), int(cy + ry * std::sin(a)));
    }
    return {outline};
}

// QFileInfo gives 0 for a file that is not there, so a failed write shows as a size of 0.
qint64 fileSize(const QString& fileName) { return QFileInfo(fileName).size(); }

} // namespace

// Counts a signal and ends a local event loop once it has come often enough.
class SignalCounter : public QObject {
    Q_OBJECT
public:
    // count keeps growing across calls to waitFor, so wanted is a running total, not a number
    // still to come.
    int count = 0;
    int wanted = 0;
    QEventLoop loop;
    bool waitFor(int total, int timeoutMs)
    {
        wanted = total;
        // Signals that arrived before the wait are already counted; in that case the wait returns
        // without entering the loop.
        if (count >= wanted)
            return true;
        // Ends the loop after the timeout even if the signal never came often enough. The return
        // value then tells the two cases apart.
        QTimer::singleShot(timeoutMs, &loop, SLOT(quit()));
        loop.exec();
        return count >= wanted;
    }
public slots:
    void hit()
    {
        ++count;
        // Quits only a running loop; hits outside a wait only add to the count.
        if (count >= wanted && loop.isRunning())
            loop.quit();
    }
};

namespace {

// Open a picture file, one green and one red stroke, the segmentation, the three draws
// and the render. Returns the milliseconds, or a negative number on failure.
double headlessSession(const QString& jpeg, bool verbose)
{
    bench::Timer total;
    bench::Timer step;
    Exiv2::ExifData exif;
    const QImage picture = loadImage(jpeg, exif);
    if (picture.isNull())
        return -1;
    Document doc(picture);
    doc.exif = exif;
    const double openMs = step.ms();

    const int w = picture.width(), h = picture.height();
    SignalCounter segmented;
    // Connected before the strokes are pushed, so no finish signal can come before it is counted.
    QObject::connect(doc.mask, SIGNAL(processingFinished()), &segmented, SLOT(hit()));
    step.restart();
    // The stroke width is 1/200 of the picture width, at least 4 pixels; for 4240 across that is
    // 21.
    const int width = qMax(4, w / 200);
    // A green stroke across the middle and a red frame 5 % in from each edge.
    doc.stack.push(new ScribbleChangeCommand(doc.scribble,
        stroke(FOREGROUND_MARK_COLOR, width, {{w / 2 - w / 10, h / 2}, {w / 2 + w / 10, h / 2 + h / 20}})));
    doc.stack.push(new ScribbleChangeCommand(doc.scribble,
        stroke(BACKGROUND_MARK_COLOR, width, {{w / 20, h / 20}, {w - w / 20, h / 20}, {w - w / 20, h - h / 20}, {w / 20, h - h / 20}})));
    // Waits, up to two minutes, for two finish signals, one for each pushed stroke.
    if (!segmented.waitFor(2, 120000))
        return -1;
    const double segmentMs = step.ms();
    step.restart();
    waitForResultLayers(doc);
    const double drawMs = step.ms();
    step.restart();
    const QImage result = doc.renderImage();
    const double renderMs = step.ms();
    const double all = total.ms();
    if (verbose)
        std::printf("    open %.0f ms, strokes + segmentation %.0f ms, three draws %.0f ms, render %.0f ms; cut-out %d x %d\n",
            openMs, segmentMs, drawMs, renderMs, doc.mask->contentRect().width(), doc.mask->contentRect().height());
    // A null render counts as a failure, just like a failed load or a timeout.
    return result.isNull() ? -1 : all;
}

// The seed is fixed at 11, so every call with the same arguments gives the same strokes. Colours
// alternate green and red, starting with green.
QJsonArray strokeList(int count, int lineWidth, const std::function<QPoint(std::mt19937&)>& next, int points)
{
    std::mt19937 random(11);
    QJsonArray strokes;
    for (int i = 0; i < count; ++i) {
        QJsonArray list;
        for (int k = 0; k < points; ++k) {
            const QPoint p = next(random);
            list.append(QJsonArray {p.x(), p.y()});
        }
        strokes.append(QJsonObject {{"type", "marker"}, {"color", i % 2 ? "#ff0000" : "#00ff00"},
            {"lineWidth", lineWidth}, {"points", list}});
    }
    return strokes;
}

bool writeJson(const QString& fileName, const QJsonObject& root)
{
    QFile file(fileName);
    // Counts as written only when the file opened and at least one byte went out.
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(root).toJson()) > 0;
}

// Marks and project files with strokes far beyond what the pen makes, which load cheaply
// or are refused, and a heavy session's marks, which are drawn.
void strokeFiles(const QString& dir)
{
    std::printf("Stroke files (load, strokes drawn or refused)\n");
    auto inside = [](const QSize& size) {
        // Uniform random points anywhere inside the size.
        return [size](std::mt19937& random) {
            return QPoint(int(random() % size.width()), int(random() % size.height()));
        };
    };
    auto drags = [](const QSize& size) {
        // The lambda is mutable, so p and n persist between calls. Every 300th point jumps to a
        // new random place, and each point then steps up to 10 pixels in x and in y, like a mouse
        // drag.
        return [size, p = QPoint(), n = 0](std::mt19937& random) mutable {
            if (n++ % 300 == 0)
                p = QPoint(int(random() % size.width()), int(random() % size.height()));
            p += QPoint(int(random() % 21) - 10, int(random() % 21) - 10);
            return p;
        };
    };
    auto report = [](const char* what, bool loaded, double ms) {
        std::printf("  %-62s %s in %6.0f ms\n", what, loaded ? "loaded " : "refused", ms);
    };

    const QSize small(64, 48);
    {
        // A tiny 64 x 48 picture with one stroke of 100,000 points at a very large width. It tests
        // whether the load stays cheap or refuses.
        Document doc(bench::makePhoto(small.width(), small.height()));
        const QString file = dir + "/wide.ovm";
        // A hand-made marks file: version, size, the scribble actions and an empty matting object.
        writeJson(file, QJsonObject {{"version", 2}, {"width", small.width()}, {"height", small.height()},
            {"scribble", QJsonObject {{"actions", strokeList(1, 92682, inside(small), 100000)}}},
            {"matting", QJsonObject()}});
        bench::Timer t;
        // The bool from loadMarkings is what is reported as loaded or refused.
        const bool loaded = doc.loadMarkings(file);
        report("marks, 64 x 48, 1 stroke of 100000 points at width 92682", loaded, t.ms());
    }
    const QSize mid(2000, 1500);
    const QSize session(4240, 2832);
    const struct {
        const char* what;
        QSize size;
        QJsonArray strokes;
    } projects[] = {
        {"project, 2000 x 1500, 1 stroke of 200000 points at width 92682", mid,
            strokeList(1, 92682, inside(mid), 200000)},
        {"project, 2000 x 1500, 1 stroke of 200000 points at width 3", mid, strokeList(1, 3, inside(mid), 200000)},
        {"project, 4240 x 2832, 200 drags of 300 points at width 30", session,
            strokeList(200, 30, drags(session), 300)},
    };
    for (const auto& project : projects) {
        const QString file = dir + "/strokes.orvelle";
        QJsonObject root;
        {
            // A real document saves the project first, so every other field is valid. It is freed
            // before the load is timed.
            Document doc(bench::makePhoto(project.size.width(), project.size.height()));
            QFile saved(file);
            // If the save or the read-back fails, that project is skipped without a line.
            if (!doc.save(file) || !saved.open(QIODevice::ReadOnly))
                continue;
            root = QJsonDocument::fromJson(saved.readAll()).object();
        }
        QJsonObject scribble = root["scribble"].toObject();
        // Only the scribble strokes are replaced; the rest of the saved project is kept as it was.
        scribble["actions"] = project.strokes;
        root["scribble"] = scribble;
        writeJson(file, root);
        bench::Timer t;
        // A null pointer from Document::load is reported as refused.
        std::unique_ptr<Document> loaded(Document::load(file));
        report(project.what, bool(loaded), t.ms());
    }
}

// A picture of about this many megapixels, 3:2.
QSize pictureOf(double megapixels)
{
    // Solves width × height = megapixels with width = 1.5 × height. For 24 this gives
    // sqrt(36,000,000) = 6000 by 4000; for 1 it gives 1225 by 816.
    const int width = int(std::sqrt(megapixels * 1e6 * 1.5) + 0.5);
    return QSize(width, int(megapixels * 1e6 / width + 0.5));
}

// Drags as a session makes them: the marker colours in turn, every fourth erasing, or all
// erasing (the slowest fill). The caller owns them.
QVector<ScribbleAction*> dragStrokes(const QSize& picture, int lineWidth, int points, int count, bool erasing, unsigned seed)
{
    // The colours cycle background, foreground, matting, erase, so index 3, 7, 11 and so on erase.
    const uint colours[] = {BACKGROUND_MARK_COLOR, FOREGROUND_MARK_COLOR, MATTING_MARK_COLOR, ERASE_MARK_COLOR};
    std::mt19937 random(seed);
    QVector<ScribbleAction*> strokes;
    for (int i = 0; i < count; ++i) {
        auto* marker = new MarkerAction(lineWidth, erasing ? ERASE_MARK_COLOR : colours[i % 4]);
        marker->points = mouseDrag(random, picture, lineWidth, points);
        strokes.append(marker);
    }
    return strokes;
}

// The best of some runs of the layer's own drawing of these strokes into a cleared image.
double drawingSeconds(const QVector<ScribbleAction*>& strokes, QImage& image, int repeats)
{
    // The 1 x 1 layer only holds the strokes. Drawing goes into the image that is passed in, which
    // is sized to the picture.
    Scribble layer(QSize(1, 1), "scribble");
    layer.setActions(strokes);
    double best = 1e300;
    for (int i = 0; i < repeats; ++i) {
        // The image is cleared before every run, so each run draws onto the same empty start.
        image.fill(0);
        bench::Timer t;
        layer.drawActions(&image);
        best = std::min(best, t.ms() / 1e3);
    }
    // Drops the stroke pointers before returning, because the caller deletes the strokes.
    layer.setActions({});
    return best;
}

struct RatioRange {
    // Starting low at 1e300 and high at 0 lets the first ratio set both. A range that never gets a
    // ratio prints those start values.
    double low = 1e300, high = 0;
    void add(double ratio)
    {
        low = std::min(low, ratio);
        high = std::max(high, ratio);
    }
};

// The drawing estimate against the real drawing over a grid of sessions of mouse drags.
// Where a session's drags would take long to draw, the first of them (as many as are
// estimated at a quarter of a second) are drawn and the times scaled by the drags' count;
// the ratio is that of the drags drawn. Each session is drawn once in each of the passes
// over the grid and the best is kept: other work on the machine comes and goes.
void dragSessions(int repeats)
{
    std::printf("Drag sessions: estimate / (its own count + real drawing by Scribble::drawActions into the picture's ARGB32 image), best of %d passes\n",
        repeats);
    const int widths[] = {1, 3, 30, 133, 444, 1600};
    const int pointCounts[] = {2, 30, 300, 3000};
    const int dragCounts[] = {1, 10, 100, 2000};
    const double megapixels[] = {1, 6, 12, 24};
    struct Cell {
        double megapixels;
        int lineWidth, points, drags;
        bool erase;
        unsigned seed;
        int drawn = 0;
        double estimate = 0; // of the drags drawn
        bool affordable = true;
        double real = 1e300;
    };
    std::vector<Cell> cells;
    // The grid has 4 sizes × 6 widths × 4 point counts × 4 drag counts × 2 = 768 cells. Each marks
    // cell is followed by its erasing twin, which the table below reads in pairs.
    for (const double mp : megapixels)
        for (const int lineWidth : widths)
            for (const int points : pointCounts)
                for (const int drags : dragCounts)
                    for (const bool erase : {false, true})
                        cells.push_back({mp, lineWidth, points, drags, erase,
                            unsigned(lineWidth * 7919 + points * 31 + drags + (erase ? 1 : 0))});
    for (int pass = 0; pass < repeats; ++pass) {
        for (const double mp : megapixels) {
            const QSize picture = pictureOf(mp);
            // One image per picture size is shared by all its cells; drawingSeconds clears it
            // before each draw.
            QImage image(picture, QImage::Format_ARGB32);
            for (Cell& cell : cells) {
                if (cell.megapixels != mp)
                    continue;
                // The affordability, the number of drags drawn and the estimate are fixed in the
                // first pass. Later passes only improve the real time.
                if (pass == 0) {
                    QVector<ScribbleAction*> strokes = dragStrokes(picture, cell.lineWidth, cell.points, cell.drags,
                        cell.erase, cell.seed);
                    cell.affordable = Scribble::drawingCost(strokes, picture).affordable();
                    // From the first drags: the whole list's count stops past the bound.
                    const int sampled = std::min(cell.drags, 50);
                    double perDrag = 0;
                    for (int i = 0; i < sampled; ++i)
                        perDrag += static_cast<MarkerAction*>(strokes.at(i))->drawingCost(picture).seconds / sampled;
                    // Draws as many drags as the estimate puts at a quarter of a second, between 1
                    // and all of them. At 0.01 s per drag that is 25 drags. The 1e-9 floor keeps a
                    // zero cost from dividing by zero.
                    cell.drawn = std::clamp(int(0.25 / std::max(perDrag, 1e-9)), 1, cell.drags);
                    // The estimate covers only the drags that will be drawn, so it compares like
                    // for like with the real time.
                    cell.estimate = Scribble::drawingCost(strokes.mid(0, cell.drawn), picture).seconds;
                    qDeleteAll(strokes);
                }
                // The same first drags again: their count, which the estimate charges as it
                // runs on every load, and their drawing.
                QVector<ScribbleAction*> part = dragStrokes(picture, cell.lineWidth, cell.points, cell.drawn, cell.erase,
                    cell.seed);
                bench::Timer count;
                Scribble::drawingCost(part, picture);
                const double counted = count.ms() / 1e3;
                // The real time counts the estimate's own count as well as the drawing, and each
                // pass keeps the smaller.
                cell.real = std::min(cell.real, counted + drawingSeconds(part, image, 1));
                qDeleteAll(part);
            }
        }
    }

    std::printf("  %5s %5s %6s %5s | %-38s | %-38s\n", "MP", "width", "points", "drags", "marks (every 4th erasing)",
        "all erasing");
    std::printf("  %5s %5s %6s %5s | %9s %9s %6s %8s | %9s %9s %6s %8s\n", "", "", "", "", "est s", "real s", "ratio",
        "drawn", "est s", "real s", "ratio", "drawn");
    RatioRange all, slow, erasing, erasingSlow;
    int refused = 0;
    for (size_t i = 0; i + 1 < cells.size(); i += 2) {
        std::printf("  %5.0f %5d %6d %5d", cells[i].megapixels, cells[i].lineWidth, cells[i].points, cells[i].drags);
        for (const Cell& cell : {cells[i], cells[i + 1]}) {
            // Scaling by drags / drawn turns both shown times into whole-session figures. The
            // ratio itself uses the unscaled times of the drags that were drawn.
            const double scale = double(cell.drags) / cell.drawn;
            const double ratio = cell.estimate / cell.real;
            (cell.erase ? erasing : all).add(ratio);
            // The "slow" ranges take only cells whose scaled real time is over 0.1 s.
            if (cell.real * scale > 0.1)
                (cell.erase ? erasingSlow : slow).add(ratio);
            // Only non-erasing cells that the estimate refuses count as refused sessions.
            refused += cell.affordable || cell.erase ? 0 : 1;
            // "drawn" is printed as the percentage of the session's drags that were actually
            // drawn.
            std::printf(" | %9.3f %9.3f %6.2f %3d%%%s", cell.estimate * scale, cell.real * scale, ratio,
                int(100.0 * cell.drawn / cell.drags), cell.affordable ? "    " : " ref");
        }
        std::printf("\n");
    }
    std::printf("  ratio, marks: %.2f to %.2f, where real > 0.1 s %.2f to %.2f; all erasing: %.2f to %.2f, where real > 0.1 s %.2f to %.2f\n",
        all.low, all.high, slow.low, slow.high, erasing.low, erasing.high, erasingSlow.low, erasingSlow.high);
    std::printf("  sessions of marks refused (\"ref\": estimated beyond the bound): %d of %zu\n", refused, cells.size() / 2);
}

// Shapes chosen to load one step of the drawing each, and hand-like area fills: the estimate
// (Scribble::drawingCost, whose own time is counted too) against the count and the real
// drawing of the strokes into the picture's image.
void strokeShapes(int repeats)
{
    std::printf("Stroke shapes: estimate / (its own time + real drawing), best of %d\n", repeats);
    struct Shape {
        std::string what;
        QSize picture;
        int lineWidth;
        std::vector<QVector<QPoint>> strokes;
        uint color = BACKGROUND_MARK_COLOR;
    };
    using fixtures::comb;
    using fixtures::zigzag;
    // round passes its arguments straight to the turns fixture.
    const auto round = [](int count, QPoint centre, double radius, double step, double growth) {
        return fixtures::turns(count, centre, radius, step, growth);
    };
    // Back and forth over an area as a hand fills it: sweeps a few screen pixels a point apart,
    // each a little below the one before.
    auto fill = [](std::mt19937& random, const QSize& picture, int lineWidth, double zoom, int sweeps) {
        QVector<QPoint> points;
        // step and across are 4 and 1200 screen pixels turned into picture pixels. At zoom 0.5 a
        // point lands every 8 picture pixels on average, sweeps run min(4800, 2400) = 2400 pixels,
        // and with width 200 each sweep is 120 pixels below the last.
        const double step = 4 / zoom;
        const double across = std::min(picture.width() * 0.8, 1200 / zoom);
        double x = picture.width() * 0.1, y = picture.height() * 0.1;
        for (int s = 0; s < sweeps; ++s) {
            const int dir = s % 2 ? -1 : 1;
            // Each stride is 0.6 to 1.4 times the step, and each point wobbles up to 2 pixels
            // vertically, like a hand.
            for (double d = 0; d < across; d += step * (0.6 + 0.8 * (random() % 1000) / 1000.0)) {
                points.append(QPoint(int(x + dir * d), int(y + int(random() % 5) - 2)));
            }
            x += dir * across;
            y += lineWidth * 0.6;
        }
        return points;
    };
    // Pictures of 6, 24 and about 67 megapixels (8192 x 8192).
    const QSize mp6(3000, 2000), mp24(6000, 4000), mp67(8192, 8192);
    std::vector<Shape> shapes = {
        {"zigzag up and down, 1 px apart, 3000 points", mp6, 8, {zigzag(3000, 1, 0, 1999, false)}},
        {"fourteen such zigzags", mp6, 8, std::vector<QVector<QPoint>>(14, zigzag(3000, 1, 0, 1999, false))},
        {"zigzag across, 1 px apart", mp6, 8, {zigzag(2000, 1, 0, 2999, true)}},
        {"zigzag over four rows", mp24, 8, {zigzag(3000, 2, 2000, 2003, false)}},
        {"comb of teeth 3 px apart, 10 x 2000 points", mp24, 2, std::vector<QVector<QPoint>>(10, comb(1000, 3, 3999, false))},
        {"comb drawn backwards", mp24, 3, {comb(1000, 3, 3999, true)}},
        {"spiral, 20000 points", mp24, 30, {round(20000, {3000, 2000}, 0, 0.01, 0.1)}},
        {"a circle drawn again and again", mp24, 60, {round(20000, {3000, 2000}, 1500, 0.05, 0)}},
        {"half turns", mp24, 40, {round(20000, {3000, 2000}, 1000, 3.1, 0)}},
        {"coinciding points", mp24, 30, {QVector<QPoint>(200000, QPoint(3000, 2000))}},
        {"360,000 tiny strokes at one place", mp67, 33, std::vector<QVector<QPoint>>(360000, QVector<QPoint>{{100, 100}, {101, 100}})},
        {"random points, 20000", mp67, 30, {}},
        {"one stroke of 8192 points on 32767 x 64", QSize(32767, 64), 8, {zigzag(8192, 4, 0, 63, false)}},
        {"the same on 64 x 32767", QSize(64, 32767), 8, {zigzag(8192, 4, 0, 63, true)}},
        {"thin zigzag, 3000 points", mp24, 1, {zigzag(3000, 2, 0, 3999, false)}},
    };
    {
        std::mt19937 random(5);
        QVector<QPoint> points;
        for (int i = 0; i < 20000; ++i)
            points.append(QPoint(int(random() % 8192), int(random() % 8192)));
        // Index 11 is the "random points, 20000" entry, left empty in the list above. Moving
        // entries in the list changes which shape gets these points.
        shapes[11].strokes = {points};
    }
    {
        std::mt19937 random(9);
        // Three zooms times two sweep counts, each as marks and as erasing, add 12 shapes. Each
        // fill call draws new random numbers, so the erasing path is not the same as the marks
        // path.
        for (const double zoom : {0.25, 0.5, 1.0}) {
            for (const int sweeps : {60, 150}) {
                // The line width is 100 screen pixels at the given zoom: 400, 200 and 100 picture
                // pixels.
                const int lineWidth = int(100 / zoom);
                char what[96];
                std::snprintf(what, sizeof what, "hand-like fill, width %d (zoom %.2f), %d sweeps", lineWidth, zoom, sweeps);
                shapes.push_back({what, mp24, lineWidth, {fill(random, mp24, lineWidth, zoom, sweeps)}});
                shapes.push_back({std::string(what) + ", erasing", mp24, lineWidth, {fill(random, mp24, lineWidth, zoom, sweeps)},
                    ERASE_MARK_COLOR});
            }
        }
    }
    RatioRange range;
    for (const Shape& shape : shapes) {
        QVector<ScribbleAction*> strokes;
        for (const QVector<QPoint>& points : shape.strokes) {
            auto* marker = new MarkerAction(shape.lineWidth, shape.color);
            marker->points = points;
            strokes.append(marker);
        }
        double estimateSeconds = 1e300;
        DrawingCost cost;
        // Times the estimate itself several times and keeps the best time. Its result is the same
        // each run, so the last one is kept.
        for (int i = 0; i < repeats; ++i) {
            bench::Timer t;
            cost = Scribble::drawingCost(strokes, shape.picture);
            estimateSeconds = std::min(estimateSeconds, t.ms() / 1e3);
        }
        double real = -1;
        // Shapes estimated at 60 s or more are not drawn. They print -1 and a ratio of 0 and stay
        // out of the range.
        if (cost.seconds < 60) {
            QImage image(shape.picture, QImage::Format_ARGB32);
            real = drawingSeconds(strokes, image, repeats) + estimateSeconds;
            range.add(cost.seconds / real);
        }
        std::printf("  %-58s estimate %8.3f s%s  count %7.3f s  count + drawing %8.3f s  ratio %5.2f\n",
            shape.what.c_str(), cost.seconds, cost.affordable() ? "        " : " refused", estimateSeconds, real,
            real > 0 ? cost.seconds / real : 0.0);
        qDeleteAll(strokes);
    }
    std::printf("  ratio %.2f to %.2f\n", range.low, range.high);
}

// The sessions a reviewer found refused: drags of 300 points into the marks, a tenth as
// many into the matting (every third erasing) and into the mask, pushed as a user does,
// saved as a project and as marks and read back.
void reviewedSessions(const QString& dir, int repeats)
{
    std::printf("Sessions saved and read back (estimate vs real drawing of all three layers, best of %d)\n", repeats);
    // Each session is a picture size, a line width and a number of marks drags.
    const struct {
        double megapixels;
        int lineWidth;
        int drags;
    } sessions[] = {{24, 444, 215}, {24, 133, 800}, {12, 300, 400}, {24, 1600, 70}};
    for (const auto& session : sessions) {
        const QSize picture = pictureOf(session.megapixels);
        auto doc = std::make_unique<Document>(bench::makePhoto(picture.width(), picture.height()));
        // A seed per session. All three layers' drags draw from this one generator, so they differ
        // from each other.
        std::mt19937 random(unsigned(session.lineWidth + session.drags));
        auto drags = [&](int count, std::function<uint(int)> colour) {
            QVector<ScribbleAction*> strokes;
            for (int i = 0; i < count; ++i) {
                auto* marker = new MarkerAction(session.lineWidth, colour(i));
                marker->points = mouseDrag(random, picture, session.lineWidth, 300);
                strokes.append(marker);
            }
            return strokes;
        };
        // The matting and mask layers get a tenth as many drags, at least one. For 215 drags that
        // is 21.
        const int few = std::max(1, session.drags / 10);
        const struct {
            Scribble* layer;
            QVector<ScribbleAction*> strokes;
        } layers[] = {
            {doc->scribble, drags(session.drags, [](int i) { return i % 2 ? BACKGROUND_MARK_COLOR : FOREGROUND_MARK_COLOR; })},
            {doc->matting, drags(few, [](int i) { return i % 3 == 2 ? ERASE_MARK_COLOR : MATTING_MARK_COLOR; })},
            {doc->mask, drags(few, [](int i) { return i % 2 ? BACKGROUND_MARK_COLOR : FOREGROUND_MARK_COLOR; })},
        };
        // estimate and real add up the three layers. real uses drawingSeconds's best of repeats
        // for each layer.
        double estimate = 0, real = 0;
        {
            // Drawn once the new document's own draws are done and before the marks set off
            // the segmentation: both would share the core.
            waitForResultLayers(*doc);
            QImage image(picture, QImage::Format_ARGB32);
            for (const auto& layer : layers) {
                estimate += Scribble::drawingCost(layer.strokes, picture).seconds;
                real += drawingSeconds(layer.strokes, image, repeats);
            }
        }
        // One step per layer: pushed drag by drag the layer is redrawn after every one.
        for (const auto& layer : layers)
            doc->stack.push(new ScribbleLoadCommand(layer.layer, layer.strokes));
        const QString project = dir + "/session.orvelle";
        const QString marks = dir + "/session.ovm";
        // The && means the marks are saved only if the project save succeeded. Either failure
        // prints NOT SAVED.
        const bool saved = doc->save(project) && doc->saveMarkings(marks);
        // The document is freed before the load is timed, so its memory and worker threads do not
        // weigh on the load.
        doc.reset();
        bench::Timer t;
        std::unique_ptr<Document> loaded(Document::load(project));
        const double projectMs = t.ms();
        bool marksLoaded = false;
        double marksMs = 0;
        // The marks are loaded into a fresh document of the same size, and only when the project
        // loaded.
        if (loaded) {
            Document fresh(bench::makePhoto(picture.width(), picture.height()));
            t.restart();
            marksLoaded = fresh.loadMarkings(marks);
            marksMs = t.ms();
        }
        std::printf("  %4.0f MP, width %4d, %3d drags (+%d matting, +%d mask): estimate %5.2f s, real %5.2f s, ratio %.2f; "
                    "project %s (%.0f ms), marks %s (%.0f ms)%s\n",
            session.megapixels, session.lineWidth, session.drags, few, few, estimate, real, estimate / real,
            loaded ? "loaded" : "REFUSED", projectMs, marksLoaded ? "loaded" : "REFUSED", marksMs, saved ? "" : "  NOT SAVED");
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::useBuiltDecoder();
    // Saved defaults of a real user must not change what is measured.
    QTemporaryDir settingsDir;
    QTemporaryDir work;
    // The application identity, together with an INI path in a temporary directory and a clear(),
    // gives the run empty settings of its own.
    QCoreApplication::setOrganizationName("Vantrel");
    QCoreApplication::setApplicationName("Orvelle5Bench");
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    QSettings().clear();
    // Each line as it comes, also into a file or a pipe: the whole run takes minutes.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QStringList known {"photo", "strokes", "drags", "shapes", "sessions"};
    auto usage = [&known] {
        std::fprintf(stderr, "usage: bench_document [REPEATS [SECTION...]]\n  REPEATS: a whole number of runs (3)\n"
                             "  SECTION: %s (all by default)\n",
            qPrintable(known.join(", ")));
        return 2;
    };
    // Defaults to 3 repeats. Text that is not a whole number, or a value below 1, prints the usage
    // and exits with 2.
    int repeats = 3;
    if (argc > 1) {
        bool ok = false;
        repeats = QString::fromLocal8Bit(argv[1]).toInt(&ok);
        if (!ok || repeats < 1)
            return usage();
    }
    auto file = [&](const char* name) { return work.filePath(name); };

    // Sections named after the runs: all of them when none is.
    QStringList sections;
    // An unknown section name stops the run with the usage before anything is measured.
    for (int i = 2; i < argc; ++i) {
        sections << QString::fromLocal8Bit(argv[i]);
        if (!known.contains(sections.last()))
            return usage();
    }
    // No section names means every section runs.
    auto wanted = [&](const char* name) { return sections.isEmpty() || sections.contains(name); };

    if (wanted("photo")) {
        const QSize size20(5472, 3648);
        std::printf("Document benchmark, %d x %d (%.1f MP), best of %d\n", size20.width(), size20.height(),
            size20.width() * size20.height() / 1e6, repeats);
        const QImage photo = bench::makePhoto(size20.width(), size20.height());

        bench::Timer step;
        auto doc = std::make_unique<Document>(photo);
        // Sets up the original background, a shadow offset by 40 pixels, and an elliptical
        // cut-out. The first timing waits until all three result layers are drawn.
        doc->background->setValue("mode", "original");
        doc->shadow->setValue("enabled", true);
        doc->shadow->setBoundingRect(doc->shadow->boundingRect.translated(40, 40));
        doc->mask->setContours(ellipseOutline(size20));
        waitForResultLayers(*doc);
        std::printf("  build + mask + three draws: %.0f ms\n", step.ms());

        QImage rendered;
        const double renderMs = bench::timeMs([&] { rendered = doc->renderImage(); }, repeats);
        std::printf("  renderImage (original + shadow + cut-out): %.0f ms\n", renderMs);

        struct Format {
            const char* suffix;
            const char* qtFormat;
            int quality;
        };
        // PNG carries -1 in the table, but both writes are given 85 for it, so both sides get the
        // same argument.
        for (const Format f : {Format {"png", "PNG", -1}, Format {"jpg", "JPEG", 85}}) {
            const QString ours = file(f.suffix == QByteArray("png") ? "result.png" : "result.jpg");
            const QString plain = file(f.suffix == QByteArray("png") ? "plain.png" : "plain.jpg");
            bool ok = true;
            // ok is combined with && over every repeat, so one failure marks the whole line
            // FAILED.
            const double saveMs = bench::timeMs([&] { ok = doc->saveResult(ours, f.quality < 0 ? 85 : f.quality) && ok; }, repeats);
            const double plainMs = bench::timeMs([&] { ok = rendered.save(plain, f.qtFormat, f.quality < 0 ? 85 : f.quality) && ok; }, repeats);
            // saveResult renders first; the second ratio leaves the render out.
            std::printf("  saveResult %s %6.0f ms (%5.1f MB)   QImage::save %6.0f ms   ratio %.2f, %.2f to render + save%s\n",
                f.suffix, saveMs, fileSize(ours) / 1e6, plainMs, saveMs / plainMs, saveMs / (renderMs + plainMs),
                ok ? "" : "  FAILED");
        }

        const double alphaMs = bench::timeMs([&] { doc->saveAlphaMask(file("mask.png")); }, repeats);
        std::printf("  saveAlphaMask %.0f ms (%.0f KB)\n", alphaMs, fileSize(file("mask.png")) / 1e3);

        // Interleaved, so that a busy machine slows both sides alike.
        bool ok = true;
        double projectSaveMs = 1e300, projectLoadMs = 1e300, settledMs = 1e300;
        double pngWriteMs = 1e300, pngReadMs = 1e300;
        // Each round writes and reads a plain PNG, then saves and loads the project. Each figure
        // keeps its best round.
        for (int i = 0; i < repeats; ++i) {
            bench::Timer t;
            ok = photo.save(file("source.png"), "PNG") && ok;
            pngWriteMs = std::min(pngWriteMs, t.ms());
            t.restart();
            ok = !QImage(file("source.png")).isNull() && ok;
            pngReadMs = std::min(pngReadMs, t.ms());

            t.restart();
            ok = doc->save(file("p.orvelle")) && ok;
            projectSaveMs = std::min(projectSaveMs, t.ms());
            t.restart();
            // The load timing stops when Document::load returns. The timer is not restarted, so
            // the settled time below also includes the load.
            std::unique_ptr<Document> loaded(Document::load(file("p.orvelle")));
            projectLoadMs = std::min(projectLoadMs, t.ms());
            ok = loaded && ok;
            if (loaded) {
                // What the load sets off on the worker threads: segmentation and draws.
                SignalCounter segmented;
                QObject::connect(loaded->mask, SIGNAL(processingFinished()), &segmented, SLOT(hit()));
                // Waits up to a minute for the segmentation the load starts, then for the three
                // result draws.
                segmented.waitFor(1, 60000);
                waitForResultLayers(*loaded);
                settledMs = std::min(settledMs, t.ms());
            }
        }
        std::printf("  project save %.0f ms (%.1f MB), load %.0f ms (threads settled after %.0f ms)\n", projectSaveMs,
            fileSize(file("p.orvelle")) / 1e6, projectLoadMs, settledMs);
        std::printf("  plain PNG write %.0f ms (%.1f MB), read %.0f ms\n", pngWriteMs, fileSize(file("source.png")) / 1e6,
            pngReadMs);
        // The project's save plus load is compared with a plain PNG write plus read of the same
        // picture.
        std::printf("  project save+load / PNG write+read: %.2f (target <= 2)%s\n",
            (projectSaveMs + projectLoadMs) / (pngWriteMs + pngReadMs), ok ? "" : "  FAILED");
        // The document is freed before the session runs, so it holds no memory or threads during
        // them.
        doc.reset();

        std::printf("Headless session (open JPEG, green + red stroke, segmentation, three draws, render)\n");
        // Runs sessions on a 4240 x 2832 picture (about 12 MP) and on the 20 MP size.
        for (const QSize s : {QSize(4240, 2832), size20}) {
            const QString jpeg = file("session.jpg");
            // The same file name is reused, so each size overwrites the last size's JPEG.
            bench::makePhoto(s.width(), s.height()).save(jpeg, "JPEG", 90);
            double best = 1e300;
            for (int i = 0; i < repeats; ++i) {
                // Only the first run prints its step times.
                const double ms = headlessSession(jpeg, i == 0);
                // Failed runs return a negative number and are skipped. If every run fails, best
                // stays at 1e300.
                best = ms < 0 ? best : std::min(best, ms);
            }
            std::printf("  %d x %d (%.1f MP): %.0f ms%s\n", s.width(), s.height(), s.width() * s.height() / 1e6, best,
                s == QSize(4240, 2832) ? " (target < 2000 ms)" : "");
        }
    }
    if (wanted("strokes"))
        strokeFiles(work.path());
    if (wanted("drags"))
        dragSessions(repeats);
    if (wanted("shapes"))
        strokeShapes(repeats);
    if (wanted("sessions"))
        reviewedSessions(work.path(), repeats);
    // This peak covers every section that ran.
    std::printf("Peak memory %.0f MB\n", bench::peakRssMb());
    return 0;
}

#include "bench_document.moc"
