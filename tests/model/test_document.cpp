// The document: its layers, their wiring, rendering the result and teardown.
#include "document.h"

#include "background.h"
#include "documentfixtures.h"
#include "fixtures.h"
#include "foreground.h"
#include "imagelayer.h"
#include "layerfilter.h"
#include "masklayer.h"
#include "messagedlg.h"
#include "scribble.h"
#include "shadow.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPainter>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cmath>
#include <memory>

using namespace fixtures;

namespace {

// A dark square on a light ground, with some texture so the colour models have work.
QImage makePicture(int width, int height, QImage::Format format = QImage::Format_RGB32)
{
    // The picture is built in ARGB32 with alpha 255, then converted to format. Inside, strictly
    // between a third and two thirds of each side, v is 40 + noise; outside it is 200 + noise,
    // with noise in 0..16. At (0, 0) the pixel is (200, 170, 100).
    QImage picture(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool inside = x > width / 3 && x < 2 * width / 3 && y > height / 3 && y < 2 * height / 3;
            const int noise = (x * 7 + y * 13) % 17;
            const int v = inside ? 40 + noise : 200 + noise;
            picture.setPixel(x, y, qRgba(v, inside ? v : v - 30, v / 2, 255));
        }
    return picture.convertToFormat(format);
}

// Settings are cleared around each test so saved layer defaults do not carry over, and
// MessageDlg's exec hook is reset to empty after each test.
class DocumentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::clearSettings();
        failOnMessages();
    }
    void TearDown() override
    {
        MessageDlg::setExecHook({});
        testenv::clearSettings();
    }
};

// Records, at the moment maskChanged arrives, what the cut-out's drawing thread had been
// asked to draw by then: the redraws must be queued before the panels hear of the mask.
class MaskWatcher : public QObject {
    Q_OBJECT
public:
    // m_doc is not owned, so the watcher must not outlive the document it reads.
    explicit MaskWatcher(Document* doc) : m_doc(doc) {}
    QList<bool> values;
    QList<QRect> foregroundRects;
public slots:
    // Because the slot waits inside itself, foregroundRects records the foreground's finished
    // content at the moment the signal arrived, not later.
    void maskChanged(bool empty)
    {
        values << empty;
        m_doc->foreground->waitForDraws();
        foregroundRects << m_doc->foreground->finishedContentRect();
    }

private:
    Document* m_doc;
};

} // namespace

TEST_F(DocumentTest, PictureFormatsBecomeThirtyTwoBit)
{
    struct Row {
        QImage::Format in;
        QImage::Format expected;
        const char* name;
    };
    const Row rows[] = {
        {QImage::Format_ARGB32, QImage::Format_ARGB32, "ARGB32 keeps its alpha"},
        {QImage::Format_RGB32, QImage::Format_RGB32, "RGB32 stays"},
        {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32, "premultiplied loses alpha"},
        {QImage::Format_Indexed8, QImage::Format_RGB32, "indexed"},
        {QImage::Format_Grayscale8, QImage::Format_RGB32, "grey"},
        {QImage::Format_RGB888, QImage::Format_RGB32, "24-bit"},
    };
    for (const Row& row : rows) {
        QImage picture = makePicture(30, 20, QImage::Format_ARGB32);
        // Pixel (0, 0) gets alpha 128 before the conversion. Only the ARGB32 row keeps it; every
        // other format ends as RGB32.
        picture.setPixel(0, 0, qRgba(10, 20, 30, 128));
        Document doc(picture.convertToFormat(row.in));
        const QImage& held = doc.image->layerImage.image();
        EXPECT_EQ(held.format(), row.expected) << row.name;
        EXPECT_EQ(held.size(), QSize(30, 20)) << row.name;
        if (row.expected == QImage::Format_ARGB32) {
            EXPECT_EQ(qAlpha(held.pixel(0, 0)), 128) << row.name;
        }
        // Scribble, matting, mask and foreground all take the picture's 30x20 size whatever its
        // format.
        for (Layer* layer : {static_cast<Layer*>(doc.scribble), static_cast<Layer*>(doc.matting),
                 static_cast<Layer*>(doc.mask), static_cast<Layer*>(doc.foreground)})
            EXPECT_EQ(layer->size(), QSize(30, 20)) << row.name << " " << layer->name().toStdString();
    }
}

