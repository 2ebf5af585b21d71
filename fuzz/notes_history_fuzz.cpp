// The publisher's release-notes history (service/releases/history.json), and the page made
// from what it reads.
#include "fuzz/fuzz_input.h"
#include "publisher/notes_page.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vendrel;
  static const std::filesystem::path service = [] {
    const auto folder = fuzz::scratch_folder() / "service";
    std::filesystem::create_directories(folder / "releases");
    return folder;
  }();
  fuzz::write_whole(service / "releases" / "history.json", fuzz::as_text(data, size));
  auto history = read_notes_history(service);
  if (history) (void)notes_page_html(*history);
  return 0;
}
