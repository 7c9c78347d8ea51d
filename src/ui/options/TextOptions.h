#pragma once

namespace vantoro::app {
class TSettings;
}
namespace vantoro::core {
class TLog;
}

namespace vantoro::ui::options {

// Makes the text settings (the "EPG" switches and the legacy code page) the
// ones texts are decoded with from now on; a code page the system does not
// know is logged and the one in use kept. At start and after "OK".
void ApplyTextOptions(const app::TSettings& settings, core::TLog& log);

}  // namespace vantoro::ui::options
