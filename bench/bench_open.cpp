// Opening real-sized photographs: the checks before decoding against the decode itself,
// for the formats a camera or an editor writes, and loadImage, which decodes in the decoder
// program, against the same steps in this process. `bench_open [RUNS] [PHOTO...]` also opens
// the given files.
#include "benchphoto.h"
#include "benchutil.h"

#include "decoderclient.h"
#include "imageloader.h"
#include "picturedecoding.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QStringList>
#include <QTemporaryDir>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The decoder program's steps for a file, run here.
QImage loadHere(const QString& path)
{
    QImageReader reader(path);
    reader.setAutoTransform(false);
    QImage image;
    if (!readBoundedImage(reader, image))
        return QImage();
    Exiv2::ExifData exif;
    readExifUpright(path, image, exif);
    return image;
}

void measure(const QString& path, const char* name, int runs)
{
    std::vector<double> check, open, here;
    // The first check asks the decoder; later ones of the unchanged file take its answer.
    bench::Timer first;
    bool ok = isImageFileAcceptable(path);
    const double firstCheck = first.ms();
    for (int i = 0; i < runs; ++i) {
        bench::Timer t;
        ok = isImageFileAcceptable(path) && ok;
        check.push_back(t.ms());
        t.restart();
        Exiv2::ExifData exif;
        ok = !loadImage(path, exif).isNull() && ok;
        open.push_back(t.ms());
        t.restart();
        ok = !loadHere(path).isNull() && ok;
        here.push_back(t.ms());
    }
    const double child = median(open);
    const double own = median(here);
    std::printf("  %-30s checks %5.1f ms, again %5.2f ms   loadImage %6.1f ms   in this process %6.1f ms (%+.0f %%)%s\n",
        name, firstCheck, median(check), child, own, 100.0 * (child - own) / own, ok ? "" : "  FAILED");
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    bench::useBuiltDecoder();
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    QTemporaryDir work;
    const QImage photo = bench::makePhoto(5472, 3648);
    std::printf("Opening pictures of %d x %d (%.1f MP), median of %d\n", photo.width(), photo.height(),
        photo.width() * photo.height() / 1e6, runs);

    struct Written {
        const char* name;
        const char* file;
        const char* format;
        bool progressive;
    };
    for (const Written w : {Written {"JPEG quality 92", "photo.jpg", "jpeg", false},
             Written {"progressive JPEG quality 92", "progressive.jpg", "jpeg", true},
             Written {"PNG", "photo.png", "png", false}, Written {"TIFF", "photo.tif", "tiff", false}}) {
        const QString path = work.filePath(w.file);
        QImageWriter writer(path, w.format);
        writer.setQuality(92);
        writer.setProgressiveScanWrite(w.progressive);
        if (!writer.write(photo)) {
            std::printf("  %s: cannot write\n", w.name);
            continue;
        }
        measure(path, w.name, runs);
    }
    for (int i = 2; i < argc; ++i)
        measure(QString::fromLocal8Bit(argv[i]), argv[i], runs);
    return 0;
}
