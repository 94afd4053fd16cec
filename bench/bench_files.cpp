// Reading marks and project files at the reader's bounds: the files the program writes
// there, and the worst ones that pass or are refused. Each file is read in a child process
// of its own, whose peak memory beyond what it held before the read is what is printed
// (the pictures are small, so their layers take next to nothing), with the time of each
// step of the reading and readingSeconds() for the same text.
//   bench_files [FOLDER]   (the files, a few gigabytes, are written and kept there; by default in a
//                          temporary folder, removed as they are read)
#include "benchutil.h"
#include "../tests/support/picturetable.h"

#include "document.h"
#include "filelimits.h"
#include "filetext.h"
#include "scribble.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QSize kPicture(64, 48);

QImage picture()
{
    QImage image(kPicture, QImage::Format_RGB32);
    image.fill(qRgb(90, 120, 200));
    return image;
}

double statusMb(const char* key)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toDouble() / 1024;
    return 0;
}

// Strokes as the marker makes them: count strokes of points each, within the picture.
QVector<ScribbleAction*> strokes(int count, int points)
{
    std::mt19937 random(7);
    QVector<ScribbleAction*> list;
    for (int i = 0; i < count; ++i) {
        auto* stroke = new MarkerAction(12, BACKGROUND_MARK_COLOR);
        stroke->points.reserve(points);
        QPoint at(int(random() % 64), int(random() % 48));
        for (int p = 0; p < points; ++p) {
            at = QPoint(qBound(0, at.x() + int(random() % 5) - 2, 63), qBound(0, at.y() + int(random() % 5) - 2, 47));
            stroke->addPoint(at);
        }
        list.append(stroke);
    }
    return list;
}

// A file the program writes: the marks or the project of a document with these strokes.
void writeSession(const QString& fileName, bool project, int count, int points)
{
    Document doc(picture());
    QVector<ScribbleAction*> list = strokes(count, points);
    doc.scribble->setActions(list);
    if (project)
        doc.save(fileName);
    else
        doc.saveMarkings(fileName);
    doc.scribble->setActions({});
    qDeleteAll(list);
}

void writeChunks(const QString& fileName, const std::function<bool(QFile&)>& write)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !write(file))
        std::printf("cannot write %s\n", qPrintable(fileName));
}

// A marks file whose "padding" member holds count copies of unit.
void writeMarksPadding(const QString& fileName, const QByteArray& unit, qint64 count, const QByteArray& around = "")
{
    writeChunks(fileName, [&](QFile& file) {
        file.write("{\"height\": 48, \"matting\": {}, \"padding\": [" + around);
        QByteArray block;
        for (int i = 0; i < 4096; ++i)
            block += unit + ',';
        qint64 left = count;
        while (left > 4096) {
            file.write(block);
            left -= 4096;
        }
        for (; left > 1; --left)
            file.write(unit + ',');
        file.write(unit);
        return file.write("], \"scribble\": {}, \"version\": 2, \"width\": 64}\n") > 0;
    });
}

// A project whose picture string is prefix (base64) followed by junk digits up to length.
void writeProjectPicture(const QString& fileName, const QByteArray& prefix, qint64 length)
{
    writeChunks(fileName, [&](QFile& file) {
        file.write("{\n    \"image\": {\n        \"image\": \"" + prefix);
        const QByteArray block = QByteArray("QUJD").repeated(1 << 18);
        qint64 left = length - prefix.size();
        while (left > 0) {
            const qint64 n = std::min<qint64>(left, block.size());
            file.write(block.constData(), n);
            left -= n;
        }
        return file.write("\"\n    }\n}\n") > 0;
    });
}

// Reads the file as a fresh process does: the steps for marks, the whole load, and the peak memory.
void readFile(const char* what, const QString& fileName, bool project)
{
    Document doc(picture());
    const double before = statusMb("VmRSS:");
    bench::Timer total;
    double scan = 0, parse = 0, make = 0;
    qint64 bytes = 0, values = 0, jsonBytes = 0, document = 0, pictureBytes = 0;
    bool read = false;
    {
        QFile file(fileName);
        file.open(QIODevice::ReadOnly);
        FileText text;
        bench::Timer t;
        read = readFileText(file, project ? FileText::Project : FileText::Marks, text);
        scan = t.ms() / 1000;
        bytes = QFileInfo(fileName).size();
        values = text.values;
        jsonBytes = text.json.size();
        document = documentBytes(text.values, text.members, text.containers, text.stringBytes);
        pictureBytes = text.pictureBytes;
        if (read && !project) {
            t.restart();
            QJsonObject root = QJsonDocument::fromJson(text.json).object();
            text.json = QByteArray();
            parse = t.ms() / 1000;
            t.restart();
            QVector<ScribbleAction*> list;
            Scribble::loadScribbleActions(root.value("scribble").toObject(), list);
            make = t.ms() / 1000;
            root = QJsonObject();
            qDeleteAll(list);
        }
    }
    const double steps = total.ms() / 1000;
    const double stepsPeak = statusMb("VmHWM:") - before;
    total.restart();
    bool loaded = false;
    if (project) {
        Document* document = Document::load(fileName);
        loaded = document;
        delete document;
    } else {
        loaded = doc.loadMarkings(fileName);
    }
    const double whole = total.ms() / 1000;
    const double peak = statusMb("VmHWM:") - before;
    std::printf("%s\n    %.0f MB file, %lld values, Qt given %.0f MB: %s in %.2f s (scan %.2f, parse %.2f, strokes %.2f; "
                "estimate %.2f s, %.0f MB), peak +%.0f MB; whole %s: %s in %.2f s, peak +%.0f MB\n",
        what, bytes / 1e6, static_cast<long long>(values), jsonBytes / 1e6, read ? "taken" : "refused", steps, scan, parse,
        make, readingSeconds(bytes, values, document, pictureBytes), document / 1e6, stepsPeak, project ? "load" : "loadMarkings", loaded ? "taken" : "refused",
        whole, peak);
    std::fflush(stdout);
}

