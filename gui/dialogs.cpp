// The settings panel is the first dialog. One popup id serves every dialog, so opening one
// while another is open replaces it.
#include "gui/dialogs.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include <imgui/imgui.h>
#include <imgui/imgui_internal.h>
#include <imgui/imgui_stdlib.h>

#include "art/blobs.h"
#include "art/image.h"
#include "desktop/browser.h"
#include "desktop/folder_dialog.h"
#include "desktop/folder_open.h"
#include "desktop/shortcut.h"
#include "gui/main_screen_rules.h"
#include "gui/text_wrap.h"
#include "gui/widgets.h"
#include "platform/disk_space.h"
#include "platform/log.h"
#include "platform/path_text.h"
#include "release/service_client.h"

namespace vendrel::gui {

using platform::AccessibleRole;

namespace {

constexpr const char* popup_id = "##dialog";
constexpr float dialog_width = 540;
// What the notes dialog holds besides its notes, with the room kept above and below it: the
// heading, the version, the link, Close, the margins and spacing.
constexpr float notes_dialog_rest = 300;
constexpr std::array<std::uint64_t, 8> limit_choices = {0, 1, 2, 5, 10, 20, 50, 100};

// A widget the toolkit greys out takes no click; a press from the keyboard or a screen reader
// reaches its behaviour all the same, so that is refused here.
bool clicked_if_enabled(bool clicked) {
  return clicked && (GImGui->LastItemData.InFlags & ImGuiItemFlags_Disabled) == 0;
}

// Wrapped at the right edge of the dialog's contents, as far in from the frame as they are on
// the left (the inner margin and the indent); after SameLine, the lines keep to the column the
// text starts in.
void text_wrapped(std::string_view text) {
  ImGui::PushTextWrapPos(dialog_width - 12 - 14);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
}

void coloured_text(ImU32 colour, std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(colour));
  text_wrapped(text);
  ImGui::PopStyleColor();
}

}  // namespace

// A call to the desktop failed: the player's words in the error colour, the system's own under
// them, smaller and muted, for anyone who asks for help.
void Dialogs::draw_failure(std::string_view id, std::string_view sentence,
                           const std::string& cause) {
  coloured_text(palette::error, sentence);
  note_widget(access_, std::string(id), AccessibleRole::text, sentence);
  if (cause.empty()) return;
  ImGui::PushFont(fonts_.fonts().body14);
  coloured_text(palette::muted, cause);
  ImGui::PopFont();
  note_widget(access_, std::string(id) + "-cause", AccessibleRole::text, cause);
}

namespace {

bool button(std::string_view label, bool enabled = true) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = clicked_if_enabled(ImGui::Button(std::string(label).c_str()));
  ImGui::EndDisabled();
  return clicked;
}

// A button filled in `fill` (lighter while hovered, darker while held) with dark text.
bool filled_button(std::string_view label, ImU32 fill, ImVec4 hovered, ImVec4 held) {
  ImGui::PushStyleColor(ImGuiCol_Button, ImGui::ColorConvertU32ToFloat4(fill));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hovered);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, held);
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(palette::panel_fill));
  const bool clicked = clicked_if_enabled(ImGui::Button(std::string(label).c_str()));
  ImGui::PopStyleColor(4);
  return clicked;
}

// The accent button of a dialog: the action the dialog is about.
bool accent_button(std::string_view label) {
  return filled_button(label, palette::accent, ImVec4(250 / 255.f, 222 / 255.f, 160 / 255.f, 1),
                       ImVec4(222 / 255.f, 186 / 255.f, 110 / 255.f, 1));
}

// The button of an action that cannot be undone: in the error colour, never the gold of the
// dialog's ordinary main action.
bool destructive_button(std::string_view label) {
  return filled_button(label, palette::error, ImVec4(255 / 255.f, 194 / 255.f, 168 / 255.f, 1),
                       ImVec4(232 / 255.f, 150 / 255.f, 118 / 255.f, 1));
}

}  // namespace

Dialogs::Dialogs(Engine& engine, AccessibleList& access, const WindowFonts& fonts)
    : engine_(engine),
      access_(access),
      fonts_(fonts),
      folder_text_(library_text(engine.settings())) {}

void Dialogs::collect_answers() {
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
    if (dialog_ == Dialog::none) open(Dialog::release_notes);
  }
}