TEST_F(DocumentTest, LayersAreNamedAndLoadSavedDefaults)
{
    {
        // The block ends the QSettings object so the values are written before Document reads
        // them. Mask, background, foreground with its filter, and shadow take their saved values,
        // while scribble keeps 60.
        QSettings settings;
        settings.setValue("mask/offet", 3);
        settings.setValue("background/mode", "original");
        settings.setValue("foreground/feathering", 7);
        settings.setValue("foreground/filter/pixelate/radius", 4);
        settings.setValue("shadow/enabled", true);
        // Only the mask and the result layers keep saved defaults.
        settings.setValue("scribble/opacity", 10);
    }
    Document doc(makePicture(40, 30));
    EXPECT_EQ(doc.image->name(), "image");
    EXPECT_EQ(doc.scribble->name(), "scribble");
    EXPECT_EQ(doc.matting->name(), "matting");
    EXPECT_EQ(doc.mask->name(), "mask");
    EXPECT_EQ(doc.background->name(), "background");
    EXPECT_EQ(doc.foreground->name(), "foreground");
    EXPECT_EQ(doc.shadow->name(), "shadow");

    EXPECT_EQ(doc.mask->offset(), 3);
    EXPECT_EQ(doc.foreground->value("feathering").toInt(), 7);
    EXPECT_TRUE(doc.shadow->value("enabled").toBool());
    EXPECT_EQ(doc.scribble->opacity(), 60);
    ASSERT_FALSE(doc.foreground->filter.isNull());
    EXPECT_EQ(doc.foreground->filter->name(), "pixelate");
    EXPECT_EQ(doc.foreground->filter->value("radius").toInt(), 4);

    // The first draws were queued while the defaults loaded, before any stroke.
    doc.background->waitForDraws();
    // The draw from the saved "original" mode yields a buffer of the picture's size.
    EXPECT_EQ(doc.background->layerImage.image().size(), QSize(40, 30));
    EXPECT_TRUE(doc.exif.empty());
    EXPECT_EQ(doc.stack.count(), 0);
}

TEST_F(DocumentTest, MaskChangesReachResultLayersBeforeThePanels)
{
    Document doc(makePicture(60, 40));
    MaskWatcher watcher(&doc);
    ASSERT_TRUE(QObject::connect(&doc, SIGNAL(maskChanged(bool)), &watcher, SLOT(maskChanged(bool))));
    QSignalSpy backgroundDraws(doc.background, SIGNAL(drawStarted()));
    QSignalSpy shadowDraws(doc.shadow, SIGNAL(drawStarted()));

    const QRect cut(20, 10, 15, 12);
    doc.mask->setContours(rectangleOutline(cut));
    doc.mask->setContours({});
    doc.mask->setValue("opacity", 30); // repaints only, yet announces the mask again

    // There are three announcements. The outline gives false, with the foreground already queued
    // for cut; clearing gives true, with a null rectangle; and the opacity change gives true
    // again.
    ASSERT_EQ(watcher.values, (QList<bool>{false, true, true}));
    EXPECT_EQ(watcher.foregroundRects.at(0), cut);
    EXPECT_TRUE(watcher.foregroundRects.at(1).isNull());
    waitForResultLayers(doc);
    QCoreApplication::processEvents();
    // At least two draws each show that the background and shadow redraw for mask changes as well.
    EXPECT_GE(backgroundDraws.count(), 2);
    EXPECT_GE(shadowDraws.count(), 2);
}

