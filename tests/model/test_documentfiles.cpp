// The document's files: project, marks, alpha mask and result image, and what a failed
// save leaves behind.
#include "document.h"

#include "background.h"
#include "craftedfiles.h"
#include "documentfixtures.h"
#include "filelimits.h"
#include "filetext.h"
#include "fixtures.h"
#include "foreground.h"
#include "imagelayer.h"
#include "decoderclient.h"
#include "imageloader.h"
#include "layerfilter.h"
#include "masklayer.h"
#include "memorylimit.h"
#include "messagedlg.h"
#include "mousedrags.h"
#include "scribble.h"
#include "shadow.h"
#include "startup.h"
#include "strokeshapes.h"
#include "swappingpath.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace fixtures;

namespace {

QImage makePicture(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb((x * 5) % 256, (y * 9) % 256, (x * y) % 256));
    return picture;
}

void addStroke(Document& doc, Scribble* layer, uint color, const QVector<QPoint>& points)
{
    doc.stack.push(new ScribbleChangeCommand(layer, stroke(color, 3, points)));
}

QByteArray readAll(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool writeAll(const QString& fileName, const QByteArray& bytes)
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The strokes of a layer as their JSON text, to compare lists of different objects.
QByteArray strokesOf(const Scribble* layer)
{
    QJsonObject json;
    layer->saveActions(json);
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

class DocumentFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::clearSettings();
        failOnMessages();
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override
    {
        MessageDlg::setExecHook({});
        testenv::clearSettings();
    }
    QString path(const QString& name) const { return dir.filePath(name); }

    // A document with something in every part a project holds.
    std::unique_ptr<Document> makeRichDocument()
    {
        auto doc = std::make_unique<Document>(makePicture(48, 36));
        addStroke(*doc, doc->scribble, FOREGROUND_MARK_COLOR, {{20, 15}, {28, 20}});
        addStroke(*doc, doc->scribble, BACKGROUND_MARK_COLOR, {{2, 2}, {45, 2}, {45, 33}});
        addStroke(*doc, doc->matting, MATTING_MARK_COLOR, {{15, 10}, {15, 25}});
        addStroke(*doc, doc->mask, FOREGROUND_MARK_COLOR, {{30, 30}, {34, 31}});
        doc->mask->setValue("offet", -2);
        doc->background->setValue("mode", "color");
        doc->background->setValue("color", "#336699");
        doc->background->setValue("aspectRatio", "4:3");
        doc->background->setBoundingRect(QRect(-4, -3, 56, 42));
        doc->foreground->setValue("feathering", 5);
        doc->foreground->setBoundingRect(QRect(3, 2, 40, 30));
        QSharedPointer<LayerFilter> effect = doc->foreground->createFilter("colorize");
        effect->setValue("streingth", 40);
        doc->foreground->setFilter(effect);
        doc->shadow->setValue("enabled", true);
        doc->shadow->setValue("opacity", 55);
        doc->shadow->setBoundingRect(QRect(6, 7, 48, 36));
        return doc;
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(DocumentFilesTest, ProjectRoundTripGivesTheSameBytes)
{
    auto doc = makeRichDocument();
    ASSERT_TRUE(doc->save(path("a.orvelle")));
    const QByteArray first = readAll(path("a.orvelle"));

    const QJsonObject root = QJsonDocument::fromJson(first).object();
    EXPECT_EQ(root.keys(), (QStringList {"background", "foreground", "image", "mask", "matting", "scribble", "shadow"}));
    EXPECT_EQ(root["mask"].toObject()["offet"].toInt(), -2);
    EXPECT_EQ(root["foreground"].toObject()["filter"].toObject()["colorize"].toObject()["streingth"].toInt(), 40);

    std::unique_ptr<Document> loaded(Document::load(path("a.orvelle")));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->stack.count(), 0);
    EXPECT_EQ(loaded->image->layerImage.image(), doc->image->layerImage.image());
    EXPECT_EQ(loaded->background->boundingRect, QRect(-4, -3, 56, 42));
    EXPECT_EQ(strokesOf(loaded->mask), strokesOf(doc->mask));
    // The yellow strokes show at once, without waiting for the segmentation.
    EXPECT_FALSE(loaded->matting->layerImage.isEmpty());

    ASSERT_TRUE(loaded->save(path("b.orvelle")));
    EXPECT_EQ(readAll(path("b.orvelle")), first);
}

TEST_F(DocumentFilesTest, LoadedProjectOwnsItsStrokes)
{
    {
        auto doc = makeRichDocument();
        ASSERT_TRUE(doc->save(path("p.orvelle")));
    }
    // Deleted as loaded, and deleted after commands came to refer to the loaded strokes.
    delete Document::load(path("p.orvelle"));

    std::unique_ptr<Document> doc(Document::load(path("p.orvelle")));
    ASSERT_TRUE(doc);
    doc->stack.push(new ScribbleClearCommand(doc->scribble));
    addStroke(*doc, doc->scribble, FOREGROUND_MARK_COLOR, {{1, 1}, {5, 5}});
    doc->stack.undo();
    doc->stack.undo();
    EXPECT_EQ(doc->scribble->actions().size(), 2);
    ASSERT_TRUE(doc->saveMarkings(path("m.ovm")));
    ASSERT_TRUE(doc->loadMarkings(path("m.ovm")));
    doc.reset();
}

TEST_F(DocumentFilesTest, ProjectsThatAreRefused)
{
    auto doc = makeRichDocument();
    ASSERT_TRUE(doc->save(path("good.orvelle")));
    QJsonObject good = QJsonDocument::fromJson(readAll(path("good.orvelle"))).object();

    auto withImage = [&](const QJsonValue& value) {
        QJsonObject root = good;
        if (value.isUndefined())
            root.remove("image");
        else
            root["image"] = value;
        return QJsonDocument(root).toJson();
    };
    struct Row {
        const char* name;
        QByteArray text;
    };
    const Row rows[] = {
        {"no image member", withImage(QJsonValue::Undefined)},
        {"empty image object", withImage(QJsonObject())},
        {"image is no object", withImage(QString("abc"))},
        {"picture does not decode", withImage(QJsonObject {{"image", QString(QByteArray("not a png").toBase64())}})},
        {"broken JSON", QByteArray("{\"image\": {\"image\": ")},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(writeAll(path("bad.orvelle"), row.text)) << row.name;
        std::unique_ptr<Document> loaded(Document::load(path("bad.orvelle")));
        EXPECT_FALSE(loaded) << row.name;
    }
    EXPECT_EQ(Document::load(path("missing.orvelle")), nullptr);
}

// A pipe would block the load forever and a device might never end; both are refused as
// unreadable files, before anything is read.
TEST_F(DocumentFilesTest, ProjectsAndMarksThatAreNoRegularFilesAreRefused)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe")).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    Document doc(makePicture(64, 48));
    addStroke(doc, doc.scribble, FOREGROUND_MARK_COLOR, {{1, 1}, {7, 7}});
    const int steps = doc.stack.index();
    for (const QString& name : {path("pipe"), path("folder"), QString("/dev/zero")}) {
        std::unique_ptr<Document> loaded(Document::load(name));
        EXPECT_FALSE(loaded) << qPrintable(name);
        EXPECT_FALSE(doc.loadMarkings(name)) << qPrintable(name);
        EXPECT_EQ(doc.stack.index(), steps) << qPrintable(name);
    }
}

// A name that stands for a project or marks file one moment and for a pipe the next: each
// load reads the file or refuses the name at once, never waiting on the pipe.
TEST_F(DocumentFilesTest, ProjectsAndMarksSwappedWithAPipeAreReadOrRefusedAtOnce)
{
    Document doc(makePicture(64, 48));
    addStroke(doc, doc.scribble, FOREGROUND_MARK_COLOR, {{1, 1}, {7, 7}});
    ASSERT_TRUE(doc.save(path("project.orvelle")));
    ASSERT_TRUE(doc.saveMarkings(path("marks.ovm")));

    struct Row
    {
        const char* name;
        QString file;
        // Whether path was read; what is read is the file.
        std::function<bool(const QString& path)> read;
    };
    const Row rows[] = {
        {"a project", path("project.orvelle"),
            [](const QString& name) {
                std::unique_ptr<Document> loaded(Document::load(name));
                EXPECT_TRUE(!loaded || loaded->image->layerImage.image().size() == QSize(64, 48)) << qPrintable(name);
                return bool(loaded);
            }},
        {"marks", path("marks.ovm"),
            [&](const QString& name) {
                const int steps = doc.stack.index();
                const bool read = doc.loadMarkings(name);
                EXPECT_EQ(doc.stack.index(), read ? steps + 1 : steps) << qPrintable(name);
                return read;
            }},
    };
    for (const Row& row : rows) {
        const QString swapped = path(QStringLiteral("swapped-") + QFileInfo(row.file).fileName());
        {
            SwappingPath swapping(swapped, row.file);
            ASSERT_TRUE(swapping.ok()) << row.name;
            for (int i = 0; i < 100; ++i)
                row.read(swapped);
            EXPECT_TRUE(swapping.ok()) << row.name;
        }
        EXPECT_TRUE(row.read(swapped)) << row.name;
    }
}

TEST_F(DocumentFilesTest, OversizePictureInAProjectIsRefusedBeforeDecoding)
{
    auto doc = makeRichDocument();
    ASSERT_TRUE(doc->save(path("good.orvelle")));
    const QJsonObject good = QJsonDocument::fromJson(readAll(path("good.orvelle"))).object();

    struct Row {
        QSize size;
        bool loads;
    };
    // 20000 x 20000 is a few hundred kilobytes of PNG and 1.6 GB per layer once opened.
    for (const Row& row : {Row {QSize(300, 200), true}, Row {QSize(20000, 20000), false}, Row {QSize(65536, 1), false}}) {
        QJsonObject root = good;
        root["image"] = QJsonObject {{"image", QString(blankPng(row.size.width(), row.size.height()).toBase64())}};
        ASSERT_TRUE(writeAll(path("p.orvelle"), QJsonDocument(root).toJson()));
        PeakMemory peak;
        std::unique_ptr<Document> loaded(Document::load(path("p.orvelle")));
        ASSERT_EQ(bool(loaded), row.loads) << row.size.width();
        if (loaded) {
            EXPECT_EQ(loaded->image->layerImage.image().size(), row.size);
        } else if (peak.ok()) {
            EXPECT_LT(peak.growth(), 32 << 20) << row.size.width() << ": decoded before it was refused";
        }
    }
}

TEST_F(DocumentFilesTest, OversizeRectanglesInAProjectAreShrunkAboutTheirCentre)
{
    auto doc = makeRichDocument();
    ASSERT_TRUE(doc->save(path("good.orvelle")));
    QJsonObject root = QJsonDocument::fromJson(readAll(path("good.orvelle"))).object();
    auto setRect = [&](const char* layer, const QJsonObject& rect) {
        QJsonObject json = root[layer].toObject();
        json["boundingRect"] = rect;
        root[layer] = json;
    };
    // A background of 30000 x 30000 would render 3.5 GB.
    setRect("background", QJsonObject {{"x", -15000}, {"y", -10000}, {"width", 30000}, {"height", 30000}});
    setRect("foreground", QJsonObject {{"x", 0}, {"y", 0}, {"width", 100000}, {"height", 10}});
    ASSERT_TRUE(writeAll(path("p.orvelle"), QJsonDocument(root).toJson()));

    std::unique_ptr<Document> loaded(Document::load(path("p.orvelle")));
    ASSERT_TRUE(loaded);
    const QRect background = loaded->background->boundingRect;
    EXPECT_TRUE(isImageSizeAcceptable(background.size()));
    EXPECT_EQ(background.width(), background.height());
    EXPECT_GT(qint64(background.width()) * background.height(), MAX_IMAGE_PIXELS - 2 * 16384);
    EXPECT_LE(QLineF(background.center(), QPoint(0, 5000)).length(), 1.0);
    EXPECT_EQ(loaded->foreground->boundingRect.size(), QSize(32767, 3));
    // Rectangles within the bound keep their meaning.
    EXPECT_EQ(loaded->shadow->boundingRect, doc->shadow->boundingRect);
}

TEST_F(DocumentFilesTest, ExtremeNumbersAreDrawnLikeHarmlessOnes)
{
    auto doc = makeRichDocument();
    ASSERT_TRUE(doc->save(path("good.orvelle")));
    const QJsonObject good = QJsonDocument::fromJson(readAll(path("good.orvelle"))).object();
    auto strokes = [](int lineWidth, const QJsonArray& points) {
        return QJsonArray {QJsonObject {{"type", "marker"}, {"color", "#00ff00"}, {"lineWidth", lineWidth}, {"points", points}}};
    };

    // A marks file: a point at the largest int, drawn with the widest pen.
    const QJsonObject marks {{"version", 2}, {"width", 48}, {"height", 36},
        {"scribble", QJsonObject {{"actions", strokes(INT_MAX, QJsonArray {QJsonArray {INT_MAX, 0}, QJsonArray {0, 0}})}}},
        {"matting", QJsonObject()}};
    ASSERT_TRUE(writeAll(path("m.ovm"), QJsonDocument(marks).toJson()));
    ASSERT_TRUE(doc->loadMarkings(path("m.ovm")));
    EXPECT_EQ(doc->scribble->layerImage.contentRect(), QRect(0, 0, 48, 36));

    // A project: a manual mask stroke at the smallest int, and a background rectangle
    // reaching past the largest.
    QJsonObject root = good;
    QJsonObject mask = root["mask"].toObject();
    mask["actions"] = strokes(3, QJsonArray {QJsonArray {INT_MIN, INT_MIN}, QJsonArray {10, 10}});
    root["mask"] = mask;
    QJsonObject background = root["background"].toObject();
    background["boundingRect"] = QJsonObject {{"x", 2}, {"y", 0}, {"width", INT_MAX}, {"height", 36}};
    root["background"] = background;
    ASSERT_TRUE(writeAll(path("p.orvelle"), QJsonDocument(root).toJson()));

    std::unique_ptr<Document> loaded(Document::load(path("p.orvelle")));
    ASSERT_TRUE(loaded);
    loaded->mask->update();
    EXPECT_FALSE(loaded->mask->layerImage.isEmpty());
    const QRect frame = loaded->background->boundingRect;
    EXPECT_TRUE(isImageSizeAcceptable(frame.size()));
    EXPECT_NEAR(frame.center().x(), QRect(2, 0, FILE_COORDINATE_LIMIT, 36).center().x(), 1);
    ASSERT_TRUE(loaded->saveResult(path("result.png"), 85));
    EXPECT_EQ(QImage(path("result.png")).size(), frame.size());
    ASSERT_TRUE(loaded->save(path("again.orvelle")));
    std::unique_ptr<Document> again(Document::load(path("again.orvelle")));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->background->boundingRect, frame);
}

