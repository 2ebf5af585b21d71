#include <string>
#include <vector>

#include "desktop/folder_dialog.h"
#include "platform/program_output.h"

namespace vendrel::platform {

Result<std::optional<std::filesystem::path>> choose_folder(std::string_view title,
                                                           const std::filesystem::path& start) {
  constexpr std::string_view message = "Could not open the folder picker";
  std::error_code ignored;
  // Open at the nearest folder that exists.
  std::filesystem::path where = start;
  while (!where.empty() && where != where.root_path() &&
         !std::filesystem::is_directory(where, ignored))
    where = where.parent_path();

  std::filesystem::path program;
  std::vector<std::string> arguments;
  if (auto zenity = find_program("zenity")) {
    program = *zenity;
    arguments = {"--file-selection", "--directory", "--title=" + std::string(title)};
    // zenity opens inside a folder given with a trailing separator.
    if (!where.empty()) arguments.push_back("--filename=" + (where / "").string());
  } else if (auto kdialog = find_program("kdialog")) {
    program = *kdialog;
    arguments = {"--getexistingdirectory", where.empty() ? std::string("~") : where.string(),
                 "--title", std::string(title)};
  } else {
    return fail(Error(std::string(message)).with_cause("neither zenity nor kdialog is installed"));
  }
  auto ran = run_for_output(program, arguments);
  if (!ran) return fail(std::move(ran).error().context(std::string(message)));
  // Both pickers end with 1 when the player cancels.
  if (ran->exit_code == 1) return std::optional<std::filesystem::path>();
  if (ran->exit_code != 0) {
    std::string cause =
        program.filename().string() + " exited with " + std::to_string(ran->exit_code);
    if (!ran->err.empty()) cause += ": " + ran->err.substr(0, ran->err.find('\n'));
    return fail(Error(std::string(message)).with_cause(cause));
  }
  std::string chosen = ran->out;
  while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) chosen.pop_back();
  if (chosen.empty()) return std::optional<std::filesystem::path>();
  return std::optional<std::filesystem::path>(std::filesystem::path(chosen));
}

}  // namespace vendrel::platform
