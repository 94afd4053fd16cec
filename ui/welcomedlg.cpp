/*
 * Builds a fixed-size dialog with a picture, a heading and some text, a button that opens the
 * tutorials page in the browser, and a startup checkbox. The checkbox starts from the stored
 * setting and is written back only by OK's slot, which then accepts the dialog.
 */
#include "welcomedlg.h"

#include "links.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// The key under which the switch is kept in the default QSettings.
const char* const showKey = "Settings/ShowWelcomeScreen";
}

WelcomeDlg::WelcomeDlg(QWidget* parent)
    : QDialog(parent)
    , m_showOnStartup(new QCheckBox("Show this on startup", this))
{
    m_showOnStartup->setChecked(showOnStartup());

    auto* tutorialsButton = new QPushButton(QIcon(":/img/help.svg"), "View Tutorials", this);
    // Return means OK, also while this button has the focus.
    tutorialsButton->setAutoDefault(false);
    bool ok = connect(tutorialsButton, SIGNAL(clicked()), this, SLOT(tutorials()));

    auto* page = new QVBoxLayout;
    page->addWidget(firstPageWidget());
    page->addWidget(tutorialsButton);

    auto* okButton = new QPushButton("OK", this);
    okButton->setDefault(true);
    ok = connect(okButton, SIGNAL(clicked()), this, SLOT(accepted())) && ok;
    Q_ASSERT(ok);
    Q_UNUSED(ok);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_showOnStartup);
    bottom->addStretch();
    bottom->addWidget(okButton);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(page);
    layout->addLayout(bottom);
    // The dialog's size follows the layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setWindowTitle("First Start Manual");
    // Removes the title bar's context-help button.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

bool WelcomeDlg::showOnStartup()
{
    // A missing key reads as true, so the dialog shows on first start.
    return QSettings().value(showKey, true).toBool();
}

void WelcomeDlg::tutorials()
{
    // A page the browser cannot open is ignored; the dialog stays open.
    QDesktopServices::openUrl(QUrl(links::tutorials));
}

void WelcomeDlg::accepted()
{
    QSettings().setValue(showKey, m_showOnStartup->isChecked());
    accept();
}

QWidget* WelcomeDlg::firstPageWidget()
{
    // The widget has no parent here; it is reparented to the dialog once the page layout is added
    // to the dialog's layout.
    auto* widget = new QWidget;
    auto* layout = new QVBoxLayout(widget);

    auto* picture = new QLabel(widget);
    picture->setPixmap(QPixmap(":/img/step2.jpg"));
    picture->setAlignment(Qt::AlignCenter);
    layout->addWidget(picture);

    layout->addWidget(new QLabel("<h3>Draw some foreground and background.</h3>", widget));

    auto* text = new QLabel("All you need to do is highlight some of the foreground and background and our "
                            "algorithm takes care of details. Say goodbye to the background and save.",
                            widget);
    text->setWordWrap(true);
    layout->addWidget(text);
    return widget;
}
