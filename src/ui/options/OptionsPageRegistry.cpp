/*
 * Builds the option pages from the registered factories and registers the standard set. In that
 * set the hardware and scanner pages appear only when a device list exists.
 */
#include "ui/options/OptionsPage.h"

#include "ui/options/DecoderPage.h"
#include "ui/options/GeneralPage.h"
#include "ui/options/HardwarePage.h"
#include "ui/options/RendererPage.h"
#include "ui/options/SatellitePage.h"
#include "ui/options/ScanPage.h"

namespace vantoro::ui::options {

// The multimap yields factories by ascending place, and those at the same place in the order they
// were added. A factory that returns null adds no page, so places are not page indices.
std::vector<std::unique_ptr<OptionsPage>> OptionsPageRegistry::create(OptionsContext& context) const {
  std::vector<std::unique_ptr<OptionsPage>> pages;
  for (const auto& [place, factory] : factories_)
    if (auto page = factory(context)) pages.push_back(std::move(page));
  return pages;
}

OptionsPageRegistry StandardOptionsPages() {
  OptionsPageRegistry r;
  r.add(PagePlace::General, [](OptionsContext& c) { return std::make_unique<GeneralPage>(c); });
  r.add(PagePlace::Hardware, [](OptionsContext& c) -> std::unique_ptr<OptionsPage> {
    // Without a device list this page has nothing to work on, so no page is made and the list
    // skips it.
    if (!c.devices) return nullptr;
    return std::make_unique<HardwarePage>(c);
  });
  r.add(PagePlace::Satellite, [](OptionsContext& c) { return std::make_unique<SatellitePage>(c); });
  r.add(PagePlace::Scanner, [](OptionsContext& c) -> std::unique_ptr<OptionsPage> {
    if (!c.devices) return nullptr;
    return std::make_unique<ScanPage>(c);
  });
  r.add(PagePlace::Renderer, [](OptionsContext& c) { return std::make_unique<RendererPage>(c); });
  r.add(PagePlace::Decoder, [](OptionsContext& c) { return std::make_unique<DecoderPage>(c); });
  return r;
}

}  // namespace vantoro::ui::options
