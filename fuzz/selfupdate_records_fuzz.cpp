// The self-update's records in the data folder: the swap journal, the hand-off, the notice and
// the version lists, which a restored backup or any program of the player's can have written.
// Each record that reads is written again and read back: the second reading must give the same
// bytes, so a record the launcher rewrites (a journal at every change of state) never drifts.
// A journal that reads is also held against a launcher folder, as every start does.
#include <string>

#include "fuzz/fuzz_input.h"
#include "selfupdate/records.h"
#include "selfupdate/swap.h"

namespace {

template <typename Parse, typename Format>
void round_trip(std::string_view text, Parse parse, Format format, const char* what) {
  auto read = parse(text);
  if (!read) return;
  const std::string written = format(*read);
  auto again = parse(written);
  vendrel::fuzz::require(static_cast<bool>(again), what);
  if (again) vendrel::fuzz::require(format(*again) == written, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vendrel;
  const std::string_view text = fuzz::as_text(data, size);
  round_trip(text, parse_journal, format_journal, "a journal reads back as it was written");
  round_trip(text, parse_hand_off, format_hand_off, "a hand-off reads back as it was written");
  round_trip(text, parse_notice, format_notice, "a notice reads back as it was written");
  round_trip(text, parse_versions, format_versions, "a version list reads back as written");
  if (auto journal = parse_journal(text)) {
    static const std::filesystem::path launcher_folder = fuzz::scratch_subfolder("app");
    // Only a journal of that very folder may pass, and then every name in it is one name there.
    if (check_journal(*journal, launcher_folder)) {
      fuzz::require(same_folder(journal->folder, launcher_folder), "a journal of another folder");
      for (const SwapFile& file : journal->files) {
        for (const std::string* name : {&file.incoming, &file.aside, &file.discard})
          fuzz::require(name->find('/') == std::string::npos &&
                            name->find('\\') == std::string::npos && *name != "..",
                        "a journal name that is more than one name");
      }
    }
  }
  return 0;
}