TEST_F(DocumentFilesTest, MissingMembersKeepTheSavedDefaults)
{
    auto doc = makeRichDocument();
    ASSERT_TRUE(doc->save(path("p.orvelle")));
    QJsonObject root = QJsonDocument::fromJson(readAll(path("p.orvelle"))).object();
    root.remove("foreground");
    QJsonObject shadow = root["shadow"].toObject();
    shadow.remove("boundingRect");
    root["shadow"] = shadow;
    ASSERT_TRUE(writeAll(path("p.orvelle"), QJsonDocument(root).toJson()));

    QSettings().setValue("foreground/feathering", 9);
    std::unique_ptr<Document> loaded(Document::load(path("p.orvelle")));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->foreground->value("feathering").toInt(), 9);
    EXPECT_TRUE(loaded->foreground->filter.isNull());
    EXPECT_TRUE(loaded->shadow->boundingRect.isNull());
    EXPECT_TRUE(loaded->shadow->value("enabled").toBool());
}

TEST_F(DocumentFilesTest, ProjectWithAMissingBackgroundFileStillLoads)
{
    const QString pictureFile = path("ground.png");
    ASSERT_TRUE(makePicture(20, 10).save(pictureFile));
    auto doc = std::make_unique<Document>(makePicture(32, 24));
    doc->background->setValue("mode", "image");
    doc->background->setValue("imageFileName", pictureFile);
    doc->background->waitForDraws();
    EXPECT_EQ(doc->background->layerImage.image().size(), QSize(20, 10));
    ASSERT_TRUE(doc->save(path("p.orvelle")));
    ASSERT_TRUE(QFile::remove(pictureFile));

    std::unique_ptr<Document> loaded(Document::load(path("p.orvelle")));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->background->value("imageFileName").toString(), pictureFile);
    const QImage result = loaded->renderImage();
    EXPECT_EQ(result.size(), QSize(32, 24));
    EXPECT_TRUE(loaded->background->layerImage.image().isNull());
    EXPECT_EQ(result.pixel(5, 5), 0u);
}

