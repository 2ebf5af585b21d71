// The package rules as a large package meets them: the input's lines, combined into more paths
// than the size at which the rules run on six threads (2,048 files), some deep, against the
// same paths in order in one set. The first path that cannot stand beside the ones before it
// is the same for any number of threads, and the package rules run on all six over them.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_trust.h"
#include "release/package_path.h"
#include "release/verify.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vendrel;
  std::vector<std::string_view> lines;
  for (std::string_view rest = fuzz::as_text(data, size); !rest.empty() && lines.size() < 64;) {
    const auto [line, after] = fuzz::split_once(rest, "\n");
    lines.push_back(line);
    rest = after;
  }
  if (lines.empty()) return 0;
  // Each line alone first; then each under each other one, so that folders, files and their
  // case-folded twins meet across the shares; then a few deep ones made of all the lines.
  constexpr std::size_t count = 2100;
  std::vector<std::string> paths;
  paths.reserve(count);
  const std::size_t n = lines.size();
  for (std::size_t i = 0; paths.size() < count; ++i) {
    std::string path(lines[i % n]);
    if (i >= n) {
      path += '/';
      path += lines[(i / n) % n];
    }
    if (i >= n * n) path += "/" + std::to_string(i / (n * n));
    if (i % 500 == 499) {
      for (std::size_t deep = 0; path.size() < 900 && deep < 400; ++deep) {
        path += '/';
        path += lines[deep % n];
      }
    }
    paths.push_back(std::move(path));
  }
  const std::vector<std::string_view> views(paths.begin(), paths.end());
  auto in_order = first_path_not_beside_others(views, 1);
  fuzz::require(in_order.has_value(), "one thread ends normally");
  for (std::size_t workers : {2, 6}) {
    auto shared = first_path_not_beside_others(views, workers);
    fuzz::require(shared.has_value() && *shared == *in_order,
                  "threads find the path found in order");
  }

  Package package;
  package.version = "1.0.0";
  package.entry = "Vendrel";
  const std::string digest(64, '0');
  for (const std::string& path : paths) {
    Item item;
    item.path = path;
    item.hash = digest;
    package.files.push_back(std::move(item));
  }
  package.files.push_back(fuzz::entry_item());
  auto verdict = validate_package(package, "Vendrel");
  // Every safe path beside the others, in order, is what lets the package pass.
  const bool all_safe = std::all_of(paths.begin(), paths.end(),
                                    [](const std::string& p) { return is_safe_package_path(p); });
  if (verdict)
    fuzz::require(all_safe && *in_order == paths.size(), "a passing package's paths all stand");
  return 0;
}