TEST_F(DocumentTest, YellowStrokesRedrawOnlyTheCutOut)
{
    Document doc(makePicture(60, 40));
    doc.mask->setContours(rectangleOutline(QRect(20, 10, 15, 12)));
    waitForResultLayers(doc);
    QCoreApplication::processEvents();

    QSignalSpy foregroundDraws(doc.foreground, SIGNAL(drawStarted()));
    QSignalSpy backgroundDraws(doc.background, SIGNAL(drawStarted()));
    QSignalSpy segmentations(doc.mask, SIGNAL(processingStarted()));
    // A matting-colour stroke redraws only the foreground: one foreground draw, no background draw
    // and no segmentation.
    doc.stack.push(new ScribbleChangeCommand(doc.matting, stroke(MATTING_MARK_COLOR, 4, {{18, 15}, {40, 15}})));
    waitForResultLayers(doc);
    QCoreApplication::processEvents();
    EXPECT_EQ(foregroundDraws.count(), 1);
    EXPECT_EQ(backgroundDraws.count(), 0);
    EXPECT_EQ(segmentations.count(), 0);

    // A red or green stroke goes to the segmentation instead.
    doc.stack.push(new ScribbleChangeCommand(doc.scribble, stroke(BACKGROUND_MARK_COLOR, 3, {{2, 2}, {50, 2}})));
    // This is counted straight after push, with no wait, so the segmentation is started within
    // push.
    EXPECT_EQ(segmentations.count(), 1);
}

TEST_F(DocumentTest, StrokesLeadThroughSegmentationToTheResult)
{
    Document doc(makePicture(120, 90));
    QSignalSpy masks(&doc, SIGNAL(maskChanged(bool)));
    QSignalSpy segmented(doc.mask, SIGNAL(processingFinished()));
    doc.stack.push(new ScribbleChangeCommand(doc.scribble, stroke(FOREGROUND_MARK_COLOR, 4, {{50, 40}, {70, 50}})));
    doc.stack.push(new ScribbleChangeCommand(doc.scribble, stroke(BACKGROUND_MARK_COLOR, 4, {{5, 5}, {115, 5}, {115, 85}, {5, 85}, {5, 5}})));
    // wait() returns on one signal, so the loop runs until both strokes' segmentations have
    // finished, with 20 s bounding each wait.
    while (segmented.count() < 2)
        ASSERT_TRUE(segmented.wait(20000));

    ASSERT_FALSE(masks.isEmpty());
    EXPECT_FALSE(masks.last().at(0).toBool());
    const QRect cut = doc.mask->contentRect();
    EXPECT_TRUE(cut.contains(QPoint(60, 45))) << cut.x() << "," << cut.y() << " " << cut.width() << "x" << cut.height();
    EXPECT_FALSE(cut.contains(QPoint(10, 10)));

    const QImage result = doc.renderImage();
    ASSERT_EQ(result.size(), QSize(120, 90));
    // (60, 45) lies on the object stroke and is opaque; (8, 80) lies inside the background loop
    // and stays transparent.
    EXPECT_EQ(qAlpha(result.pixel(60, 45)), 255);
    EXPECT_EQ(qAlpha(result.pixel(8, 80)), 0);
}