TEST_F(DocumentFilesTest, MarksRoundTripIsOneUndoStep)
{
    auto doc = makeRichDocument();
    ASSERT_TRUE(doc->saveMarkings(path("m.ovm")));
    const QJsonObject root = QJsonDocument::fromJson(readAll(path("m.ovm"))).object();
    EXPECT_EQ(root.keys(), (QStringList {"height", "matting", "scribble", "version", "width"}));
    EXPECT_EQ(root["version"].toInt(), 2);
    EXPECT_EQ(root["width"].toInt(), 48);
    EXPECT_EQ(root["height"].toInt(), 36);

    const QByteArray red = strokesOf(doc->scribble);
    const QByteArray yellow = strokesOf(doc->matting);
    const QByteArray manual = strokesOf(doc->mask);
    Document other(makePicture(48, 36));
    addStroke(other, other.scribble, BACKGROUND_MARK_COLOR, {{0, 0}, {9, 9}});
    const QByteArray before = strokesOf(other.scribble);
    const int steps = other.stack.count();

    ASSERT_TRUE(other.loadMarkings(path("m.ovm")));
    EXPECT_EQ(other.stack.count(), steps + 1);
    EXPECT_EQ(strokesOf(other.scribble), red);
    EXPECT_EQ(strokesOf(other.matting), yellow);
    EXPECT_NE(strokesOf(other.mask), manual); // the manual strokes are not part of it

    other.stack.undo();
    EXPECT_EQ(strokesOf(other.scribble), before);
    EXPECT_FALSE(other.matting->hasActions());
}

TEST_F(DocumentFilesTest, MarksFilesThatAreRefusedOrPartial)
{
    Document doc(makePicture(48, 36));
    addStroke(doc, doc.scribble, FOREGROUND_MARK_COLOR, {{1, 1}, {7, 7}});
    addStroke(doc, doc.matting, MATTING_MARK_COLOR, {{3, 1}, {3, 9}});
    const QByteArray red = strokesOf(doc.scribble);
    const QByteArray yellow = strokesOf(doc.matting);

    const QJsonObject strokeList {{"actions", QJsonArray {QJsonObject {{"type", "marker"}, {"lineWidth", 5},
                                                 {"color", "#ffff00"}, {"points", QJsonArray {QJsonArray {4, 4}, QJsonArray {20, 20}}}}}}};
    auto marks = [&](const QJsonValue& version, int width, int height, const QJsonObject& scribble, const QJsonObject& matting) {
        return QJsonDocument(QJsonObject {{"version", version}, {"width", width}, {"height", height},
                                 {"scribble", scribble}, {"matting", matting}})
            .toJson();
    };
    struct Row {
        const char* name;
        QByteArray text;
        bool accepted;
        bool redKept;
        bool yellowKept;
    };
    const Row rows[] = {
        {"version 1", marks(1, 48, 36, strokeList, strokeList), false, true, true},
        {"version as text", marks(QString("2"), 48, 36, strokeList, strokeList), false, true, true},
        {"another width", marks(2, 49, 36, strokeList, strokeList), false, true, true},
        {"another height", marks(2, 48, 35, strokeList, strokeList), false, true, true},
        {"broken JSON", QByteArray("{\"version\": 2, \"width\": 48,"), false, true, true},
        {"both lists empty", marks(2, 48, 36, QJsonObject(), QJsonObject {{"actions", QJsonArray()}}), true, true, true},
        {"only matting strokes", marks(2, 48, 36, QJsonObject(), strokeList), true, true, false},
        {"only marker strokes", marks(2, 48, 36, strokeList, QJsonObject()), true, false, true},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(writeAll(path("m.ovm"), row.text)) << row.name;
        const int steps = doc.stack.index();
        EXPECT_EQ(doc.loadMarkings(path("m.ovm")), row.accepted) << row.name;
        EXPECT_EQ(doc.stack.index(), steps + (row.accepted ? 1 : 0)) << row.name;
        EXPECT_EQ(strokesOf(doc.scribble) == red, row.redKept) << row.name;
        EXPECT_EQ(strokesOf(doc.matting) == yellow, row.yellowKept) << row.name;
        if (row.accepted)
            doc.stack.undo();
        EXPECT_EQ(strokesOf(doc.scribble), red) << row.name;
        EXPECT_EQ(strokesOf(doc.matting), yellow) << row.name;
    }
    EXPECT_FALSE(doc.loadMarkings(path("missing.ovm")));
}

TEST_F(DocumentFilesTest, FilesWithStrokesBeyondReasonLoadCheaplyOrAreRefused)
{
    using Place = std::function<QPoint(int, std::mt19937&)>;
    auto points = [](int count, const Place& place) {
        std::mt19937 random(5);
        QJsonArray array;
        for (int i = 0; i < count; ++i) {
            const QPoint p = place(i, random);
            array.append(QJsonArray {p.x(), p.y()});
        }
        return array;
    };
    auto strokes = [](int count, int lineWidth, const std::function<QJsonArray()>& pointsOf) {
        QJsonArray array;
        for (int i = 0; i < count; ++i)
            array.append(QJsonObject {{"type", "marker"}, {"color", i % 2 ? "#ff0000" : "#00ff00"},
                {"lineWidth", lineWidth}, {"points", pointsOf()}});
        return array;
    };
    auto within = [](const QSize& size) -> Place {
        return [size](int, std::mt19937& random) {
            return QPoint(int(random() % uint(size.width())), int(random() % uint(size.height())));
        };
    };
    const Place millionOut = [](int, std::mt19937& random) {
        return QPoint(int(random() % 2000000) - 1000000, int(random() % 2000000) - 1000000);
    };
    const Place farAcross = [](int i, std::mt19937& random) {
        return QPoint(i % 2 ? FILE_COORDINATE_LIMIT : -FILE_COORDINATE_LIMIT, int(random() % 48));
    };
    const QSize small(64, 48);
    const QSize photo(2000, 1500);
    struct Row {
        const char* what;
        QSize picture;
        QJsonArray strokes;
        bool accepted;
        bool covered; // the picture painted all over
        int copies = 0; // of the lone point [7,7], spliced into the compact text
    };
    const Row rows[] = {
        {"one stroke of 20000 points at the widest pen", small,
            strokes(1, 92682, [&] { return points(20000, within(small)); }), true, true},
        {"the widest pen through points a million pixels out", small,
            strokes(1, 92682, [&] { return points(20000, millionOut); }), true, true},
        {"thousands of strokes that each cover the picture", small,
            strokes(5000, 92682, [&] { return points(2, within(small)); }), true, true},
        {"a thin pen between the far ends of the coordinates", small,
            strokes(1, 3, [&] { return points(20000, farAcross); }), true, false},
        // Qt took ten to thirty seconds to draw a third as many of these points, and the
        // strokes below.
        {"many points at a moderate width", photo, strokes(1, 30, [&] { return points(600000, within(photo)); }),
            false, false},
        {"many wide strokes across the picture", photo, strokes(20000, 800, [&] { return points(2, within(photo)); }),
            false, false},
        {"more values than a file may hold", small, strokes(1, 0, [] { return QJsonArray {QJsonArray {7, 7}}; }),
            false, false, int((kMaxStrokeValues + kMaxOtherValues) / 3)},
    };
    for (const Row& row : rows) {
        const QRect whole(QPoint(0, 0), row.picture);
        auto text = [&row](const QJsonObject& root) {
            if (!row.copies)
                return QJsonDocument(root).toJson();
            return QJsonDocument(root).toJson(QJsonDocument::Compact)
                .replace("[[7,7]]", "[[7,7]" + QByteArray(",[7,7]").repeated(row.copies) + "]");
        };

        Document doc(makePicture(row.picture.width(), row.picture.height()));
        addStroke(doc, doc.scribble, FOREGROUND_MARK_COLOR, {{1, 1}, {7, 7}});
        const QByteArray before = strokesOf(doc.scribble);
        const int steps = doc.stack.index();
        const QJsonObject marks {{"version", 2}, {"width", row.picture.width()}, {"height", row.picture.height()},
            {"scribble", QJsonObject {{"actions", row.strokes}}}, {"matting", QJsonObject()}};
        ASSERT_TRUE(writeAll(path("m.ovm"), text(marks))) << row.what;
        EXPECT_EQ(doc.loadMarkings(path("m.ovm")), row.accepted) << row.what;
        if (row.accepted) {
            const QRect content = doc.scribble->layerImage.contentRect();
            EXPECT_TRUE(whole.contains(content) && !content.isEmpty()) << row.what;
            if (row.covered) {
                EXPECT_EQ(content, whole) << row.what;
                EXPECT_NE(doc.scribble->layerImage.image().pixel(whole.bottomRight()), 0u) << row.what;
            }
        } else {
            EXPECT_TRUE(strokesOf(doc.scribble) == before) << row.what;
            EXPECT_EQ(doc.stack.index(), steps) << row.what;
        }

        // The same strokes in a project, as the picture's marks or as the mask's manual strokes.
        ASSERT_TRUE(doc.save(path("p.orvelle"))) << row.what;
        for (const char* layer : {"scribble", "mask"}) {
            QJsonObject root = QJsonDocument::fromJson(readAll(path("p.orvelle"))).object();
            QJsonObject json = root[layer].toObject();
            json["actions"] = row.strokes;
            root[layer] = json;
            ASSERT_TRUE(writeAll(path("q.orvelle"), text(root))) << row.what;
            std::unique_ptr<Document> loaded(Document::load(path("q.orvelle")));
            EXPECT_EQ(bool(loaded), row.accepted) << row.what << " in " << layer;
        }
    }
}

