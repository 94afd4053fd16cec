// The slider control and the quality, about and welcome dialogs with their stored settings.
#include "aboutdlg.h"
#include "fixtures.h"
#include "links.h"
#include "qualitydlg.h"
#include "sliderspinbox.h"
#include "testenv.h"
#include "welcomedlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QUrl>

using namespace fixtures;

namespace {

// Keeps every http and https link the dialogs open away from the real browser while the guard
// lives: each such URL goes to the sink's open slot, and tests check what arrived in sink.urls.
class BrowserGuard
{
public:
    BrowserGuard()
    {
        QDesktopServices::setUrlHandler("https", &sink, "open");
        QDesktopServices::setUrlHandler("http", &sink, "open");
    }
    ~BrowserGuard()
    {
        // The handlers are removed on destruction so that link handling does not outlive the test
        // that made the guard.
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("http");
    }
    UrlSink sink;
};

// Returns the first push button among all descendants whose text matches exactly, or null when
// none does; some callers use the result without a null check, so a renamed button crashes those
// tests.
QPushButton* buttonWithText(QWidget* dialog, const QString& text)
{
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->text() == text)
            return button;
    return nullptr;
}

// Looks only in the first QDialogButtonBox found; null when the dialog has no box or the box lacks
// that standard button.
QPushButton* buttonWithRole(QWidget* dialog, QDialogButtonBox::StandardButton which)
{
    auto* box = dialog->findChild<QDialogButtonBox*>();
    return box ? box->button(which) : nullptr;
}

// The ASSERT leaves only this helper, not the calling test, so the caller goes on after a dialog
// without a layout; name tags each failure with the case.
void expectFixedWithoutHelp(QDialog& dialog, const char* name)
{
    ASSERT_NE(dialog.layout(), nullptr) << name;
    EXPECT_EQ(dialog.layout()->sizeConstraint(), QLayout::SetFixedSize) << name;
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint) << name;
}

// Settings are cleared before and after every test so that a stored quality or welcome switch from
// one test cannot change what the next one shows.
class DialogsTest : public ::testing::Test
{
protected:
    void SetUp() override { testenv::clearSettings(); }
    void TearDown() override { testenv::clearSettings(); }
};

} // namespace

// Each edit on either widget must reach the other and still produce exactly one valueChanged, so
// two edits give two signals, 42 then 7.
TEST_F(DialogsTest, SliderAndSpinBoxShowOneValueAnnouncedOnce)
{
    SliderSpinBox control(nullptr);
    control.spinBox->setRange(1, 100);
    control.slider->setRange(1, 100);
    QSignalSpy spy(&control, SIGNAL(valueChanged(int)));

    control.spinBox->setValue(42);
    EXPECT_EQ(control.slider->value(), 42);
    control.slider->setValue(7);
    EXPECT_EQ(control.spinBox->value(), 7);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 42);
    EXPECT_EQ(spy.at(1).at(0).toInt(), 7);

    // The slider clamps 150 to its maximum of 100, and that clamped value is what the spin box
    // receives.
    control.slider->setValue(150); // limited by the slider
    EXPECT_EQ(control.spinBox->value(), 100);
    EXPECT_EQ(control.slider->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(control.spinBox->focusPolicy(), Qt::ClickFocus);
    EXPECT_EQ(control.slider->orientation(), Qt::Horizontal);
    EXPECT_TRUE(control.label->wordWrap());
}

