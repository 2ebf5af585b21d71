// The main screen: cover, header, title, course label, status block and notes teaser, drawn
// in one window that fills the viewport.
#include <algorithm>
#include <string>

#include <imgui/imgui.h>

#include "gui/app.h"
#include "gui/layout.h"
#include "gui/main_screen_rules.h"
#include "gui/widgets.h"

namespace vendrel::gui {

using platform::AccessibleRole;

namespace {

// From the pause button's centre to the cancel button's: two 42-point buttons, 10 apart.
constexpr float cancel_button_gap = 52;

// No default case, so a compiler can warn when a new colour is left out; muted leaves the switch
// and shares the final return.
ImU32 dot_colour(DotColour dot) {
  switch (dot) {
    case DotColour::accent:
      return palette::accent;
    case DotColour::online:
      return palette::online;
    case DotColour::muted:
      break;
  }
  return palette::muted;
}

// The first lines of the notes for the teaser: up to two wrapped lines.
std::string teaser_text(ImFont* font, float size, const std::string& notes, float width) {
  // Only the first line of the notes counts. Without a line break find() gives npos, and substr()
  // then takes the whole text.
  std::string first = notes.substr(0, notes.find('\n'));
  const char* begin = first.c_str();
  const char* end = begin + first.size();
  const char* cut = begin;
  for (int line = 0; line < 2 && cut < end; ++line) {
    // The call takes a scale, not a size, so the wanted size is divided by the size the font was
    // built at. It returns where the line must break.
    cut = font->CalcWordWrapPositionA(1.0f * size / font->FontSize, cut, end, width);
    // A wrap that makes no progress ends the loop, and what was cut so far is shown.
    if (cut == begin) break;
    while (cut < end && *cut == ' ') ++cut;
  }
  // Spaces at the cut are dropped next, so that the ellipsis follows the last word directly.
  std::string shown(begin, cut);
  while (!shown.empty() && shown.back() == ' ') shown.pop_back();
  // Marks only what is left of the first line; further lines of the notes bring no ellipsis.
  if (cut < end) shown += "…";
  return shown;
}

}  // namespace

// Draws from back to front: the draw list paints in the order of its calls, so the cover must come
// first and the header, title and status block after it. The rectangle is taken from the viewport
// and laid out anew in every call, so a resized window needs no extra handling.
void App::draw_main_screen(const ScreenState& state) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->WorkPos);
  ImGui::SetNextWindowSize(viewport->WorkSize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImGui::ColorConvertU32ToFloat4(palette::panel_fill));
  // NoBringToFrontOnFocus keeps a click on this window, which fills the viewport, from raising it
  // over the others.
  const ImGuiWindowFlags flags =
      ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
      ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse;
  // ImGui wants End() for each Begin(), whatever Begin() returns, so no early return may come
  // between here and the end of the method.
  ImGui::Begin("##main", nullptr, flags);
  // Begin() has taken the style by now. Popping it here keeps tooltips opened further down from
  // inheriting it; the count must match the three pushes above.
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);

  // In screen coordinates, as the draw list expects them, so the layout's results can be used
  // without an offset.
  const Rect r{viewport->WorkPos.x, viewport->WorkPos.y, viewport->WorkPos.x + viewport->WorkSize.x,
               viewport->WorkPos.y + viewport->WorkSize.y};
  const MainLayout l = main_layout(r);
  ImDrawList* list = ImGui::GetWindowDrawList();

  // 1. The cover, scaled to cover the area above the bottom band and cropped to its centre.
  if (cover_ != nullptr && cover_width_ > 0 && cover_height_ > 0) {
    const float area_w = l.cover.width();
    const float area_h = l.cover.height();
    // The larger ratio fills the area in both directions. A 1600 by 1000 picture on an area of
    // 1024 by 531.2 has the ratios 0.64 and 0.53; with 0.64 the full width shows and about 83
    // percent of the height, from v = 0.085 to 0.915.
    const float scale = std::max(area_w / cover_width_, area_h / cover_height_);
    const float shown_w = area_w / (cover_width_ * scale);
    const float shown_h = area_h / (cover_height_ * scale);
    const ImVec2 uv0((1 - shown_w) / 2, (1 - shown_h) / 2);
    const ImVec2 uv1(uv0.x + shown_w, uv0.y + shown_h);
    list->AddImage(cover_, to_im({l.cover.left, l.cover.top}),
                   to_im({l.cover.right, l.cover.bottom}), uv0, uv1);
  }

  draw_header(state, l);

  const Texts& t = texts(state.language);
  // 8. Title and facts.
  note_text("title",
            draw_text(list, fonts_.fonts().marcellus_title, l.title_size, l.title_anchor,
                      Anchor::left_centre, palette::text, t.game_title),
            t.game_title);
  // The 4 points make up for the title's anchor, which the layout sets 4 to the left of the
  // content, so the facts start exactly at the content's edge.
  note_text("facts",
            draw_text(list, fonts_.fonts().body17, 17,
                      {l.title_anchor.x + 4, l.title_anchor.y + l.facts_offset},
                      Anchor::left_centre, palette::muted, t.facts),
            t.facts);

  // 9. Course label.
  draw_text(list, fonts_.fonts().marcellus20, 20, {l.content.right, l.content.bottom - 46},
            Anchor::right_bottom, palette::text, t.course_name);
  draw_text(list, fonts_.fonts().bold11, 11, {l.content.right, l.content.bottom - 28},
            Anchor::right_bottom, palette::muted, t.course_label);

  draw_status_block(state, l);
  draw_notes_teaser(state, l);
  ImGui::End();
}

