/*
 * Copies the three EPG text switches into the decoder defaults, then changes the legacy code page
 * only when the setting names a different one.
 */
#include "ui/options/TextOptions.h"

#include "app/Settings.h"
#include "core/CodePage.h"
#include "core/Log.h"
#include "si/CharUtils.h"

namespace vantoro::ui::options {

void ApplyTextOptions(const app::TSettings& settings, core::TLog& log) {
  si::TextOptions text;
  text.DVBEPGAsAnsi = settings.Read(app::keys::DVBEPGAsAnsi);
  text.DVBEPGAsISO6937 = settings.Read(app::keys::DVBEPGAsISO6937);
  text.Big5Old = settings.Read(app::keys::Big5Old);
  si::SetDefaultTextOptions(text);
  const std::string codePage = settings.Read(app::keys::LegacyCodePage);
  // SetLegacyCodePage runs only for a different name; when it fails, the log line names the page
  // still in use.
  if (codePage != core::LegacyCodePage() && !core::SetLegacyCodePage(codePage))
    log.LogText(1, "TSettings", "LegacyCodePage", "unknown 8-bit code page " + codePage + ", keeping " + core::LegacyCodePage());
}

}  // namespace vantoro::ui::options