// Shapes whose drawing Qt's own pen took minutes over (its rows hold crossings in order):
// in whichever stroke layer they come, they load, their drawing within what the bound
// allows, or are refused; the bound counts the three layers together.
TEST_F(DocumentFilesTest, StrokeShapesOfEveryKindLoadOrAreRefusedInEveryLayer)
{
    const QSize picture(1500, 1000);
    auto strokes = [](int count, int lineWidth, const QVector<QPoint>& points) {
        QJsonArray array;
        for (int i = 0; i < count; ++i) {
            QJsonArray list;
            for (const QPoint& p : points)
                list.append(QJsonArray {p.x(), p.y()});
            array.append(QJsonObject {{"type", "marker"}, {"color", i % 3 ? "#ff0000" : "#ffffff"},
                {"lineWidth", lineWidth}, {"points", list}});
        }
        return array;
    };
    // perPixel points a column, up and down the picture.
    auto zigzag = [](int count, int perPixel) {
        QVector<QPoint> points = fixtures::zigzag(count, 1, 0, 999);
        for (int i = 0; i < count; ++i)
            points[i].setX(i / perPixel);
        return points;
    };
    const QVector<QPoint> comb = fixtures::comb(500, 3, 999);
    // As many dense zigzags as two layers may hold within the bound, and three may not.
    MarkerAction dense(8, BACKGROUND_MARK_COLOR);
    dense.points = zigzag(6000, 4);
    // Two layers take at most 8 estimated seconds, leaving room for the reading.
    const double each = Scribble::drawingCost({&dense}, picture).seconds;
    ASSERT_LT(each, 0.6);
    const int perLayer = int(4 / each);
    struct Row
    {
        const char* what;
        QJsonArray strokes;
        int layers; // 1: each layer alone, 3: the same strokes in every layer at once
        bool marksLoad;
        bool projectLoads;
    };
    const Row rows[] = {
        {"zigzags up and down, a pixel apart", strokes(14, 8, zigzag(1500, 1)), 1, true, true},
        {"a comb of teeth three pixels apart", strokes(10, 2, comb), 1, true, true},
        {"tiny strokes by the ten thousand", strokes(30000, 33, {{100, 100}, {101, 100}}), 1, true, true},
        {"dense zigzags in every layer: two within the bound, three beyond it",
            strokes(perLayer, 8, dense.points), 3, true, false},
    };
    for (const Row& row : rows) {
        const std::vector<std::vector<const char*>> placements = row.layers == 3
            ? std::vector<std::vector<const char*>> {{"scribble", "matting", "mask"}}
            : std::vector<std::vector<const char*>> {{"scribble"}, {"matting"}, {"mask"}};
        for (const std::vector<const char*>& layers : placements) {
            Document doc(makePicture(picture.width(), picture.height()));
            QJsonObject marks {{"version", 2}, {"width", picture.width()}, {"height", picture.height()}};
            bool inMarks = false;
            for (const char* layer : layers)
                if (QByteArray(layer) != "mask") {
                    marks[layer] = QJsonObject {{"actions", row.strokes}};
                    inMarks = true;
                }
            if (inMarks) {
                ASSERT_TRUE(writeAll(path("m.ovm"), QJsonDocument(marks).toJson())) << row.what;
                const bool loaded = doc.loadMarkings(path("m.ovm"));
                EXPECT_EQ(loaded, row.marksLoad) << row.what << " as marks in " << layers.front();
                if (loaded) {
                    EXPECT_TRUE(Scribble::drawingCost(doc.scribble->actions() + doc.matting->actions(), picture)
                                    .affordable())
                        << row.what;
                }
            }

            ASSERT_TRUE(doc.save(path("p.orvelle"))) << row.what;
            QJsonObject root = QJsonDocument::fromJson(readAll(path("p.orvelle"))).object();
            for (const char* layer : {"scribble", "matting", "mask"}) {
                QJsonObject json = root[layer].toObject();
                json["actions"] = QJsonArray();
                root[layer] = json;
            }
            for (const char* layer : layers) {
                QJsonObject json = root[layer].toObject();
                json["actions"] = row.strokes;
                root[layer] = json;
            }
            ASSERT_TRUE(writeAll(path("q.orvelle"), QJsonDocument(root).toJson())) << row.what;
            std::unique_ptr<Document> loaded(Document::load(path("q.orvelle")));
            EXPECT_EQ(bool(loaded), row.projectLoads) << row.what << " as a project in " << layers.front();
            if (loaded) {
                EXPECT_EQ(loaded->mask->actions().size() + loaded->matting->actions().size()
                        + loaded->scribble->actions().size(),
                    row.strokes.size() * int(layers.size()))
                    << row.what;
                // The manual mask's strokes are drawn again after every segmentation: each
                // redraw is within the same bound.
                EXPECT_TRUE(Scribble::drawingCost(loaded->mask->actions(), picture).affordable()) << row.what;
            }
        }
    }
}

// Long sessions of mouse drags, as the marker makes them at the zoom that gives the pen's
// width, into the marks, the matting (some of it erasing) and the manual mask: the project
// and the marks the program saves read back with the same strokes and the same pixels.
TEST_F(DocumentFilesTest, LongSessionsOfDragsReadBackAsTheyWereSaved)
{
    const struct Row {
        const char* what;
        QSize picture;
        int lineWidth;
        int drags; // of 300 points into the marks; a tenth as many into the matting and the mask
    } rows[] = {
        {"24 MP, the largest marker at the fit zoom", QSize(6000, 4000), 444, 280},
        {"24 MP, the largest marker at the smallest zoom", QSize(6000, 4000), 1600, 90},
        {"6 MP, the largest marker at the fit zoom of 12 MP", QSize(3000, 2000), 300, 400},
        {"6 MP, the default marker at the fit zoom of 24 MP", QSize(3000, 2000), 133, 900},
    };
    // Quick to make at this size; what the strokes paint does not depend on it.
    auto picture = [](const QSize& size) {
        QImage image(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            std::fill(line, line + size.width(), qRgb(y % 256, 90, 160));
        }
        return image;
    };
    // The layer's own drawing of its strokes (the mask layer's image shows its segmentation).
    auto strokePixels = [](Scribble* layer) {
        QImage image(layer->size(), QImage::Format_ARGB32);
        image.fill(0);
        layer->drawActions(&image);
        return image;
    };
    for (const Row& row : rows) {
        std::mt19937 random(unsigned(row.lineWidth));
        auto drags = [&](int count, const std::function<uint(int)>& colour) {
            QVector<ScribbleAction*> strokes;
            for (int i = 0; i < count; ++i)
                strokes.append(stroke(colour(i), row.lineWidth, mouseDrag(random, row.picture, row.lineWidth, 300)));
            return strokes;
        };
        // The marks in one colour: with both, every change would set off a segmentation of the
        // whole picture, which has nothing to do with the files.
        const auto marks = [](int) { return BACKGROUND_MARK_COLOR; };
        const auto manual = [](int i) { return i % 2 ? BACKGROUND_MARK_COLOR : FOREGROUND_MARK_COLOR; };
        const auto yellow = [](int i) { return i % 3 == 2 ? ERASE_MARK_COLOR : MATTING_MARK_COLOR; };
        const int few = row.drags / 10;
        Document doc(picture(row.picture));
        // The drags of a layer in one step (pushed one by one, the layer would be redrawn after
        // each); the matting's and the mask's last as the marker pushes it.
        doc.stack.push(new ScribbleLoadCommand(doc.scribble, drags(row.drags, marks)));
        using Strokes = std::pair<Scribble*, QVector<ScribbleAction*>>;
        for (const Strokes& layer : {Strokes(doc.matting, drags(few, yellow)), Strokes(doc.mask, drags(few, manual))}) {
            doc.stack.push(new ScribbleLoadCommand(layer.first, layer.second.mid(0, layer.second.size() - 1)));
            doc.stack.push(new ScribbleChangeCommand(layer.first, layer.second.last()));
        }
        ASSERT_TRUE(doc.save(path("session.orvelle"))) << row.what;
        ASSERT_TRUE(doc.saveMarkings(path("session.ovm"))) << row.what;

        {
            std::unique_ptr<Document> loaded(Document::load(path("session.orvelle")));
            ASSERT_TRUE(loaded) << row.what;
            EXPECT_EQ(strokesOf(loaded->scribble), strokesOf(doc.scribble)) << row.what;
            EXPECT_EQ(strokesOf(loaded->matting), strokesOf(doc.matting)) << row.what;
            EXPECT_EQ(strokesOf(loaded->mask), strokesOf(doc.mask)) << row.what;
            EXPECT_TRUE(loaded->scribble->layerImage.image() == doc.scribble->layerImage.image()) << row.what;
            EXPECT_TRUE(loaded->matting->layerImage.image() == doc.matting->layerImage.image()) << row.what;
            EXPECT_TRUE(strokePixels(loaded->mask) == strokePixels(doc.mask)) << row.what;
        }
        Document fresh(picture(row.picture));
        ASSERT_TRUE(fresh.loadMarkings(path("session.ovm"))) << row.what;
        EXPECT_EQ(strokesOf(fresh.scribble), strokesOf(doc.scribble)) << row.what;
        EXPECT_EQ(strokesOf(fresh.matting), strokesOf(doc.matting)) << row.what;
        EXPECT_TRUE(fresh.scribble->layerImage.image() == doc.scribble->layerImage.image()) << row.what;
        EXPECT_TRUE(fresh.matting->layerImage.image() == doc.matting->layerImage.image()) << row.what;
    }
}