// Places everything on the header's centre line. The emblem and wordmark are anchored at the left
// and the buttons at the right; the service status ends at a fixed right edge and grows to the
// left, so its dot and tooltip area follow from the drawn text's box.
void App::draw_header(const ScreenState& state, const MainLayout& l) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const Texts& t = texts(state.language);
  const float q = l.header_line;

  draw_emblem(list, l.emblem_centre, l.emblem_radius);
  draw_text(list, fonts_.fonts().bold13, 13, l.wordmark_anchor, Anchor::left_centre, palette::text,
            t.wordmark);

  // Asked before the gear is drawn, because its colour depends on the hover.
  const HitResult gear = hit_area("settings", t.settings, l.settings_button);
  note_widget(access_, "settings", AccessibleRole::button, t.settings);
  draw_gear(list, l.settings_button.centre(), gear.hovered ? palette::accent : palette::text);
  if (gear.clicked) dialogs_.open(Dialog::settings);

  struct LanguageButton {
    const char* label;
    const char* access_id;
    // Read as the language's own name: the letters alone read as letters.
    const char* access_name;
    Rect rect;
    bool german;
  } buttons[] = {{"EN", "language-en", "English", l.language_en, false},
                 {"DE", "language-de", "Deutsch", l.language_de, true}};
  for (const LanguageButton& b : buttons) {
    // True for one of the two buttons: with German the DE button matches, with any other language
    // the EN button.
    const bool current = (state.language == Language::german) == b.german;
    const HitResult hit = hit_area(b.label, b.label, b.rect);
    note_widget(access_, b.access_id, AccessibleRole::radio_button, b.access_name);
    // last() is the entry noted just above, so nothing may be added to access_ in between.
    access_.last().checked = current;
    const ImU32 colour = current ? palette::accent : hit.hovered ? palette::text : palette::muted;
    const Vec2 c = b.rect.centre();
    draw_text(list, fonts_.fonts().bold14, 14, c, Anchor::centre, colour, b.label);
    if (current)
      list->AddLine(ImVec2(c.x - 10, q + 13), ImVec2(c.x + 10, q + 13), palette::accent, 1.5f);
    // Compared with the engine's settings, not with the language on screen, so a click on the
    // language already set starts no save. The change goes into a copy, which carries the other
    // settings along as they are.
    if (hit.clicked && engine_->settings().german != b.german) {
      Settings changed = engine_->settings();
      changed.german = b.german;
      // The engine saves them off this thread; a failure lands in its error line.
      (void)engine_->change_settings(std::move(changed));
    }
  }

  list->AddLine(ImVec2(l.separator_x, q - 10), ImVec2(l.separator_x, q + 10),
                palette::header_separator, 1.0f);

  const ServiceLine line = service_line(state);
  const Rect box = draw_text(list, fonts_.fonts().bold14, 14, l.status_anchor, Anchor::right_centre,
                             palette::text, line.text);
  // The dot's centre lies 13 left of the text and its radius is 4, so it reaches 17 out; the
  // tooltip area below starts at 18 and takes the dot in.
  list->AddCircleFilled(ImVec2(box.left - 13, q), 4, dot_colour(line.dot), 16);
  note_text("service-status", box, line.text);
  // Puts the tooltip's text into the access entry too, whether or not the mouse is over the line.
  if (line.tooltip) access_.last().value = *line.tooltip;
  if (line.tooltip && ImGui::IsWindowHovered() &&
      ImGui::IsMouseHoveringRect(to_im({box.left - 18, box.top}), to_im({box.right, box.bottom}))) {
    ImGui::BeginTooltip();
    ImGui::PushFont(fonts_.fonts().body14);
    ImGui::TextUnformatted(line.tooltip->c_str());
    ImGui::PopFont();
    ImGui::EndTooltip();
  }
}

