// clang-format off
#include <windows.h>
// clang-format on

#include <knownfolders.h>
#include <shlobj.h>

#include <string>
#include <system_error>
#include <vector>

#include "desktop/shortcut.h"
#include "platform/os_error.h"
#include "platform/program_output.h"
#include "platform/wide.h"

namespace vendrel::platform {
namespace {

constexpr std::string_view message = "Could not create desktop shortcut";

// The script reads every value from its environment, so no path is ever part of its text.
constexpr std::wstring_view script =
    L"$ErrorActionPreference = 'Stop'\n"
    L"$desktop = [Environment]::GetFolderPath('Desktop')\n"
    L"$link = Join-Path $desktop ($env:VENDREL_SHORTCUT_NAME + '.lnk')\n"
    L"$shell = New-Object -ComObject WScript.Shell\n"
    L"$s = $shell.CreateShortcut($link)\n"
    L"$s.TargetPath = $env:VENDREL_SHORTCUT_TARGET\n"
    L"$s.WorkingDirectory = Split-Path -Parent $env:VENDREL_SHORTCUT_TARGET\n"
    L"$s.Description = $env:VENDREL_SHORTCUT_COMMENT\n"
    L"$s.IconLocation = $env:VENDREL_SHORTCUT_TARGET + ',0'\n"
    L"$s.Save()\n";

// -EncodedCommand takes the script as Base64 of its UTF-16LE bytes.
std::string encoded_script() {
  // Each character gives two bytes, low byte first, which is what makes the text UTF-16LE: the
  // leading '$' (0x0024) becomes 24 00.
  std::string bytes;
  for (const wchar_t c : script) {
    bytes.push_back(static_cast<char>(c & 0xff));
    bytes.push_back(static_cast<char>((c >> 8) & 0xff));
  }
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Three bytes make four output characters of six bits each. The script starts with "$E", so the
  // first group is 24 00 45: n is 0x240045, its six-bit parts are 9, 0, 1 and 5, and "JABF" comes
  // out.
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended and
    // spilling into the other bytes of n.
    const std::uint32_t a = static_cast<unsigned char>(bytes[i]);
    const std::uint32_t b = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    const std::uint32_t c = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
    const std::uint32_t n = (a << 16) | (b << 8) | c;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    // A last group of one byte ends in "==", one of two bytes in "="; the zeros put in for the
    // absent bytes only fill up the bits.
    out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
  }
  return out;
}

// The shortcut's file where the script writes it: the player's Desktop folder.
Result<std::filesystem::path> shortcut_file(const std::string& name) {
  PWSTR folder = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &folder);
  std::filesystem::path desktop;
  if (SUCCEEDED(hr) && folder != nullptr) desktop = std::filesystem::path(folder);
  // The buffer is the caller's to free even when the call failed, and freeing null does nothing,
  // so this runs before the result is judged.
  CoTaskMemFree(folder);
  if (desktop.empty()) return fail("No Desktop folder");
  // The name must be built just as the script builds $link, or the check after the run looks for a
  // different file.
  return desktop / std::filesystem::path(wide_from_utf8(name + ".lnk"));
}

}  // namespace

// Runs the script in PowerShell, then looks for the file it should have written. Each failure,
// from whichever step, is returned under the same message with its own cause.
Status create_desktop_shortcut(const ShortcutRequest& request) {
  std::vector<wchar_t> self(32768);
  const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  // A path that does not fit is cut short and reported with the full buffer size, so a length
  // equal to the size is a failure too.
  if (length == 0 || length >= self.size())
    return fail(os_error(std::string(message), static_cast<std::int64_t>(GetLastError())));
  const std::string target = request.target.empty()
                                 ? utf8_from_wide(std::wstring_view(self.data(), length))
                                 : utf8_from_wide(request.target.wstring());

  wchar_t system[MAX_PATH];
  const UINT system_length = GetSystemDirectoryW(system, MAX_PATH);
  if (system_length == 0 || system_length >= MAX_PATH)
    return fail(os_error(std::string(message), static_cast<std::int64_t>(GetLastError())));
  // A full path under the system directory, so PATH has no say in which powershell.exe runs.
  const std::filesystem::path powershell =
      std::filesystem::path(system) / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe";

  const std::vector<std::string> arguments{"-NoProfile", "-NonInteractive", "-ExecutionPolicy",
                                           "Bypass",     "-EncodedCommand", encoded_script()};
  // These names must match the $env: names in the script.
  auto ran = run_for_output(powershell, arguments,
                            {{"VENDREL_SHORTCUT_NAME", request.name},
                             {"VENDREL_SHORTCUT_TARGET", target},
                             {"VENDREL_SHORTCUT_COMMENT", request.comment}});
  if (!ran) return fail(std::move(ran).error().context(std::string(message)));
  if (ran->exit_code != 0) {
    // Only the first line of the error output becomes the cause; without a line break,
    // find_first_of gives npos and substr keeps the whole text.
    std::string cause = ran->err.empty()
                            ? "powershell exited with " + std::to_string(ran->exit_code)
                            : ran->err.substr(0, ran->err.find_first_of("\r\n"));
    return fail(Error(std::string(message)).with_cause(cause));
  }
  // A PowerShell that is only a stand-in (Wine's) ends with 0 having written nothing: only the
  // file itself says the shortcut is there.
  auto link = shortcut_file(request.name);
  if (!link) return fail(std::move(link).error().context(std::string(message)));
  std::error_code code;
  // The size is asked only for a regular file. When that query fails it returns the largest value,
  // not 0, so the error code has to be tested as well, and after it.
  if (!std::filesystem::is_regular_file(*link, code) ||
      std::filesystem::file_size(*link, code) == 0 || code)
    return fail(
        Error(std::string(message))
            .with_cause("powershell wrote no shortcut to " + utf8_from_wide(link->wstring())));
  return {};
}

}  // namespace vendrel::platform