TEST_F(DialogsTest, QualityDialogShowsAndStoresTheQuality)
{
    struct Case {
        const char* name;
        QVariant stored; // invalid: nothing stored
        int shown;
        int set; // 0: leave the control as shown
        bool accept;
        int storedAfter; // 0: nothing stored
    };
    // Example: with 5 stored the control shows 10, the slider minimum, and OK stores 10; with
    // nothing stored it shows 85, and Cancel after choosing 40 stores nothing.
    const Case cases[] = {
        {"nothing stored, OK", QVariant(), 85, 0, true, 85},
        {"OK at 60", 85, 85, 60, true, 60},
        {"60 stored shows 60, Cancel", 60, 60, 30, false, 60},
        {"below the range", 5, 10, 0, true, 10},
        {"above the range", 250, 100, 0, true, 100},
        {"nothing stored, Cancel", QVariant(), 85, 40, false, 0},
    };
    for (const Case& c : cases) {
        // Earlier cases write the setting, so each case starts from cleared settings.
        testenv::clearSettings();
        if (c.stored.isValid())
            QSettings().setValue("Settings/DefaultQuality", c.stored);
        QualityDlg dialog(nullptr);
        expectFixedWithoutHelp(dialog, c.name);
        EXPECT_EQ(dialog.windowTitle(), "Quality") << c.name;
        auto* control = dialog.findChild<SliderSpinBox*>();
        ASSERT_NE(control, nullptr) << c.name;
        EXPECT_EQ(control->label->text(), "Quality") << c.name;
        EXPECT_EQ(control->slider->minimum(), 10) << c.name;
        EXPECT_EQ(control->spinBox->maximum(), 100) << c.name;
        EXPECT_EQ(control->spinBox->value(), c.shown) << c.name;
        if (c.set)
            control->spinBox->setValue(c.set);

        // The dialog is shown so that the click reaches a visible button and the later isVisible
        // check means the dialog closed itself.
        dialog.show();
        QPushButton* button = buttonWithRole(&dialog, c.accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
        ASSERT_NE(button, nullptr) << c.name;
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(dialog.result(), c.accept ? QDialog::Accepted : QDialog::Rejected) << c.name;
        EXPECT_FALSE(dialog.isVisible()) << c.name;
        const QVariant after = QSettings().value("Settings/DefaultQuality");
        if (c.storedAfter)
            EXPECT_EQ(after.toInt(), c.storedAfter) << c.name;
        else
            EXPECT_FALSE(after.isValid()) << c.name;
        // getQuality gives the stored value, or 85 when nothing is stored.
        EXPECT_EQ(QualityDlg::getQuality(), c.storedAfter ? c.storedAfter : 85) << c.name;
    }
    // Outside the loop, this only checks the Cancel button's text.
    QualityDlg dialog(nullptr);
    EXPECT_EQ(buttonWithRole(&dialog, QDialogButtonBox::Cancel)->text(), "Cancel");
}

// Escape rejects, so the 20 set on the slider is dropped and the stored 70 stays.
TEST_F(DialogsTest, QualityDialogEscapeStoresNothing)
{
    QSettings().setValue("Settings/DefaultQuality", 70);
    QualityDlg dialog(nullptr);
    dialog.findChild<SliderSpinBox*>()->slider->setValue(20);
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(QualityDlg::getQuality(), 70);
}

// The switch is on before anything is stored; only OK writes the checkbox state, as the second
// dialog's Escape shows.
TEST_F(DialogsTest, WelcomeSwitchIsStoredOnlyByOk)
{
    EXPECT_TRUE(WelcomeDlg::showOnStartup());
    {
        WelcomeDlg dialog(nullptr);
        expectFixedWithoutHelp(dialog, "welcome");
        EXPECT_EQ(dialog.windowTitle(), "First Start Manual");
        auto* box = dialog.findChild<QCheckBox*>();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), "Show this on startup");
        EXPECT_TRUE(box->isChecked());
        box->setChecked(false);
        dialog.show();
        QTest::mouseClick(buttonWithText(&dialog, "OK"), Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_FALSE(WelcomeDlg::showOnStartup());
    {
        // Opened again it shows the box unchecked; Escape keeps the stored switch.
        WelcomeDlg dialog(nullptr);
        auto* box = dialog.findChild<QCheckBox*>();
        EXPECT_FALSE(box->isChecked());
        box->setChecked(true);
        dialog.show();
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    EXPECT_FALSE(WelcomeDlg::showOnStartup());
}

// Return must accept whether no button, the tutorials button or OK has focus, without opening any
// link.
TEST_F(DialogsTest, WelcomeReturnIsOkWhereverTheFocusIs)
{
    BrowserGuard browser;
    QSettings().setValue("Settings/ShowWelcomeScreen", true);
    // An empty string means no button gets focus before Return is pressed.
    for (const char* focus : {"", "View Tutorials", "OK"}) {
        WelcomeDlg dialog(nullptr);
        dialog.findChild<QCheckBox*>()->setChecked(false);
        dialog.show();
        // The window is made active so that setFocus takes effect, and processEvents then delivers
        // the focus change before the key is sent.
        QApplication::setActiveWindow(&dialog);
        if (*focus)
            buttonWithText(&dialog, focus)->setFocus();
        QApplication::processEvents();
        // When nothing has focus, the key goes to the dialog itself.
        QWidget* target = dialog.focusWidget() ? dialog.focusWidget() : &dialog;
        QTest::keyClick(target, Qt::Key_Return);
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << "focus on " << focus;
        EXPECT_FALSE(dialog.isVisible()) << "focus on " << focus;
        EXPECT_TRUE(browser.sink.urls.isEmpty()) << "focus on " << focus;
        EXPECT_FALSE(WelcomeDlg::showOnStartup()) << "OK stored the switch; focus on " << focus;
        // The switch is set back to true so that the next pass's false can only come from its own
        // OK.
        QSettings().setValue("Settings/ShowWelcomeScreen", true);
    }
}

// One click records exactly one URL, equal to links::tutorials with path /tutorials.html and query
// v=5, and the dialog stays open.
TEST_F(DialogsTest, WelcomeTutorialsOpenTheTutorialsPageAndStayOpen)
{
    BrowserGuard browser;
    WelcomeDlg dialog(nullptr);
    dialog.show();
    QPushButton* tutorials = buttonWithText(&dialog, "View Tutorials");
    ASSERT_NE(tutorials, nullptr);
    EXPECT_FALSE(tutorials->icon().isNull());
    QTest::mouseClick(tutorials, Qt::LeftButton);
    ASSERT_EQ(browser.sink.urls.size(), 1);
    EXPECT_EQ(browser.sink.urls.first(), QUrl(links::tutorials));
    EXPECT_EQ(browser.sink.urls.first().path(), "/tutorials.html");
    EXPECT_EQ(browser.sink.urls.first().query(), "v=5");
    EXPECT_TRUE(dialog.isVisible());

    // The how-to page: its picture and texts.
    bool picture = false;
    bool heading = false;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        // Any label with a pixmap counts as the picture; the heading must match the rich text
        // exactly.
        picture = picture || (!label->pixmap(Qt::ReturnByValue).isNull());
        heading = heading || label->text() == "<h3>Draw some foreground and background.</h3>";
    }
    EXPECT_TRUE(picture);
    EXPECT_TRUE(heading);
    dialog.close();
}

// Only labels that open external links are collected, each must carry the link colour, and OK must
// close the dialog without opening a URL.
TEST_F(DialogsTest, AboutShowsItsLinksAndOkCloses)
{
    BrowserGuard browser;
    AboutDlg dialog(nullptr);
    expectFixedWithoutHelp(dialog, "about");
    dialog.show();

    QStringList linked;
    bool name = false;
    bool icon = false;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        name = name || label->text().startsWith("<b>Orvelle 5.0</b> <br>");
        icon = icon || !label->pixmap(Qt::ReturnByValue).isNull();
        if (label->openExternalLinks()) {
            linked << label->text();
            EXPECT_TRUE(label->text().contains("color: #307AD3;")) << label->text().toStdString();
        }
    }
    EXPECT_TRUE(name);
    EXPECT_TRUE(icon);
    // Links are compared by position, so the labels must come in findChildren order as web site,
    // support, then facebook.
    const QStringList expected = {links::webSite, links::support, links::facebook};
    ASSERT_EQ(linked.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        // Each link must appear both as the href and as the visible link text.
        EXPECT_TRUE(linked[i].contains(QString("href=\"%1\"").arg(expected[i]))) << linked[i].toStdString();
        EXPECT_TRUE(linked[i].contains(QString(">%1</a>").arg(expected[i]))) << linked[i].toStdString();
        EXPECT_TRUE(expected[i].startsWith("https://example.com/")) << expected[i].toStdString();
    }
    EXPECT_TRUE(QString(links::webSite).endsWith("?v=5"));
    EXPECT_TRUE(QString(links::support).endsWith("/support.html?v=5"));

    // The OK button is found by its text, not by its role in a button box.
    QTest::mouseClick(buttonWithText(&dialog, "OK"), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(browser.sink.urls.isEmpty());
}
