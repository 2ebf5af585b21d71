/*
 * Finds programs in the system folder, reads environment variables, and runs a program while
 * collecting its two output streams. A run creates inheritable pipes, builds the command line and
 * environment block, and starts the child without a window. Two threads then empty the pipes while
 * the calling thread waits for the process and ends it when its time is up. The threads are joined
 * before the result is used, since they write straight into it.
 */
#include <windows.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/program_output.h"
#include "platform/wide.h"

namespace vendrel::platform {
namespace {

// Closes its handle when it goes out of scope, or earlier through reset. Both null and
// INVALID_HANDLE_VALUE count as no handle, as CreateFileW reports failure with the latter.
struct Handle {
  HANDLE h = nullptr;
  ~Handle() { reset(); }
  void reset() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

// Reads until ReadFile fails, which it does once every write end of the pipe is closed. At most
// max_output bytes are kept: with a limit of 4, a first read of 10 bytes adds 4 and later ones add
// none. Reading still goes on, as a child facing a full pipe would block.
void drain(HANDLE pipe, std::string& sink, std::size_t max_output) {
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    const std::size_t room = max_output - std::min(max_output, sink.size());
    sink.append(buffer, std::min<std::size_t>(room, n));
  }
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view name) {
  const std::filesystem::path direct(wide_from_utf8(name));
  if (direct.is_absolute()) {
    if (GetFileAttributesW(direct.c_str()) != INVALID_FILE_ATTRIBUTES) return direct;
    return std::nullopt;
  }
  // Only the system folder is searched: a program in the working folder must never win.
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  // A length of MAX_PATH or more means that the buffer was too small and holds no usable path.
  if (length == 0 || length >= MAX_PATH) return std::nullopt;
  const std::filesystem::path candidate = std::filesystem::path(system) / direct;
  if (GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) return candidate;
  return std::nullopt;
}

std::optional<std::string> environment_value(std::string_view name) {
  const std::wstring wide_name = wide_from_utf8(name);
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD length =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), DWORD(value.size()));
    // The length is 0 for an unset variable and for an empty one, so both come out as nothing.
    if (length == 0) return std::nullopt;
    // On success the length leaves out the final null; when the buffer is too small it is the size
    // needed, null included. A value of 300 characters first gives 301, the buffer grows to that,
    // and the second call gives 300, which fits.
    if (length < value.size()) {
      value.resize(length);
      return utf8_from_wide(value);
    }
    value.resize(length);
  }
}

Result<ProgramOutput> run_for_output(const std::filesystem::path& program,
                                     std::span<const std::string> arguments,
                                     const std::map<std::string, std::string>& extra_environment,
                                     const OutputLimits& limits) {
  const std::string what = "Could not run " + utf8_from_wide(program.wstring());
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle out_read, out_write, err_read, err_write, in_read;
  if (!CreatePipe(&out_read.h, &out_write.h, &inherit, 0) ||
      !CreatePipe(&err_read.h, &err_write.h, &inherit, 0))
    return fail(os_error(what, static_cast<std::int64_t>(GetLastError())));
  // The security attributes made all four pipe ends inheritable; the read ends belong to this
  // process alone, so the flag is taken off them again.
  SetHandleInformation(out_read.h, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read.h, HANDLE_FLAG_INHERIT, 0);
  // Reading from NUL gives end of file at once, so a program that asks for input does not hang.
  // The handle must be inheritable for the child to use it.
  in_read.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr);

  std::string command_line = quote_windows_argument(utf8_from_wide(program.wstring()));
  for (const std::string& argument : arguments)
    command_line += " " + quote_windows_argument(argument);
  // CreateProcessW may write into the command line it is given, so it gets this modifiable string.
  std::wstring wide_command = wide_from_utf8(command_line);

  // The inherited environment with the extra variables put over it, as one sorted block.
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* e = block; *e != 0; e += wcslen(e) + 1) {
      const std::wstring entry(e);
      // The search for '=' starts at the second character because Windows keeps entries such as
      // "=C:=C:\Games", whose name itself begins with '='; here the key is "=C:".
      const std::wstring key = entry.substr(0, entry.find(L'=', 1));
      bool replaced = false;
      for (const auto& [name, value] : extra_environment)
        if (_wcsicmp(key.c_str(), wide_from_utf8(name).c_str()) == 0) replaced = true;
      if (!replaced) entries.push_back(entry);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : extra_environment)
    entries.push_back(wide_from_utf8(name) + L"=" + wide_from_utf8(value));
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return _wcsicmp(a.c_str(), b.c_str()) < 0;
  });
  std::wstring environment;
  for (const std::wstring& entry : entries) {
    environment += entry;
    environment.push_back(L'\0');
  }
  // Each entry ends with a null and one more ends the block, as in A=1, null, B=2, null, null.
  environment.push_back(L'\0');

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = in_read.h;
  startup.hStdOutput = out_write.h;
  startup.hStdError = err_write.h;
  PROCESS_INFORMATION info{};
  const wchar_t* working_folder =
      limits.working_folder.empty() ? nullptr : limits.working_folder.c_str();
  // Handle inheritance has to be on here, or the child could not use the three standard handles
  // set in startup.
  if (!CreateProcessW(program.c_str(), wide_command.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                      working_folder, &startup, &info))
    return fail(os_error(what, static_cast<std::int64_t>(GetLastError())));
  // Wine gives a host program no process handle and leaves hThread unset (see start_process).
  Handle process{info.hProcess}, thread{info.hProcess != nullptr ? info.hThread : nullptr};
  // These copies must be closed before the threads are joined: a write end left open in this
  // process would keep drain waiting after the child has ended.
  out_write.reset();
  err_write.reset();
  in_read.reset();

  ProgramOutput result;
  // Each stream has its own thread, since reading one to its end first could leave the child
  // blocked on the other's full pipe.
  std::thread errors([&] { drain(err_read.h, result.err, limits.bytes); });
  std::thread output([&] { drain(out_read.h, result.out, limits.bytes); });
  const DWORD wait =
      limits.time_limit
          ? static_cast<DWORD>(std::min<std::int64_t>(limits.time_limit->count(), 0x7FFFFFFF))
          : INFINITE;
  const bool timed_out = WaitForSingleObject(process.h, wait) == WAIT_TIMEOUT;
  if (timed_out) {
    TerminateProcess(process.h, 1);
    // TerminateProcess only begins the ending, so the process is waited for once more.
    WaitForSingleObject(process.h, INFINITE);
  }
  // Both threads hold references to result and the pipe handles, so they must finish before any
  // return below.
  errors.join();
  output.join();
  if (timed_out)
    return fail(Error(what).with_cause("it did not end within " +
                                       std::to_string(limits.time_limit->count()) + " ms"));
  DWORD code = 0;
  GetExitCodeProcess(process.h, &code);
  result.exit_code = code;
  return result;
}

}  // namespace vendrel::platform
