/*
 * Draws subtitles and teletext from a single-shot timer. Each Tick fetches the tap, lets
 * FollowStreams make the automatic choice, then draws one of three things: the teletext view, a
 * teletext subtitle page or the decoder's picture. It re-arms the timer at most kTeletextPoll ms
 * ahead. shownText_ and lastTeletext_ cache what was drawn, so the overlay is replaced only on a
 * change; clearing either forces a redraw. The key, click and page methods change page_, subPage_,
 * hold_ or entry_, then call Tick so the change shows at once.
 */
#include "ui/SubtitleView.h"

#include <algorithm>

#include "ui/SubtitleMemory.h"

namespace vantoro::ui {

namespace {

// Source rows are packed at Width() pixels each, so each row is copied into its own scanLine. An
// empty image gives a null QImage, which SetOverlay treats as removal.
QImage ToQImage(const core::TArgbImage& image) {
  if (image.Empty()) return {};
  QImage out(image.Width(), image.Height(), QImage::Format_ARGB32);
  for (int y = 0; y < image.Height(); ++y)
    std::copy_n(&image.Pixels()[static_cast<size_t>(y) * static_cast<size_t>(image.Width())], image.Width(),
                reinterpret_cast<uint32_t*>(out.scanLine(y)));
  return out;
}

}  // namespace

SubtitleView::SubtitleView(IVideoArea& area, TapSource source, SubtitleMemory* memory, QObject* parent)
    : QObject(parent), area_(area), source_(std::move(source)), memory_(memory) {
  // Single-shot, and every Tick re-arms it, so at most one timeout is pending.
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &SubtitleView::Tick);
}

void SubtitleView::Refresh() {
  // The caches are cleared first, so the Tick right after draws afresh instead of matching the old
  // text.
  ChoiceChanged();
  Tick();
}

void SubtitleView::ChoiceChanged() {
  // What the stream chosen before showed goes; the new one draws afresh.
  shownText_.clear();
  // The teletext view keeps its page; the next Tick redraws over it.
  if (!teletext_) SetOverlay({});
}

void SubtitleView::Started(const std::string& channel) {
  channel_ = channel;
  // Forgetting the followed tap makes the next FollowStreams treat the streams as new and choose
  // again.
  followedTap_ = nullptr;
  followedStreams_.clear();
  userChose_ = false;
  Refresh();
}

void SubtitleView::UserChose() {
  subtitles::TSubtitleTap* tap = source_ ? source_() : nullptr;
  if (!tap) return;
  followedTap_ = tap;
  // The current list is recorded, so FollowStreams does not undo the user's pick while this tap
  // stays.
  followedStreams_ = tap->Streams();
  userChose_ = true;
  // Stored under channel_; for a file the name is empty and nothing is written.
  if (memory_) memory_->Remember(channel_, subtitles::TRememberedSubtitle::Of(tap->SelectedEntry()));
  Refresh();
}

void SubtitleView::FollowStreams(subtitles::TSubtitleTap& tap) {
  if (&tap != followedTap_) {
    // Another player (a switch, a rebuilt graph): its streams are new.
    followedTap_ = &tap;
    followedStreams_.clear();
    userChose_ = false;
  }
  // A user's choice holds until another tap appears or Started runs.
  if (userChose_) return;
  auto streams = tap.Streams();
  // Choosing only when the list changes means the automatic choice runs once per new list, not on
  // every tick.
  if (streams == followedStreams_) return;
  followedStreams_ = std::move(streams);
  // The empty list is still recorded, so a later PMT that lists streams differs from it and
  // triggers the choice.
  if (followedStreams_.empty()) return;
  const int index = subtitles::ChooseSubtitle(followedStreams_, memory_ ? memory_->Recall(channel_) : std::nullopt,
                                              memory_ ? memory_->Preference() : subtitles::TSubtitlePreference{});
  const subtitles::TSubInfoEntry* now = tap.SelectedEntry();
  // A negative index means no stream. Example: index 2, with the selected entry equal to
  // followedStreams_[2], counts as the same, so nothing is reselected and the overlay is left as
  // it is.
  const bool same = index < 0 ? !now : now && *now == followedStreams_[static_cast<size_t>(index)];
  if (!same) {
    tap.Select(index);
    ChoiceChanged();
  }
}

// The clamp keeps polling going: a decoder event 5000 ms away still re-arms at 200 ms, and a
// negative delay fires at once.
void SubtitleView::Arm(int ms) { timer_.start(std::clamp(ms, 0, kTeletextPoll)); }

void SubtitleView::SetOverlay(const QImage& image) {
  // Removing an overlay that is not there does nothing and emits no signal.
  if (image.isNull() && !area_.HasOverlay()) return;
  area_.SetOverlay(image);
  emit OverlayChanged();
}