// Sessions of more values than the reader once took (4 million, some 1.3 million points):
// 2 million points in thousands of drags read back from the marks and the project the
// program saves, whose separators stay within what the strokes' bound counts for them.
TEST_F(DocumentFilesTest, SessionsPastTheOldBoundReadBack)
{
    const QSize size(64, 48);
    const int drags = 6700, yellowDrags = 30, points = 300;
    std::mt19937 random(11);
    Document doc(makePicture(size.width(), size.height()));
    QVector<ScribbleAction*> red, yellow;
    for (int i = 0; i < drags; ++i)
        red.append(stroke(BACKGROUND_MARK_COLOR, 3, mouseDrag(random, size, 3, points)));
    for (int i = 0; i < yellowDrags; ++i)
        yellow.append(stroke(i % 3 ? MATTING_MARK_COLOR : ERASE_MARK_COLOR, 5, mouseDrag(random, size, 5, points)));
    doc.stack.push(new ScribbleLoadCommand(doc.scribble, red));
    doc.stack.push(new ScribbleLoadCommand(doc.matting, yellow));
    ASSERT_TRUE(doc.saveMarkings(path("session.ovm")));
    ASSERT_TRUE(doc.save(path("session.orvelle")));

    const qint64 counted = strokeValues(drags + yellowDrags, qint64(drags + yellowDrags) * points);
    const struct {
        const char* name;
        FileText::Kind kind;
        qint64 others; // what the file holds besides the strokes, at most
    } files[] = {{"session.ovm", FileText::Marks, 16}, {"session.orvelle", FileText::Project, 400}};
    for (const auto& file : files) {
        QFile in(path(file.name));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << file.name;
        FileText text;
        ASSERT_TRUE(readFileText(in, file.kind, text)) << file.name;
        EXPECT_GT(text.values, 4000000) << file.name;
        EXPECT_LE(text.values, counted + file.others) << file.name;
    }

    Document fresh(makePicture(size.width(), size.height()));
    ASSERT_TRUE(fresh.loadMarkings(path("session.ovm")));
    EXPECT_EQ(strokesOf(fresh.scribble), strokesOf(doc.scribble));
    EXPECT_EQ(strokesOf(fresh.matting), strokesOf(doc.matting));
    std::unique_ptr<Document> loaded(Document::load(path("session.orvelle")));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(strokesOf(loaded->scribble), strokesOf(doc.scribble));
    EXPECT_EQ(strokesOf(loaded->matting), strokesOf(doc.matting));
    EXPECT_TRUE(loaded->matting->layerImage.image() == doc.matting->layerImage.image());
}

// Past what the program writes the reader stops, before Qt parses anything: too many
// values, a long string, a long number, a large or deep object, a picture string longer
// than its picture's PNG may be. Up to there a file reads as before.
TEST_F(DocumentFilesTest, FilesPastTheReadersBoundsAreRefused)
{
    auto doc = makeRichDocument();
    ASSERT_TRUE(doc->saveMarkings(path("good.ovm")));
    ASSERT_TRUE(doc->save(path("good.orvelle")));
    const QByteArray marks = readAll(path("good.ovm"));
    const QByteArray project = readAll(path("good.orvelle"));
    // The file with a member "note" of this text added at the front.
    auto noted = [](const QByteArray& text, const QByteArray& note) {
        return QByteArray(text).insert(1, "\n    \"note\": " + note + ",");
    };
    auto quoted = [](const QByteArray& content) { return '"' + content + '"'; };
    auto object = [](int members) {
        QByteArray text = "{";
        for (int i = 0; i < members; ++i)
            text += "\"k" + QByteArray::number(i) + "\": " + QByteArray::number(i) + (i + 1 < members ? ", " : "");
        return text + "}";
    };
    auto nested = [](int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); };
    auto withBackgroundFile = [&](int length) {
        QJsonObject root = QJsonDocument::fromJson(project).object();
        QJsonObject background = root["background"].toObject();
        background["imageFileName"] = QString(length, QLatin1Char('\x01')); // six bytes each, escaped
        root["background"] = background;
        return QJsonDocument(root).toJson();
    };
    // The picture's string with digits added: its PNG is 48 x 36, a few kilobytes at most.
    auto withPictureDigits = [&](int count) {
        const QByteArray start = "\"image\": \"";
        const int at = project.indexOf(start, project.indexOf("\"image\": {")) + start.size();
        return QByteArray(project).insert(project.indexOf('"', at), QByteArray(count, 'A'));
    };
    const qint64 maxValues = kMaxStrokeValues + kMaxOtherValues;
    const QByteArray zeros = "[" + QByteArray("0,").repeated(int(maxValues / 2)) + "0]";
    const QByteArray moreZeros = "[" + QByteArray("0,").repeated(int(maxValues)) + "0]";
    struct Row {
        const char* what;
        bool project;
        QByteArray text;
        bool read;
    };
    const Row rows[] = {
        {"a marks string of 4 KB", false, noted(marks, quoted(QByteArray(4096, 'a'))), true},
        {"a marks string longer", false, noted(marks, quoted(QByteArray(4097, 'a'))), false},
        {"a marks key longer", false, noted(marks, "{" + quoted(QByteArray(4097, 'a')) + ": 1}"), false},
        {"the longest number the program writes", false, noted(marks, "-2.2250738585072014e-308"), true},
        {"a number of 33 digits", false, noted(marks, QByteArray(33, '7')), false},
        {"an object of 1024 members", false, noted(marks, object(1024)), true},
        {"an object of 1025 members", false, noted(marks, object(1025)), false},
        {"arrays nested as deep as Qt reads", false, noted(marks, nested(1023)), true},
        {"arrays nested deeper", false, noted(marks, nested(1024)), false},
        {"megabytes of spaces between the values", false, QByteArray(marks).replace(",", QByteArray(1000, ' ') + ','), true},
        {"half the values a file may hold", false, noted(marks, zeros), true},
        {"more values than a file may hold", false, noted(marks, moreZeros), false},
        {"a background file's path of 10 K escaped characters", true, withBackgroundFile(10000), true},
        {"a project string longer than 64 KB", true, withBackgroundFile(11000), false},
        {"more values than a project may hold", true, noted(project, moreZeros), false},
        {"a picture string as long as its PNG may be", true, withPictureDigits(1000), true},
        {"a picture string padded past its PNG's bound", true, withPictureDigits(2 << 20), false},
    };
    for (const Row& row : rows) {
        const QString name = path(row.project ? "f.orvelle" : "f.ovm");
        ASSERT_TRUE(writeAll(name, row.text)) << row.what;
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << row.what;
        FileText text;
        EXPECT_EQ(readFileText(file, row.project ? FileText::Project : FileText::Marks, text), row.read) << row.what;
        if (!row.read) {
            EXPECT_TRUE(text.json.isEmpty() && text.picture.isEmpty()) << row.what;
            if (row.project) {
                EXPECT_FALSE(std::unique_ptr<Document>(Document::load(name))) << row.what;
            } else {
                EXPECT_FALSE(doc->loadMarkings(name)) << row.what;
            }
        } else if (!row.project) {
            // What Qt is given reads as the whole text does.
            EXPECT_EQ(QJsonDocument::fromJson(text.json), QJsonDocument::fromJson(row.text)) << row.what;
            EXPECT_TRUE(doc->loadMarkings(name)) << row.what;
        }
    }
}

