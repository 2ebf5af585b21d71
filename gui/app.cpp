/*
 * Builds the application object and runs its frame: presses and engine results are taken in first,
 * then a state is read from the engine, drawn, and turned into requests for the window. Drawing
 * works from one ScreenState, which borrows from the engine and the launcher notice. The list of
 * accessible controls links one frame to the next, since a screen reader's press is looked up in
 * what the previous frame drew. Texts that may be shown go to the fonts at start and again after
 * each drawn frame.
 */
#include "gui/app.h"

#include <functional>
#include <span>

#include "art/blobs.h"
#include "gui/main_screen_rules.h"
#include "gui/widgets.h"

namespace vendrel::gui {

// Members are built in the order app.h declares them, so engine_, fonts_ and access_ must stay
// declared before dialogs_ and notice_, which take them here. The parameter is empty after the
// move; only engine_ may be read.
App::App(std::unique_ptr<Engine> engine, LauncherReplaced updated,
         std::optional<LauncherNotice> notice)
    : engine_(std::move(engine)),
      dialogs_(*engine_, access_, fonts_),
      notice_(updated, std::move(notice), engine_->launcher().version) {}

Result<std::unique_ptr<App>> App::create(WindowStart& start, const TextureUpload& upload) {
  VENDREL_TRY_ASSIGN(services, EngineServices::built_in(start.launcher));
  auto engine = std::make_unique<Engine>(start.data_folder, start.settings, std::move(services));
  std::unique_ptr<App> app(new App(std::move(engine), start.updated, start.notice));

  // Faces that hold the characters of what is known at start (a release recorded earlier).
  app->with_shown_texts(app->screen_state(), [&app](std::span<const std::string_view> shown) {
    app->fonts_.install_first(shown);
  });
  install_style();
  auto cover = art::decode_png(art::cover_png());
  if (!cover) return fail(std::move(cover).error().context("Vendrel cover"));
  app->cover_ = upload(*cover);
  app->cover_width_ = cover->width;
  app->cover_height_ = cover->height;

  // Started last, so a cover that fails to decode returns with no check begun.
  app->engine_->start(JobKind::check);
  return app;
}

// Pointers stay null where the engine has no value. The others borrow, so a state must not be kept
// beyond the frame that took it.
ScreenState App::screen_state() const {
  const EngineState& engine = engine_->state();
  ScreenState s;
  s.language = language();
  if (engine.installed) s.installed = &engine.installed->release;
  s.installed_known = engine.installed_known;
  if (engine.remote) s.latest = &*engine.remote;
  if (engine.status) s.status = &*engine.status;
  s.activity = engine.activity;
  s.progress = engine_->progress_snapshot();
  s.paused = engine_->paused();
  if (engine.last_error) s.last_error = &*engine.last_error;
  s.last_error_kind = engine.last_error_kind;
  s.last_error_room = engine.last_error_room;
  if (engine.rolled_back_version) s.rolled_back_version = *engine.rolled_back_version;
  s.offline = engine.offline;
  s.verified = engine.verified;
  s.repaired = engine.repaired;
  s.update_available = engine_->update_available();
  s.launcher_version = engine_->launcher().version;
  if (engine.launcher_from_package_manager)
    s.launcher_from_package_manager = &*engine.launcher_from_package_manager;
  s.launcher_notice = notice_.text();
  s.launcher_notice_warns = notice_.warns();
  return s;
}

void App::self_update_frame() {
  notice_.frame(*engine_, language());
  // Nothing else may run while the launcher replaces itself: no job, no game, no dialog.
  if (engine_->launcher_staged() && !engine_->busy() && dialogs_.shown() == Dialog::none &&
      !dialogs_.desktop_busy())
    engine_->hand_off_launcher();
}

void App::note_text(std::string id, Rect bounds, std::string_view text) {
  access_.add(std::move(id), platform::AccessibleRole::text, text, bounds);
}

void App::press_for_reader(std::vector<std::string> asked) {
  // New presses queue behind those left from earlier frames, which keeps the order asked for.
  for (std::string& id : asked) reader_presses_.push_back(std::move(id));
  // One press a frame: each is a frame's click, seen by the frame that follows as a click's
  // effects are.
  while (!reader_presses_.empty()) {
    const std::optional<std::uint32_t> widget = access_.press_target(reader_presses_.front());
    // A refused press stays at the front for the next frame. An id without a target is dropped and
    // the loop goes on: "pause" then "done" on an idle main screen both go within one frame.
    if (widget && !press_widget(*widget)) return;
    reader_presses_.pop_front();
    if (widget) return;
  }
}

FrameRequests App::frame(const FrameInput& input) {
  FrameRequests requests;
  keyboard_focus_frame();
  // Against the controls the last frame showed, which are the ones a screen reader saw.
  press_for_reader(input.reader_presses);
  access_.clear();
  engine_->poll();
  dialogs_.collect_answers();

  // Returns before drawing, so this frame leaves the accessible list empty.
  if (engine_->close_requested()) {
    requests.close = true;
    return requests;
  }

  const WindowRuleOutput rule = window_rule(
      {.activity = engine_->activity(),
       .minimize = engine_->settings().minimize ? MinimizeSetting::on : MinimizeSetting::off,
       .minimised_by_us = minimised_for_game_,
       .close_requested = input.close_requested});
  // Kept for the next frame's rule, even when the request below is dropped because the window is
  // already minimised.
  minimised_for_game_ = rule.minimised_by_us;
  requests.minimise = rule.minimise && !window_minimised_;
  requests.restore = rule.restore;
  requests.close = rule.close;

  self_update_frame();
  const ScreenState state = screen_state();
  draw_main_screen(state);
  dialogs_.frame(state);
  // Read afresh, because a click handled while drawing may have changed the language or the
  // engine's state.
  with_shown_texts(screen_state(),
                   [this](std::span<const std::string_view> shown) { fonts_.note(shown); });

  requests.repaint_after = repaint_interval(engine_->activity());
  // A press still to come is due in the next frame.
  if (!reader_presses_.empty()) requests.repaint_after = std::chrono::milliseconds(0);
  requests.taskbar =
      taskbar_progress(engine_->activity(), engine_->paused(), engine_->progress_snapshot());
  return requests;
}

void App::with_shown_texts(
    const ScreenState& state,
    const std::function<void(std::span<const std::string_view>)>& use) const {
  // The views hold only while `use` runs, as the headline is local to this call.
  std::vector<std::string_view> shown;
  for (const ReleaseSummary* release : {state.latest, state.installed}) {
    if (release == nullptr) continue;
    shown.insert(shown.end(),
                 {release->version, release->notes.version, release->notes.en, release->notes.de});
  }
  if (state.last_error != nullptr) shown.push_back(*state.last_error);
  const std::optional<FailureLine> headline = failure_headline(state);
  if (headline) shown.push_back(headline->text);
  dialogs_.add_shown_texts(shown);
  use(shown);
}

}  // namespace vendrel::gui