void Dialogs::frame(const ScreenState& state) {
  const Dialog shown = dialog_;
  if (dialog_ != Dialog::none) {
    access_.clear();
    draw(state);
    if (shown == Dialog::release_notes && dialog_ != shown) browser_error_.reset();
    if (shown == Dialog::error_details && dialog_ != shown) log_folder_error_.reset();
  } else {
    close_popup();
    // An edited folder that was never confirmed is dropped when the dialog closes.
    folder_text_ = library_text(engine_.settings());
    folder_error_ = false;
  }
}

void Dialogs::add_shown_texts(std::vector<std::string_view>& shown) const {
  shown.push_back(folder_text_);
  if (picker_error_) shown.push_back(*picker_error_);
  if (shortcut_line_) shown.push_back(*shortcut_line_);
  if (const auto& history = engine_.state().release_history) {
    for (const NotesEntry& entry : *history)
      shown.insert(shown.end(), {entry.notes.version, entry.notes.en, entry.notes.de});
  }
}

void Dialogs::close_button(std::string_view id, std::string_view label, std::string_view name) {
  const bool pressed = button(label);
  note_widget(access_, std::string(id), AccessibleRole::button, name);
  if (pressed) dialog_ = Dialog::none;
}

void Dialogs::close_popup() {
  // The selector went back to none without the dialog's own frame seeing it.
  if (ImGui::IsPopupOpen(popup_id)) ImGui::ClosePopupToLevel(0, true);
}

void Dialogs::open(Dialog dialog) {
  dialog_ = dialog;
  just_opened_ = true;
  popup_above_ = false;
  folder_error_ = false;
  picker_error_.reset();
  if (dialog == Dialog::settings) shortcut_line_.reset();
  // Where the game is to go starts empty: its own folder is the one place it cannot go.
  if (dialog == Dialog::move_game) folder_text_.clear();
}

void Dialogs::draw(const ScreenState& state) {
  if (!ImGui::IsPopupOpen(popup_id)) ImGui::OpenPopup(popup_id);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(dialog_width, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 26);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 12));
  const bool open = ImGui::BeginPopupModal(
      popup_id, nullptr,
      ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
          ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize);
  ImGui::PopStyleVar(3);
  if (!open) {
    dialog_ = Dialog::none;
    popup_above_ = false;
    return;
  }
  // Keep the contents off the rounded corners.
  ImGui::Indent(14);
  ImGui::Dummy(ImVec2(0, 4));

  const Texts& t = texts(state.language);
  const Dialog shown = dialog_;
  std::string_view title;
  const char* access_id = "dialog";
  switch (shown) {
    case Dialog::settings:
      title = t.settings;
      access_id = "dialog-settings";
      break;
    case Dialog::uninstall:
      title = t.uninstall_title;
      access_id = "dialog-uninstall";
      break;
    case Dialog::error_details:
      title = t.details;
      access_id = "dialog-details";
      break;
    case Dialog::install_welcome:
      title = t.install_title;
      access_id = "dialog-install";
      break;
    case Dialog::release_notes:
      title = t.release_notes;
      access_id = "dialog-notes";
      break;
    case Dialog::move_game:
      title = t.move_title;
      access_id = "dialog-move";
      break;
    case Dialog::release_history:
      title = t.release_history;
      access_id = "dialog-history";
      break;
    case Dialog::none:
      break;
  }
  access_.begin_dialog(access_id, title);
  ImGui::PushFont(fonts_.fonts().marcellus30);
  ImGui::TextUnformatted(title.data(), title.data() + title.size());
  ImGui::PopFont();
  ImGui::Spacing();

  // Every widget of a dialog is a tab stop, not only its text fields.
  ImGui::PushItemFlag(ImGuiItemFlags_Inputable, true);
  switch (shown) {
    case Dialog::settings:
      draw_settings(state);
      break;
    case Dialog::uninstall:
      draw_uninstall(state);
      break;
    case Dialog::error_details:
      draw_error_details(state);
      break;
    case Dialog::install_welcome:
      draw_install_welcome(state);
      break;
    case Dialog::release_notes:
      draw_release_notes(state);
      break;
    case Dialog::move_game:
      draw_move(state);
      break;
    case Dialog::release_history:
      draw_release_history(state);
      break;
    case Dialog::none:
      break;
  }
  ImGui::PopItemFlag();
  ImGui::Dummy(ImVec2(0, 4));
  ImGui::Unindent(14);

  // Escape and a click on the backdrop close the dialog, unless a drop-down of the dialog is
  // open above it (that one closes first), and not on the frame whose click opened it. The
  // toolkit closes a drop-down on Escape before this frame's widgets run, so whether one was
  // open is what the last frame saw.
  ImGuiContext& g = *GImGui;
  const bool drop_down_open = popup_above_ || g.OpenPopupStack.Size > 1;
  const ImRect frame = ImGui::GetCurrentWindow()->Rect();
  const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
  const bool backdrop_click =
      ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !frame.Contains(ImGui::GetMousePos());
  if (drop_down_open) {
    // The toolkit leaves a drop-down open under a click on the backdrop of its modal.
    if (backdrop_click && g.OpenPopupStack.Size > 1 &&
        ImGui::GetTopMostPopupModal() == ImGui::GetCurrentWindow() &&
        !ImGui::IsWindowHovered(ImGuiHoveredFlags_AnyWindow))
      ImGui::ClosePopupToLevel(g.BeginPopupStack.Size, true);
  } else if (!just_opened_ && (escape || backdrop_click)) {
    dialog_ = Dialog::none;
  }
  just_opened_ = false;
  if (dialog_ != shown) {
    if (dialog_ == Dialog::none) ImGui::CloseCurrentPopup();
    just_opened_ = dialog_ != Dialog::none;
  }
  popup_above_ = dialog_ != Dialog::none && g.OpenPopupStack.Size > 1;
  access_.end_dialog({frame.Min.x, frame.Min.y, frame.Max.x, frame.Max.y});
  ImGui::EndPopup();
}

