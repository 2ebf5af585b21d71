// Verifies a release of 50,000 items just under the 8 MiB cap, signed by a fresh key, and
// compares the time with Python's json.loads of the same document:
//   verify-vs-python-parse: items=50000 bytes=N verify_ms=X python_ms=Y ratio=Z
// Then the envelopes under the cap that cost the most to refuse or accept, each with its
// signature made by the key and with one of zeros, against that usual one in time and in the
// peak memory of the verification (each measured in a process of its own):
//   verify-worst-collisions: 50,000 paths whose hashes land in 128 neighbouring slots of the
//     path table, as a document made for the table's hash without its seed would
//   verify-worst-depth: paths of 500 folders each, every path under a top folder of its own
//     verify-worst-...: bytes=N signed_ms=X zeros_ms=X usual_ms=X signed_mib=X zeros_mib=X
//       usual_mib=X time_ratio=X memory_ratio=X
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
#include "release/package_path.h"
#include "release/release_test_support.h"
#include "release/sha256.h"
#include "release/verify.h"
#include "testing/peak_memory.h"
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

// The envelope of `document` with a signature of 64 zero bytes, as anyone without the key can
// make it.
std::string unsigned_envelope(std::string_view document) {
  return "{\"signed\":\"" + base64_encode(document) + "\",\"signature\":\"" +
         base64_encode(std::string(64, '\0')) + "\"}";
}

// 50,000 paths of one component, each found by trying names until the table's hash without
// its seed puts it in one of the first 128 slots of any table of 128 slots or more.
std::string colliding_document(const ReleaseTrust& trust) {
  Document document = testing::valid_document(trust, 1000);
  Package& game = document.platforms.begin()->second.game;
  game.files.resize(1);
  game.files.reserve(items);
  std::uint64_t counter = 0;
  char path[32];
  while (game.files.size() < items) {
    std::snprintf(path, sizeof path, "c%015llx", static_cast<unsigned long long>(counter++));
    if ((package_path_hash(path, 0) & 0x1FFFF) < 128)
      game.files.push_back(testing::file_item(path, 0));
  }
  return testing::document_json(document, testing::JsonForm::array);
}

// As many paths as fit under the cap, each of 500 folders below a top folder of its own.
std::string deep_document(const ReleaseTrust& trust) {
  Document document = testing::valid_document(trust, 1000);
  Package& game = document.platforms.begin()->second.game;
  game.files.resize(1);
  std::string below;
  for (int i = 0; i < 500; ++i) below += "/a";
  for (std::size_t i = 0; game.files.size() < items; ++i) {
    char top[16];
    std::snprintf(top, sizeof top, "t%05zu", i);
    game.files.push_back(testing::file_item(top + below + "/f", 0));
    if (i % 256 == 0 &&
        (testing::document_json(document, testing::JsonForm::array).size() + 2) / 3 * 4 + 4096 >
            max_envelope_bytes) {
      game.files.resize(game.files.size() - 257);
      break;
    }
  }
  return testing::document_json(document, testing::JsonForm::array);
}

// The envelope as the launcher's HTTP client hands it over: collected block by block, with
// the room its string grew to.
std::string as_received(const std::string& envelope) {
  std::string received;
  for (std::size_t at = 0; at < envelope.size(); at += 65536) received.append(envelope, at, 65536);
  return received;
}

// The verification of the envelope in `file` in this process: its peak memory in MiB.
int measure_memory(const std::filesystem::path& file, const ReleaseTrust& trust) {
  std::ifstream in(file, std::ios::binary);
  std::string envelope((std::istreambuf_iterator<char>(in)), {});
  std::string received = as_received(envelope);
  const testing::PeakMemory memory;
  auto release = verify_release(std::move(received), trust);
  std::printf("%.1f\n", memory.rise_mib());
  std::fprintf(stderr, "%s\n", release ? "verified" : release.error().text().c_str());
  return 0;
}

double median_verify_ms(const std::string& envelope, const ReleaseTrust& trust, int runs) {
  std::vector<double> ms;
  for (int run = 0; run < runs; ++run) {
    std::string received = as_received(envelope);
    auto start = std::chrono::steady_clock::now();
    auto release = verify_release(std::move(received), trust);
    auto end = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  return median(ms);
}

// Peak memory of one verification of `envelope`, in a process of its own so that no heap
// left from an earlier one hides what it takes.
double verify_mib(const std::string& self, const std::filesystem::path& folder,
                  const std::string& envelope, const std::string& key_hex) {
  std::ofstream(folder / "envelope.json", std::ios::binary | std::ios::trunc) << envelope;
  const std::string command = self + " --memory " + (folder / "envelope.json").string() + " " +
                              key_hex.substr(0, 64) + " > " + (folder / "mib").string();
  if (std::system(command.c_str()) != 0) return -1;
  std::ifstream in(folder / "mib");
  double mib = -1;
  in >> mib;
  return mib;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--memory") {
    return measure_memory(argv[2], ReleaseTrust::for_platform(argv[3], "linux-x64"));
  }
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
  // Debian's own interpreter, as every machine of the project has it: a Python of a language
  // manager found first on PATH (here a shared libpython without a profile-guided build) parses
  // up to a third slower, so the yardstick moved with the machine.
  std::string command = "/usr/bin/python3 " + (folder / "parse.py").string() + " " +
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
  std::fflush(stdout);

  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const double usual_mib = verify_mib(self, folder, envelope, trust.signing_key_hex);
  const struct {
    const char* name;
    std::string document;
  } worst[] = {
      {"verify-worst-collisions", colliding_document(trust)},
      {"verify-worst-depth", deep_document(trust)},
  };
  for (const auto& w : worst) {
    const std::string signed_envelope = testing::envelope_json(w.document, key);
    const std::string zeros_envelope = unsigned_envelope(w.document);
    if (signed_envelope.size() > max_envelope_bytes) {
      std::fprintf(stderr, "%s: envelope %zu bytes is over the cap\n", w.name,
                   signed_envelope.size());
      return 1;
    }
    // In turn with the usual envelope, so that all three come from the same stretch of time.
    std::vector<double> usual_ms, signed_ms, zeros_ms;
    for (int round = 0; round < 7; ++round) {
      usual_ms.push_back(median_verify_ms(envelope, trust, 1));
      signed_ms.push_back(median_verify_ms(signed_envelope, trust, 1));
      zeros_ms.push_back(median_verify_ms(zeros_envelope, trust, 1));
    }
    const double usual = median(usual_ms), signed_time = median(signed_ms),
                 zeros_time = median(zeros_ms);
    const double signed_mib = verify_mib(self, folder, signed_envelope, trust.signing_key_hex);
    const double zeros_mib = verify_mib(self, folder, zeros_envelope, trust.signing_key_hex);
    std::printf(
        "%s: bytes=%zu signed_ms=%.2f zeros_ms=%.2f usual_ms=%.2f signed_mib=%.1f "
        "zeros_mib=%.1f usual_mib=%.1f time_ratio=%.3f memory_ratio=%.3f\n",
        w.name, signed_envelope.size(), signed_time, zeros_time, usual, signed_mib, zeros_mib,
        usual_mib, std::max(signed_time, zeros_time) / usual,
        std::max(signed_mib, zeros_mib) / usual_mib);
    std::fflush(stdout);
  }
  return 0;
}
