// Whole editing sessions in the real window, driven as a photographer would: strokes
// with the mouse, every background mode, effects, the shadow, undo and redo while
// draws run, every save format, projects, marks and the clipboard.
#include "abstracttab.h"
#include "background.h"
#include "backgroundtab.h"
#include "document.h"
#include "foreground.h"
#include "imagelayer.h"
#include "layersview.h"
#include "mainwindow.h"
#include "masklayer.h"
#include "qualitydlg.h"
#include "recttracker.h"
#include "scribble.h"
#include "shadow.h"
#include "shadowtab.h"
#include "testenv.h"
#include "windowtesting.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using namespace windowtesting;

namespace {

int maxDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return 1000;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    for (int r = 0; r < x.height(); ++r) {
        const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(r));
        const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(r));
        for (int c = 0; c < x.width(); ++c) {
            worst = std::max({worst, std::abs(qRed(p[c]) - qRed(q[c])), std::abs(qGreen(p[c]) - qGreen(q[c])),
                              std::abs(qBlue(p[c]) - qBlue(q[c])), std::abs(qAlpha(p[c]) - qAlpha(q[c]))});
        }
    }
    return worst;
}

// Pixels that differ between two pictures of one size.
long long differingPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return -1;
    long long count = 0;
    for (int r = 0; r < a.height(); ++r)
        for (int c = 0; c < a.width(); ++c)
            count += a.pixel(c, r) != b.pixel(c, r);
    return count;
}

int colourDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// What the window's backing store holds for w: what was last painted there, stale or not.
QImage onScreen(QWidget* w)
{
    const QPoint at = w->mapTo(w->window(), QPoint(0, 0));
    return w->screen()->grabWindow(w->window()->winId(), at.x(), at.y(), w->width(), w->height()).toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// A fresh paint of w in its current state.
QImage painted(QWidget* w)
{
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

class Sessions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testenv::clearSettings();
        QSettings().setValue("Settings/ShowWelcomeScreen", false);
        ASSERT_TRUE(dir.isValid());
        window = new MainWindow;
        window->resize(1200, 800);
        window->show();
    }

    void TearDown() override
    {
        if (window) {
            window->setWindowModified(false);
            delete window.data();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        testenv::clearSettings();
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    // Binds a watch to the window's current document.
    Document* bound()
    {
        Document* doc = window->document;
        if (doc) {
            // Each document keeps its own watch: a closed one may still report a late end.
            watches.push_back(std::make_unique<SegmentationWatch>(doc->mask));
            watch = watches.back().get();
        }
        return doc;
    }

    Document* open(const QString& fileName)
    {
        window->loadFile(fileName);
        return bound();
    }

    // Green over the ball, red around it.
    void markBall(QSize size)
    {
        const int w = size.width(), h = size.height();
        const QPoint c(w / 2, h / 2);
        window->foregroundAct->trigger();
        drag(window->markingView, {c - QPoint(w / 12, 0), c + QPoint(w / 12, 0), c - QPoint(0, h / 10), c + QPoint(0, h / 10)});
        window->backgroundAct->trigger();
        drag(window->markingView, {QPoint(6, 6), QPoint(w - 7, 6), QPoint(w - 7, h - 7), QPoint(6, h - 7), QPoint(6, 6)});
    }

    // The ball scene saved as a PNG, opened, marked and settled, with the background panel
    // shown; null when it does not open.
    Document* openMarkedBallOnBackgroundPanel(const QSize& size)
    {
        const QString pictureFile = path("ball.png");
        if (!scene(size).save(pictureFile))
            return nullptr;
        Document* doc = open(pictureFile);
        if (!doc)
            return nullptr;
        markBall(size);
        settle();
        window->panelButtons->button(1)->click();
        return doc;
    }

    // Waits for the segmentation in progress and every draw it asked for.
    bool settle()
    {
        Document* doc = window->document;
        const bool segmented = waitFor([&] { return watch->settled(); }, 60000);
        settleDraws(doc, 3);
        return segmented;
    }

    QTemporaryDir dir;
    QPointer<MainWindow> window;
    MessageAnswers answers;
    std::vector<std::unique_ptr<SegmentationWatch>> watches;
    SegmentationWatch* watch = nullptr;
};

// Mark, refine by hand and along the edge, try every background, an effect on each
// layer and a moved shadow, save in every format, then save the project and get the
// very same result back from it.
TEST_F(Sessions, EditedResultSurvivesEveryFormatAndTheProject)
{
    const QSize size(200, 150);
    const QImage picture = scene(size);
    const QString pictureFile = path("ball.png");
    ASSERT_TRUE(picture.save(pictureFile));
    Document* doc = open(pictureFile);
    ASSERT_NE(doc, nullptr);

    markBall(size);
    ASSERT_TRUE(settle());
    ASSERT_FALSE(doc->mask->polygons().isEmpty());
    const QPoint centre(100, 75);
    QImage result = doc->renderImage();
    ASSERT_EQ(result.size(), size);
    EXPECT_EQ(qAlpha(result.pixel(3, 3)), 0) << "transparent backdrop";
    EXPECT_LE(colourDistance(result.pixel(centre), picture.pixel(centre)), 4);

    // Manual mode: a green patch in the sky joins the cut-out.
    window->manualModeAct->trigger();
    ASSERT_EQ(window->markingView->activeLayer, doc->mask);
    window->foregroundAct->trigger();
    drag(window->markingView, {QPoint(30, 20), QPoint(50, 20)});
    settle();
    result = doc->renderImage();
    EXPECT_EQ(qAlpha(result.pixel(40, 20)), 255) << "manual stroke is part of the cut-out";
    // A red one across the ball cuts it away there; the rest of the ball stays.
    window->backgroundAct->trigger();
    drag(window->markingView, {QPoint(100, 45), QPoint(100, 55)});
    settle();
    result = doc->renderImage();
    EXPECT_EQ(qAlpha(result.pixel(100, 50)), 0) << "manual red removes";
    EXPECT_EQ(qAlpha(result.pixel(centre)), 255);
    window->autoModeAct->trigger();

    // Yellow along the ball's right edge.
    window->mattingAct->trigger();
    ASSERT_EQ(window->markingView->activeLayer, doc->matting);
    drag(window->markingView, {QPoint(137, 60), QPoint(137, 90)});
    settle();
    EXPECT_TRUE(doc->matting->hasActions());
    EXPECT_EQ(qAlpha(doc->renderImage().pixel(centre)), 255) << "matting keeps the inside opaque";

    // Every background mode through its panel.
    window->panelButtons->button(1)->click();
    auto* backgroundTab = qobject_cast<BackgroundTab*>(window->panels[1]);
    ASSERT_NE(backgroundTab, nullptr);
    backgroundTab->modeBox->setCurrentIndex(1);
    settle();
    const QRgb solid = doc->background->color().rgb();
    EXPECT_LE(colourDistance(doc->renderImage().pixel(3, 140), solid), 2);

    backgroundTab->modeBox->setCurrentIndex(3);
    settle();
    EXPECT_EQ(doc->background->mode(), Background::ModeOriginal);
    EXPECT_LE(colourDistance(doc->renderImage().pixel(3, 140), picture.pixel(3, 140)), 3) << "original backdrop";
    backgroundTab->fillHoleBox->setChecked(true);
    settle();
    ASSERT_TRUE(doc->background->isFillHole());
    {
        // The filled hole alone: no orange left where the ball was.
        QImage alone(size, QImage::Format_ARGB32);
        alone.fill(0);
        QPainter painter(&alone);
        doc->background->paint(&painter, QRect());
        painter.end();
        const QRgb filled = alone.pixel(centre);
        EXPECT_EQ(qAlpha(filled), 255);
        EXPECT_GT(qBlue(filled), qRed(filled)) << "hole filled from the sky, got " << std::hex << filled;
    }

    const QString backdropFile = path("backdrop.jpg");
    QImage backdrop(300, 200, QImage::Format_RGB32);
    backdrop.fill(QColor(30, 160, 60));
    ASSERT_TRUE(backdrop.save(backdropFile, "JPEG", 95));
    {
        FileDialogAnswer chooser(backdropFile);
        backgroundTab->modeBox->setCurrentIndex(2);
        EXPECT_TRUE(chooser.seen.shown);
    }
    settle();
    ASSERT_EQ(doc->background->mode(), Background::ModeImage);
    result = doc->renderImage();
    ASSERT_FALSE(result.isNull());
    EXPECT_LE(colourDistance(result.pixel(2, result.height() - 3), qRgb(30, 160, 60)), 8);

    // An effect on each result layer, the shadow on and moved.
    window->panelButtons->button(2)->click();
    auto* shadowTab = qobject_cast<ShadowTab*>(window->panels[2]);
    shadowTab->enabledBox->setChecked(true);
    ASSERT_TRUE(doc->shadow->isEnabled());
    const QRect shadowRect = doc->shadow->boundingRect.translated(15, 10);
    emit window->rectTracker->rectChanged(shadowRect);
    EXPECT_EQ(doc->shadow->boundingRect, shadowRect);
    // The shadow panel has no effect row.
    for (int panel = 0; panel < 2; ++panel) {
        window->panelButtons->button(panel)->click();
        QComboBox* effects = window->panels[panel]->effectBox;
        ASSERT_NE(effects, nullptr) << panel;
        effects->setCurrentIndex(effects->findData(panel == 1 ? "negative" : "grayscale"));
        EXPECT_FALSE(window->panels[panel]->layer()->filter.isNull()) << panel;
    }
    settle();
    const QImage edited = doc->renderImage();
    ASSERT_FALSE(edited.isNull());
    {
        const QRgb c = edited.pixel(edited.width() / 2, edited.height() / 2);
        EXPECT_LE(colourDistance(qRgb(qRed(c), qRed(c), qRed(c)), c), 3) << "grey cut-out, got " << std::hex << c;
        const QRgb corner = edited.pixel(2, edited.height() - 3);
        EXPECT_LE(colourDistance(corner, qRgb(255 - 30, 255 - 160, 255 - 60)), 10) << "negative backdrop";
    }

    // Every Save As format writes the result at its size.
    const struct
    {
        const char* name;
        const char* filter;
        int tolerance;
    } formats[] = {
        {"out.png", "PNG (*.png)", 1}, {"out.bmp", "BMP (*.bmp)", 1},
        {"out.tif", "TIFF(*.tif *.tiff)", 1}, {"out.jpg", "JPEG (*.jpg *.jpeg)", 40},
    };
    for (const auto& format : formats) {
        SCOPED_TRACE(format.name);
        const QString file = path(format.name);
        NextDialog<QualityDlg> quality([](QualityDlg* dlg) { dlg->accept(); });
        {
            FileDialogAnswer chooser(file, format.filter);
            window->saveAsAct->trigger();
            EXPECT_TRUE(chooser.seen.shown);
        }
        const QImage saved(file);
        ASSERT_EQ(saved.size(), edited.size());
        const QPoint inside(edited.width() / 2, edited.height() / 2);
        EXPECT_LE(colourDistance(saved.pixel(inside), edited.pixel(inside)), format.tolerance);
        EXPECT_FALSE(window->isWindowModified());
    }

    // The project: saved, closed, loaded, and it renders the same.
    const QString projectFile = path("session.orvelle");
    {
        FileDialogAnswer chooser(projectFile);
        window->saveProjectAct->trigger();
        EXPECT_TRUE(chooser.seen.shown);
    }
    ASSERT_TRUE(QFileInfo::exists(projectFile));
    const QRect crop = doc->background->boundingRect;
    window->closeAct->trigger();
    ASSERT_EQ(window->document, nullptr);
    {
        FileDialogAnswer chooser(projectFile);
        window->loadProjectAct->trigger();
        EXPECT_TRUE(chooser.seen.shown);
    }
    doc = bound();
    ASSERT_NE(doc, nullptr);
    // The loaded marks are segmented again and every layer redrawn.
    doc->mask->process();
    settle();
    EXPECT_EQ(doc->background->boundingRect, crop);
    EXPECT_EQ(doc->shadow->boundingRect, shadowRect);
    EXPECT_EQ(doc->background->mode(), Background::ModeImage);
    EXPECT_TRUE(doc->matting->hasActions());
    const QImage reloaded = doc->renderImage();
    EXPECT_LE(maxDifference(reloaded, edited), 2);
    EXPECT_FALSE(window->isWindowModified());
    EXPECT_TRUE(answers.texts.isEmpty()) << answers.texts.join("|").toStdString();
}

// A project whose stored 1:1 ratio gives the crop only when it is bound (Original was
// chosen after the ratio, which left the crop on the whole picture), with the shadow on
// and the hole filled, loaded with the Foreground panel shown: once its draws are done
// the result view shows what switching to the Background panel and back shows, the
// rectangle tool on the cut-out's rectangle and nothing left unpainted.
TEST_F(Sessions, ALoadedProjectShowsWhatAPanelSwitchShows)
{
    const QSize size(240, 160);
    Document* doc = openMarkedBallOnBackgroundPanel(size);
    ASSERT_NE(doc, nullptr);
    auto* backgroundTab = qobject_cast<BackgroundTab*>(window->panels[1]);
    backgroundTab->ratioBox->setCurrentIndex(1);
    backgroundTab->modeBox->setCurrentIndex(3);
    backgroundTab->fillHoleBox->setChecked(true);
    window->panelButtons->button(2)->click();
    qobject_cast<ShadowTab*>(window->panels[2])->enabledBox->setChecked(true);
    settle();
    ASSERT_EQ(doc->background->boundingRect, QRect(QPoint(0, 0), size));
    const QString projectFile = path("square.orvelle");
    {
        FileDialogAnswer chooser(projectFile);
        window->saveProjectAct->trigger();
        ASSERT_TRUE(chooser.seen.shown);
    }
    answers.queue(QDialogButtonBox::NoRole);
    window->closeAct->trigger();
    ASSERT_EQ(window->document, nullptr);
    answers.texts.clear();

    {
        FileDialogAnswer chooser(projectFile);
        window->loadProjectAct->trigger();
        ASSERT_TRUE(chooser.seen.shown);
    }
    doc = window->document;
    ASSERT_NE(doc, nullptr);
    // The segmentation queued by the load, then every draw it asked for.
    ASSERT_TRUE(waitFor([&] { return !doc->mask->layerImage.isEmpty(); }, 60000));
    settleDraws(doc, 3);
    const QRect crop(QPoint(40, 0), QSize(160, 160));
    ASSERT_EQ(doc->background->boundingRect, crop);
    ASSERT_EQ(window->panelStack->currentIndex(), 0);
    LayersView* view = window->resultView;
    EXPECT_EQ(view->activeLayer, doc->foreground);
    EXPECT_EQ(window->rectTracker->rect, doc->foreground->boundingRect);
    const QImage loaded = onScreen(view);
    EXPECT_EQ(differingPixels(loaded, painted(view)), 0) << "left unpainted after the load";

    window->panelButtons->button(1)->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(window->rectTracker->rect, crop);
    window->panelButtons->button(0)->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(window->rectTracker->rect, doc->foreground->boundingRect);
    EXPECT_EQ(differingPixels(onScreen(view), loaded), 0) << "a panel switch shows something else";
    EXPECT_TRUE(answers.texts.isEmpty()) << answers.texts.join("|").toStdString();
}

// Undo every step and redo them all without waiting for the draws between them: the
// result comes back exactly, and the bare picture in between.
TEST_F(Sessions, UndoAllAndRedoAllWhileDrawsRun)
{
    // Big enough that draws and segmentations are still running at the next step.
    const QSize size(1200, 900);
    Document* doc = openMarkedBallOnBackgroundPanel(size);
    ASSERT_NE(doc, nullptr);
    auto* backgroundTab = qobject_cast<BackgroundTab*>(window->panels[1]);
    backgroundTab->modeBox->setCurrentIndex(1);
    backgroundTab->ratioBox->setCurrentIndex(1);
    window->panels[1]->effectBox->setCurrentIndex(1);
    window->panelButtons->button(2)->click();
    qobject_cast<ShadowTab*>(window->panels[2])->enabledBox->setChecked(true);
    window->panelButtons->button(0)->click();
    window->panels[0]->effectBox->setCurrentIndex(4);
    settle();
    const QImage finished = doc->renderImage();
    const QRect crop = doc->background->boundingRect;
    const int steps = doc->stack.index();
    ASSERT_GE(steps, 6);

    for (int i = 0; i < steps; ++i) {
        ASSERT_TRUE(window->undoAct->isEnabled()) << i;
        window->undoAct->trigger();
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(window->undoAct->isEnabled());
    settle();
    EXPECT_TRUE(doc->scribble->actions().isEmpty());
    EXPECT_TRUE(doc->mask->layerImage.isEmpty()) << "no cut-out without marks";
    EXPECT_EQ(doc->background->mode(), Background::ModeTransparent);
    EXPECT_TRUE(doc->foreground->filter.isNull());
    EXPECT_FALSE(doc->shadow->isEnabled());

    while (window->redoAct->isEnabled()) {
        window->redoAct->trigger();
        QCoreApplication::processEvents();
    }
    settle();
    EXPECT_EQ(doc->stack.index(), steps);
    EXPECT_EQ(doc->background->boundingRect, crop);
    EXPECT_LE(maxDifference(doc->renderImage(), finished), 1);
}

// A big picture marked with strokes in quick succession while it is being segmented,
// with zoom and pan between them; its marks saved and loaded onto the picture opened
// again cut out the same.
TEST_F(Sessions, RapidStrokesOnABigPictureAndItsMarksLoadedAgain)
{
    const QSize size(5000, 3500);
    const QImage picture = scene(size);
    const QString pictureFile = path("big.jpg");
    ASSERT_TRUE(picture.save(pictureFile, "JPEG", 90));
    Document* doc = open(pictureFile);
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(doc->image->layerImage.image().size(), size);

    markBall(size);
    const QPoint c(2500, 1750);
    window->foregroundAct->trigger();
    for (int i = 0; i < 4; ++i) {
        // Strokes land while the segmentation of the previous one runs.
        drag(window->markingView, {c + QPoint(-300, 100 * i - 200), c + QPoint(300, 100 * i - 200)});
        if (i % 2)
            window->zoomInAct->trigger();
        else
            window->markingView->moveBy(QPointF(15, -10));
        QCoreApplication::processEvents();
    }
    window->zoomToFitAct->trigger();
    ASSERT_TRUE(settle());
    ASSERT_FALSE(doc->mask->polygons().isEmpty());
    const QImage cut = doc->mask->layerImage.image().copy();
    const QImage marks = doc->scribble->layerImage.image().copy();
    const QRect cutRect = doc->mask->layerImage.contentRect();
    EXPECT_TRUE(cutRect.contains(c));
    EXPECT_FALSE(cutRect.contains(QPoint(100, 100)));

    const QString marksFile = path("big.ovm");
    {
        FileDialogAnswer chooser(marksFile);
        window->saveMaskAct->trigger();
        EXPECT_TRUE(chooser.seen.shown);
    }
    ASSERT_TRUE(QFileInfo::exists(marksFile));
    answers.queue(QDialogButtonBox::NoRole);
    doc = open(pictureFile);
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(doc->mask->layerImage.isEmpty());
    {
        FileDialogAnswer chooser(marksFile);
        window->loadMaskAct->trigger();
        EXPECT_TRUE(chooser.seen.shown);
    }
    ASSERT_TRUE(settle());
    EXPECT_EQ(maxDifference(doc->scribble->layerImage.image(), marks), 0);
    // The k-means seeding draws from a generator that is never reseeded: the outline
    // may move by a pixel or two, no more.
    const QRect reRect = doc->mask->layerImage.contentRect();
    EXPECT_LE((reRect.topLeft() - cutRect.topLeft()).manhattanLength(), 8);
    EXPECT_LE((reRect.bottomRight() - cutRect.bottomRight()).manhattanLength(), 8);
    const long long changed = differingPixels(doc->mask->layerImage.image(), cut);
    EXPECT_GE(changed, 0);
    EXPECT_LT(changed, qint64(cutRect.width()) * cutRect.height() / 1000);
    EXPECT_EQ(answers.texts, QStringList{"The image has been modified.\nDo you want to save your changes?"});
}

// Copy the result, paste it as a new picture, mark it, and close with unsaved changes:
// "Yes" saves before closing, a cancelled Save As keeps the window open.
TEST_F(Sessions, PastedResultCanBeEditedAndIsSavedOnClose)
{
    const QSize size(120, 90);
    Document* doc = openMarkedBallOnBackgroundPanel(size);
    ASSERT_NE(doc, nullptr);
    qobject_cast<BackgroundTab*>(window->panels[1])->modeBox->setCurrentIndex(1);
    settle();
    const QImage rendered = doc->renderImage();
    window->copyAct->trigger();

    answers.queue(QDialogButtonBox::NoRole);
    window->pasteAct->trigger();
    doc = bound();
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(window->windowFilePath(), QStringLiteral("Untitled"));
    EXPECT_LE(maxDifference(doc->image->layerImage.image(), rendered), 0);
    markBall(size);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(window->isWindowModified());

    // Yes, then a cancelled file dialog: the window stays.
    answers.queue(QDialogButtonBox::YesRole);
    {
        FileDialogAnswer chooser{QString()};
        EXPECT_FALSE(window->close());
        EXPECT_TRUE(chooser.seen.shown);
    }
    EXPECT_TRUE(window->isVisible());
    // Yes, and saved: the window closes and the file holds the result.
    const QString resultFile = path("pasted.png");
    const QImage expected = doc->renderImage();
    answers.queue(QDialogButtonBox::YesRole);
    {
        FileDialogAnswer chooser(resultFile, "PNG (*.png)");
        EXPECT_TRUE(window->close());
    }
    EXPECT_LE(maxDifference(QImage(resultFile), expected), 0);
    EXPECT_TRUE(waitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window.isNull();
    }));
    const QString question = QStringLiteral("The image has been modified.\nDo you want to save your changes?");
    EXPECT_EQ(answers.texts, (QStringList{question, question, question}));
}

// Pictures of a pixel, a few pixels and single rows or columns go through marks,
// segmentation, the filled original, matting and effects without a failure.
TEST_F(Sessions, TinyAndThinPicturesGoThroughTheWholeChain)
{
    for (QSize size : {QSize(1, 1), QSize(3, 2), QSize(4000, 2), QSize(2, 3000)}) {
        const std::string row = std::to_string(size.width()) + "x" + std::to_string(size.height());
        SCOPED_TRACE(row);
        const QString file = path(QString::fromStdString(row) + ".png");
        ASSERT_TRUE(scene(size).save(file));
        window->setWindowModified(false);
        Document* doc = open(file);
        ASSERT_NE(doc, nullptr);
        const int w = size.width(), h = size.height();
        window->foregroundAct->trigger();
        drag(window->markingView, {QPoint(w / 2, h / 2), QPoint(w / 2, h / 2)});
        window->backgroundAct->trigger();
        drag(window->markingView, {QPoint(0, 0), QPoint(w - 1, 0)});
        settle();
        window->panelButtons->button(1)->click();
        auto* backgroundTab = qobject_cast<BackgroundTab*>(window->panels[1]);
        backgroundTab->modeBox->setCurrentIndex(3);
        backgroundTab->fillHoleBox->setChecked(true);
        window->mattingAct->trigger();
        drag(window->markingView, {QPoint(0, h - 1), QPoint(w - 1, h - 1)});
        window->panels[0]->effectBox->setCurrentIndex(5);
        window->panels[1]->effectBox->setCurrentIndex(1);
        ASSERT_TRUE(settle());
        EXPECT_EQ(doc->renderImage().size(), size);
        EXPECT_TRUE(answers.texts.isEmpty()) << answers.texts.join("|").toStdString();
        answers.texts.clear();
    }
}

} // namespace
