// What this launcher saw of each file of a build when it last hashed the file's content in
// full and found it right (size, modification and change times, file identity): a file that
// still looks the same need not be read again before Play.
//
// Kept beside the build, in the store folder, as "<build slot>.seen", so neither the build
// folder (which an older launcher empties and removes) nor installed.json or release.json
// changes form. The store removes the record with its build. Lines of text:
//   vendrel-seen 1
//   HASH SIZE MODIFIED_NS CHANGED_NS VOLUME FILE PATH
// A record only counts for an item whose path and hash it names, so a record left from
// another package never vouches for a file.
//
// Called with the store lock held.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/file_link.h"
#include "release/records.h"

namespace vendrel {

inline constexpr std::string_view seen_record_suffix = ".seen";

// The record's file name for a build slot name.
std::string seen_record_name(std::string_view slot);
// The slot a record's file name belongs to, or empty when the name is not one.
std::string_view slot_of_seen_record(std::string_view name);

using SeenFiles = std::vector<std::optional<platform::FileIdentity>>;

// One entry per item of `package`, in package order; nothing for an item the record does not
// name with its path and hash. A missing or damaged record is nothing for all, and so is one
// longer than a line for each item of `package` could make it or with more lines than the
// package has items: what the record costs to read is bounded by the package, whatever the
// file in the store folder holds.
SeenFiles load_seen_record(const std::filesystem::path& store, std::string_view slot,
                           const Package& package);

// Replaces the record (atomic replace); items with nothing are left out.
[[nodiscard]] Status save_seen_record(const std::filesystem::path& store, std::string_view slot,
                                      const Package& package, const SeenFiles& seen);

}  // namespace vendrel