// The picture's string is taken from the text by the reader itself: whatever Qt would have
// read from it (escapes, line breaks, characters base64 skips, members of the same name,
// malformed text), the picture read is the one Qt's string gives.
TEST_F(DocumentFilesTest, ThePictureStringReadsAsQtReadsIt)
{
    auto doc = makeRichDocument();
    ASSERT_TRUE(doc->save(path("good.orvelle")));
    const QByteArray project = readAll(path("good.orvelle"));
    const QByteArray start = "\"image\": \"";
    const int from = project.indexOf(start, project.indexOf("\"image\": {")) + start.size();
    const int to = project.indexOf('"', from);
    const QByteArray digits = project.mid(from, to - from);
    auto withString = [&](const QByteArray& content) { return QByteArray(project).replace(from, to - from, content); };
    auto everyNth = [&](int n, const QByteArray& insert) {
        QByteArray text;
        for (int i = 0; i < digits.size(); i += n)
            text += digits.mid(i, n) + insert;
        return text;
    };
    auto escaped = [&](char c, const QByteArray& escape) { return QByteArray(digits).replace(c, escape); };
    const QByteArray pictureObject = "\"image\": {";
    const int objectAt = project.indexOf(pictureObject);
    const struct {
        const char* what;
        QByteArray text;
    } rows[] = {
        {"as written", project},
        {"a slash escaped", withString(escaped('/', "\\/"))},
        {"a letter as a \\u escape", withString(escaped('A', "\\u0041"))},
        {"a letter as a \\u escape in capitals", withString(escaped('J', "\\u004A"))},
        {"a letter after a needless backslash", withString(escaped('Q', "\\Q"))},
        {"escaped line breaks", withString(everyNth(76, "\\n"))},
        {"raw line breaks and tabs", withString(everyNth(64, "\r\n\t"))},
        {"padding and non-ASCII characters between the digits", withString(everyNth(7, "=\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"))},
        {"a lone surrogate escaped", withString(everyNth(100, "\\ud800"))},
        {"digits off their quartets", withString("A" + digits)},
        {"the key escaped", QByteArray(project).replace(from - start.size(), 7, "\"im\\u0061ge\"")},
        // (Qt leaks an object or array that a later member of the same name replaces: none here.)
        {"a member of the picture's name before its object", QByteArray(project).insert(objectAt, "\"image\": 5,\n    ")},
        {"a second picture string last", QByteArray(project).insert(to + 1, ",\n        \"image\": \"QUJD\"")},
        {"the picture string replaced by a number", QByteArray(project).insert(to + 1, ",\n        \"image\": 5")},
        {"an escape of three digits", withString(digits.left(40) + "\\u004")},
        {"an escape of no hexadecimal digits", withString(digits + "\\u00G1")},
        {"a stray UTF-8 continuation byte", withString(digits + "\x80")},
        {"a surrogate in UTF-8", withString(digits + "\xED\xA0\x80")},
        {"an overlong UTF-8 sequence", withString(digits + "\xC0\xAF")},
        {"a cut UTF-8 sequence", withString(digits + "\xE2\x82")},
        {"the text cut inside the string", project.left(to)},
    };
    for (const auto& row : rows) {
        QImage expected;
        QJsonParseError error;
        const QJsonDocument qt = QJsonDocument::fromJson(row.text, &error);
        const QJsonValue string = qt.object().value("image").toObject().value("image");
        if (error.error == QJsonParseError::NoError && string.isString())
            expected = readBoundedImage(QByteArray::fromBase64(string.toString().toLatin1()));
        ASSERT_TRUE(writeAll(path("p.orvelle"), row.text)) << row.what;
        std::unique_ptr<Document> loaded(Document::load(path("p.orvelle")));
        ASSERT_EQ(bool(loaded), !expected.isNull()) << row.what;
        if (loaded) {
            EXPECT_TRUE(loaded->image->layerImage.image() == expected) << row.what;
        }
    }

    // The same for strings of every kind of piece, without decoding the pictures.
    const char* const pieces[] = {"QUJD", "A", "z", "+", "/", "=", "\\/", "\\u0041", "\\u004a", "\\A", "\\n", "\\\"",
        "\\\\", "\\u00e9", "\\ud83d\\ude00", "\\u12", "\\x", "\xC3\xA9", "\xC3", "\xA9", "\xE2\x82\xAC", "\xED\xA0\x80",
        "\xF0\x9F\x98\x80", "\xF4\x90\x80\x80", "\xEF\xBF\xBE", " ", "\x01", "\\"};
    std::mt19937 random(3);
    for (int i = 0; i < 20000; ++i) {
        QByteArray content;
        for (int n = int(random() % 10); n > 0; --n)
            content += pieces[random() % (sizeof pieces / sizeof *pieces)];
        QByteArray text = "{\"a\": [1, {\"b\": \"\"}], \"image\": {\"image\": \"" + content + "\", \"z\": true}}";
        QJsonParseError error;
        const QJsonDocument qt = QJsonDocument::fromJson(text, &error);
        const bool qtReads = error.error == QJsonParseError::NoError;
        QBuffer buffer(&text);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        FileText read;
        const bool reads = readFileText(buffer, FileText::Project, read) && QJsonDocument::fromJson(read.json).isObject();
        ASSERT_EQ(reads, qtReads) << content.toPercentEncoding().constData();
        if (qtReads) {
            ASSERT_EQ(read.picture, QByteArray::fromBase64(qt["image"]["image"].toString().toLatin1()))
                << content.toPercentEncoding().constData();
        }
    }
}

TEST_F(DocumentFilesTest, AlphaMaskHoldsTheFeatheredEdge)
{
    Document doc(makePicture(64, 40));
    doc.foreground->setValue("feathering", 3);
    doc.background->setBoundingRect(QRect(10, 10, 20, 15)); // neither places nor crops the mask
    doc.mask->setContours(rectangleOutline(QRect(20, 10, 24, 20)));
    // Written as PNG whatever the suffix says.
    ASSERT_TRUE(doc.saveAlphaMask(path("mask.jpg")));
    const QByteArray png = readAll(path("mask.jpg"));
    ASSERT_TRUE(png.startsWith("\x89PNG"));
    // The header chunk: 8-bit samples of colour type 0, plain grey.
    ASSERT_GT(png.size(), 25);
    EXPECT_EQ(int(png.at(24)), 8);
    EXPECT_EQ(int(png.at(25)), 0);

    QImageReader reader(path("mask.jpg"), "png");
    const QImage mask = reader.read();
    ASSERT_FALSE(mask.isNull());
    EXPECT_EQ(mask.size(), QSize(64, 40));
    EXPECT_TRUE(mask.isGrayscale());

    const int y = 20;
    EXPECT_EQ(qGray(mask.pixel(32, y)), 255);
    EXPECT_EQ(qGray(mask.pixel(2, y)), 0);
    EXPECT_EQ(qGray(mask.pixel(60, y)), 0);
    // Across the left edge the grey climbs through intermediate values.
    int intermediate = 0;
    for (int x = 14; x <= 26; ++x) {
        const int grey = qGray(mask.pixel(x, y));
        EXPECT_LE(qGray(mask.pixel(x - 1, y)), grey) << x;
        intermediate += grey > 0 && grey < 255;
        // The grey is the cut-out's own alpha.
        EXPECT_EQ(grey, qAlpha(doc.foreground->layerImage.image().pixel(x, y))) << x;
    }
    EXPECT_GE(intermediate, 3);

    // A mask that became empty leaves an all-black file of the same size.
    doc.mask->setContours({});
    ASSERT_TRUE(doc.saveAlphaMask(path("empty.png")));
    const QImage empty(path("empty.png"));
    ASSERT_EQ(empty.size(), QSize(64, 40));
    bool allBlack = true;
    for (int y = 0; y < empty.height(); ++y)
        for (int x = 0; x < empty.width(); ++x)
            allBlack = allBlack && qGray(empty.pixel(x, y)) == 0;
    EXPECT_TRUE(allBlack);
}

namespace {

// Writes a JPEG with orientation 6, a date, 72 dpi, its pixel size and a thumbnail, as
// a camera would.
void writeCameraJpeg(const QString& fileName)
{
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(qRgb(200, 120, 40));
    ASSERT_TRUE(picture.save(fileName, "JPEG", 95));

    QByteArray thumbnail;
    QBuffer buffer(&thumbnail);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.scaled(8, 4).save(&buffer, "JPEG"));

    initMetadataLibrary();
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(fileName.toUtf8().toStdString());
    Exiv2::ExifData exif;
    exif["Exif.Image.Orientation"] = uint16_t(6);
    exif["Exif.Image.XResolution"] = Exiv2::URational(72, 1);
    exif["Exif.Image.YResolution"] = Exiv2::URational(72, 1);
    exif["Exif.Image.ResolutionUnit"] = uint16_t(2);
    exif["Exif.Photo.PixelXDimension"] = uint32_t(40);
    exif["Exif.Photo.PixelYDimension"] = uint32_t(20);
    exif["Exif.Photo.DateTimeOriginal"] = "2021:03:04 05:06:07";
    Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(thumbnail.constData()), long(thumbnail.size()));
    image->setExifData(exif);
    image->writeMetadata();
}