void Dialogs::draw_folder_row(const ScreenState& state, FolderRow row) {
  const Texts& t = texts(state.language);
  const bool idle = state.activity == Activity::idle;
  const bool moving = row == FolderRow::move_target;
  // An installed game's folder changes only by moving the game, which the row then offers.
  const bool offers_move = !moving && state.installed != nullptr;
  const bool editable = idle && (moving || state.installed == nullptr);
  const std::string_view label = moving ? t.move_folder : t.game_folder;
  ImGui::TextUnformatted(label.data(), label.data() + label.size());
  ImGui::SameLine();
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(palette::muted));
  ImGui::TextUnformatted(t.folder_note.data(), t.folder_note.data() + t.folder_note.size());
  ImGui::PopStyleColor();

  const std::string beside(offers_move ? t.move_entry : t.browse);
  const float beside_width =
      ImGui::CalcTextSize(beside.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
  ImGui::SetNextItemWidth(dialog_width - 24 - 28 - beside_width - ImGui::GetStyle().ItemSpacing.x);
  ImGui::BeginDisabled(!editable);
  if (ImGui::InputText("##folder", &folder_text_)) folder_error_ = false;
  // Read as a text field named by its label, holding the folder.
  note_widget(access_, moving ? "move-folder" : "game-folder", AccessibleRole::editable_text,
              label);
  access_.last().value = folder_text_;
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (offers_move) {
    const bool move = button(beside, idle);
    note_widget(access_, "move", AccessibleRole::button, t.move_entry);
    if (move) open(Dialog::move_game);
  } else {
    ImGui::BeginDisabled(!editable || folder_picker_.running());
    const bool browse_clicked = clicked_if_enabled(ImGui::Button(beside.c_str()));
    note_widget(access_, "browse", AccessibleRole::button, t.browse);
    if (browse_clicked) {
      const std::string title(label);
      const std::filesystem::path start =
          path_from_utf8(folder_text_).value_or(engine_.settings().library);
      folder_picker_.start([title, start] { return platform::choose_folder(title, start); });
    }
    ImGui::EndDisabled();
  }
  if (folder_error_) {
    coloured_text(palette::error, t.bad_folder);
    note_widget(access_, "folder-error", AccessibleRole::text, t.bad_folder);
  }
  if (picker_error_) draw_failure("picker-error", t.picker_failed, *picker_error_);
}

