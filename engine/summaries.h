// What the window shows of a release and of the installed game: plain values, copied out of
// the verified documents by the job threads so the window thread never parses or verifies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "release/records.h"

namespace vendrel {

struct ItemSummary {
  std::string path;
  std::uint64_t size = 0;  // bytes of the installed file
};

struct ReleaseSummary {
  std::string version;              // the game package's version
  std::string launcher_version;     // the launcher package's version
  Notes notes;                      // release notes in both languages
  std::vector<ItemSummary> items;   // the game package's files, in package order
  std::uint64_t total_size = 0;     // sum of the item sizes: what an install writes
  std::uint64_t download_size = 0;  // compressed bytes of the distinct chunks: what it fetches
  std::uint32_t protocol = 0;       // multiplayer protocol of the release
  std::uint64_t sequence = 0;
  std::string fingerprint;  // package fingerprint of the game package
  // What an update from the installed game package of fingerprint `update_from` still fetches,
  // as the store counts it (estimate_download: what neither its builds, its cache nor files
  // kept from an interrupted install hold); filled in by the job that reads the store. Empty
  // `update_from`: nothing was installed when the release was summarised.
  std::string update_from;
  std::uint64_t update_download_size = 0;
};

// The active build of the store, as load_installed returned it.
struct InstalledState {
  std::filesystem::path build_folder;
  ReleaseSummary release;
  std::optional<std::string> rejected;  // fingerprint of a package that was rolled back
};

// Copies what the window needs out of a verified release. Computes the fingerprint, and with
// the `installed` game package the fingerprint an update would start from (its size is the
// store's to count).
ReleaseSummary summarize_release(const VerifiedRelease& release,
                                 const Package* installed = nullptr);

}  // namespace vendrel
