#include "gui/launcher_notice.h"

namespace vendrel::gui {

namespace {

// How long a notice of the launcher's own update stays on the idle screen.
constexpr std::chrono::seconds notice_lasts{45};

}  // namespace

void LauncherNoticeState::frame(Engine& engine, Language language) {
  ++frames_;
  if (frames_ == 1 && updated_ == LauncherReplaced::yes && !notice_) {
    // Started as the new launcher with nothing left to say by the hand-off: say who runs.
    notice_ = LauncherNotice{LauncherNotice::Kind::updated, version_, ""};
  }
  if (notice_) {
    const auto now = std::chrono::steady_clock::now();
    const std::uint64_t jobs = engine.state().jobs_started;
    if (!engine.busy() && !seen_since_) {
      seen_since_ = now;
      jobs_when_seen_ = jobs;
    }
    // A job started since, even one that has already ended, is something else the player did.
    const bool started_since = seen_since_ && (engine.busy() || jobs != jobs_when_seen_);
    if (seen_since_ && (started_since || now - *seen_since_ > notice_lasts)) {
      notice_.reset();
      seen_since_.reset();
    }
  }
  if (notice_) {
    text_ = notice_->kind == LauncherNotice::Kind::updated
                ? launcher_updated_line(language, notice_->version)
                : std::string(texts(language).launcher_restored);
  }
  // The window is open and draws: the apply step that watches this start may let go.
  if (frames_ == 1 && updated_ == LauncherReplaced::yes) {
    updated_ = LauncherReplaced::no;
    engine.report_launcher_started();
  }
}

}  // namespace vendrel::gui
