// settings.json in the data folder.
#include "fuzz/fuzz_input.h"
#include "shell/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vendrel;
  // Made once per process; each input then overwrites the same settings.json.
  static const std::filesystem::path data_folder = fuzz::scratch_subfolder("data");
  fuzz::write_whole(data_folder / "settings.json", fuzz::as_text(data, size));
  auto settings = load_settings(data_folder);
  // Settings that fail to load end the input without a finding.
  if (settings) (void)library_text(*settings);
  return 0;
}