TEST_F(DocumentTest, RenderComposesAtTheBackgroundRectangle)
{
    const QImage picture = makePicture(80, 60);
    Document doc(picture);
    const QRect frame(-10, -5, 100, 70); // reaches outside the picture
    // The frame starts at (-10, -5), so the result is 100x70 and every layer point shifts by (10,
    // 5).
    doc.background->setBoundingRect(frame);
    doc.foreground->setValue("feathering", 0);
    doc.foreground->setValue("opacity", 40); // never fades the saved result
    doc.shadow->setValue("enabled", true);
    doc.shadow->setValue("blurRadius", 0);
    doc.shadow->setBoundingRect(QRect(10, 10, 80, 60));
    const QRect cut(30, 20, 20, 15);
    doc.mask->setContours(rectangleOutline(cut));

    struct Row {
        int opacity;
        int shadowAlpha;
    };
    // Shadow alpha follows its opacity over 255: 75 % gives 255 * 75 / 100 = 191.25, checked as
    // 191 within 1; 0 gives 0 and 100 gives 255.
    for (const Row row : {Row {75, 191}, Row {0, 0}, Row {100, 255}}) {
        doc.shadow->setValue("opacity", row.opacity);
        const QImage result = doc.renderImage();
        ASSERT_EQ(result.size(), frame.size());
        EXPECT_EQ(result.format(), QImage::Format_ARGB32);
        EXPECT_EQ(result.dotsPerMeterX(), 11811);
        EXPECT_EQ(result.dotsPerMeterY(), 11811);

        // Layer coordinates land shifted by the frame's corner.
        const QPoint inCut = QPoint(35, 25) - frame.topLeft();
        // (35, 25) lands at (45, 30) in the result. The pixel equals the opaque source pixel, so
        // the foreground's 40 % opacity is not applied there.
        EXPECT_EQ(result.pixel(inCut), picture.pixel(35, 25) | 0xFF000000u) << row.opacity;
        // The shadow, moved by 10, shows right and below the cut-out.
        const QPoint inShadow = QPoint(55, 40) - frame.topLeft();
        EXPECT_NEAR(qAlpha(result.pixel(inShadow)), row.shadowAlpha, 1) << row.opacity;
        // Nothing covers the rest.
        EXPECT_EQ(result.pixel(QPoint(2, 2) - frame.topLeft()), 0u) << row.opacity;
        EXPECT_EQ(result.pixel(frame.width() - 1, frame.height() - 1), 0u) << row.opacity;
    }

    // Colour mode paints the whole frame, including the margin past the picture.
    doc.background->setValue("mode", "color");
    doc.background->setValue("color", "#336699");
    const QImage coloured = doc.renderImage();
    EXPECT_EQ(coloured.pixel(0, 0), 0xFF336699u);
    EXPECT_EQ(coloured.pixel(frame.width() - 1, frame.height() - 1), 0xFF336699u);

    doc.background->setBoundingRect(QRect());
    // An empty frame renders a null image.
    EXPECT_TRUE(doc.renderImage().isNull());
}