// Writes a 90 x 30 TIFF with a date: its Exif list then holds the file's own layout
// (width, strips, compression and the like).
void writeScannedTiff(const QString& fileName)
{
    QImage picture(90, 30, QImage::Format_RGB32);
    picture.fill(qRgb(40, 120, 200));
    ASSERT_TRUE(picture.save(fileName, "TIFF"));
    initMetadataLibrary();
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(fileName.toUtf8().toStdString());
    image->readMetadata();
    Exiv2::ExifData exif = image->exifData();
    exif["Exif.Photo.DateTimeOriginal"] = "2021:03:04 05:06:07";
    image->setExifData(exif);
    image->writeMetadata();
}

Exiv2::ExifData exifOf(const QString& fileName)
{
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(fileName.toUtf8().toStdString());
    image->readMetadata();
    return image->exifData();
}

std::string exifText(const Exiv2::ExifData& exif, const char* key)
{
    auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? std::string("<missing>") : it->toString();
}

} // namespace

TEST_F(DocumentFilesTest, ResultCarriesTheOpenedFilesExif)
{
    const QString camera = path("camera.jpg");
    writeCameraJpeg(camera);
    const QString scan = path("scan.tif");
    writeScannedTiff(scan);
    {
        const Exiv2::ExifData original = exifOf(camera);
        ASSERT_FALSE(original.findKey(Exiv2::ExifKey("Exif.Thumbnail.Compression")) == original.end());
        const Exiv2::ExifData scanned = exifOf(scan);
        ASSERT_EQ(exifText(scanned, "Exif.Image.ImageWidth"), "90");
        ASSERT_NE(exifText(scanned, "Exif.Image.StripOffsets"), "<missing>");
    }

    // What describes the opened file's own layout, and must not reach a result of another.
    const char* const layoutTags[] = {"Exif.Image.StripOffsets", "Exif.Image.StripByteCounts", "Exif.Image.RowsPerStrip",
        "Exif.Image.Compression", "Exif.Image.BitsPerSample", "Exif.Image.TileOffsets"};
    for (const QString& source : {camera, scan}) {
        Exiv2::ExifData exif;
        const QImage picture = loadImage(source, exif);
        ASSERT_FALSE(picture.isNull());
        Document doc(picture);
        doc.exif = exif;
        doc.background->setValue("mode", "original");
        doc.background->setBoundingRect(QRect(5, 3, 10, 12)); // a result smaller than the picture

        struct Row {
            const char* file;
            bool exifWritten;
            bool alpha;
        };
        for (const Row row : {Row {"result.jpg", true, false}, Row {"result.tif", true, true},
                 Row {"result.png", true, true}, Row {"result.bmp", false, false}}) {
            const std::string what = QFileInfo(source).fileName().toStdString() + " -> " + row.file;
            const QString out = path(row.file);
            ASSERT_TRUE(doc.saveResult(out, 85)) << what;
            const QImage written(out);
            EXPECT_EQ(written.size(), QSize(10, 12)) << what;
            EXPECT_EQ(written.dotsPerMeterX(), 11811) << what;
            EXPECT_EQ(written.dotsPerMeterY(), 11811) << what;
            if (row.alpha) {
                EXPECT_TRUE(written.hasAlphaChannel()) << what;
            }
            if (!row.exifWritten)
                continue; // the library writes no BMP metadata; the save succeeded all the same
            const Exiv2::ExifData saved = exifOf(out);
            EXPECT_EQ(exifText(saved, "Exif.Image.Software"), "Orvelle") << what;
            EXPECT_EQ(exifText(saved, "Exif.Photo.DateTimeOriginal"), "2021:03:04 05:06:07") << what;
            EXPECT_EQ(exifText(saved, "Exif.Image.Orientation"), "1") << what;
            EXPECT_EQ(exifText(saved, "Exif.Thumbnail.Compression"), "<missing>") << what;
            EXPECT_EQ(Exiv2::ExifThumbC(saved).copy().size_, 0) << what;
            EXPECT_EQ(exifText(saved, "Exif.Image.XResolution"), "300/1") << what;
            EXPECT_EQ(exifText(saved, "Exif.Image.YResolution"), "300/1") << what;
            EXPECT_EQ(exifText(saved, "Exif.Image.ResolutionUnit"), "2") << what;
            // Sizes are the result's or absent; a TIFF result has a layout of its own.
            for (const char* key : {"Exif.Image.ImageWidth", "Exif.Photo.PixelXDimension"}) {
                const std::string width = exifText(saved, key);
                EXPECT_TRUE(width == "<missing>" || width == "10") << what << " " << key << " " << width;
            }
            for (const char* key : {"Exif.Image.ImageLength", "Exif.Photo.PixelYDimension"}) {
                const std::string height = exifText(saved, key);
                EXPECT_TRUE(height == "<missing>" || height == "12") << what << " " << key << " " << height;
            }
            if (source == camera) {
                EXPECT_EQ(exifText(saved, "Exif.Photo.PixelXDimension"), "10") << what;
            }
            if (!QByteArray(row.file).endsWith(".tif")) {
                for (const char* key : layoutTags)
                    EXPECT_EQ(exifText(saved, key), "<missing>") << what << " " << key;
            }
        }
        // The software tag stays in the document's list.
        EXPECT_EQ(doc.exif["Exif.Image.Software"].toString(), "Orvelle");
    }
}

TEST_F(DocumentFilesTest, ResultQualityReachesEveryWriter)
{
    Document doc(makePicture(64, 48));
    doc.background->setValue("mode", "original");
    // PNG turns the quality into its compression level, JPEG into its quantisation.
    for (const char* suffix : {"jpg", "png"}) {
        const QString low = path(QString("low.") + suffix);
        const QString high = path(QString("high.") + suffix);
        ASSERT_TRUE(doc.saveResult(low, 10)) << suffix;
        ASSERT_TRUE(doc.saveResult(high, 100)) << suffix;
        EXPECT_GT(QFileInfo(high).size(), QFileInfo(low).size()) << suffix;
    }
}

TEST_F(DocumentFilesTest, RunningOutOfMemoryFailsTheSaveAndTheLoad)
{
#if ALLOCATOR_ABORTS_WHEN_OUT_OF_MEMORY
    GTEST_SKIP() << "the sanitizer's allocator ends the process instead of failing the allocation";
#endif
    // Each needs one block of more than 32 MB: a long property value to write, a long
    // member (ignored by the reader, of strings as long as a project's may be) to read.
    const int longSize = 34 * 1024 * 1024;
    auto doc = makeRichDocument();
    ASSERT_TRUE(doc->save(path("p.orvelle")));
    const QByteArray old = readAll(path("p.orvelle"));
    {
        // Twice that, so that no memory the control's read left to the allocator can hold it.
        QByteArray big = old;
        const QByteArray string = '"' + QByteArray(60000, 'a') + '"';
        big.insert(1, "\n    \"padding\": [" + (string + ',').repeated(2 * longSize / 60000) + string + "],");
        ASSERT_TRUE(writeAll(path("big.orvelle"), big));
    }
    std::unique_ptr<Document> control(Document::load(path("big.orvelle")));
    ASSERT_TRUE(control) << "loads while memory lasts";
    control.reset();

    doc->background->setValue("imageFileName", QString(longSize, QLatin1Char('a')));
    waitForResultLayers(*doc);
    {
        AddressSpaceLimit limit(16 * 1024 * 1024);
        ASSERT_TRUE(limit.ok());
        EXPECT_FALSE(doc->save(path("p.orvelle")));
        EXPECT_EQ(Document::load(path("big.orvelle")), nullptr);
    }
    EXPECT_EQ(readAll(path("p.orvelle")), old);
    doc->background->setValue("imageFileName", QString());
    EXPECT_TRUE(doc->save(path("p.orvelle")));
}

namespace {

// Files may grow only this far while it is set: every write past it fails, as on a
// full disk. The program's own start-up step is what keeps the process alive then.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        prepareProcess();
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        m_ok = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_old); }
    bool ok() const { return m_ok; }

private:
    rlimit m_old {};
    bool m_ok = false;
};

