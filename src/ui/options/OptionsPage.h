#pragma once

#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vantoro::app {
class TSettings;
}
namespace vantoro::hardware {
class TDVBDevice;
}
namespace vantoro::channels {
class TChannelList;
}

// The pages of the options window and the registry they are listed in. A
// page reads its controls from the settings (Load) and writes them back
// (Apply); the window calls both at creation and Apply again on "OK". Other
// parts of the program add their pages to the registry under their place.

namespace vantoro::ui::options {

// What pages work on. Everything is used on the UI thread.
struct OptionsContext {
  OptionsContext(app::TSettings& s, std::filesystem::path config, std::filesystem::path program)
      : settings(s), configFolder(std::move(config)), programFolder(std::move(program)) {}

  app::TSettings& settings;
  std::filesystem::path configFolder;
  std::filesystem::path programFolder;
  // A file of the configuration folder, copied from the program's defaults
  // on first use where they have one; unset: just the folder's file.
  std::function<std::filesystem::path(const std::string& name)> configFile;
  std::filesystem::path ConfigFile(const std::string& name) const {
    return configFile ? configFile(name) : configFolder / name;
  }
  // The device list; none where the program runs without devices.
  hardware::TDVBDevice* devices = nullptr;
  // Before the device list changes under its users: stops playback and
  // gives every device back; false (with a reason) when that is not
  // possible now (a recording runs, a switch is under way).
  std::function<bool(std::string& reason)> releaseDevices;
  // The expert settings (the playback source's own) are offered; the
  // command line's -dshow asks for them.
  bool expert = false;
  // Called after the device list was rescanned and saved.
  std::function<void()> devicesChanged;
  // The channel list a scan adds to; none: the scan only shows what it finds.
  channels::TChannelList* channelList = nullptr;
  // Called after a scan changed the channel list and saved it.
  std::function<void()> channelsChanged;
};

class OptionsPage : public QWidget {
  Q_OBJECT

 public:
  explicit OptionsPage(OptionsContext& context, QWidget* parent = nullptr) : QWidget(parent), context_(context) {}

  virtual QString title() const = 0;
  // Controls from the settings.
  virtual void load() = 0;
  // Controls to the settings (and the page's own files).
  virtual void apply() = 0;
  // The first time the window is shown (device lists and the like).
  virtual void activated() {}
  // A page at work (a scan) keeps the window open and on its page.
  virtual bool busy() const { return false; }
  // Why the page's entries cannot be taken (the page shows it too); empty
  // when they can. "OK" is refused while a page has a problem.
  virtual QString problem() { return {}; }

 protected:
  OptionsContext& context_;
};

// Where a page stands among the window's pages.
enum class PagePlace { General = 0, Hardware = 30, Satellite = 35, Scanner = 40, Renderer = 50, Decoder = 60, Remote = 100,
                       Favorites = 110 };

class OptionsPageRegistry {
 public:
  using Factory = std::function<std::unique_ptr<OptionsPage>(OptionsContext&)>;

  // A second page at the same place follows the first.
  void add(PagePlace place, Factory factory) { factories_.emplace(static_cast<int>(place), std::move(factory)); }
  std::vector<std::unique_ptr<OptionsPage>> create(OptionsContext& context) const;

 private:
  std::multimap<int, Factory> factories_;
};

// The pages every build has (general, hardware, renderer, decoder).
OptionsPageRegistry StandardOptionsPages();

}  // namespace vantoro::ui::options
