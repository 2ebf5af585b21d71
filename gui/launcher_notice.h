// The window's part in the launcher's own update: the notice of the first frame ("Launcher
// updated to version …", or the restored one), which goes once it has been seen, and the
// report of a healthy start to the apply step that watches it. Window thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/engine.h"
#include "gui/texts.h"
#include "shell/entry.h"

namespace vendrel::gui {

class LauncherNoticeState {
 public:
  LauncherNoticeState(LauncherReplaced updated, std::optional<LauncherNotice> notice,
                      std::string version)
      : updated_(updated), notice_(std::move(notice)), version_(std::move(version)) {}

  // Once per frame, before the frame reads text(): a notice goes once it has stood on the idle
  // screen for a while, or when the player starts something else after seeing it. The first
  // frame of a launcher started by a hand-off reports the start through the engine.
  void frame(Engine& engine, Language language);

  // The notice in the language of the last frame, while it stands.
  const std::string* text() const { return notice_ ? &text_ : nullptr; }
  // The notice says the update was undone.
  bool warns() const { return notice_ && notice_->kind == LauncherNotice::Kind::restored; }

 private:
  LauncherReplaced updated_;
  std::optional<LauncherNotice> notice_;
  std::string version_;  // who runs
  std::string text_;     // notice_ in the current language
  int frames_ = 0;
  // Since when notice_ stands on the idle screen.
  std::optional<std::chrono::steady_clock::time_point> seen_since_;
  // The engine's count of started jobs when the notice was first seen on an idle screen.
  std::uint64_t jobs_when_seen_ = 0;
};

}  // namespace vendrel::gui
