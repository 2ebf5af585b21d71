// The small records the self-update writes for itself in the data folder, as JSON. Paths are
// kept as UTF-8 (a path that is not valid Unicode is never handed over: see hand_off.cpp).
// Reading follows the project's strict reader; unknown keys are ignored, so a later launcher
// may add some, and every launcher since the first writes the same bytes for the same record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "shell/launcher_self.h"

namespace vendrel {

// Written by the launcher that hands over, read by the staged one's apply step.
struct HandOffRecord {
  std::filesystem::path executable;   // the launcher being replaced
  std::string version;                // its version
  std::int64_t handed_off_at_ms = 0;  // wall clock, milliseconds since 1970 (for the benchmark)
  // The system's number for the launcher being replaced, which maps its file for as long as it
  // runs; 0 when not known (a launcher that did not write it).
  std::uint64_t process_id = 0;
};

enum class SwapState : unsigned char {
  swapping,   // files are being moved: undo what was done
  swapped,    // every new file is in place; the new launcher has not proven itself yet
  committed,  // the new launcher started: what was moved aside can go
  restored,   // the old files are back: what came in can go
};

// One file of the launcher folder that the swap touches. The three names are unique names in
// the same folder as the file, chosen before anything moves, so every step is a rename within
// one folder and can be found again after a crash.
struct SwapFile {
  std::string path;      // relative to the launcher folder, '/'-separated
  bool had_old = false;  // a file stood there before the swap
  bool has_new = false;  // the package brings a file of that name
  bool executable = false;
  std::string incoming;  // the new file's copy, before it takes the name
  std::string aside;     // the old file while the swap can be undone
  std::string discard;   // a file pushed out of the way of a rename (Windows)
};

struct SwapJournal {
  SwapState state = SwapState::swapping;
  std::filesystem::path folder;               // the launcher folder
  std::string version;                        // coming in
  std::string previous_version;               // going out
  std::filesystem::path entry;                // the new launcher's executable
  std::filesystem::path previous_executable;  // the old one's
  std::vector<SwapFile> files;                // in swap order; undone in reverse
};

std::string format_hand_off(const HandOffRecord& record);
[[nodiscard]] Result<HandOffRecord> parse_hand_off(std::string_view text);

std::string format_notice(const LauncherNotice& notice);
[[nodiscard]] Result<LauncherNotice> parse_notice(std::string_view text);

std::string format_journal(const SwapJournal& journal);
[[nodiscard]] Result<SwapJournal> parse_journal(std::string_view text);

std::string format_versions(const std::vector<std::string>& versions);
[[nodiscard]] Result<std::vector<std::string>> parse_versions(std::string_view text);

// Whether the marker a launcher started with "--updated" writes after its first frame names
// `version`.
bool started_marker_names(const std::filesystem::path& marker, std::string_view version);

// The file's whole content, at most 1 MiB; links are refused.
[[nodiscard]] Result<std::string> read_record(const std::filesystem::path& path);

}  // namespace vendrel
