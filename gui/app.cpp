#include "gui/app.h"

#include <algorithm>

#include "art/blobs.h"
#include "gui/main_screen_rules.h"
#include "gui/widgets.h"
#include "platform/path_text.h"
#include "selfupdate/selfupdate.h"

namespace vendrel::gui {

namespace {

// How long a notice of the launcher's own update stays on the idle screen.
constexpr std::chrono::seconds notice_lasts{45};

}  // namespace

App::App(std::unique_ptr<Engine> engine, LauncherReplaced updated,
         std::optional<LauncherNotice> notice, LauncherSelf launcher)
    : engine_(std::move(engine)),
      updated_(updated),
      notice_(std::move(notice)),
      launcher_(std::move(launcher)) {}

Result<std::unique_ptr<App>> App::create(WindowStart& start, const TextureUpload& upload) {
  VENDREL_TRY_ASSIGN(services, EngineServices::built_in(start.launcher));
  auto engine = std::make_unique<Engine>(start.data_folder, start.settings, std::move(services));
  std::unique_ptr<App> app(new App(std::move(engine), start.updated, start.notice, start.launcher));

  // Faces that hold the characters of what is known at start (a release recorded earlier).
  app->note_texts(app->screen_state());
  app->glyphs_grew_ = false;
  const std::vector<std::uint16_t> ranges = app->glyphs_.ranges();
  app->glyph_ranges_ = std::make_unique<std::vector<ImWchar>>(ranges.begin(), ranges.end());
  app->fonts_ = add_fonts(*ImGui::GetIO().Fonts, app->glyph_ranges_->data());
  install_style();
  auto cover = art::decode_png(art::cover_png());
  if (!cover) return fail(std::move(cover).error().context("Vendrel cover"));
  app->cover_ = upload(*cover);
  app->cover_width_ = cover->width;
  app->cover_height_ = cover->height;

  app->folder_text_ = library_text(app->engine_->settings());
  app->engine_->start(JobKind::check);
  return app;
}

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
  if (engine.rolled_back_version) s.rolled_back_version = *engine.rolled_back_version;
  s.offline = engine.offline;
  s.verified = engine.verified;
  s.update_available = engine_->update_available();
  s.launcher_version = launcher_.version;
  if (engine.launcher_from_package_manager)
    s.launcher_from_package_manager = &*engine.launcher_from_package_manager;
  if (notice_) {
    s.launcher_notice = &notice_text_;
    s.launcher_notice_warns = notice_->kind == LauncherNotice::Kind::restored;
  }
  return s;
}

void App::collect_background_answers() {
  if (auto picked = folder_picker_.take()) {
    if (!*picked) {
      picker_error_ = picked->error().text();
    } else if (**picked && dialog_ != Dialog::none) {
      folder_text_ = path_text(***picked);
      folder_error_ = false;
      picker_error_.reset();
    }
  }
  if (auto made = shortcut_.take()) {
    if (*made) {
      // Worded as it is drawn, in the language of that frame.
      shortcut_line_ = std::string();
      shortcut_failed_ = false;
    } else {
      shortcut_line_ = made->error().text();
      shortcut_failed_ = true;
    }
  }
  if (auto free = free_space_.take()) free_space_known_ = std::move(*free);
  if (auto opened = log_folder_.take(); opened && !*opened)
    log_folder_error_ = opened->error().text();
  if (auto opened = browser_.take(); opened && !*opened) {
    browser_error_ = opened->error().text();
    // The player may have closed the release notes meanwhile; with no other dialog open, they
    // open again to say why no browser appeared.
    if (dialog_ == Dialog::none) open_dialog(Dialog::release_notes);
  }
}

void App::self_update_frame() {
  ++frames_;
  if (frames_ == 1 && updated_ == LauncherReplaced::yes && !notice_) {
    // Started as the new launcher with nothing left to say by the hand-off: say who runs.
    notice_ = LauncherNotice{LauncherNotice::Kind::updated, launcher_.version, ""};
  }
  // A notice is news: it goes once it has stood on the idle screen for a while, or when the
  // player starts something else after seeing it.
  if (notice_) {
    const auto now = std::chrono::steady_clock::now();
    const std::uint64_t jobs = engine_->state().jobs_started;
    if (!engine_->busy() && !notice_seen_since_) {
      notice_seen_since_ = now;
      jobs_when_notice_seen_ = jobs;
    }
    // A job started since, even one that has already ended, is something else the player did.
    const bool started_since =
        notice_seen_since_ && (engine_->busy() || jobs != jobs_when_notice_seen_);
    if (notice_seen_since_ && (started_since || now - *notice_seen_since_ > notice_lasts)) {
      notice_.reset();
      notice_seen_since_.reset();
    }
  }
  if (notice_) {
    notice_text_ = notice_->kind == LauncherNotice::Kind::updated
                       ? launcher_updated_line(language(), notice_->version)
                       : std::string(texts(language()).launcher_restored);
  }
  // The window is open and draws: the apply step that watches this start may let go.
  if (frames_ == 1 && updated_ == LauncherReplaced::yes) {
    updated_ = LauncherReplaced::no;
    started_report_.start(
        [data = engine_->data_folder(), self = launcher_] { return report_started(data, self); });
  }
  (void)started_report_.take();
  // Nothing else may run while the launcher replaces itself: no job, no game, no dialog.
  if (engine_->launcher_staged() && !engine_->busy() && dialog_ == Dialog::none &&
      !folder_picker_.running() && !shortcut_.running())
    engine_->hand_off_launcher();
}