// Cropping the filled original keeps the cut-out over its own hole: every crop is the
// same cut of the uncropped result, and what lies off the picture stays transparent.
TEST_F(DocumentTest, CropOfTheFilledOriginalCutsTheResult)
{
    const QImage picture = makePicture(80, 60);
    Document doc(picture);
    doc.foreground->setValue("feathering", 0);
    doc.background->setValue("inpaint", true);
    doc.background->setValue("mode", "original");
    doc.mask->setContours(rectangleOutline(QRect(30, 20, 20, 15)));
    const QImage whole = doc.renderImage();
    ASSERT_EQ(whole.size(), picture.size());

    // The second frame starts left of the picture and runs past its bottom. copy() fills that part
    // with 0, and the render must match it.
    for (const QRect frame : {QRect(20, 10, 40, 30), QRect(-10, 25, 50, 45)}) {
        doc.background->setBoundingRect(frame);
        EXPECT_EQ(doc.renderImage(), whole.copy(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    }
}

namespace {

// A flower-like object on a ground, both of noise whose colours overlap and form no clear
// groups: how k-means splits them depends on where it starts, and that shows in the cut.
QImage makeMottledPicture(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    // A linear congruential step from the fixed seed 99 gives the same noise on every run; >> 8
    // drops the low bits before the modulo.
    quint32 state = 99;
    const auto next = [&state](int range) {
        state = state * 1664525u + 1013904223u;
        return int((state >> 8) % quint32(range));
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double dx = x - width / 2.0, dy = y - height / 2.0;
            // A radius of 0.3 * height, swinging by 35 % with cos(5 * angle), gives five petals.
            // Red runs 110..239 inside and 40..169 outside, so the channels overlap.
            const double petal = 0.3 * height * (1 + 0.35 * std::cos(5 * std::atan2(dy, dx)));
            const bool inside = std::sqrt(dx * dx + dy * dy) < petal;
            const int r = next(130), g = next(130), b = next(130);
            picture.setPixel(x, y, inside ? qRgb(110 + r, 40 + g, 70 + b) : qRgb(40 + r, 80 + g, 50 + b));
        }
    return picture;
}

QVector<MarkerAction*> flowerStrokes(int width, int height)
{
    // There are seven strokes: one across the centre, a background loop 2 pixels inside the
    // border, then smaller strokes alternating between object and ground.
    const int w = width, h = height;
    return {
        stroke(FOREGROUND_MARK_COLOR, 3, {{w / 2 - 5, h / 2}, {w / 2 + 5, h / 2}}),
        stroke(BACKGROUND_MARK_COLOR, 3, {{2, 2}, {w - 3, 2}, {w - 3, h - 3}, {2, h - 3}, {2, 2}}),
        stroke(FOREGROUND_MARK_COLOR, 2, {{w / 2, h / 2 - 25}, {w / 2 + 20, h / 2 - 10}}),
        stroke(BACKGROUND_MARK_COLOR, 2, {{w / 2 + 45, 8}, {w - 10, h / 2 - 20}}),
        stroke(FOREGROUND_MARK_COLOR, 2, {{w / 2 - 30, h / 2 + 5}, {w / 2 - 12, h / 2 + 22}}),
        stroke(BACKGROUND_MARK_COLOR, 2, {{10, h - 15}, {w / 2 - 45, h - 12}}),
        stroke(FOREGROUND_MARK_COLOR, 2, {{w / 2 + 10, h / 2 + 15}, {w / 2 + 28, h / 2 + 4}}),
    };
}

// Pushes a command onto the document's stack and waits for the segmentation it queues.
void pushAndSegment(Document& doc, QUndoCommand* command)
{
    // The spy exists before push, so a segmentation that ends during push is still seen.
    QSignalSpy segmented(doc.mask, SIGNAL(processingFinished()));
    doc.stack.push(command);
    ASSERT_TRUE(segmented.wait(20000));
}

struct Outcome {
    QImage mask;
    QImage result;
};

Outcome outcomeOf(Document& doc)
{
    waitForResultLayers(doc);
    // copy() detaches the mask from the layer, so later changes to the document leave the stored
    // outcome as it was. renderImage() runs after the wait for the result layers.
    return {doc.mask->layerImage.image().copy(), doc.renderImage()};
}

} // namespace

// The same marks give the same cut, the same matted edge and the same fill, whatever led
// to them: the project holds the whole work, and undo and redo give back what was seen.
TEST_F(DocumentTest, TheSameMarksGiveTheSameResultWhateverTheHistory)
{
    const int w = 200, h = 150;
    const QImage picture = makeMottledPicture(w, h);
    const auto setUp = [](Document& doc) {
        doc.background->setValue("mode", "original");
        doc.background->setValue("inpaint", true);
    };
    const auto matte = [&](Document& doc) {
        // Redraws only the cut-out.
        doc.stack.push(new ScribbleChangeCommand(doc.matting,
            stroke(MATTING_MARK_COLOR, 6, {{w / 2 + 40, h / 2 - 30}, {w / 2 + 55, h / 2}})));
    };

    // Drawn one by one, each stroke segmented before the next.
    Document drawn(picture);
    setUp(drawn);
    // Each stroke waits for its segmentation, so no segmentation here ever covers two new strokes
    // at once.
    for (MarkerAction* action : flowerStrokes(w, h))
        pushAndSegment(drawn, new ScribbleChangeCommand(drawn.scribble, action));
    matte(drawn);
    const Outcome reference = outcomeOf(drawn);
    ASSERT_FALSE(reference.mask.isNull());
    ASSERT_FALSE(reference.result.isNull());

    QTemporaryDir dir;
    // The markings and the whole project are saved from the same state as the reference.
    ASSERT_TRUE(drawn.saveMarkings(dir.filePath("marks.ovm")));
    ASSERT_TRUE(drawn.save(dir.filePath("work.orvelle")));

    const auto expectSame = [&](const Outcome& outcome, const char* history) {
        // Both images are compared pixel for pixel, so any difference in the cut or the result
        // fails.
        EXPECT_TRUE(outcome.mask == reference.mask) << history << ": another cut";
        EXPECT_TRUE(outcome.result == reference.result) << history << ": another result";
    };

    {
        // All marks at once on a freshly opened picture.
        Document loaded(picture);
        setUp(loaded);
        QSignalSpy segmented(loaded.mask, SIGNAL(processingFinished()));
        ASSERT_TRUE(loaded.loadMarkings(dir.filePath("marks.ovm")));
        // loadMarkings may already have finished segmenting when it returns, hence the count is
        // checked before waiting.
        ASSERT_TRUE(segmented.count() > 0 || segmented.wait(20000));
        expectSame(outcomeOf(loaded), "marks loaded at once");
    }
    {
        // The project reopened.
        std::unique_ptr<Document> reopened(Document::load(dir.filePath("work.orvelle")));
        ASSERT_TRUE(reopened);
        // The spy is created after load returns, and the wait shows the reopened project's
        // segmentation ends later.
        QSignalSpy segmented(reopened->mask, SIGNAL(processingFinished()));
        ASSERT_TRUE(segmented.wait(20000));
        expectSame(outcomeOf(*reopened), "project reopened");
    }
    {
        // A stroke added and undone, then undo and redo of the whole work, Fill Hole
        // switched off and on.
        pushAndSegment(drawn, new ScribbleChangeCommand(drawn.scribble,
            stroke(FOREGROUND_MARK_COLOR, 4, {{20, 20}, {60, 30}})));
        QSignalSpy segmented(drawn.mask, SIGNAL(processingFinished()));
        // Undoing the added stroke queues one segmentation, which the wait below covers.
        drawn.stack.undo();
        ASSERT_TRUE(segmented.wait(20000));
        expectSame(outcomeOf(drawn), "a stroke added and undone");
        // The matting stroke, then four marker strokes, each segmented in its turn.
        for (int i = 0; i < 5; ++i) {
            // The first undo takes back the matting stroke, which queues no segmentation; each
            // later one removes a marker stroke and is waited for.
            drawn.stack.undo();
            ASSERT_TRUE(i == 0 || segmented.wait(20000));
        }
        for (int i = 0; i < 5; ++i) {
            // Redo runs in reverse: four marker strokes, each waited for, then the matting stroke
            // last, which starts none.
            drawn.stack.redo();
            ASSERT_TRUE(i == 4 || segmented.wait(20000));
        }
        expectSame(outcomeOf(drawn), "five undos and five redos");
        drawn.background->setValue("inpaint", false);
        // Toggling inpaint queues two background draws, and outcomeOf waits for them before
        // comparing.
        drawn.background->setValue("inpaint", true);
        expectSame(outcomeOf(drawn), "Fill Hole off and on");
    }
}

TEST_F(DocumentTest, RenderWaitsForEveryQueuedDraw)
{
    Document doc(makePicture(200, 150));
    // The first outline's draw is running or queued when the second one is queued.
    doc.mask->setContours(rectangleOutline(QRect(10, 10, 40, 40)));
    // The second outline is queued while the first is still pending. (140, 100) lies only in the
    // second outline and (30, 30) only in the first, so the checks show the render used the last
    // one.
    doc.mask->setContours(rectangleOutline(QRect(120, 80, 50, 40)));
    const QImage result = doc.renderImage();
    EXPECT_EQ(qAlpha(result.pixel(140, 100)), 255);
    EXPECT_EQ(qAlpha(result.pixel(30, 30)), 0);
}

TEST_F(DocumentTest, DeletedWhileSegmentingAndDrawing)
{
    // A 600x450 picture with a 200x150 cut makes the fill long enough to still run when the
    // document goes.
    auto doc = std::make_unique<Document>(makePicture(600, 450));
    doc->background->setValue("mode", "original");
    doc->background->setValue("inpaint", true);
    QSignalSpy drawing(doc->background, SIGNAL(drawStarted()));
    doc->mask->setContours(rectangleOutline(QRect(200, 150, 200, 150)));
    doc->stack.push(new ScribbleChangeCommand(doc->scribble, stroke(FOREGROUND_MARK_COLOR, 6, {{250, 200}, {350, 250}})));
    doc->stack.push(new ScribbleChangeCommand(doc->scribble, stroke(BACKGROUND_MARK_COLOR, 6, {{10, 10}, {590, 10}, {590, 440}})));
    // Draws: the defaults, "mode", "inpaint", then the inpainting of the new mask's hole.
    // Wait until that one has begun; the segmentation was queued right after it.
    while (drawing.count() < 4)
        ASSERT_TRUE(drawing.wait(20000));
    // The document is destroyed with a fill and a segmentation in flight; the test passes if this
    // returns.
    doc.reset();
    SUCCEED();
}

TEST_F(DocumentTest, DeletionDuringAFillCancelsItAndStartsNoQueuedDraw)
{
    auto doc = std::make_unique<Document>(makePicture(600, 450));
    doc->background->setValue("mode", "original");
    doc->background->setValue("inpaint", true);
    doc->mask->setContours(rectangleOutline(QRect(200, 150, 200, 150)));
    doc->background->waitForDraws();
    QElapsedTimer timer;
    timer.start();
    // A draw measured on its own gives the time of one fill on this machine.
    draw(*doc->background);
    const qint64 oneFill = timer.elapsed();

    QSignalSpy drawing(doc->background, SIGNAL(drawStarted()));
    // Three updates queue fills behind the one that starts.
    for (int i = 0; i < 3; ++i)
        doc->background->update();
    ASSERT_TRUE(drawing.wait(20000));
    timer.restart();
    // Destruction must cancel the running fill and skip the queued ones, so it takes well under
    // half a fill.
    doc.reset();
    // Running the queued fills would take at least one whole fill.
    EXPECT_LT(timer.elapsed(), oneFill / 2) << "one fill takes " << oneFill << " ms";
}

TEST_F(DocumentTest, AProjectSavedWithoutAnEffectReopensWithoutOne)
{
    {
        QSettings settings;
        // A saved default blur with radius 6 is installed into each new document.
        settings.setValue("foreground/filter/blur/radius", 6);
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString withEffect = dir.filePath("blurred.orvelle");
    const QString without = dir.filePath("plain.orvelle");
    {
        Document doc(makePicture(40, 30));
        ASSERT_FALSE(doc.foreground->filter.isNull()) << "the saved default effect is installed";
        // The radius is set to 9 so the reopened project shows the saved value, not the default 6.
        doc.foreground->filter->setValue("radius", 9);
        ASSERT_TRUE(doc.save(withEffect));
        doc.foreground->setFilter(QSharedPointer<LayerFilter>()); // the user removed it
        ASSERT_TRUE(doc.save(without));
    }
    std::unique_ptr<Document> reopened(Document::load(without));
    ASSERT_TRUE(reopened);
    // A project saved without an effect reopens with none, even though a default effect is saved.
    EXPECT_TRUE(reopened->foreground->filter.isNull()) << "the saved default effect came back";

    reopened.reset(Document::load(withEffect));
    ASSERT_TRUE(reopened);
    ASSERT_FALSE(reopened->foreground->filter.isNull());
    EXPECT_EQ(reopened->foreground->filter->name(), "blur");
    EXPECT_EQ(reopened->foreground->filter->value("radius").toInt(), 9);
}

#include "test_document.moc"
