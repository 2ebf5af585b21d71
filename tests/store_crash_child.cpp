// A launcher stand-in for the crash test: installs the service's current release into a store
// and, at the point it is told, kills itself with SIGKILL (Windows: ends at once with exit code
// 0xDEAD), which no code of the process can catch or tidy up after, just as a power cut or a
// killed task would leave it.
//
// usage: store_crash_child STORE HOST CA_FILE KEY_HEX LIMIT_MIB KILL
//        store_crash_child move RECORD FROM_LIBRARY TO_LIBRARY KILL
//   KILL is "none", "PHASE:FRACTION" (phase 1 downloading, 2 assembling, 3 verifying, 4 moving;
//   the kill comes once that share of the phase's total is done), "switch:MICROSECONDS" (that
//   long after the last byte was verified, while the slot switch runs) or "moved:MICROSECONDS"
//   (that long after the last byte was moved, while the move records itself and clears the old
//   place).
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "install/install_release.h"
#include "install/move_store.h"

namespace {

using namespace vendrel;

struct KillPlan {
  enum class When { never, phase_share, after_phase } when = When::never;
  std::uint32_t phase = 0;
  double share = 0;
  std::chrono::microseconds delay{0};
};

KillPlan parse_plan(const std::string& text) {
  KillPlan plan;
  auto colon = text.find(':');
  if (text == "none" || colon == std::string::npos) return plan;
  std::string head = text.substr(0, colon), tail = text.substr(colon + 1);
  if (head == "switch" || head == "moved") {
    plan.when = KillPlan::When::after_phase;
    plan.phase = head == "switch" ? 3 : 4;
    plan.delay = std::chrono::microseconds(std::stoll(tail));
  } else {
    plan.when = KillPlan::When::phase_share;
    plan.phase = static_cast<std::uint32_t>(std::stoul(head));
    plan.share = std::stod(tail);
  }
  return plan;
}

#ifdef _WIN32
// Kept in step with the crash test.
constexpr int killed_exit_code = 0xDEAD;
#endif

void watch(const JobProgress& progress, KillPlan plan) {
  if (plan.when == KillPlan::When::never) return;
  for (;;) {
    ProgressSnapshot snapshot = progress.snapshot();
    const auto phase = static_cast<std::uint32_t>(snapshot.phase);
    if (plan.when == KillPlan::When::phase_share && phase == plan.phase && snapshot.total > 0 &&
        static_cast<double>(snapshot.done) >= plan.share * static_cast<double>(snapshot.total))
      break;
    if (plan.when == KillPlan::When::after_phase && phase == plan.phase && snapshot.total > 0 &&
        snapshot.done == snapshot.total) {
      std::this_thread::sleep_for(plan.delay);
      break;
    }
    std::this_thread::yield();
  }
#ifdef _WIN32
  // Ends every thread at once, running none of the process's own code: no destructor, no
  // exit handler, no buffered write, as a task ended from outside leaves it.
  std::_Exit(killed_exit_code);
#else
  std::raise(SIGKILL);
#endif
}

}  // namespace

int move(char** argv) {
  JobProgress progress;
  std::jthread watcher(watch, std::cref(progress), parse_plan(argv[5]));
  if (auto moved = move_store(argv[2], argv[3], argv[4], progress); !moved) {
    std::fprintf(stderr, "%s\n", moved.error().text().c_str());
    std::_Exit(1);
  }
  std::fflush(stdout);
  std::_Exit(0);
}

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "move") return move(argv);
  if (argc != 7) {
    std::fprintf(stderr, "usage: store_crash_child STORE HOST CA_FILE KEY_HEX LIMIT_MIB KILL\n");
    return 2;
  }
  const std::filesystem::path store = argv[1];
  std::ifstream ca_file(argv[3], std::ios::binary);
  ServiceClientOptions options;
  options.endpoints = ServiceEndpoints::for_host(argv[2]);
  options.extra_ca_pem.assign(std::istreambuf_iterator<char>(ca_file), {});
  ReleaseTrust trust = ReleaseTrust::built_in();
  trust.signing_key_hex = argv[4];

  auto client = ServiceClient::create(options);
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().text().c_str());
    return 1;
  }
  auto release = client->fetch_release(trust);
  if (!release) {
    std::fprintf(stderr, "%s\n", release.error().text().c_str());
    return 1;
  }
  JobProgress progress;
  progress.limit_mib = std::stoull(argv[5]);
  std::jthread watcher(watch, std::cref(progress), parse_plan(argv[6]));
  auto installed = install_release(store, *release, *client, progress, trust);
  if (!installed) {
    std::fprintf(stderr, "%s\n", installed.error().text().c_str());
    std::_Exit(1);
  }
  // Done before the kill came: end without waiting for the watcher.
  std::fflush(stdout);
  std::_Exit(0);
}