void App::note_widget(std::string id, platform::AccessibleRole role, std::string_view name) {
  const WidgetFacts facts = last_widget();
  access_.add(std::move(id), role, name, facts.bounds,
              role == platform::AccessibleRole::text ? 0 : facts.widget);
  platform::AccessibleItem& item = access_.last();
  item.enabled = facts.enabled;
  item.focused = facts.focused;
}

void App::note_text(std::string id, Rect bounds, std::string_view text) {
  access_.add(std::move(id), platform::AccessibleRole::text, text, bounds);
}

void App::press_for_reader(std::vector<std::string> asked) {
  for (std::string& id : asked) reader_presses_.push_back(std::move(id));
  // One press a frame: each is a frame's click, seen by the frame that follows as a click's
  // effects are.
  while (!reader_presses_.empty()) {
    const std::optional<std::uint32_t> widget = access_.press_target(reader_presses_.front());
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
  collect_background_answers();

  if (engine_->close_requested()) {
    requests.close = true;
    return requests;
  }

  const WindowRuleOutput rule = window_rule(
      {.activity = engine_->activity(),
       .minimize = engine_->settings().minimize ? MinimizeSetting::on : MinimizeSetting::off,
       .minimised_by_us = minimised_for_game_,
       .close_requested = input.close_requested});
  minimised_for_game_ = rule.minimised_by_us;
  requests.minimise = rule.minimise && !window_minimised_;
  requests.restore = rule.restore;
  requests.close = rule.close;

  self_update_frame();
  const ScreenState state = screen_state();
  draw_main_screen(state);
  const Dialog shown = dialog_;
  if (dialog_ != Dialog::none) {
    access_.clear();
    draw_dialog(state);
    if (shown == Dialog::release_notes && dialog_ != shown) browser_error_.reset();
    if (shown == Dialog::error_details && dialog_ != shown) log_folder_error_.reset();
  } else {
    close_dialog_popup();
    // An edited folder that was never confirmed is dropped when the dialog closes.
    folder_text_ = library_text(engine_->settings());
    folder_error_ = false;
  }

  if (note_texts(screen_state())) glyphs_grew_ = true;
  rebuild_fonts_if_needed();

  requests.repaint_after = repaint_interval(engine_->activity());
  // A press still to come is due in the next frame.
  if (!reader_presses_.empty()) requests.repaint_after = std::chrono::milliseconds(0);
  requests.taskbar =
      taskbar_progress(engine_->activity(), engine_->paused(), engine_->progress_snapshot());
  return requests;
}

bool App::note_texts(const ScreenState& state) {
  std::vector<std::string_view> shown;
  for (const ReleaseSummary* release : {state.latest, state.installed}) {
    if (release == nullptr) continue;
    shown.insert(shown.end(),
                 {release->version, release->notes.version, release->notes.en, release->notes.de});
  }
  if (state.last_error != nullptr) shown.push_back(*state.last_error);
  const std::optional<FailureLine> headline = failure_headline(state);
  if (headline) shown.push_back(headline->text);
  shown.push_back(folder_text_);
  if (picker_error_) shown.push_back(*picker_error_);
  if (shortcut_line_) shown.push_back(*shortcut_line_);

  bool grew = false;
  noted_texts_.resize(std::max(noted_texts_.size(), shown.size()));
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (noted_texts_[i] == shown[i]) continue;
    noted_texts_[i] = shown[i];
    grew = glyphs_.add(shown[i]) || grew;
  }
  return grew;
}

void App::rebuild_fonts_if_needed() {
  if (!glyphs_grew_ || font_build_.running() || font_build_.ready()) return;
  glyphs_grew_ = false;
  const std::vector<std::uint16_t> ranges = glyphs_.ranges();
  font_build_.start(
      [ranges] { return build_fonts(std::vector<ImWchar>(ranges.begin(), ranges.end())); });
}

void App::install_ready_fonts() {
  std::optional<BuiltFonts> built = font_build_.take();
  if (!built) return;
  // The context owns whichever atlas io.Fonts holds and deletes it with itself; the one it
  // replaces goes now, its ranges with it.
  ImGuiIO& io = ImGui::GetIO();
  ImFontAtlas* replaced = io.Fonts;
  io.Fonts = built->atlas.release();
  AtlasDelete{}(replaced);
  glyph_ranges_.reset();  // only the first atlas, built by the backend, read them
  fonts_ = built->fonts;
  rebuild_fonts_if_needed();
}

}  // namespace vendrel::gui
