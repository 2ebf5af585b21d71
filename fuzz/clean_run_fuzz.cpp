// The store's "clean-run" record, read from the store folder as any file there may be: the
// input is the game package's version, "\n=====\n" and the record's bytes. A record vouches for
// the build only when it names exactly that package's fingerprint (line ends aside); and what
// the launcher writes for the package reads back as a clean run of it.
#include <string>

#include "fuzz/fuzz_input.h"
#include "install/clean_run.h"
#include "install/fingerprint.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vendrel;
  static const std::filesystem::path store = fuzz::scratch_subfolder("store");
  const auto [version, record] = fuzz::split_once(fuzz::as_text(data, size), "\n=====\n");
  InstalledBuild build;
  Package& game = build.release.artifacts.game;
  game.version = std::string(version);
  game.files.push_back(Item{});
  game.files.back().path = "Vendrel";
  game.files.back().hash = std::string(64, 'a');

  fuzz::write_whole(store / clean_run_file_name, record);
  std::string_view named = record;
  while (!named.empty() && (named.back() == '\n' || named.back() == '\r')) named.remove_suffix(1);
  fuzz::require(had_clean_run(store, build) == (named == package_fingerprint(game)),
                "only the package's own fingerprint vouches for it");

  fuzz::require(static_cast<bool>(record_clean_run(store, build)), "it is written");
  fuzz::require(had_clean_run(store, build), "it reads back as written");
  return 0;
}
