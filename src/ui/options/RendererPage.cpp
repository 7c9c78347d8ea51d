/*
 * A page with one check box that mirrors the WaveOut setting: load reads the setting into the box
 * and apply writes the box's state back.
 */
#include "ui/options/RendererPage.h"

#include <QCheckBox>
#include <QVBoxLayout>

#include "app/Settings.h"

namespace vantoro::ui::options {

RendererPage::RendererPage(OptionsContext& context)
    : OptionsPage(context), waveOut_(new QCheckBox(tr("Play multichannel sound on the default sound device"), this)) {
  waveOut_->setObjectName("WaveOut");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(waveOut_);
  layout->addStretch(1);
}

void RendererPage::load() { waveOut_->setChecked(context_.settings.Read(app::keys::WaveOut)); }

void RendererPage::apply() { context_.settings.Write(app::keys::WaveOut, waveOut_->isChecked()); }

}  // namespace vantoro::ui::options
