#pragma once

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "subtitles/SubtitleChoice.h"
#include "subtitles/SubtitleTap.h"
#include "subtitles/TeletextBitmap.h"
#include "subtitles/VTRenderer.h"
#include "ui/VideoArea.h"

// Teletext and subtitles over the picture, through the video area's
// overlay plane: the chosen DVB subtitles at their time, a teletext
// subtitle page as it changes, or the teletext view with page entry by
// digits, next and previous page and sub-page, the four FastText keys, a
// hold of the sub-page rotation and a click on a page number.
//
// When a channel starts, the subtitles come on by themselves as soon as its
// PMT lists them: the stream the user chose on that channel before, else
// one in the preferred language (the memory decides; without one, none).
//
// UI thread only. The player's tap is fetched through `source` on every
// tick, so a player that went away is never touched.

namespace vantoro::ui {

class SubtitleMemory;

class SubtitleView final : public QObject {
  Q_OBJECT

 public:
  using TapSource = std::function<subtitles::TSubtitleTap*()>;
  static constexpr int kTeletextPoll = 200;  // ms between looks at the page store
  // The size teletext is drawn at (scaled with the picture).
  static constexpr int kPageWidth = 480;
  static constexpr int kPageHeight = 300;

  // memory may be null: nothing is remembered and nothing preferred.
  SubtitleView(IVideoArea& area, TapSource source, SubtitleMemory* memory = nullptr, QObject* parent = nullptr);

  // Starts (or stops) following the current player's choice.
  void Refresh();
  // A channel (its memory name; empty for a file) started playing.
  void Started(const std::string& channel);
  // The user chose the tap's current stream (or none): it is remembered for
  // the channel, and the automatic choice leaves this player alone.
  void UserChose();

  void SetTeletextShown(bool on);
  bool TeletextShown() const { return teletext_; }
  void SetTransparent(bool on);
  bool Transparent() const { return transparent_; }
  void SetHold(bool on) { hold_ = on; }
  bool Hold() const { return hold_; }
  // The page (100–899) and sub-page shown.
  int Page() const { return page_; }
  uint16_t SubPage() const { return subPage_; }
  void GoToPage(int page);
  // Keys of the teletext view: 0–9, Delete or Backspace (takes back a
  // typed digit), Page Up/Down (page), Left/Right
  // (sub-page), the colour keys F5–F8 or R, G, Y, B, H (hold) and T
  // (transparent). True when the key was taken.
  bool HandleKey(int key);
  // A click on the video area at a point of the overlay picture's
  // coordinates; true when it opened a page.
  bool Click(QPoint overlayPoint);
  // Text of the typed digits shown in the header ("12-").
  QString Entry() const { return QString::fromStdString(entry_); }

 signals:
  // The overlay was replaced (or removed).
  void OverlayChanged();

 private:
  void Tick();
  // The automatic choice, whenever the tap's list of streams changes.
  void FollowStreams(subtitles::TSubtitleTap& tap);
  void ChoiceChanged();
  void ShowTeletextPage(subtitles::TSubtitleTap& tap);
  void ShowTeletextSubtitle(subtitles::TSubtitleTap& tap, int page);
  void ShowDecoder(subtitles::TSubDecoder& decoder);
  void SetOverlay(const QImage& image);
  void Arm(int ms);
  void StepPage(int direction);
  void StepSubPage(int direction);

  IVideoArea& area_;
  TapSource source_;
  SubtitleMemory* memory_;
  std::string channel_;
  const subtitles::TSubtitleTap* followedTap_ = nullptr;
  std::vector<subtitles::TSubInfoEntry> followedStreams_;
  bool userChose_ = false;
  QTimer timer_;
  subtitles::TVTRenderer renderer_;
  subtitles::TTeletextBitmap bitmap_{kPageWidth, kPageHeight};
  bool teletext_ = false;
  bool transparent_ = false;
  bool hold_ = false;
  int page_ = 100;
  uint16_t subPage_ = 0;
  std::string entry_;
  std::string shownText_;  // of the teletext subtitle page shown
  QImage lastTeletext_;    // what the teletext view drew last
};

}  // namespace vantoro::ui
