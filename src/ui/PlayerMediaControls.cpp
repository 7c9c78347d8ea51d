/*
 * Answers the desktop's media controls from the main controller. Status builds a snapshot from the
 * controller's player, mute and volume, the current channel with its running guide event, or the
 * open media name. The commands pass on to controller commands or direct calls. Play and Pause
 * check the player's state first, so each only moves in its own direction, unlike PlayPause.
 * Raise, Quit and OpenUri go to the window's callbacks.
 */
#include "ui/PlayerMediaControls.h"

#include <QUrl>

#include "app/ParamProcessor.h"
#include "controller/CommandRegistry.h"
#include "controller/MainController.h"
#include "controller/Ports.h"

namespace vantoro::ui {

namespace {

MediaStatus::Playback PlaybackOf(const player::IPlayer* p) {
  if (!p) return MediaStatus::Playback::Stopped;
  // No player, and any state other than running or paused, is reported as Stopped.
  if (p->State() == player::kStateRunning) return MediaStatus::Playback::Playing;
  if (p->State() == player::kStatePaused) return MediaStatus::Playback::Paused;
  return MediaStatus::Playback::Stopped;
}

// A local file as a file: URL; anything else as it was given.
QString UrlOf(const std::string& name) {
  const QString text = QString::fromStdString(name);
  return text.startsWith('/') ? QUrl::fromLocalFile(text).toString(QUrl::FullyEncoded) : text;
}

QString FileNameOf(const std::string& name) {
  // A name with no slash is returned whole.
  const size_t slash = name.find_last_of('/');
  return QString::fromStdString(slash == std::string::npos ? name : name.substr(slash + 1));
}

}  // namespace

MediaStatus PlayerMediaControls::Status() const {
  MediaStatus s;
  const player::IPlayer* p = controller_.Player();
  s.playback = PlaybackOf(p);
  // The controller's 0..100 volume is scaled to 0..1, so 75 gives 0.75; while muted, 0 is
  // reported.
  s.volume = controller_.Muted() ? 0.0 : controller_.Volume() / 100.0;
  s.seekable = p && p->Seekable();
  if (p) {
    double length = 0, position = p->Position();
    // Device players replace the position with the one from Times; seconds become microseconds, so
    // 2.5 gives 2500000.
    if (p->Kind() == player::TPlayerKind::Device) p->Times(length, position);
    s.positionUs = static_cast<int64_t>(position * 1e6);
  }
  s.hasChannels = controller_.Commands().IsEnabled(controller::kCmdChannelUp);
  if (const channels::TBaseChannel* channel = controller_.CurrentChannel()) {
    const QString name = QString::fromStdString(channel->Name());
    s.trackKey = QString::fromStdString(channel->IDString());
    const std::string event = guide_.NowNext(channel->Rec).nowTitle;
    // With a running event, the event is the title and the channel is the artist; otherwise the
    // channel name is the title.
    if (event.empty()) {
      s.title = name;
    } else {
      s.title = QString::fromStdString(event);
      s.artist = name;
    }
  } else if (p && !controller_.MediaName().empty()) {
    s.trackKey = QString::fromStdString(controller_.MediaName());
    s.title = FileNameOf(controller_.MediaName());
    s.url = UrlOf(controller_.MediaName());
  }
  return s;
}

void PlayerMediaControls::PlayPause() { controller_.Commands().Execute(controller::kCmdPlayPause); }

void PlayerMediaControls::Play() {
  const player::IPlayer* p = controller_.Player();
  if (!p) {
    // Nothing plays: the channel watched last comes back.
    if (!controller_.Commands().Execute(controller::kCmdLastChannel)) controller_.TuneStartChannel();
  } else if (p->State() != player::kStateRunning) {
    // Any state other than running is toggled with PlayPause; a running player is left as it is.
    controller_.PlayPause();
  }
}

void PlayerMediaControls::Pause() {
  const player::IPlayer* p = controller_.Player();
  if (p && p->State() == player::kStateRunning) controller_.PlayPause();
}

void PlayerMediaControls::Stop() { controller_.Commands().Execute(controller::kCmdStop); }

void PlayerMediaControls::Next() { controller_.Commands().Execute(controller::kCmdChannelUp); }

void PlayerMediaControls::Previous() { controller_.Commands().Execute(controller::kCmdChannelDown); }

void PlayerMediaControls::SetVolume(double volume) {
  // A volume given while the sound is off turns it on at that volume.
  if (controller_.Muted()) controller_.ToggleMute();
  // The desktop's 0..1 volume becomes 0..100 here, so 0.5 sets 50.
  controller_.SetVolume(volume * 100.0);
}

void PlayerMediaControls::Seek(double seconds) { controller_.Seek(seconds); }

void PlayerMediaControls::OpenUri(const QString& uri) {
  // The URI passes through LocalPathOfFileUrl before it goes to the window's open callback.
  window_.open(app::LocalPathOfFileUrl(uri.toStdString()));
}

}  // namespace vantoro::ui
