// libFuzzer target over the marks and project readers: whatever the bytes, reading them as
// a marks file into a small document and as a project must neither crash nor do work that
// the reader's bounds do not bound (libFuzzer's memory and time limits turn that into a
// finding). What the reader hands Qt must also read as Qt reads the whole text: the same
// values, the same picture bytes, and nothing read where Qt reads nothing.
//   FUZZ_FILES_SEEDS=FOLDER fuzz_files   writes the seeds (files the program saves) and ends.
#include "background.h"
#include "decoderprocess.h"
#include "document.h"
#include "filetext.h"
#include "foreground.h"
#include "layerfilter.h"
#include "masklayer.h"
#include "scribble.h"
#include "shadow.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

QTemporaryDir* g_folder = nullptr;
Document* g_document = nullptr;

QImage picture()
{
    QImage image(16, 12, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 15, y * 20, 128));
    return image;
}

void addStroke(Document& document, Scribble* layer, uint colour, int width, const QVector<QPoint>& points)
{
    auto* stroke = new MarkerAction(width, colour);
    for (const QPoint& p : points)
        stroke->addPoint(p);
    document.stack.push(new ScribbleChangeCommand(layer, stroke));
}

// Files the program saves: marks and projects of a small document, with and without strokes.
void writeSeeds(const QDir& folder)
{
    Document document(picture());
    document.saveMarkings(folder.filePath("empty.ovm"));
    document.save(folder.filePath("plain.orvelle"));
    addStroke(document, document.scribble, FOREGROUND_MARK_COLOR, 3, {{2, 2}, {9, 7}, {14, 3}});
    addStroke(document, document.scribble, BACKGROUND_MARK_COLOR, 0, {{0, 11}});
    addStroke(document, document.matting, MATTING_MARK_COLOR, 5, {{5, 1}, {5, 10}});
    addStroke(document, document.matting, ERASE_MARK_COLOR, 2, {{4, 4}, {6, 6}});
    addStroke(document, document.mask, FOREGROUND_MARK_COLOR, 1, {{8, 8}, {12, 9}});
    document.saveMarkings(folder.filePath("strokes.ovm"));
    document.background->setValue("mode", "color");
    document.background->setValue("color", "#336699");
    document.background->setValue("imageFileName", "/tmp/a \"b\"\\c.png");
    document.background->setBoundingRect(QRect(-2, -1, 20, 15));
    QSharedPointer<LayerFilter> effect = document.foreground->createFilter("colorize");
    document.foreground->setFilter(effect);
    document.shadow->setValue("enabled", true);
    document.save(folder.filePath("rich.orvelle"));
    document.foreground->waitForDraws();
    document.background->waitForDraws();
    document.shadow->waitForDraws();
}

bool qtReads(const QByteArray& text, QJsonObject& root)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    root = document.object();
    return error.error == QJsonParseError::NoError && document.isObject();
}

QByteArray qtPicture(const QJsonObject& root)
{
    return QByteArray::fromBase64(root.value("image").toObject().value("image").toString().toLatin1());
}

// The root without its picture string, which the reader empties.
QJsonObject withoutPicture(QJsonObject root)
{
    QJsonObject image = root.value("image").toObject();
    if (root.value("image").isObject() && image.value("image").isString()) {
        image["image"] = QString();
        root["image"] = image;
    }
    return root;
}

void compareWithQt(const QByteArray& bytes, FileText::Kind kind)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    FileText text;
    const bool read = readFileText(buffer, kind, text);
    QJsonObject whole;
    const bool qt = qtReads(bytes, whole);
    if (!read)
        return; // refused by a bound, or text Qt refuses too
    QJsonObject given;
    const bool qtGiven = qtReads(text.json, given);
    if (qtGiven != qt || (qt && withoutPicture(given) != withoutPicture(whole))
        || (qt && kind == FileText::Project && text.picture != qtPicture(whole))) {
        std::fprintf(stderr, "the reader's text reads otherwise than the file's (Qt reads the file: %d, the text: %d)\n",
            int(qt), int(qtGiven));
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    Q_UNUSED(argc);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    static int appArgc = 1;
    static char* appArgv[] = {(*argv)[0], nullptr};
    new QApplication(appArgc, appArgv);
    setDecoderForTesting(QStringLiteral(ORVELLE_DECODER));
    g_folder = new QTemporaryDir;
    // Never the user's settings: the document takes its defaults from there.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, g_folder->path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, g_folder->path());
    const QByteArray seeds = qgetenv("FUZZ_FILES_SEEDS");
    if (!seeds.isEmpty()) {
        writeSeeds(QDir(QFile::decodeName(seeds)));
        std::exit(0);
    }
    g_document = new Document(picture());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    compareWithQt(bytes, FileText::Marks);
    compareWithQt(bytes, FileText::Project);

    const QString name = g_folder->filePath("input");
    {
        QFile file(name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            std::abort();
    }
    // An accepted load is undone, so that the next one's push frees its strokes.
    if (g_document->loadMarkings(name))
        g_document->stack.undo();
    delete Document::load(name);
    return 0;
}
