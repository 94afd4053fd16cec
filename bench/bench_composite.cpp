// Draws of the cut-out, background and shadow layers on a 20-megapixel photo-like
// picture with a cut-out covering about a third of it: wall time and peak memory.
//
// Each case runs in a child process of its own, so that its peak memory is its own.
// Usage: bench_composite [case]   (no argument: every case)

#include "benchutil.h"

#include "background.h"
#include "foreground.h"
#include "guidedfilter.h"
#include "masklayer.h"
#include "scribble.h"
#include "shadow.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstring>
#include <functional>

namespace {

// 5472 x 3648 = 19,961,856 pixels.
const int kWidth = 5472;
const int kHeight = 3648; // 19.96 MP
const int kBandWidth = 48; // survives the matting pyramid's coarsest level

// Smooth colour regions, fine texture and sensor-like noise.
QImage photoLikePicture()
{
    // A fixed seed makes every child process build the same picture. Each case regenerates it.
    cv::RNG rng(7);
    // A 36 x 24 grid of random colours, enlarged bicubically to full size, gives smooth regions of
    // roughly 150 pixels each.
    cv::Mat small(24, 36, CV_8UC3);
    rng.fill(small, cv::RNG::UNIFORM, 0, 256);
    cv::Mat big;
    cv::resize(small, big, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_CUBIC);
    cv::Mat noise(big.size(), CV_8UC3);
    rng.fill(noise, cv::RNG::NORMAL, 0, 10);
    // OpenCV's 8-bit addition saturates, so adding the noise keeps each channel within 0 to 255.
    big += noise;

    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    for (int y = 0; y < kHeight; ++y) {
        const cv::Vec3b* src = big.ptr<cv::Vec3b>(y);
        QRgb* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            // Adds a diagonal texture of 0, 6 or 12 to red only, capped at 255. For example, (0,
            // 0) gets 0 and (7, 0) gets 6.
            const int texture = ((x / 7 + y / 5) % 3) * 6;
            // The OpenCV buffer is BGR, so index 2 is red and index 0 is blue.
            dst[x] = qRgb(qMin(255, src[x][2] + texture), src[x][1], src[x][0]);
        }
    }
    return image;
}

// An ellipse covering a third of the picture, painted without antialiasing.
QRect paintEllipse(LayerImageImpl& layer, QRgb color, bool ring)
{
    layer.create(QSize(kWidth, kHeight), QImage::Format_ARGB32);
    {
        QPainter painter(&layer.image());
        // Without antialiasing every painted pixel has exactly the given colour. The scan below
        // depends on that, because it matches colours exactly and would miss blended edge pixels.
        painter.setRenderHint(QPainter::Antialiasing, false);
        if (ring) {
            painter.setPen(QPen(QColor::fromRgba(color), kBandWidth));
            painter.setBrush(Qt::NoBrush);
        } else {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor::fromRgba(color));
        }
        // The radii are 1805.76 and 1167.36 pixels. That gives π × 1805.76 × 1167.36 ≈ 6.62
        // million pixels, about 0.33 of the picture. The ring variant draws only a 48-pixel band
        // along that edge.
        painter.drawEllipse(QPointF(kWidth * 0.5, kHeight * 0.5), kWidth * 0.33, kHeight * 0.32);
    }
    QRect box;
    const QImage& image = layer.image();
    // For each row, finds the first and last pixel of exactly the given colour and joins that span
    // into the box. The result is the painted shape's bounding rectangle.
    for (int y = 0; y < kHeight; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        int first = -1;
        int last = -1;
        for (int x = 0; x < kWidth; ++x)
            if (row[x] == color) {
                if (first < 0)
                    first = x;
                last = x;
            }
        if (first >= 0)
            box |= QRect(QPoint(first, y), QPoint(last, y));
    }
    // Records where the shape lies, so consumers of the layer can limit work to that rectangle.
    layer.setContentRect(box);
    return box;
}

// Times one redraw from the update request until waitForDraws returns.
template <class L>
double timedDraw(L& layer)
{
    bench::Timer timer;
    layer.update();
    layer.waitForDraws();
    return timer.ms();
}

// Peak RSS is a high-water mark and never drops. So "draw adds" is the growth of the peak past the
// base taken before the draw, not the memory held now.
void report(const char* name, double ms, double baseMb, const char* note = "")
{
    const double peak = bench::peakRssMb();
    std::printf("%-26s %9.1f ms   peak %7.0f MB   (draw adds %6.0f MB)%s%s\n", name, ms, peak, peak - baseMb,
        *note ? "   " : "", note);
    // Flushes after each line because the parent forwards this process's output; otherwise lines
    // could arrive late or out of order.
    std::fflush(stdout);
}

