// Where the launcher's own update keeps its state, all of it in the data folder:
//
//   launcher-update/          the staging folder, readable and writable by the player only
//     chunks/                 the launcher package's chunk cache while it downloads
//     files/                  the package's files, each checked against its size and SHA-256
//     release.json            the verified envelope, unchanged; written last, so a staging
//                             folder without it is incomplete
//     handoff.json            written by the launcher that hands over to the staged one
//   launcher-swap.json        the swap journal: what the apply step moved where
//   launcher-apply.lock       held by the apply step for as long as it runs; removed with the
//                             journal, so it stays only while a swap is left to finish
//   launcher-started          written by a launcher started with "--updated" once its window
//                             has drawn its first frame
//   launcher-notice.json      what the next start tells the player about the swap
//   launcher-rolled-back.json launcher versions that were put back on this machine
//   launcher-package-told.json the newer launcher version the player was last told is
//                             available from the system's package manager
#pragma once

#include <filesystem>

namespace vendrel {

struct SelfUpdatePaths {
  std::filesystem::path data;

  std::filesystem::path staging() const { return data / "launcher-update"; }
  std::filesystem::path staged_chunks() const { return staging() / "chunks"; }
  std::filesystem::path staged_files() const { return staging() / "files"; }
  std::filesystem::path staged_release() const { return staging() / "release.json"; }
  std::filesystem::path hand_off() const { return staging() / "handoff.json"; }
  std::filesystem::path journal() const { return data / "launcher-swap.json"; }
  std::filesystem::path apply_lock() const { return data / "launcher-apply.lock"; }
  std::filesystem::path started_marker() const { return data / "launcher-started"; }
  std::filesystem::path notice() const { return data / "launcher-notice.json"; }
  std::filesystem::path rolled_back() const { return data / "launcher-rolled-back.json"; }
  std::filesystem::path package_told() const { return data / "launcher-package-told.json"; }
};

}  // namespace vendrel