void Dialogs::draw_free_space(const ScreenState& state, std::optional<std::uint64_t> needed_bytes) {
  if (!free_space_.running() && free_space_asked_ != folder_text_) {
    free_space_asked_ = folder_text_;
    free_space_.start([text = folder_text_] {
      FreeSpace answer{text, std::nullopt};
      std::optional<std::filesystem::path> folder = path_from_utf8(text);
      if (!folder || !folder->is_absolute()) return answer;
      // The folder is made by the install; its nearest existing parent is on the same volume.
      std::error_code ignored;
      while (!std::filesystem::exists(*folder, ignored) && folder->has_relative_path())
        *folder = folder->parent_path();
      if (auto free = platform::free_space(*folder)) answer.bytes = *free;
      return answer;
    });
  }
  if (free_space_known_ && free_space_known_->folder_text != folder_text_)
    free_space_known_.reset();
  if (!free_space_known_ || !free_space_known_->bytes) return;
  const std::uint64_t free = *free_space_known_->bytes;
  if (needed_bytes && free < *needed_bytes) {
    const std::string line = no_room_line(state.language, *needed_bytes, free);
    coloured_text(palette::error, line);
    note_widget(access_, "free-space", AccessibleRole::text, line);
    return;
  }
  const std::string line = free_space_line(state.language, free);
  coloured_text(palette::muted, line);
  note_widget(access_, "free-space", AccessibleRole::text, line);
}

bool Dialogs::apply_folder_text() {
  Settings settings = engine_.settings();
  if (folder_text_ == library_text(settings)) return true;
  const std::optional<std::filesystem::path> path = path_from_utf8(folder_text_);
  if (!path || !path->is_absolute()) {
    folder_error_ = true;
    return false;
  }
  settings.library = *path;
  // The engine sees the new library itself and loads what it holds.
  change_settings(std::move(settings));
  return true;
}

void Dialogs::draw_settings(const ScreenState& state) {
  const Texts& t = texts(state.language);
  const bool idle = state.activity == Activity::idle;
  const Settings& settings = engine_.settings();

  draw_folder_row(state);
  ImGui::Dummy(ImVec2(0, 6));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0, 6));

  bool minimize = settings.minimize;
  // The button padding would make the box as tall as a button.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, 4));
  const bool toggled = ImGui::Checkbox(std::string(t.minimize_while_playing).c_str(), &minimize);
  ImGui::PopStyleVar();
  note_widget(access_, "minimize", AccessibleRole::check_box, t.minimize_while_playing);
  access_.last().checked = settings.minimize;
  if (toggled) {
    Settings changed = settings;
    changed.minimize = minimize;
    change_settings(std::move(changed));
  }

  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(t.download_limit.data(),
                         t.download_limit.data() + t.download_limit.size());
  ImGui::SameLine();
  ImGui::SetNextItemWidth(180);
  const std::string current = speed_limit_label(state.language, settings.limit_mib);
  // The drop-down's own facts, read before an open list becomes the last widget.
  const ImVec2 cap_at = ImGui::GetCursorScreenPos();
  const ImGuiID cap = ImGui::GetID("##cap");
  access_.add("download-limit", AccessibleRole::combo_box, t.download_limit,
              {cap_at.x, cap_at.y, cap_at.x + 180, cap_at.y + ImGui::GetFrameHeight()}, cap);
  access_.last().value = current;
  access_.last().focused = GImGui->NavId == cap && !GImGui->NavDisableHighlight;
  if (ImGui::BeginCombo("##cap", current.c_str())) {
    for (const std::uint64_t choice : limit_choices) {
      const bool selected = choice == settings.limit_mib;
      const std::string label = speed_limit_label(state.language, choice);
      const bool picked = ImGui::Selectable(label.c_str(), selected);
      note_widget(access_, "limit-" + std::to_string(choice), AccessibleRole::radio_button, label);
      access_.last().checked = selected;
      if (picked && !selected) {
        Settings changed = settings;
        changed.limit_mib = choice;
        change_settings(std::move(changed));
      }
      if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }

  const bool shortcut = button(t.desktop_shortcut, idle && !shortcut_.running());
  note_widget(access_, "desktop-shortcut", AccessibleRole::button, t.desktop_shortcut);
  if (shortcut) {
    shortcut_line_.reset();
    platform::ShortcutRequest request{.name = "Vendrel",
                                      .comment = std::string(t.install_text),
                                      .icon_png = {},
                                      .target = engine_.launcher().executable};
    // The entry's icon: the largest image of the built-in icon file.
    if (auto png = art::icon_entry_png(art::icon_ico(), 256)) request.icon_png = *png;
    shortcut_.start([request] { return platform::create_desktop_shortcut(request); });
  }
  if (shortcut_line_ && !shortcut_failed_) {
    ImGui::SameLine();
    coloured_text(palette::muted, t.shortcut_created);
    note_widget(access_, "shortcut-line", AccessibleRole::text, t.shortcut_created);
  } else if (shortcut_line_) {
    draw_failure("shortcut-line", t.shortcut_failed, *shortcut_line_);
  }
  const bool check = button(t.check_for_updates, idle);
  note_widget(access_, "check-for-updates", AccessibleRole::button, t.check_for_updates);
  if (check) engine_.start(JobKind::check);
  if (state.installed != nullptr) {
    ImGui::SameLine();
    const bool verify = button(t.verify_repair, idle);
    note_widget(access_, "verify", AccessibleRole::button, t.verify_repair);
    if (verify) engine_.start(JobKind::verify);
    ImGui::SameLine();
    const bool uninstall = button(t.uninstall_entry, idle);
    note_widget(access_, "uninstall", AccessibleRole::button, t.uninstall_entry);
    if (uninstall) open(Dialog::uninstall);
  }

  ImGui::Dummy(ImVec2(0, 2));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0, 2));
  const bool done = accent_button(t.done);
  note_widget(access_, "done", AccessibleRole::button, t.done);
  if (done && apply_folder_text()) dialog_ = Dialog::none;
}

