#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/long_path.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/wide.h"

namespace vendrel::platform {

namespace {

std::string narrow(const std::filesystem::path& path) { return utf8_from_wide(path.native()); }

// CreateProcessW takes neither the program nor the working folder in the long form, and a
// working folder only below MAX_PATH unless the system's long-path setting is on. A path that
// deep is handed over by its short (8.3) names where the volume keeps them; where it keeps none
// the plain path goes as it is, and a start that fails says why.
std::filesystem::path startable(const std::filesystem::path& path) {
  // Below the limit of a folder's path, which must leave room for an 8.3 file name.
  constexpr std::size_t deep = MAX_PATH - 12;
  if (path.native().size() < deep) return path;
  const std::wstring verbatim = long_path(path);
  const DWORD size = GetShortPathNameW(verbatim.c_str(), nullptr, 0);
  if (size == 0) return path;
  std::wstring shortened(size, L'\0');
  const DWORD length = GetShortPathNameW(verbatim.c_str(), shortened.data(), size);
  if (length == 0 || length >= size) return path;
  shortened.resize(length);
  if (shortened.starts_with(LR"(\\?\UNC\)"))
    shortened = LR"(\\)" + shortened.substr(8);
  else if (shortened.starts_with(LR"(\\?\)"))
    shortened.erase(0, 4);
  return shortened.size() < path.native().size() ? std::filesystem::path(shortened) : path;
}

}  // namespace

Process::Process(Process&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), id_(std::exchange(other.id_, 0)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Process::~Process() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

Result<ProcessExit> Process::wait() {
  if (handle_ == nullptr) return fail("No process to wait for");
  if (WaitForSingleObject(handle_, INFINITE) != WAIT_OBJECT_0) {
    return fail(os_error("Could not wait for the program", GetLastError()));
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(handle_, &code)) {
    return fail(os_error("Could not wait for the program", GetLastError()));
  }
  CloseHandle(handle_);
  handle_ = nullptr;
  ProcessExit exit;
  exit.code = code;
  return exit;
}

Result<std::optional<ProcessExit>> Process::wait_for(std::chrono::milliseconds limit) {
  if (handle_ == nullptr) return fail("No process to wait for");
  const DWORD waited = WaitForSingleObject(handle_, static_cast<DWORD>(limit.count()));
  if (waited == WAIT_TIMEOUT) return std::optional<ProcessExit>();
  if (waited != WAIT_OBJECT_0)
    return fail(os_error("Could not wait for the program", GetLastError()));
  VENDREL_TRY_ASSIGN(exit, wait());
  return std::optional<ProcessExit>(exit);
}

Status Process::kill() {
  if (handle_ == nullptr) return fail("No process to end");
  if (!TerminateProcess(handle_, 1)) {
    const DWORD error = GetLastError();
    // Access is denied to a process that has already ended.
    if (WaitForSingleObject(handle_, 0) != WAIT_OBJECT_0)
      return fail(os_error("Could not end the program", error));
  }
  return {};
}

std::uint64_t Process::id() const { return id_; }

std::uint64_t current_process_id() { return GetCurrentProcessId(); }

Result<bool> wait_for_other_process(std::uint64_t id, std::int64_t started_before_ms,
                                    std::chrono::milliseconds limit) {
  HANDLE process =
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) {
    const DWORD error = GetLastError();
    // No such process; or one this user may not look at, which the program that wrote the
    // number was not.
    if (error == ERROR_INVALID_PARAMETER || error == ERROR_ACCESS_DENIED) return true;
    return fail(os_error("Could not look for the program " + std::to_string(id), error));
  }
  FILETIME created{}, exited{}, kernel{}, user{};
  if (GetProcessTimes(process, &created, &exited, &kernel, &user)) {
    constexpr std::int64_t ticks_1601_to_1970 = 116444736000000000;
    const std::int64_t ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime);
    if ((ticks - ticks_1601_to_1970) / 10000 > started_before_ms) {
      CloseHandle(process);
      return true;
    }
  }
  const DWORD waited = WaitForSingleObject(process, static_cast<DWORD>(limit.count()));
  const DWORD error = GetLastError();
  CloseHandle(process);
  if (waited == WAIT_OBJECT_0) return true;
  if (waited == WAIT_TIMEOUT) return false;
  return fail(os_error("Could not wait for the program " + std::to_string(id), error));
}

Result<std::filesystem::path> current_executable() {
  std::wstring self(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  if (length == 0 || length >= self.size())
    return fail(os_error("Could not find the launcher's own file", GetLastError()));
  self.resize(length);
  return std::filesystem::path(self);
}

Result<Process> start_process(const std::filesystem::path& program,
                              std::span<const std::string> arguments,
                              const std::filesystem::path& working_folder) {
  // The program name comes first, quoted like every argument, so the child's argv[0] is its
  // path; lpApplicationName fixes which file runs whatever the command line says.
  // Item paths are joined with '/'; the loader and the child's own view of its path expect
  // the native separator.
  std::filesystem::path application = program;
  application.make_preferred();
  application = startable(application);
  std::filesystem::path folder = working_folder;
  folder.make_preferred();
  folder = startable(folder);
  std::string command_line = quote_windows_argument(narrow(application));
  for (const auto& argument : arguments) {
    command_line += ' ';
    command_line += quote_windows_argument(argument);
  }
  std::wstring command_wide = wide_from_utf8(command_line);
  std::vector<wchar_t> command_buffer(command_wide.begin(), command_wide.end());
  command_buffer.push_back(L'\0');

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(application.c_str(), command_buffer.data(), nullptr, nullptr,
                      /*bInheritHandles=*/FALSE, CREATE_UNICODE_ENVIRONMENT, nullptr,
                      folder.c_str(), &startup, &info)) {
    return fail(os_error("Could not start " + narrow(program), GetLastError()));
  }
  // Wine starts a host (Linux) program, as the tests do, without a process handle and leaves
  // hThread and the number unset: what stands there may be a live handle of this process (a
  // WinHTTP worker's socket event), and closing it would break its owner's next call.
  if (info.hProcess == nullptr) return Process();
  CloseHandle(info.hThread);
  Process process;
  process.handle_ = info.hProcess;
  process.id_ = info.dwProcessId;
  return process;
}

}  // namespace vendrel::platform
