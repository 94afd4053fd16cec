/*
 * The dialog reads the stored quality from QSettings and shows it on a slider and spin box limited
 * to 10–100. OK writes the slider's value back under the same key before accepting, while Cancel
 * goes straight to reject. getQuality is static, so a caller can read the remembered value without
 * showing the dialog.
 */
#include "qualitydlg.h"

#include "sliderspinbox.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
const char* const qualityKey = "Settings/DefaultQuality";
}

QualityDlg::QualityDlg(QWidget* parent)
    : QDialog(parent)
    , m_quality(new SliderSpinBox(this))
{
    const int quality = getQuality();
    m_quality->spinBox->setRange(10, 100);
    m_quality->slider->setRange(10, 100);
    m_quality->label->setText("Quality");
    // The slider clamps a stored value outside the range to the nearer limit.
    m_quality->slider->setValue(quality);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Cancel)->setText("Cancel");
    bool ok = connect(buttons, SIGNAL(accepted()), this, SLOT(accepted()));
    ok = connect(buttons, SIGNAL(rejected()), this, SLOT(reject())) && ok;
    Q_ASSERT(ok);
    Q_UNUSED(ok);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_quality);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setWindowTitle("Quality");
    // Removes the title bar's context help button.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

int QualityDlg::getQuality()
{
    // A stored value that is not a number converts to 0, which the slider then raises to 10.
    return QSettings().value(qualityKey, 85).toInt();
}

void QualityDlg::accepted()
{
    QSettings().setValue(qualityKey, m_quality->slider->value());
    accept();
}
