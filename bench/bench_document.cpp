// The document at photo sizes: composing the result, writing the result, the alpha mask
// and the project against plain image writes, one whole headless session, and marks and
// project files with extreme strokes.
#include "benchphoto.h"
#include "benchutil.h"
#include "../tests/support/documentfixtures.h"

#include "background.h"
#include "document.h"
#include "foreground.h"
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

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>

using namespace fixtures;

namespace {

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

qint64 fileSize(const QString& fileName) { return QFileInfo(fileName).size(); }

} // namespace

// Counts a signal and ends a local event loop once it has come often enough.
class SignalCounter : public QObject {
    Q_OBJECT
public:
    int count = 0;
    int wanted = 0;
    QEventLoop loop;
    bool waitFor(int total, int timeoutMs)
    {
        wanted = total;
        if (count >= wanted)
            return true;
        QTimer::singleShot(timeoutMs, &loop, SLOT(quit()));
        loop.exec();
        return count >= wanted;
    }
public slots:
    void hit()
    {
        ++count;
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
    QObject::connect(doc.mask, SIGNAL(processingFinished()), &segmented, SLOT(hit()));
    step.restart();
    const int width = qMax(4, w / 200);
    doc.stack.push(new ScribbleChangeCommand(doc.scribble,
        stroke(FOREGROUND_MARK_COLOR, width, {{w / 2 - w / 10, h / 2}, {w / 2 + w / 10, h / 2 + h / 20}})));
    doc.stack.push(new ScribbleChangeCommand(doc.scribble,
        stroke(BACKGROUND_MARK_COLOR, width, {{w / 20, h / 20}, {w - w / 20, h / 20}, {w - w / 20, h - h / 20}, {w / 20, h - h / 20}})));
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
    return result.isNull() ? -1 : all;
}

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
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(root).toJson()) > 0;
}

// Marks and project files with strokes far beyond what the pen makes, which load cheaply
// or are refused, and a heavy session's marks, which are drawn.
void strokeFiles(const QString& dir)
{
    std::printf("Stroke files (load, strokes drawn or refused)\n");
    auto inside = [](const QSize& size) {
        return [size](std::mt19937& random) {
            return QPoint(int(random() % size.width()), int(random() % size.height()));
        };
    };
    auto drags = [](const QSize& size) {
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
        Document doc(bench::makePhoto(small.width(), small.height()));
        const QString file = dir + "/wide.ovm";
        writeJson(file, QJsonObject {{"version", 2}, {"width", small.width()}, {"height", small.height()},
            {"scribble", QJsonObject {{"actions", strokeList(1, 92682, inside(small), 100000)}}},
            {"matting", QJsonObject()}});
        bench::Timer t;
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
            Document doc(bench::makePhoto(project.size.width(), project.size.height()));
            QFile saved(file);
            if (!doc.save(file) || !saved.open(QIODevice::ReadOnly))
                continue;
            root = QJsonDocument::fromJson(saved.readAll()).object();
        }
        QJsonObject scribble = root["scribble"].toObject();
        scribble["actions"] = project.strokes;
        root["scribble"] = scribble;
        writeJson(file, root);
        bench::Timer t;
        std::unique_ptr<Document> loaded(Document::load(file));
        report(project.what, bool(loaded), t.ms());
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
    QCoreApplication::setOrganizationName("Vantrel");
    QCoreApplication::setApplicationName("Orvelle5Bench");
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    QSettings().clear();
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    auto file = [&](const char* name) { return work.filePath(name); };

    const QSize size20(5472, 3648);
    std::printf("Document benchmark, %d x %d (%.1f MP), best of %d\n", size20.width(), size20.height(),
        size20.width() * size20.height() / 1e6, repeats);
    const QImage photo = bench::makePhoto(size20.width(), size20.height());

    bench::Timer step;
    auto doc = std::make_unique<Document>(photo);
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
    for (const Format f : {Format {"png", "PNG", -1}, Format {"jpg", "JPEG", 85}}) {
        const QString ours = file(f.suffix == QByteArray("png") ? "result.png" : "result.jpg");
        const QString plain = file(f.suffix == QByteArray("png") ? "plain.png" : "plain.jpg");
        bool ok = true;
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
        std::unique_ptr<Document> loaded(Document::load(file("p.orvelle")));
        projectLoadMs = std::min(projectLoadMs, t.ms());
        ok = loaded && ok;
        if (loaded) {
            // What the load sets off on the worker threads: segmentation and draws.
            SignalCounter segmented;
            QObject::connect(loaded->mask, SIGNAL(processingFinished()), &segmented, SLOT(hit()));
            segmented.waitFor(1, 60000);
            waitForResultLayers(*loaded);
            settledMs = std::min(settledMs, t.ms());
        }
    }
    std::printf("  project save %.0f ms (%.1f MB), load %.0f ms (threads settled after %.0f ms)\n", projectSaveMs,
        fileSize(file("p.orvelle")) / 1e6, projectLoadMs, settledMs);
    std::printf("  plain PNG write %.0f ms (%.1f MB), read %.0f ms\n", pngWriteMs, fileSize(file("source.png")) / 1e6,
        pngReadMs);
    std::printf("  project save+load / PNG write+read: %.2f (target <= 2)%s\n",
        (projectSaveMs + projectLoadMs) / (pngWriteMs + pngReadMs), ok ? "" : "  FAILED");
    doc.reset();

    std::printf("Headless session (open JPEG, green + red stroke, segmentation, three draws, render)\n");
    for (const QSize s : {QSize(4240, 2832), size20}) {
        const QString jpeg = file("session.jpg");
        bench::makePhoto(s.width(), s.height()).save(jpeg, "JPEG", 90);
        double best = 1e300;
        for (int i = 0; i < repeats; ++i) {
            const double ms = headlessSession(jpeg, i == 0);
            best = ms < 0 ? best : std::min(best, ms);
        }
        std::printf("  %d x %d (%.1f MP): %.0f ms%s\n", s.width(), s.height(), s.width() * s.height() / 1e6, best,
            s == QSize(4240, 2832) ? " (target < 2000 ms)" : "");
    }
    strokeFiles(work.path());
    std::printf("Peak memory %.0f MB\n", bench::peakRssMb());
    return 0;
}

#include "bench_document.moc"