// Runs work on a thread of its own on which fallocate fails with EOPNOTSUPP, as on file
// systems that cannot reserve (NFSv3, many FUSE ones). The filter binds only the thread
// that installs it and ends with it.
// False when it cannot be installed here.
bool runWithoutFallocate(const std::function<void()>& work)
{
    bool installed = false;
    std::thread thread([&] {
        sock_filter program[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fallocate, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog filter {static_cast<unsigned short>(sizeof(program) / sizeof(program[0])), program};
        installed = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
            && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) == 0;
        if (installed)
            work();
    });
    thread.join();
    return installed;
}

// A folder in which no new file can be made while it is set, whoever runs the test: the
// permission bits do not bind root, the immutable flag does.
class LockedFolder {
public:
    explicit LockedFolder(const QString& folder)
        : m_folder(folder)
    {
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
        if (geteuid() == 0)
            m_immutable = setImmutable(true);
        QFile probe(QDir(folder).filePath("probe"));
        m_ok = !probe.open(QIODevice::WriteOnly);
        if (!m_ok)
            probe.remove();
    }
    ~LockedFolder()
    {
        if (m_immutable)
            setImmutable(false);
        QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    bool ok() const { return m_ok; }

private:
    bool setImmutable(bool on)
    {
        const int fd = ::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }
    QString m_folder;
    bool m_immutable = false;
    bool m_ok = false;
};

} // namespace

TEST_F(DocumentFilesTest, FailedSavesKeepTheExistingFile)
{
    auto doc = makeRichDocument();
    doc->mask->setContours(rectangleOutline(QRect(10, 8, 20, 16)));
    const QByteArray old("previous good file");

    using Save = std::function<bool(const QString&)>;
    const Save result = [&](const QString& f) { return doc->saveResult(f, 85); };
    const Save project = [&](const QString& f) { return doc->save(f); };
    const Save marks = [&](const QString& f) { return doc->saveMarkings(f); };
    const Save alpha = [&](const QString& f) { return doc->saveAlphaMask(f); };
    const struct {
        const char* name;
        Save save;
    } kinds[] = {{"result", result}, {"project", project}, {"marks", marks}, {"alpha mask", alpha}};

    // The in-place rewrite on a file system that reserves space, and on one without
    // fallocate, where only the free space can be checked beforehand.
    using Saving = std::function<bool()>;
    const struct {
        const char* name;
        std::function<bool(const Saving&)> run;
    } fileSystems[] = {
        {"", [](const Saving& save) { return save(); }},
        {" without fallocate",
            [](const Saving& save) {
                bool saved = false;
                return runWithoutFallocate([&] { saved = save(); }) && saved;
            }},
    };
    bool filtered = false;
    const bool filterInstalled = runWithoutFallocate([&] {
        filtered = ::syscall(__NR_fallocate, -1, 0, off_t(0), off_t(1)) == -1 && errno == EOPNOTSUPP;
    });
    ASSERT_TRUE(!filterInstalled || filtered);
    if (!filterInstalled)
        std::fprintf(stderr, "no seccomp filter here; saves without fallocate not checked\n");

    for (const auto& kind : kinds) {
        ASSERT_TRUE(kind.save(path("reference.png"))) << kind.name;
        const QByteArray reference = readAll(path("reference.png"));
        ASSERT_TRUE(QFile::remove(path("reference.png")));

        // A folder that does not exist, and a folder that is a file.
        EXPECT_FALSE(kind.save(path("nowhere/out.png"))) << kind.name;
        ASSERT_TRUE(writeAll(path("plain"), old));
        EXPECT_FALSE(kind.save(path("plain/out.png"))) << kind.name;

        // A write that fails half-way leaves the previous file as it was.
        const QString target = path("target.png");
        ASSERT_TRUE(writeAll(target, old));
        {
            FileSizeLimit limit(64);
            ASSERT_TRUE(limit.ok());
            EXPECT_FALSE(kind.save(target)) << kind.name;
        }
        EXPECT_EQ(readAll(target), old) << kind.name;
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList {"plain", "target.png"})) << kind.name;

        // Through a link the file it points to is replaced; the link stays a link.
        const QString link = path("link.png");
        ASSERT_TRUE(QFile::link(target, link));
        EXPECT_TRUE(kind.save(link)) << kind.name;
        EXPECT_TRUE(QFileInfo(link).isSymLink()) << kind.name;
        EXPECT_TRUE(readAll(target) == reference) << kind.name;
        ASSERT_TRUE(QFile::remove(link));

        // A writable file in a folder that allows no new files is still saved, in place,
        // also through a link from a folder that does; when the new content does not
        // fit, the old one stays whole.
        QDir().mkpath(path("locked"));
        const QString lockedTarget = path("locked/out.png");
        ASSERT_TRUE(writeAll(lockedTarget, old));
        ASSERT_TRUE(QFile::link(lockedTarget, link));
        {
            LockedFolder locked(path("locked"));
            if (!locked.ok()) {
                // Root without the right to set the immutable flag still creates files there.
                std::fprintf(stderr, "%s: the folder cannot be locked here; in-place save not checked\n", kind.name);
            }
            for (const auto& fileSystem : fileSystems) {
                if (!locked.ok() || (fileSystem.name[0] && !filterInstalled))
                    continue;
                const std::string what = kind.name + std::string(fileSystem.name);
                {
                    // One byte short: the last byte of the new content is refused.
                    FileSizeLimit limit(rlim_t(reference.size() - 1));
                    ASSERT_TRUE(limit.ok());
                    EXPECT_FALSE(fileSystem.run([&] { return kind.save(lockedTarget); })) << what;
                }
                EXPECT_EQ(readAll(lockedTarget), old) << what;
                {
                    // An old file longer than the limit takes the reservation without
                    // growing; the new content past the limit must still be refused whole.
                    const QByteArray longOld(2 * reference.size() + 4096, 'o');
                    ASSERT_TRUE(writeAll(lockedTarget, longOld));
                    FileSizeLimit limit(rlim_t(reference.size() / 2));
                    ASSERT_TRUE(limit.ok());
                    EXPECT_FALSE(fileSystem.run([&] { return kind.save(lockedTarget); })) << what;
                    EXPECT_TRUE(readAll(lockedTarget) == longOld) << what << ": the longer old file stays whole";
                }
                for (const QString& name : {lockedTarget, link}) {
                    // Over a longer old file, which must not leave its tail behind.
                    ASSERT_TRUE(writeAll(lockedTarget, QByteArray(100000, 'x')));
                    EXPECT_TRUE(fileSystem.run([&] { return kind.save(name); })) << what << " " << name.toStdString();
                    EXPECT_TRUE(readAll(lockedTarget) == reference) << what << " " << name.toStdString();
                }
                EXPECT_TRUE(QFileInfo(link).isSymLink()) << what;
                ASSERT_TRUE(writeAll(lockedTarget, old));
            }
        }
        ASSERT_TRUE(QFile::remove(link));
        ASSERT_TRUE(QDir(path("locked")).removeRecursively());
        QFile::remove(path("plain"));
        QFile::remove(target);
    }

    // The result alone: no writer for the suffix or none at all, or nothing to render.
    ASSERT_TRUE(writeAll(path("out.xyz"), old));
    EXPECT_FALSE(doc->saveResult(path("out.xyz"), 85));
    EXPECT_EQ(readAll(path("out.xyz")), old);
    EXPECT_FALSE(doc->saveResult(path("noSuffix"), 85));
    ASSERT_TRUE(writeAll(path("empty.png"), old));
    doc->background->setBoundingRect(QRect());
    EXPECT_FALSE(doc->saveResult(path("empty.png"), 85));
    EXPECT_EQ(readAll(path("empty.png")), old);
}

// Without fallocate nothing is reserved, and glibc's emulation would write a byte into each
// block up to the new length: a save refused by the file-size limit must leave no tail of
// zeros after the old content.
TEST_F(DocumentFilesTest, AReservationRefusedPartWayKeepsTheOldLength)
{
    QImage noise(80, 80, QImage::Format_RGB32);
    quint32 seed = 7;
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            noise.setPixel(x, y, 0xFF000000u | (seed >> 8));
        }
    Document doc(noise);
    ASSERT_TRUE(doc.save(path("reference.orvelle")));
    const qint64 size = QFileInfo(path("reference.orvelle")).size();
    const QByteArray old("previous good file");
    ASSERT_GT(size, old.size() + 2 * 4096) << "the new content must span several blocks";

    QDir().mkpath(path("locked"));
    const QString target = path("locked/out.orvelle");
    ASSERT_TRUE(writeAll(target, old));
    LockedFolder locked(path("locked"));
    if (!locked.ok())
        GTEST_SKIP() << "the folder cannot be locked here";
    bool saved = true;
    {
        FileSizeLimit limit(rlim_t(size - 1));
        ASSERT_TRUE(limit.ok());
        if (!runWithoutFallocate([&] { saved = doc.save(target); }))
            GTEST_SKIP() << "no seccomp filter here";
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(readAll(target), old);
}
