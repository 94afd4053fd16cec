/*
 * Keeps a slider and a spin box in step, with a word-wrapped label to their left. Each control
 * forwards its changes to the other. Only the slider's signal is re-emitted, so owners see one
 * valueChanged per change.
 */
#include "sliderspinbox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>

SliderSpinBox::SliderSpinBox(QWidget* parent)
    : QWidget(parent)
    , slider(new QSlider(Qt::Horizontal, this))
    , spinBox(new QSpinBox(this))
    , label(new QLabel(this))
{
    label->setWordWrap(true);
    slider->setFocusPolicy(Qt::NoFocus);
    spinBox->setFocusPolicy(Qt::ClickFocus);
    spinBox->setAttribute(Qt::WA_MacShowFocusRect, false);
    // Copies the slider's default range so that both controls start out alike, before owners set
    // their own range.
    spinBox->setRange(slider->minimum(), slider->maximum());

    // The spin box echoes into the slider, which alone announces the value.
    bool ok = connect(slider, SIGNAL(valueChanged(int)), this, SIGNAL(valueChanged(int)));
    ok = connect(slider, SIGNAL(valueChanged(int)), spinBox, SLOT(setValue(int))) && ok;
    // setValue emits nothing when the value is unchanged, so the echo ends after one round.
    ok = connect(spinBox, SIGNAL(valueChanged(int)), slider, SLOT(setValue(int))) && ok;
    Q_ASSERT(ok);
    Q_UNUSED(ok);

    auto* layout = new QHBoxLayout(this);
    // Keeps the side margins but drops the top and bottom ones, so stacked instances sit tightly
    // together.
    QMargins margins = layout->contentsMargins();
    margins.setTop(0);
    margins.setBottom(0);
    layout->setContentsMargins(margins);
    layout->addWidget(label);
    auto* controls = new QHBoxLayout;
    controls->addWidget(slider);
    controls->addWidget(spinBox);
    layout->addLayout(controls);
}