const char* self = nullptr;

void measure(const char* what, const QString& fileName, bool project)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        const QByteArray name = QFile::encodeName(fileName);
        execl(self, self, "--read", project ? "project" : "marks", name.constData(), what, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::useBuiltDecoder();
    self = argv[0];
    if (argc == 5 && qstrcmp(argv[1], "--read") == 0) {
        readFile(argv[4], QFile::decodeName(argv[3]), qstrcmp(argv[2], "project") == 0);
        return 0;
    }
    QTemporaryDir temporary;
    const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path());
    auto file = [&](const char* name) { return folder.filePath(name); };
    auto drop = [&](const QString& name) {
        if (argc < 2)
            QFile::remove(name);
    };
    const qint64 cap = kMaxStrokeValues + kMaxOtherValues;

    std::printf("Reading at the bounds: %lld stroke values (+%lld others)\n", static_cast<long long>(kMaxStrokeValues),
        static_cast<long long>(kMaxOtherValues));
    // Written by the program, their strokes at the cap.
    const int drags = int(kMaxStrokeValues / strokeValues(1, 300));
    writeSession(file("drags.ovm"), false, drags, 300);
    measure("marks: drags of 300 points at the cap", file("drags.ovm"), false);
    writeSession(file("drags.orvelle"), true, drags, 300);
    measure("project: drags of 300 points at the cap", file("drags.orvelle"), true);
    drop(file("drags.orvelle"));
    writeSession(file("dots.ovm"), false, int(kMaxStrokeValues / strokeValues(1, 1)), 1);
    measure("marks: one-point strokes at the cap", file("dots.ovm"), false);
    drop(file("dots.ovm"));
    writeSession(file("empty.ovm"), false, int(kMaxStrokeValues / strokeValues(1, 0)), 0);
    measure("marks: strokes without points at the cap", file("empty.ovm"), false);
    drop(file("empty.ovm"));

    // The worst that the bounds let through, and what they refuse.
    writeMarksPadding(file("objects.ovm"), "{\"a\":\"x\"}", cap / 2 - 16);
    measure("marks: objects of one short member, at the value cap", file("objects.ovm"), false);
    writeMarksPadding(file("nested.ovm"), "[[[[0]]]]", cap / 5 - 16);
    measure("marks: nested one-element arrays, at the value cap", file("nested.ovm"), false);
    writeMarksPadding(file("keys.ovm"), "{\"a\":0,\"b\":0,\"c\":0,\"d\":0}", cap / 5 - 16);
    measure("marks: small objects, at the value cap", file("keys.ovm"), false);
    drop(file("objects.ovm"));
    drop(file("nested.ovm"));
    drop(file("keys.ovm"));
    {
        // Strings to their bound in all, then spaces to the text's.
        const qint64 strings = 8 * cap / 4096 - 64;
        const qint64 spaces = 40 * cap - strings * 4100;
        writeMarksPadding(file("strings.ovm"), "\"" + QByteArray(4094, 'a') + "\xC3\xA9\"", strings,
            QByteArray(int(std::min<qint64>(spaces, 1 << 30)), ' '));
        measure("marks: long strings and spaces to their bounds", file("strings.ovm"), false);
        drop(file("strings.ovm"));
    }
    writeChunks(file("long.ovm"), [](QFile& f) {
        f.write("{\"version\": 2, \"width\": 64, \"height\": 48, \"scribble\": {\"actions\": [{\"type\": \"marker\", "
                "\"points\": [[1, 1], [9, 9]], \"note\": \"");
        const QByteArray block(1 << 20, 'a');
        for (int i = 0; i < 1010; ++i)
            f.write(block);
        return f.write("\"}]}}") > 0;
    });
    measure("marks: one stroke and a 1.06 GB string member", file("long.ovm"), false);
    drop(file("long.ovm"));

    const QByteArray small = fixtures::encodedPicture(picture(), "PNG").toBase64();
    writeProjectPicture(file("padded.orvelle"), small, 300 << 20);
    measure("project: a small picture padded to 300 MB", file("padded.orvelle"), true);
    drop(file("padded.orvelle"));
    // A PNG header of the largest picture the decoder takes, then digits up to its bound.
    {
        QByteArray header = fixtures::encodedPicture(QImage(8, 8, QImage::Format_ARGB32), "PNG").left(33);
        const uchar size[8] = {0, 0, 0x20, 0, 0, 0, 0x7F, 0xFF}; // 8192 x 32767
        std::memcpy(header.data() + 16, size, 8);
        const qint64 raw = 32767LL * (1 + 8192 * 4);
        writeProjectPicture(file("largest.orvelle"), header.toBase64(), (raw + raw / 256 + (1 << 20)) / 3 * 4);
        measure("project: the largest picture's header and junk to its bound", file("largest.orvelle"), true);
        drop(file("largest.orvelle"));
    }
    return 0;
}