// Shows one of two faces: a job with its progress and buttons, or the idle screen with its actions
// and a line of text. The job's part returns early, so the buttons that start jobs are not drawn
// while one runs. Clicks go straight to the engine or open a dialog; nothing is kept here between
// frames.
void App::draw_status_block(const ScreenState& state, const MainLayout& l) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const Texts& t = texts(state.language);
  const float b = l.status_top;
  const float left = l.content.left;

  if (state.activity != Activity::idle) {
    const std::string_view heading = job_heading(state);
    note_text("job-heading",
              draw_text(list, fonts_.fonts().bold19, 19, {left, b}, Anchor::left_top, palette::text,
                        heading),
              heading);
    if (shows_progress_bar(state.activity)) {
      const float fraction = progress_fraction(state.progress.done, state.progress.total);
      list->AddRectFilled(ImVec2(l.bar_left, b + 37), ImVec2(l.bar_right, b + 43), palette::lines,
                          3);
      // Nothing is filled at zero, as a rounded bar without width has no sensible shape.
      if (fraction > 0)
        list->AddRectFilled(ImVec2(l.bar_left, b + 37),
                            ImVec2(l.bar_left + (l.bar_right - l.bar_left) * fraction, b + 43),
                            palette::accent, 3);
      const std::string percent = percent_text(state.progress.done, state.progress.total);
      draw_text(list, fonts_.fonts().bold17, 17, {l.bar_right, b}, Anchor::right_top, palette::text,
                percent);
      // One entry for heading and bar together: it reaches from the heading's top to the bar's
      // lower edge, with the percentage as its value.
      access_.add("progress", AccessibleRole::progress_bar, heading,
                  {l.bar_left, b, l.bar_right, b + 43});
      access_.last().value = percent;
      // The figures share one line as far as the pause button; a line that cannot take the
      // next figure ends there, and the figure begins the next line without its separator.
      ImFont* font = fonts_.fonts().body14;
      // Measures on a single line, without a wrap width. The end pointer is passed because a
      // string_view need not end in a zero byte.
      const auto measure = [font](std::string_view text) {
        return font->CalcTextSizeA(14, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
      };
      // The pause button's centre is 44 right of the bar and its radius 21; 8 more stay free. With
      // a bar of 428 points that leaves 428 + 44 - 21 - 8 = 443.
      const float detail_width = l.bar_right + 44 - 21 - 8 - left;
      const std::string detail =
          fit_on_lines(job_detail(state), detail_separator, detail_width, measure);
      note_text(
          "progress-detail",
          draw_text(list, font, 14, {left, b + 43 + 12}, Anchor::left_top, palette::muted, detail),
          detail);
    }
    // Decided apart from the progress bar, so an activity may have one without the other. The
    // buttons' places come from the bar's end in either case.
    if (shows_pause_button(state.activity)) {
      const Vec2 centre{l.bar_right + 44, b + 40};
      // As wide as the circle drawn below, whose radius is 21; change both together.
      const Rect rect = Rect::centred(centre, 42, 42);
      const HitResult hit = hit_area("pause", state.paused ? t.resume : t.pause, rect);
      note_widget(access_, "pause", AccessibleRole::button, state.paused ? t.resume : t.pause);
      list->AddCircle(to_im(centre), 21, hit.hovered ? palette::text : palette::lines, 40, 1.3f);
      if (state.paused)
        draw_play_glyph(list, centre, palette::accent);
      else
        draw_pause_glyph(list, centre, palette::accent);
      // Asks for the opposite of the state this frame was drawn from, so the click does what the
      // glyph showed.
      if (hit.clicked) engine_->set_paused(!state.paused);

      // Beside it, the cancel: the job stops, what it downloaded stays cached.
      const Vec2 cancel_centre{centre.x + cancel_button_gap, centre.y};
      const HitResult cancel =
          hit_area("cancel", t.cancel_transfer, Rect::centred(cancel_centre, 42, 42));
      note_widget(access_, "cancel", AccessibleRole::button, t.cancel_transfer);
      list->AddCircle(to_im(cancel_centre), 21, cancel.hovered ? palette::text : palette::lines, 40,
                      1.3f);
      draw_cancel_glyph(list, cancel_centre, palette::accent);
      if (cancel.hovered) {
        ImGui::BeginTooltip();
        ImGui::PushFont(fonts_.fonts().body14);
        ImGui::TextUnformatted(t.cancel_transfer_hint.data(),
                               t.cancel_transfer_hint.data() + t.cancel_transfer_hint.size());
        ImGui::PopFont();
        ImGui::EndTooltip();
      }
      if (cancel.clicked) engine_->cancel();
    }
    // The main action and the idle line below belong to a screen without a job.
    return;
  }
  // The store has not answered yet (the first frames of a start): no button that could be
  // the wrong one.
  if (!state.installed_known) return;

  // The label and the switch below both use this one value, so the button does what it says.
  const MainAction action = main_action(state);
  const std::string_view label = main_action_label(state.language, action);
  const HitResult main =
      drawn_button("main", label, l.main_button, ButtonLook::primary, fonts_.fonts().bold15);
  note_widget(access_, "main-button", AccessibleRole::button, label);
  if (main.clicked) {
    // Installing opens a dialog first; the other actions start their job at once.
    switch (action) {
      case MainAction::try_again:
        engine_->start(JobKind::check);
        break;
      case MainAction::update:
        engine_->start(JobKind::update);
        break;
      case MainAction::install:
        dialogs_.open(Dialog::install_welcome);
        break;
      case MainAction::play:
        engine_->start(JobKind::play);
        break;
      case MainAction::play_offline:
        engine_->start(JobKind::play_offline);
        break;
    }
  }
  float below = l.main_button.bottom;
  // Without an installed game there is nothing to play, so no second button is drawn.
  if (state.installed != nullptr) {
    // With Play offline as the main action (maintenance), Play is the one beside it.
    const bool online_beside = action == MainAction::play_offline;
    const std::string_view beside = online_beside ? t.play : t.play_offline;
    // The id and the label change with the job the button starts, while its place stays the same.
    const HitResult offline =
        drawn_button(online_beside ? "online" : "offline", beside, l.offline_button,
                     ButtonLook::secondary, fonts_.fonts().bold15);
    note_widget(access_, online_beside ? "play-online" : "play-offline", AccessibleRole::button,
                beside);
    if (offline.clicked) engine_->start(online_beside ? JobKind::play : JobKind::play_offline);
  }

  const IdleLine line = idle_line(state);
  if (line.kind == IdleLineKind::none) return;
  // Errors and warnings share a colour, a notice takes the accent, and the remaining kinds are
  // muted.
  const ImU32 colour = line.kind == IdleLineKind::error || line.kind == IdleLineKind::warning
                           ? palette::error
                       : line.kind == IdleLineKind::notice ? palette::accent
                                                           : palette::muted;
  // A long line wraps before the course label at the right.
  const auto width_of = [](ImFont* font, float size, std::string_view text) {
    return font->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
  };
  // The course label has two lines in different fonts, so the wider one sets how far the text may
  // run.
  const float label_width = std::max(width_of(fonts_.fonts().marcellus20, 20, t.course_name),
                                     width_of(fonts_.fonts().bold11, 11, t.course_label));
  // Keeps 24 points clear of the label. The floor of 120 keeps the wrap width positive on a narrow
  // panel or with a long course name, even if the text then comes closer to the label.
  const float line_width = std::max(l.content.right - label_width - 24 - left, 120.0f);
  const Rect box = draw_text(list, fonts_.fonts().body14, 14, {left, below + 12}, Anchor::left_top,
                             colour, line.text, line_width);
  note_text("status-line", box, line.text);
  // The drawn text itself is the button, with all its wrapped lines, since the box comes from the
  // drawing.
  if (line.opens_details) {
    const HitResult details = hit_area("error", t.details, box);
    note_widget(access_, "details", AccessibleRole::button, t.details);
    if (details.clicked) dialogs_.open(Dialog::error_details);
  }
  // Hangs from the measured bottom of the line above, so it moves down when that line wraps.
  if (!line.below.empty()) {
    note_text("status-line-below",
              draw_text(list, fonts_.fonts().body14, 14, {left, box.bottom + 4}, Anchor::left_top,
                        palette::muted, line.below, line_width),
              line.below);
  }
}