// Builds the picture, a filled-ellipse mask and an empty matting layer, then runs the named case.
// It returns 0 on success, 1 when the background JPEG cannot be written, and 2 for an unknown
// name.
int runCase(const QString& name)
{
    LayerImageImpl picture;
    picture.setImage(photoLikePicture());
    LayerImageImpl mask;
    const QRect cut = paintEllipse(mask, MASK_COLOR, false);
    LayerImageImpl matting;
    matting.create(QSize(kWidth, kHeight), QImage::Format_ARGB32);

    if (name == "foreground" || name == "foreground-matting") {
        if (name == "foreground-matting")
            paintEllipse(matting, MATTING_MARK_COLOR, true);
        Foreground layer(&picture, &mask, &matting);
        // The constructor's first draw is waited for before the base is read, so only the timed
        // redraws count in "draw adds".
        layer.waitForDraws();
        const double base = bench::peakRssMb();
        const double first = timedDraw(layer);
        double best = first;
        // The plain case keeps the best of 5 draws and the matting case the best of 2. The first
        // draw is still reported in the note.
        const int repeats = name == "foreground" ? 5 : 2;
        for (int i = 1; i < repeats; ++i)
            best = std::min(best, timedDraw(layer));
        const QRect content = layer.layerImage.contentRect();
        char note[160];
        std::snprintf(note, sizeof note, "first %.1f ms, content %dx%d%s", first, content.width(), content.height(),
            name == "foreground" ? ", target < 400 ms, < 1 GB" : "");
        report(name == "foreground" ? "foreground, feathering 2" : "foreground + matting band", best, base, note);
        return 0;
    }
    if (name == "guided-filter") {
        // The refinement of the matting band: the whole picture against the band's region.
        paintEllipse(matting, MATTING_MARK_COLOR, true);
        cv::Mat rgb;
        QImage2MatRgb(picture.image(), rgb);
        cv::Mat alpha;
        QImageMask2Mat(mask.image(), alpha);
        // The band rectangle is the ring's content rectangle, which paintEllipse just set.
        const QRect m = matting.contentRect();
        const cv::Rect band(m.x(), m.y(), m.width(), m.height());
        const double base = bench::peakRssMb();
        // The band and the whole picture are filtered with the same radius and epsilon, so the two
        // times compare only the area covered.
        const double bandMs = bench::timeMs([&] { guidedFilterBand(rgb, alpha, band, 20, 0.065025); });
        report("guided filter, band region", bandMs, base);
        const double wholeMs = bench::timeMs([&] { guidedFilter(rgb, alpha, 20, 0.065025, -1); });
        report("guided filter, whole", wholeMs, base);
        return 0;
    }
    if (name == "background-original") {
        Background layer(&picture, &mask);
        // Inpainting is switched on and its draw waited for before the base. Only the switch to
        // original mode is timed.
        layer.setValue(sBackgroundInpaint, true);
        layer.waitForDraws();
        const double base = bench::peakRssMb();
        bench::Timer timer;
        layer.setValue(sBackgroundMode, sBackgroundOriginal);
        layer.waitForDraws();
        report("background original+fill", timer.ms(), base);
        return 0;
    }
    if (name == "background-image") {
        // The temporary directory and its JPEG are removed when this case returns.
        QTemporaryDir dir;
        const QString path = dir.filePath("background.jpg");
        // A failed write exits with 1, which the parent reports as failed.
        if (!picture.image().save(path, "JPEG", 90))
            return 1;
        Background layer(&picture, &mask);
        layer.setValue(sBackgroundImageFileName, path);
        layer.waitForDraws();
        const double base = bench::peakRssMb();
        bench::Timer timer;
        // The first switch to image mode is timed on its own because it includes decoding the
        // file. The five redraws after it use the decoded picture.
        layer.setValue(sBackgroundMode, sBackgroundImage);
        layer.waitForDraws();
        report("background image, decode", timer.ms(), base);
        double best = 1e300;
        for (int i = 0; i < 5; ++i)
            best = std::min(best, timedDraw(layer));
        report("background image, cached", best, base, "file unchanged: not decoded");
        return 0;
    }
    if (name == "shadow-10" || name == "shadow-100") {
        Shadow layer(&mask);
        // The radius is set and drawn while the shadow is still off. Enabling it is waited for but
        // not timed, so only the five redraws are measured.
        layer.setValue(sShadowBlurRadius, name == "shadow-10" ? 10 : 100);
        layer.waitForDraws();
        const double base = bench::peakRssMb();
        layer.setValue(sShadowEnabled, true);
        layer.waitForDraws();
        double best = 1e300;
        for (int i = 0; i < 5; ++i)
            best = std::min(best, timedDraw(layer));
        report(name == "shadow-10" ? "shadow, blur 10" : "shadow, blur 100", best, base,
            name == "shadow-100" ? "target < 500 ms" : "");
        return 0;
    }
    std::fprintf(stderr, "unknown case %s\n", qPrintable(name));
    (void)cut;
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::useBuiltDecoder();

    // Given an argument, this process is a child running one case.
    if (argc > 1)
        return runCase(QString::fromLocal8Bit(argv[1]));

    std::printf("picture %d x %d (%.1f MP), cut-out ellipse over a third, matting band %d px\n", kWidth, kHeight,
        kWidth * double(kHeight) / 1e6, kBandWidth);
    std::fflush(stdout);
    const char* cases[] = { "foreground", "foreground-matting", "guided-filter", "background-image",
        "shadow-10", "shadow-100", "background-original" };
    for (const char* c : cases) {
        QProcess child;
        // Forwarded channels send the child's output straight to this process's stdout, so each
        // case's line appears as it is printed.
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // Starts this same program again with one case name, so each case gets a process and a
        // peak memory of its own.
        child.start(QCoreApplication::applicationFilePath(), { QString::fromLatin1(c) });
        // Waits without a time limit. A crash or a nonzero exit code prints "failed", and the
        // remaining cases still run.
        if (!child.waitForFinished(-1) || child.exitCode() != 0)
            std::printf("%-26s failed\n", c);
        std::fflush(stdout);
    }
    return 0;
}
