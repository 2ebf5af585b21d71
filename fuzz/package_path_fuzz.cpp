// Package paths, one per line: the path rules, the case-folding duplicate set, and the package
// rules over a package made of those paths. A path the rules let through is relative and
// never climbs out of its build folder.
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_trust.h"
#include "release/package_path.h"
#include "release/verify.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vendrel;
  std::string_view rest = fuzz::as_text(data, size);
  PackagePathSet seen(8);
  Package package;
  package.version = "1.0.0";
  package.entry = "Vendrel";
  const std::string empty_digest(64, '0');
  while (!rest.empty()) {
    const auto [line, after] = fuzz::split_once(rest, "\n");
    rest = after;
    if (is_safe_package_path(line)) {
      fuzz::require(line.front() != '/', "safe paths are relative");
      std::string_view components = line;
      while (!components.empty()) {
        const auto [component, later] = fuzz::split_once(components, "/");
        fuzz::require(component != "." && component != "..", "safe paths stay inside");
        components = later;
      }
      (void)seen.insert(line);
    }
    Item item;
    item.path = std::string(line);
    item.hash = empty_digest;
    package.files.push_back(std::move(item));
    if (package.files.size() > 64) break;
  }
  package.files.push_back(fuzz::entry_item());
  (void)validate_package(package, "Vendrel");
  return 0;
}
