#include "platform/log.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include "base/thread.h"
#include "platform/ensure_folder.h"
#include "platform/known_folders.h"
#include "platform/path_text.h"
#include "platform/process.h"

namespace vendrel::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

constexpr std::size_t max_waiting_lines = 4096;
constexpr std::size_t max_line_bytes = 16 * 1024;
// Shorter runs are names and numbers; a key, a signature or a token is longer.
constexpr std::size_t secret_run = 32;
constexpr std::size_t secret_kept = 8;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Hexadecimal and Base64 without its slash and padding: a slash or a dash ends the run, so a
// path's or a host's names are never taken for one, and "key=" stays readable.
bool key_like(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '_';
}

bool ends_address(char c) {
  return c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '<' || c == '>' || c == ')';
}

// A web address keeps its scheme, host and path; what may carry a credential goes.
std::string scrub_addresses(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t scheme = text.find("://", at);
    if (scheme == std::string_view::npos) break;
    std::size_t start = scheme + 3;
    out.append(text.substr(at, start - at));
    std::size_t end = start;
    while (end < text.size() && !ends_address(text[end])) ++end;
    std::string_view address = text.substr(start, end - start);
    const std::size_t path = std::min(address.find('/'), address.size());
    const std::size_t user = address.substr(0, path).rfind('@');
    if (user != std::string_view::npos) address.remove_prefix(user + 1);
    const std::size_t query = std::min(address.find_first_of("?#"), address.size());
    out.append(address.substr(0, query));
    if (query < address.size()) out.append("?…");
    at = end;
  }
  out.append(text.substr(at));
  return out;
}

std::string cut_key_like_runs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t run = i;
    while (run < text.size() && key_like(text[run])) ++run;
    const std::string_view piece = text.substr(i, run - i);
    // A long word of letters alone is a name.
    if (piece.size() >= secret_run && std::any_of(piece.begin(), piece.end(), is_digit)) {
      out.append(text.substr(i, secret_kept));
      out.append("…");
    } else {
      out.append(piece);
    }
    if (run < text.size()) out.push_back(text[run]);
    i = run + 1;
  }
  return out;
}

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(std::min(text.size(), max_line_bytes));
  for (const char c : text.substr(0, max_line_bytes)) {
    if (c == '\n')
      out.append(" | ");
    else if (static_cast<unsigned char>(c) < 0x20)
      out.push_back(' ');
    else
      out.push_back(c);
  }
  return out;
}

std::string time_text(Clock::time_point when) {
  const std::time_t seconds = Clock::to_time_t(when);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  // Only the writer thread formats times.
  const std::tm* utc = std::gmtime(&seconds);
  char text[40] = "0000-00-00T00:00:00";
  if (utc != nullptr) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", utc);
  char full[48];
  std::snprintf(full, sizeof full, "%s.%03dZ", text, static_cast<int>(millis));
  return full;
}

struct Waiting {
  Clock::time_point when;
  std::string text;
};

class ProcessLog {
 public:
  ~ProcessLog() { stop(); }

  void start(const fs::path& folder, std::string process, const LogFileLimits& limits) {
    std::lock_guard lock(mutex_);
    if (started_) return;
    started_ = true;
    folder_ = folder;
    limits_ = limits;
    name_ = std::move(process) + "[" + std::to_string(current_process_id()) + "]";
    if (auto home = home_folder()) hidden_.push_back({*home, "~"});
    auto writer = start_thread(
        [this] {
          write_lines();
          return Status{};
        },
        "The log's writer ended abnormally");
    // Without a thread of its own there is no log: the launcher runs on, telling no one.
    if (!writer) {
      started_ = false;
      return;
    }
    writer_ = std::move(*writer);
    writing_ = true;
  }

  void hide(const fs::path& path, std::string shown) {
    std::lock_guard lock(mutex_);
    hidden_.push_back({path, std::move(shown)});
  }

  void add(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (!started_ || stopping_) return;
    if (waiting_.size() >= max_waiting_lines) {
      ++dropped_;
      return;
    }
    waiting_.push_back({Clock::now(), std::string(text.substr(0, max_line_bytes))});
    wake_.notify_one();
  }

  void stop() {
    Thread writer;
    {
      std::lock_guard lock(mutex_);
      if (!writing_) return;
      writing_ = false;
      stopping_ = true;
      wake_.notify_one();
      writer = std::move(writer_);
    }
    (void)writer.join();
  }

  fs::path folder() {
    std::lock_guard lock(mutex_);
    return folder_;
  }

 private:
  void write_lines() {
    const bool ready = static_cast<bool>(ensure_folder(folder_));
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      if (waiting_.empty() && stopping_) return;
      std::deque<Waiting> lines;
      lines.swap(waiting_);
      const std::size_t dropped = std::exchange(dropped_, 0);
      const std::vector<HiddenPath> hidden = hidden_;
      lock.unlock();
      // One append for all that waited: one lock and one open however busy the log is.
      std::string record;
      for (const Waiting& line : lines) {
        record += time_text(line.when) + " " + name_ + " " +
                  one_line(scrub_for_log(line.text, hidden)) + "\n";
      }
      if (dropped > 0)
        record += time_text(Clock::now()) + " " + name_ + " " + std::to_string(dropped) +
                  " lines were dropped: the log could not keep up\n";
      if (ready) (void)append_log_record(folder_, record, limits_);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool started_ = false;
  bool stopping_ = false;
  fs::path folder_;
  LogFileLimits limits_;
  std::string name_;
  std::vector<HiddenPath> hidden_;
  std::deque<Waiting> waiting_;
  std::size_t dropped_ = 0;
  bool writing_ = false;
  Thread writer_;
};

ProcessLog& process_log() {
  static ProcessLog log;
  return log;
}

}  // namespace

void start_log(const fs::path& folder, std::string process, const LogFileLimits& limits) {
  process_log().start(folder, std::move(process), limits);
}

void hide_in_log(const fs::path& path, std::string shown) {
  process_log().hide(path, std::move(shown));
}

void log_line(std::string_view text) { process_log().add(text); }

void log_error(std::string_view what, const Error& error) {
  process_log().add(std::string(what) + ": " + error.text());
}

void stop_log() { process_log().stop(); }

fs::path current_log_folder() { return process_log().folder(); }

std::string scrub_for_log(std::string_view text, const std::vector<HiddenPath>& hidden) {
  std::vector<std::pair<std::string, std::string_view>> paths;
  for (const HiddenPath& h : hidden) {
    std::string written = path_text(h.path);
    while (written.size() > 1 && (written.back() == '/' || written.back() == '\\'))
      written.pop_back();
    if (!written.empty()) paths.emplace_back(std::move(written), h.shown);
  }
  // The data folder lies inside the home folder: the longer path is the closer name.
  std::stable_sort(paths.begin(), paths.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  std::string out(text);
  for (const auto& [written, shown] : paths) {
    std::size_t at = 0;
    while ((at = out.find(written, at)) != std::string::npos) {
      out.replace(at, written.size(), shown);
      at += shown.size();
    }
  }
  return cut_key_like_runs(scrub_addresses(out));
}

}  // namespace vendrel::platform
