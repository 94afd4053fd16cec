#include "messagedlg.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

MessageDlg::ExecHook& execHook()
{
    static MessageDlg::ExecHook hook;
    return hook;
}

} // namespace

MessageDlg::MessageDlg(QWidget* parent)
    : QDialog(parent)
    , label(new QLabel(this))
    , m_buttonBox(new QDialogButtonBox(Qt::Horizontal, this))
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // Messages carry file names as they are on disk: one that looks like markup would
    // otherwise be rendered, and the picture its <img> names decoded, unchecked. Plain
    // text keeps the line breaks and looks just like an auto-detected plain message.
    label->setTextFormat(Qt::PlainText);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addSpacing(10);
    layout->addWidget(m_buttonBox);
    const bool ok = connect(m_buttonBox, SIGNAL(clicked(QAbstractButton*)), this, SLOT(clicked(QAbstractButton*)));
    Q_ASSERT(ok);
    Q_UNUSED(ok);
}

void MessageDlg::addButton(const QString& text, QDialogButtonBox::ButtonRole role)
{
    m_buttonBox->addButton(new QPushButton(text), role);
}

QList<QAbstractButton*> MessageDlg::buttons() const
{
    return m_buttonBox->buttons();
}

QDialogButtonBox::ButtonRole MessageDlg::buttonRole(QAbstractButton* button) const
{
    return m_buttonBox->buttonRole(button);
}

int MessageDlg::exec()
{
    if (execHook())
        return execHook()(*this);
    return QDialog::exec();
}

void MessageDlg::inform(const QString& text, QWidget* parent)
{
    MessageDlg dialog(parent);
    dialog.label->setText(text);
    dialog.addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    dialog.exec();
}

void MessageDlg::setExecHook(ExecHook hook)
{
    execHook() = std::move(hook);
}

bool MessageDlg::hasExecHook()
{
    return static_cast<bool>(execHook());
}

void MessageDlg::clicked(QAbstractButton* button)
{
    done(m_buttonBox->buttonRole(button));
}
