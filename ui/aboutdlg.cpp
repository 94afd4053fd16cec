/*
 * Builds the About dialog once in its constructor: the application icon in a left column, the name
 * text and a form of link rows on the right, and a right-aligned OK button underneath. The only
 * later behaviour is the OK slot, which closes the window.
 */
#include "aboutdlg.h"

#include "links.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A label whose one anchor shows its own address.
QLabel* linkLabel(const QString& url, QWidget* parent)
{
    // The escaped string fills both %1 places, so characters such as & or quotes in an address
    // cannot break the href attribute or the shown text.
    const QString escaped = url.toHtmlEscaped();
    auto* label = new QLabel(QString("<a href=\"%1\" style=\"color: #307AD3;\">%1</a>").arg(escaped), parent);
    label->setTextFormat(Qt::RichText);
    label->setOpenExternalLinks(true);
    return label;
}

} // namespace

AboutDlg::AboutDlg(QWidget* parent)
    : QDialog(parent)
{
    auto* name = new QLabel("<b>Orvelle 5.0</b> <br>"
                            "Cuts an object out of a photo and puts it on a new background.",
                            this);
    name->setTextFormat(Qt::RichText);

    auto* form = new QFormLayout;
    form->addRow("Web", linkLabel(links::webSite, this));
    form->addRow("Support", linkLabel(links::support, this));
    form->addRow("Facebook", linkLabel(links::facebook, this));

    auto* icon = new QLabel(this);
    icon->setPixmap(QPixmap(":/img/app-icon.png"));

    auto* okButton = new QPushButton("OK", this);
    // A string-based connect fails only at run time, so its result is checked in debug builds and
    // silenced with Q_UNUSED in release builds.
    const bool ok = connect(okButton, SIGNAL(clicked()), this, SLOT(okClicked()));
    Q_ASSERT(ok);
    Q_UNUSED(ok);

    auto* text = new QVBoxLayout;
    text->addWidget(name);
    text->addLayout(form);
    text->addSpacing(25);

    auto* iconColumn = new QVBoxLayout;
    iconColumn->addWidget(icon);

    auto* row = new QHBoxLayout;
    row->addLayout(iconColumn);
    row->addLayout(text);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(okButton);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addLayout(buttonRow);
    // SetFixedSize makes the dialog take its layout's size hint and keeps the user from resizing
    // it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Clears the title-bar help button that Qt adds to dialogs on some platforms.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

void AboutDlg::okClicked()
{
    // QDialog handles the close as a reject, so a modal exec() returns Rejected.
    close();
}
