// The record of which builds the store holds: installed.json in the store folder, and the
// names of the build folders it refers to.
//
// Every function here is called with the store lock held (shell/folder_lock.h), by one job
// thread at a time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vendrel {

inline constexpr std::size_t max_slots_bytes = 4096;
inline constexpr std::string_view store_folder_name = ".vendrel";
inline constexpr std::string_view slots_file_name = "installed.json";
inline constexpr std::string_view chunks_folder_name = "chunks";
inline constexpr std::string_view build_release_file_name = "release.json";
inline constexpr std::string_view build_name_prefix = "build-";
inline constexpr std::size_t build_name_random_length = 16;

// The store folder of a library folder (the settings' `library` joined with ".vendrel").
std::filesystem::path store_folder_of(const std::filesystem::path& library_folder);

struct Slots {
  std::string active;                   // build folder name that is launched and verified
  std::optional<std::string> previous;  // build folder name kept for rollback
  std::optional<std::string> rejected;  // package fingerprint of a rolled-back package

  friend bool operator==(const Slots&, const Slots&) = default;
};

// "build-" followed by 16 characters of 0-9, A-Z, a-z; exactly 22 bytes.
bool is_build_slot_name(std::string_view name);

// Compact JSON in the key order active, previous, rejected; null for an absent value.
std::string format_slots(const Slots& slots);
// Unknown keys are ignored; a duplicate key, a missing `active`, or a value of another type
// than string (null allowed for previous and rejected) is an error. The slot names are not
// checked here: resolve_slot does that when a name is used.
[[nodiscard]] Result<Slots> parse_slots(std::string_view text);

// Reads store/installed.json (linked store folder refused, cap 4096 bytes, "Oversized file"
// beyond) and parses it. A missing file fails with ErrorKind::not_found; callers treat every
// error as "no installation".
[[nodiscard]] Result<Slots> load_slots(const std::filesystem::path& store);
// Replaces store/installed.json atomically (old or new content survives any crash).
[[nodiscard]] Status save_slots(const Slots& slots, const std::filesystem::path& store);

// The build folder a slot name stands for: "Invalid build slot" for a name that breaks the
// rule, a link refusal for a linked path.
[[nodiscard]] Result<std::filesystem::path> resolve_slot(const std::filesystem::path& store,
                                                         std::string_view name);

}  // namespace vendrel