// Fills the band under the cover. The teaser's place follows from the heading's drawn box, while
// the button at the right has its own place from the layout.
void App::draw_notes_teaser(const ScreenState& state, const MainLayout& l) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const Texts& t = texts(state.language);
  // Runs across the whole panel, past the content's margins, along the cover's lower edge.
  list->AddLine(ImVec2(l.panel.left, l.cover.bottom), ImVec2(l.panel.right, l.cover.bottom),
                palette::lines, 1.0f);
  const NotesView notes = notes_view(state);
  const std::string heading_text = notes_heading(state.language, notes.version);
  const Rect heading = draw_text(list, fonts_.fonts().bold12, 12, {l.content.left, l.teaser_top},
                                 Anchor::left_top, palette::accent, heading_text);
  note_text("whats-new", heading, heading_text);
  // The layout takes 195 from the content's width for the button, 160 wide, and a gap. Content of
  // 235 points or less leaves too little for words, and only the heading and the button remain.
  if (l.notes_width > 40) {
    const std::string teaser = teaser_text(fonts_.fonts().body16, 16, notes.text, l.notes_width);
    note_text("notes-teaser",
              draw_text(list, fonts_.fonts().body16, 16, {l.content.left, heading.bottom + 8},
                        Anchor::left_top, palette::text, teaser, l.notes_width),
              teaser);
  }
  const HitResult notes_button = drawn_button("notes", t.release_notes, l.notes_button,
                                              ButtonLook::secondary, fonts_.fonts().bold15);
  note_widget(access_, "release-notes", AccessibleRole::button, t.release_notes);
  if (notes_button.clicked) dialogs_.open(Dialog::release_notes);
}

}  // namespace vendrel::gui
