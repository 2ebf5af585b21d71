// Verifies a release of 50,000 items just under the 8 MiB cap, signed by a fresh key, and
// compares the time with Python's json.loads of the same document:
//   verify-vs-python-parse: items=50000 bytes=N verify_ms=X python_ms=Y ratio=Z
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "release/base64.h"
#include "release/release_test_support.h"
#include "release/sha256.h"
#include "release/verify.h"
#include "testing/test_folder.h"

namespace {

using namespace vendrel;

constexpr std::size_t items = 50000;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Items in the array form (the only one in which 50,000 fit under the cap), a share of them
// with a chunk, the rest empty files, and the notes padding the envelope to just under 8 MiB.
std::string build_document(const ReleaseTrust& trust, std::size_t chunked) {
  Document document = testing::valid_document(trust, 1000);
  Package& game = document.platforms.begin()->second.game;
  game.files.resize(1);
  game.files.reserve(items);
  for (std::size_t i = 1; i < items; ++i) {
    char path[64];
    std::snprintf(path, sizeof path, "assets/d%03zu/File%05zu.bin", i / 500, i);
    game.files.push_back(testing::file_item(path, i < chunked ? 1000 + i : 0));
  }
  return testing::document_json(document, testing::JsonForm::array);
}

}  // namespace

int main() {
  testing::TestSigningKeys key = testing::generate_signing_keys();
  ReleaseTrust trust = testing::test_trust(key);

  // Grow the share of chunked items until the envelope would pass the cap, then pad.
  std::size_t low = 0, high = items;
  while (low + 1 < high) {
    std::size_t mid = (low + high) / 2;
    std::size_t size = (build_document(trust, mid).size() + 2) / 3 * 4 + 200;
    (size <= max_envelope_bytes - 4096 ? low : high) = mid;
  }
  std::string document = build_document(trust, low);
  std::size_t room = (max_envelope_bytes - 200) / 4 * 3 - document.size() - 64;
  std::string marker = "\"Longer drives.\"";
  document.replace(document.find(marker), marker.size(), "\"" + std::string(room, 'x') + "\"");
  std::string envelope = testing::envelope_json(document, key);
  if (envelope.size() > max_envelope_bytes) {
    std::fprintf(stderr, "envelope %zu bytes is over the cap\n", envelope.size());
    return 1;
  }

  const testing::TestFolder temp;
  const std::filesystem::path folder = temp.path();
  std::ofstream(folder / "document.json", std::ios::binary) << document;
  std::ofstream(folder / "parse.py") << "import json, sys, time\n"
                                        "data = open(sys.argv[1], 'rb').read()\n"
                                        "for _ in range(3):\n"
                                        "    start = time.perf_counter()\n"
                                        "    json.loads(data)\n"
                                        "    print((time.perf_counter() - start) * 1000)\n";
  std::string command = "python3 " + (folder / "parse.py").string() + " " +
                        (folder / "document.json").string() + " > " +
                        (folder / "python_ms").string();

  // Rounds of three verifications and three parses in Python, so that both sets of samples
  // come from the same stretch of time on a shared machine.
  std::vector<double> verify_ms, python_ms;
  for (int round = 0; round < 7; ++round) {
    for (int run = 0; run < 3; ++run) {
      // The launcher hands over the bytes as its HTTP client collected them, block by block
      // (and so with the room its string grew to); making them is the benchmark's part.
      std::string received;
      for (std::size_t at = 0; at < envelope.size(); at += 65536)
        received.append(envelope, at, 65536);
      auto start = std::chrono::steady_clock::now();
      auto release = verify_release(std::move(received), trust);
      auto end = std::chrono::steady_clock::now();
      if (!release || release->artifacts.game.files.size() != items) {
        std::fprintf(stderr, "verification failed: %s\n",
                     release ? "wrong item count" : release.error().text().c_str());
        return 1;
      }
      verify_ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "python3 failed\n");
      return 1;
    }
    std::ifstream times(folder / "python_ms");
    for (double ms; times >> ms;) python_ms.push_back(ms);
  }
  if (python_ms.size() != verify_ms.size()) {
    std::fprintf(stderr, "python3 reported %zu times\n", python_ms.size());
    return 1;
  }

  double verify = median(verify_ms);
  double python = median(python_ms);
  std::printf(
      "verify-vs-python-parse: items=%zu bytes=%zu verify_ms=%.2f python_ms=%.2f ratio=%.3f\n",
      items, envelope.size(), verify, python, verify / python);
  return 0;
}
