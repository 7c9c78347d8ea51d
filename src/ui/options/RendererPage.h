#pragma once

#include "ui/options/OptionsPage.h"

class QCheckBox;

namespace vantoro::ui::options {

// Sound output: whether multichannel sound goes to the default device.
class RendererPage final : public OptionsPage {
  Q_OBJECT

 public:
  explicit RendererPage(OptionsContext& context);
  QString title() const override { return tr("Renderer"); }
  void load() override;
  void apply() override;

 private:
  QCheckBox* waveOut_;
};

}  // namespace vantoro::ui::options
