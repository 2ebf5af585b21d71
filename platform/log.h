// The process's log: what the launcher did (its jobs, their failures with every cause, the
// steps of its own update, the service's answers), kept in a few small files (log_file.h) for a
// player to send with a report. Lines go through a queue to a writer thread of the log's own,
// so any thread may log, the window's included, without waiting on the disk.
//
// What is written is scrubbed first (scrub_for_log): the paths the process names as hidden
// show as their placeholder, the home folder as "~", a web address without its user, password
// or query, and a long run of key-like characters (a key, a signature, a token) cut to its
// first eight. A log that cannot be written stays silent: the launcher works without one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/log_file.h"

namespace vendrel::platform {

// A path the log shows as `shown`, and everything under it as `shown` followed by the rest.
struct HiddenPath {
  std::filesystem::path path;
  std::string shown;
};

// Starts the process's log in `folder` (made with its parents when missing), each line naming
// `process` ("launcher", "apply") and this process's number. Lines logged before are dropped;
// a second call changes nothing. The entry routine calls it once.
void start_log(const std::filesystem::path& folder, std::string process,
               const LogFileLimits& limits = {});

// Shows `path` in the log as `shown` from now on (the data folder, the library). Any thread.
void hide_in_log(const std::filesystem::path& path, std::string shown);

// Queues one line. Any thread; never blocks on the disk. A line with line breaks is kept on
// one line. When more than a few thousand lines wait, new ones are dropped and counted.
void log_line(std::string_view text);
// "what: message: cause: cause".
void log_error(std::string_view what, const Error& error);

// Writes what is queued, then ends the writer thread; later lines are dropped. Nothing happens
// when no log was started. The entry routine calls it before the process ends.
void stop_log();

// The folder the log was started in; empty when none was.
std::filesystem::path current_log_folder();

// `text` as the log writes it, with `hidden` paths (longest first) and the rules above.
std::string scrub_for_log(std::string_view text, const std::vector<HiddenPath>& hidden);

}  // namespace vendrel::platform
