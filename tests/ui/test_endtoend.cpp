// One whole session in the real window on an X display: open a picture, mark it
// with the mouse, wait for the cut-out, put it on a solid square, save it and close.
// With ORVELLE_SCREENSHOT set, the grab of the finished window is written there.
#include "backgroundtab.h"
#include "background.h"
#include "document.h"
#include "foreground.h"
#include "layersview.h"
#include "mainwindow.h"
#include "masklayer.h"
#include "scribble.h"
#include "shadow.h"
#include "testenv.h"
#include "windowtesting.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QButtonGroup>
#include <QColorDialog>
#include <QComboBox>
#include <QPushButton>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <cstdlib>

using namespace windowtesting;

namespace {

bool near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
           && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

std::string hex(QRgb c)
{
    return QString::number(c & 0xFFFFFF, 16).rightJustified(6, '0').toStdString();
}

// Waits until the segmentation has settled with a cut-out and every result layer
// has finished the draws it was asked for.
bool settle(Document* doc, const SegmentationWatch& watch)
{
    const bool segmented = waitFor([&] { return watch.queued > 0 && watch.settled() && !doc->mask->polygons().isEmpty(); });
    settleDraws(doc, 2);
    return segmented;
}

TEST(EndToEnd, CutOutOnSolidSquareSavedAndClosed)
{
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        GTEST_SKIP() << "needs an X display; CTest runs this under xvfb-run";

    testenv::clearSettings();
    QSettings().setValue("Settings/ShowWelcomeScreen", false);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pictureFile = dir.filePath("ball.png");
    const QImage picture = scene(QSize(240, 180));
    ASSERT_TRUE(picture.save(pictureFile));

    MessageAnswers answers;
    qApp->setStyleSheet(appStyleSheet());
    QPointer<MainWindow> window = new MainWindow;
    window->resize(1400, 860);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    window->loadFile(pictureFile);
    Document* doc = window->document;
    ASSERT_NE(doc, nullptr);
    QCoreApplication::processEvents();
    SegmentationWatch watch(doc->mask);

    // Green over the ball, red around it.
    LayersView* marking = window->markingView;
    ASSERT_TRUE(window->foregroundAct->isChecked());
    drag(marking, {QPoint(100, 90), QPoint(140, 90), QPoint(120, 75), QPoint(120, 105)});
    window->backgroundAct->trigger();
    drag(marking, {QPoint(12, 12), QPoint(228, 12), QPoint(228, 168)});
    drag(marking, {QPoint(228, 168), QPoint(12, 168), QPoint(12, 12)});
    EXPECT_EQ(doc->scribble->actions().size(), 3);
    ASSERT_TRUE(settle(doc, watch)) << "segmentation did not settle: " << watch.started << " of " << watch.queued << " started, "
                                    << doc->mask->polygons().size() << " outlines";
    EXPECT_TRUE(window->isWindowModified());

    // A solid-colour background cropped square.
    window->panelButtons->button(1)->click();
    auto* backgroundTab = qobject_cast<BackgroundTab*>(window->panels[1]);
    ASSERT_NE(backgroundTab, nullptr);
    backgroundTab->modeBox->setCurrentIndex(1);
    ASSERT_EQ(doc->background->mode(), 1);
    ASSERT_TRUE(backgroundTab->colorButton->isVisible());
    {
        NextDialog<QColorDialog> colors([](QColorDialog* dialog) {
            dialog->setCurrentColor(QColor(250, 220, 140));
            static_cast<QDialog*>(dialog)->accept();
        });
        backgroundTab->colorButton->click();
        EXPECT_TRUE(colors.done);
    }
    EXPECT_EQ(doc->background->color(), QColor(250, 220, 140));
    backgroundTab->ratioBox->setCurrentIndex(1);
    const QRect crop = doc->background->boundingRect;
    ASSERT_EQ(crop.width(), crop.height()) << "1:1";
    ASSERT_EQ(crop.height(), 180);
    settle(doc, watch);
    if (std::getenv("ORVELLE_SCREENSHOT")) {
        // Only for the picture: let the panel's fade-in end.
        QTest::qWait(800);
    }
    window->repaint();
    QCoreApplication::processEvents();

    QImage grab = window->screen()->grabWindow(window->winId()).toImage();
    if (grab.isNull() || grab.size() != window->size()) {
        grab = window->grab().toImage();
    }
    ASSERT_FALSE(grab.isNull());
    if (const char* shot = std::getenv("ORVELLE_SCREENSHOT")) {
        EXPECT_TRUE(grab.save(QString::fromLocal8Bit(shot))) << shot;
    }

    // Pixels of the right view: the ball inside the cut-out, the solid colour just
    // inside the crop, clear of the frame and its handles.
    LayersView* result = window->resultView;
    auto atPicture = [&](QPoint p, Layer* layer) {
        const QPoint inView = result->mapFromLayer(QRectF(p, QSizeF(1, 1)), layer).center().toPoint();
        return grab.pixel(result->mapTo(window, inView));
    };
    const QPoint ballCentre(120, 90);
    EXPECT_TRUE(near(atPicture(ballCentre, doc->foreground), picture.pixel(ballCentre), 12))
        << "cut-out shows " << hex(atPicture(ballCentre, doc->foreground)) << ", picture " << hex(picture.pixel(ballCentre));
    const QRgb solid = doc->background->color().rgb();
    const QPoint insideCrop(crop.left() + crop.width() / 8, crop.top() + crop.height() / 4);
    EXPECT_TRUE(near(atPicture(insideCrop, doc->foreground), solid, 6))
        << "background shows " << hex(atPicture(insideCrop, doc->foreground)) << ", expected " << hex(solid);

    // Save As a PNG of the crop's size.
    const QString resultFile = dir.filePath("ball-cut.png");
    {
        FileDialogAnswer dialog(resultFile, "PNG (*.png)");
        window->saveAsAct->trigger();
        EXPECT_TRUE(dialog.seen.shown);
    }
    const QImage saved(resultFile);
    EXPECT_EQ(saved.size(), crop.size());
    EXPECT_FALSE(window->isWindowModified());

    // One more stroke, then close: Cancel keeps the window, No closes it.
    window->foregroundAct->trigger();
    drag(marking, {QPoint(110, 100), QPoint(130, 100)});
    EXPECT_TRUE(window->isWindowModified());
    answers.queue(QDialogButtonBox::RejectRole);
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    answers.queue(QDialogButtonBox::NoRole);
    EXPECT_TRUE(window->close());
    EXPECT_EQ(answers.texts,
              (QStringList{"The image has been modified.\nDo you want to save your changes?",
                           "The image has been modified.\nDo you want to save your changes?"}));
    EXPECT_TRUE(waitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window.isNull();
    }));
    qApp->setStyleSheet(QString());
    testenv::clearSettings();
}

} // namespace