void Dialogs::draw_install_welcome(const ScreenState& state) {
  const Texts& t = texts(state.language);
  text_wrapped(t.install_text);
  note_widget(access_, "install-text", AccessibleRole::text, t.install_text);
  if (state.latest != nullptr) {
    const std::string size =
        download_line(state.language, state.latest->download_size, state.latest->total_size);
    coloured_text(palette::muted, size);
    note_widget(access_, "download-size", AccessibleRole::text, size);
  }
  ImGui::Dummy(ImVec2(0, 4));
  draw_folder_row(state);
  draw_free_space(state, state.latest != nullptr
                             ? std::optional<std::uint64_t>(state.latest->total_size)
                             : std::nullopt);
  ImGui::Dummy(ImVec2(0, 4));
  const bool start = accent_button(t.start_installation);
  note_widget(access_, "start-installation", AccessibleRole::button, t.start_installation);
  if (start && apply_folder_text()) {
    engine_.start(JobKind::install);
    dialog_ = Dialog::none;
  }
  ImGui::SameLine();
  close_button("cancel", t.cancel, t.cancel);
}

void Dialogs::draw_uninstall(const ScreenState& state) {
  const Texts& t = texts(state.language);
  text_wrapped(t.uninstall_text);
  note_widget(access_, "uninstall-text", AccessibleRole::text, t.uninstall_text);
  ImGui::Dummy(ImVec2(0, 4));
  close_button("cancel", t.cancel, t.cancel);
  ImGui::SameLine();
  const bool confirm = destructive_button(t.uninstall_confirm);
  note_widget(access_, "uninstall-confirm", AccessibleRole::button, t.uninstall_confirm);
  if (confirm) {
    engine_.start(JobKind::uninstall);
    dialog_ = Dialog::none;
  }
}