void SubtitleView::Tick() {
  // Looked at again soon in any case: a new player, a PMT that lists
  // streams, a teletext page that changed.
  Arm(kTeletextPoll);
  subtitles::TSubtitleTap* tap = source_ ? source_() : nullptr;
  if (!tap) {
    SetOverlay({});
    return;
  }
  FollowStreams(*tap);
  // The teletext view takes precedence over any chosen subtitle stream.
  if (teletext_) {
    ShowTeletextPage(*tap);
    return;
  }
  const subtitles::TSubInfoEntry* chosen = tap->SelectedEntry();
  if (!chosen) {
    SetOverlay({});
    return;
  }
  if (chosen->kind == subtitles::kSubEntryTeletext) {
    // For teletext subtitle entries the key holds the page number.
    ShowTeletextSubtitle(*tap, static_cast<int>(chosen->key));
    return;
  }
  if (subtitles::TSubDecoder* decoder = tap->Decoder()) {
    if (decoder->Tick()) ShowDecoder(*decoder);
    // QTimer::start restarts the timer, so a non-negative NextEvent delay replaces the poll delay
    // set above, still capped by Arm.
    if (const int64_t next = decoder->NextEvent(); next >= 0) Arm(static_cast<int>(next));
  }
}

void SubtitleView::ShowDecoder(subtitles::TSubDecoder& decoder) {
  // An empty dirty region removes the overlay instead of drawing the picture.
  SetOverlay(decoder.Dirty().Empty() ? QImage() : ToQImage(decoder.Picture()));
}

void SubtitleView::ShowTeletextSubtitle(subtitles::TSubtitleTap& tap, int page) {
  const auto p = tap.Teletext().GetPage(subtitles::PageKey(page));
  // A page whose number differs from the requested one counts as no text.
  const std::string text = p && p->PageNumber() == page ? subtitles::SubtitleText(*p) : std::string();
  if (text.empty()) {
    // Also what another stream left (SetOverlay keeps an empty plane as it is).
    shownText_.clear();
    SetOverlay({});
    return;
  }
  // The same text again is not rendered again.
  if (text == shownText_) return;
  shownText_ = text;
  // Subtitles are drawn on a transparent background without a header line.
  bitmap_.SetTransparent(true);
  renderer_.SetHeaderText({});
  renderer_.Render(*p, bitmap_, subtitles::HasBoxedText(*p));
  SetOverlay(ToQImage(bitmap_.Image()));
}

void SubtitleView::ShowTeletextPage(subtitles::TSubtitleTap& tap) {
  auto& parser = tap.Teletext();
  const uint32_t first = subtitles::PageKey(page_);
  bool exact = false;
  // With hold the stored sub-page is asked for; otherwise sub-page 0 is asked for first.
  auto p = parser.GetPage(subtitles::PageKey(page_, hold_ ? subPage_ : 0), &exact);
  if (p && p->PageNumber() != page_) p.reset();
  if (p && !hold_) {
    // The rotation: the sub-page received last of this page.
    std::optional<subtitles::TPageClass> newest = p;
    // The walk starts from the key before the page's first key and stops at the next page.
    // Example: sub-pages 1, 2 and 3 received at 10, 30 and 20 give sub-page 2.
    for (uint32_t key = parser.NextKey(first - 1); key && subtitles::PageNumberOfKey(key) == page_; key = parser.NextKey(key))
      if (auto q = parser.GetPage(key); q && q->received > newest->received) newest = q;
    p = newest;
    // The shown sub-page is recorded, so switching hold on keeps the one on screen.
    subPage_ = p->SubCode();
  }
  // Typed digits are padded with dashes: "1" shows "1--" and "12" shows "12-"; with no digits
  // typed, the page number shows.
  std::string header = entry_.empty() ? std::to_string(page_) : entry_ + std::string(3 - entry_.size(), '-');
  if (hold_) header += " HOLD";
  renderer_.SetHeaderText(header);
  bitmap_.SetTransparent(transparent_);
  subtitles::TPageClass blank;
  // Before any page is received, a blank page under this page's key is drawn, so the header still
  // shows.
  if (!p) {
    blank.key = first;
    for (auto& row : blank.text) row.fill(' ');
  }
  renderer_.Render(p ? *p : blank, bitmap_, false);
  QImage image = ToQImage(bitmap_.Image());
  // The comparison stops the overlay being set and OverlayChanged being emitted every 200 ms for
  // an unchanged page.
  if (image != lastTeletext_) {
    lastTeletext_ = image;
    SetOverlay(image);
  }
}

void SubtitleView::SetTeletextShown(bool on) {
  teletext_ = on;
  entry_.clear();
  // The reset caches force the next Tick to draw.
  lastTeletext_ = {};
  shownText_.clear();
  if (!on) SetOverlay({});
  Tick();
}

void SubtitleView::SetTransparent(bool on) {
  transparent_ = on;
  // The cleared cache makes the next Tick set the overlay again.
  lastTeletext_ = {};
  if (teletext_) Tick();
}

