#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace vendrel::platform {

namespace {

std::string system_text(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) {
    int size = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0,
                                   nullptr, nullptr);
    text.resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), size, nullptr,
                        nullptr);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
      text.pop_back();
    }
  }
  if (buffer != nullptr) LocalFree(buffer);
  if (text.empty()) text = "Windows error " + std::to_string(code);
  return text;
}

std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), result.data(), size);
  return result;
}

std::string narrow(const std::filesystem::path& path) {
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

Process::Process(Process&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Process::~Process() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

Result<ProcessExit> Process::wait() {
  if (handle_ == nullptr) return fail("No process to wait for");
  if (WaitForSingleObject(handle_, INFINITE) != WAIT_OBJECT_0) {
    return fail(Error("Could not wait for the game").with_cause(system_text(GetLastError())));
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(handle_, &code)) {
    return fail(Error("Could not wait for the game").with_cause(system_text(GetLastError())));
  }
  CloseHandle(handle_);
  handle_ = nullptr;
  ProcessExit exit;
  exit.code = code;
  return exit;
}

Result<Process> start_process(const std::filesystem::path& program,
                              std::span<const std::string> arguments,
                              const std::filesystem::path& working_folder) {
  // The program name comes first, quoted like every argument, so the child's argv[0] is its
  // path; lpApplicationName fixes which file runs whatever the command line says.
  std::string command_line = quote_windows_argument(narrow(program));
  for (const auto& argument : arguments) {
    command_line += ' ';
    command_line += quote_windows_argument(argument);
  }
  std::wstring command_wide = wide(command_line);
  std::vector<wchar_t> command_buffer(command_wide.begin(), command_wide.end());
  command_buffer.push_back(L'\0');

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), command_buffer.data(), nullptr, nullptr,
                      /*bInheritHandles=*/FALSE, CREATE_UNICODE_ENVIRONMENT, nullptr,
                      working_folder.c_str(), &startup, &info)) {
    return fail(Error("Could not start " + narrow(program)).with_cause(system_text(GetLastError())));
  }
  CloseHandle(info.hThread);
  Process process;
  process.handle_ = info.hProcess;
  return process;
}

}  // namespace vendrel::platform