void Dialogs::draw_error_details(const ScreenState& state) {
  const Texts& t = texts(state.language);
  // Read-only text field: the player can select and copy the message. The field shows lines
  // as they are, so the message is broken into lines that fit it, and the field grows with
  // them up to ten lines before it scrolls.
  const ImGuiStyle& style = ImGui::GetStyle();
  const float field_width = dialog_width - 24 - 28;
  const float text_width = field_width - 2 * style.FramePadding.x - style.ScrollbarSize;
  const std::string& message = state.last_error != nullptr ? *state.last_error : std::string();
  // The player's words first, in the window's language; the failure's own words under them.
  // The plain "Something went wrong" has nothing to add here.
  const bool plain =
      state.last_error_kind == ErrorKind::other && !(state.offline && state.installed != nullptr);
  if (const std::optional<FailureLine> headline = failure_headline(state); headline && !plain) {
    coloured_text(headline->look == FailureLook::notice ? palette::accent : palette::text,
                  headline->text);
    note_widget(access_, "error-headline", AccessibleRole::text, headline->text);
  }
  ImFont* font = ImGui::GetFont();
  const float size = ImGui::GetFontSize();
  std::string text = wrap_text(message, text_width, [font, size](std::string_view piece) {
    return font->CalcTextSizeA(size, FLT_MAX, 0, piece.data(), piece.data() + piece.size()).x;
  });
  const int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  const float line_height = ImGui::GetTextLineHeight();
  const float height =
      std::clamp(static_cast<float>(lines) * line_height, 4 * line_height, 10 * line_height) +
      2 * style.FramePadding.y;
  ImGui::InputTextMultiline("##error", &text, ImVec2(field_width, height),
                            ImGuiInputTextFlags_ReadOnly);
  note_widget(access_, "error-message", AccessibleRole::text, message);
  // What the launcher did up to this failure, for a player asked to send it.
  const bool open_log = button(t.open_log_folder);
  note_widget(access_, "open-log-folder", AccessibleRole::button, t.open_log_folder);
  if (open_log) {
    const std::filesystem::path folder = platform::current_log_folder();
    if (log_folder_.start([folder] { return platform::open_folder(folder); }))
      log_folder_error_.reset();
  }
  if (log_folder_error_) draw_failure("log-folder-error", t.log_folder_failed, *log_folder_error_);
  ImGui::Dummy(ImVec2(0, 4));
  const bool idle = state.activity == Activity::idle;
  // A message that asks for the repair offers it, as the dialog's main action.
  if (offers_repair(state)) {
    ImGui::BeginDisabled(!idle);
    const bool repair = accent_button(std::string(t.verify_repair) + "###repair");
    note_widget(access_, "repair", AccessibleRole::button, t.verify_repair);
    ImGui::EndDisabled();
    if (repair) {
      engine_.start(JobKind::verify);
      dialog_ = Dialog::none;
    }
    ImGui::SameLine();
    const bool check = button(t.check_again, idle);
    note_widget(access_, "check-again", AccessibleRole::button, t.check_again);
    if (check) {
      engine_.start(JobKind::check);
      dialog_ = Dialog::none;
    }
  } else {
    const bool check = accent_button(t.check_again);
    note_widget(access_, "check-again", AccessibleRole::button, t.check_again);
    if (check) {
      engine_.start(JobKind::check);
      dialog_ = Dialog::none;
    }
  }
  ImGui::SameLine();
  close_button("close", t.close, t.close);
}

void Dialogs::draw_move(const ScreenState& state) {
  const Texts& t = texts(state.language);
  text_wrapped(t.move_text);
  note_widget(access_, "move-text", AccessibleRole::text, t.move_text);
  ImGui::Dummy(ImVec2(0, 4));
  draw_folder_row(state, FolderRow::move_target);
  // What the store holds is counted by the move itself, which refuses with both figures.
  draw_free_space(state, std::nullopt);
  ImGui::Dummy(ImVec2(0, 4));
  const bool idle = state.activity == Activity::idle;
  ImGui::BeginDisabled(!idle);
  const bool confirm = accent_button(t.move_confirm);
  note_widget(access_, "move-confirm", AccessibleRole::button, t.move_confirm);
  ImGui::EndDisabled();
  if (confirm) {
    const std::optional<std::filesystem::path> path = path_from_utf8(folder_text_);
    if (!path || !path->is_absolute()) {
      folder_error_ = true;
    } else {
      engine_.start_move(*path);
      dialog_ = Dialog::none;
    }
  }
  ImGui::SameLine();
  close_button("cancel", t.cancel, t.cancel);
}