void SubtitleView::GoToPage(int page) {
  // Out-of-range numbers are ignored and the typed digits stay. Digits from HandleKey always pass,
  // since their first digit is 1–8, giving 100–899.
  if (page < 100 || page > 899) return;
  page_ = page;
  // The sub-page starts again; hold_ is left as it is.
  subPage_ = 0;
  entry_.clear();
  if (teletext_) Tick();
}

void SubtitleView::StepPage(int direction) {
  subtitles::TSubtitleTap* tap = source_ ? source_() : nullptr;
  int next = page_ + direction;
  if (tap) {
    // The next page that was received, else simply the next number.
    auto& parser = tap->Teletext();
    // Searching forward from the page's 0xFFFF sub-page key, or backward from its base key, skips
    // the page's own sub-pages. A zero page number means no received page was found, so plain
    // arithmetic is used.
    const uint32_t key = direction > 0 ? parser.NextKey(subtitles::PageKey(page_, 0xFFFF))
                                       : parser.PreviousKey(subtitles::PageKey(page_));
    if (const int n = subtitles::PageNumberOfKey(key)) next = n;
  }
  // The clamp keeps the steps at the ends: 899 + 1 stays 899.
  GoToPage(std::clamp(next, 100, 899));
}

void SubtitleView::StepSubPage(int direction) {
  subtitles::TSubtitleTap* tap = source_ ? source_() : nullptr;
  if (!tap) return;
  auto& parser = tap->Teletext();
  const uint32_t current = subtitles::PageKey(page_, subPage_);
  const uint32_t key = direction > 0 ? parser.NextKey(current) : parser.PreviousKey(current);
  // Stepping stops at the page's first or last received sub-page; there is no wrap.
  if (subtitles::PageNumberOfKey(key) != page_) return;
  subPage_ = static_cast<uint16_t>(key & 0xFFFF);
  hold_ = true;  // a chosen sub-page stays
  Tick();
}

bool SubtitleView::HandleKey(int key) {
  if (!teletext_) return false;
  if (key >= Qt::Key_0 && key <= Qt::Key_9) {
    const char digit = static_cast<char>('0' + (key - Qt::Key_0));
    // The digit is swallowed but the key still counts as taken.
    if (entry_.empty() && (digit == '0' || digit == '9')) return true;  // no such magazine
    entry_ += digit;
    if (entry_.size() == 3) {
      // Example: typing 1, 2, 3 opens page 123 and clears the entry.
      GoToPage(std::stoi(entry_));
    } else {
      // The header shows the partial entry, so the cache is cleared to force a redraw.
      lastTeletext_ = {};
      Tick();
    }
    return true;
  }
  switch (key) {
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
      // Takes back the last typed digit.
      if (!entry_.empty()) {
        entry_.pop_back();
        lastTeletext_ = {};
        Tick();
      }
      return true;
    case Qt::Key_PageUp: StepPage(1); return true;
    case Qt::Key_PageDown: StepPage(-1); return true;
    case Qt::Key_Right: StepSubPage(1); return true;
    case Qt::Key_Left: StepSubPage(-1); return true;
    case Qt::Key_H:
      hold_ = !hold_;
      lastTeletext_ = {};
      Tick();
      return true;
    case Qt::Key_T: SetTransparent(!transparent_); return true;
    case Qt::Key_Escape: SetTeletextShown(false); return true;
    default: break;
  }
  // F5–F8 and R, G, Y, B both select the links 0–3.
  static constexpr std::pair<int, int> kColourKeys[] = {{Qt::Key_F5, 0}, {Qt::Key_F6, 1}, {Qt::Key_F7, 2}, {Qt::Key_F8, 3},
                                                        {Qt::Key_R, 0},  {Qt::Key_G, 1},  {Qt::Key_Y, 2},  {Qt::Key_B, 3}};
  for (const auto& [k, link] : kColourKeys) {
    if (k != key) continue;
    subtitles::TSubtitleTap* tap = source_ ? source_() : nullptr;
    // A colour key is taken even when there is no tap.
    if (!tap) return true;
    const auto p = tap->Teletext().GetPage(subtitles::PageKey(page_, subPage_));
    if (p && p->PageNumber() == page_ && (p->state & subtitles::kPageHasLinks))
      GoToPage(p->links[static_cast<size_t>(link)].PageNumber());
    return true;
  }
  return false;
}

bool SubtitleView::Click(QPoint at) {
  if (!teletext_) return false;
  bool opened = false;
  // opened becomes true only if the bitmap calls the page callback, that is, only if the click hit
  // a page number.
  bitmap_.Click(at.x(), at.y(), [&](int page) {
    GoToPage(page);
    opened = true;
  }, nullptr);
  return opened;
}

}  // namespace vantoro::ui