void Dialogs::draw_release_notes(const ScreenState& state) {
  const Texts& t = texts(state.language);
  const NotesView notes = notes_view(state);
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(palette::accent));
  ImGui::PushFont(fonts_.fonts().bold12);
  ImGui::TextUnformatted(notes.version.c_str());
  note_widget(access_, "notes-version", AccessibleRole::text, notes.version);
  ImGui::PopFont();
  ImGui::PopStyleColor();
  // Long notes scroll inside the dialog, which keeps its heading, link and Close in view: the
  // notes take what the window leaves once the rest of the dialog is in.
  const float width = dialog_width - 24 - 28;
  const float wrap = width - ImGui::GetStyle().ScrollbarSize - 4;
  const float text_height =
      ImGui::CalcTextSize(notes.text.c_str(), notes.text.c_str() + notes.text.size(), false, wrap)
          .y;
  const float room = ImGui::GetMainViewport()->WorkSize.y - notes_dialog_rest;
  const float height = std::max(std::min(text_height, room), ImGui::GetTextLineHeight() * 3);
  if (text_height <= height) {
    text_wrapped(notes.text);
  } else {
    ImGui::BeginChild("##notes", ImVec2(width, height), false);
    ImGui::PushTextWrapPos(wrap);
    ImGui::TextUnformatted(notes.text.c_str(), notes.text.c_str() + notes.text.size());
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
  }
  note_widget(access_, "notes-text", AccessibleRole::text, notes.text);
  ImGui::Dummy(ImVec2(0, 4));

  // The link: accent text with an underline, the pointing hand while hovered.
  const std::string link(t.read_all_releases);
  const ImVec2 size = ImGui::CalcTextSize(link.c_str());
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(palette::accent));
  ImGui::TextUnformatted(link.c_str());
  ImGui::PopStyleColor();
  const HitResult hit = hit_area("releases", link, {at.x, at.y, at.x + size.x, at.y + size.y});
  note_widget(access_, "read-all-releases", AccessibleRole::button, link);
  if (hit.hovered)
    ImGui::GetWindowDrawList()->AddLine(
        ImVec2(at.x, at.y + size.y), ImVec2(at.x + size.x, at.y + size.y), palette::accent, 1.0f);
  if (hit.clicked) {
    // Built from the build's service host alone; nothing of the release reaches the address.
    const std::string url = ServiceEndpoints::built_in().releases_page_url();
    if (browser_.start([url] { return platform::open_in_browser(url); })) browser_error_.reset();
  }
  if (browser_error_) draw_failure("browser-error", t.browser_failed, *browser_error_);
  ImGui::Dummy(ImVec2(0, 4));
  const bool history = button(t.release_history);
  note_widget(access_, "release-history", AccessibleRole::button, t.release_history);
  if (history) {
    engine_.fetch_release_history();
    open(Dialog::release_history);
  }
  ImGui::SameLine();
  close_button("close", std::string(t.close) + "###close", t.close);
}

void Dialogs::draw_release_history(const ScreenState& state) {
  const Texts& t = texts(state.language);
  const EngineState& engine = engine_.state();
  if (!engine.release_history && engine.history_loading) {
    coloured_text(palette::muted, t.history_loading);
    note_widget(access_, "history-loading", AccessibleRole::text, t.history_loading);
  } else if (!engine.release_history) {
    draw_failure("history-error", t.history_failed, engine.history_error.value_or(""));
  } else if (engine.release_history->empty()) {
    coloured_text(palette::muted, t.history_empty);
    note_widget(access_, "history-empty", AccessibleRole::text, t.history_empty);
  } else {
    // Every version's notes scroll in the room the window leaves, the heading and Close in view.
    const float width = dialog_width - 24 - 28;
    const float wrap = width - ImGui::GetStyle().ScrollbarSize - 4;
    const float room = std::max(ImGui::GetMainViewport()->WorkSize.y - notes_dialog_rest,
                                ImGui::GetTextLineHeight() * 3);
    ImGui::BeginChild("##history", ImVec2(width, room), false);
    ImGui::PushTextWrapPos(wrap);
    int index = 0;
    for (const NotesEntry& entry : *engine.release_history) {
      const std::string suffix = std::to_string(index++);
      ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(palette::accent));
      ImGui::PushFont(fonts_.fonts().bold12);
      ImGui::TextUnformatted(entry.notes.version.c_str());
      ImGui::PopFont();
      ImGui::PopStyleColor();
      note_widget(access_, "history-version-" + suffix, AccessibleRole::text, entry.notes.version);
      const std::string& notes =
          state.language == Language::german ? entry.notes.de : entry.notes.en;
      ImGui::TextUnformatted(notes.c_str(), notes.c_str() + notes.size());
      note_widget(access_, "history-notes-" + suffix, AccessibleRole::text, notes);
      ImGui::Dummy(ImVec2(0, 6));
    }
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
  }
  ImGui::Dummy(ImVec2(0, 4));
  close_button("close", std::string(t.close) + "###close", t.close);
}

}  // namespace vendrel::gui
