/*
 * Runs scripts/serve through bash for one service folder and reads back the files it writes.
 * start() draws a random port, hands the script its paths and waits for a ready file, whose text
 * decides between success, another port and failure. A heap-allocated State then holds the
 * process, the port and a state folder, and stops the service and removes that folder when its
 * owner goes. Paths have two forms, the test's for file access here and the host's for the
 * script's arguments, and they differ only under Wine. requests() parses the access log inside the
 * state folder.
 */
#include "tests/support/local_service.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <system_error>

#include "platform/process.h"
#include "testing/files.h"
#include "testing/wait_until.h"

namespace vendrel::testing {
namespace fs = std::filesystem;
namespace {

// The failure text in start() repeats this limit as "30 s", so the two must change together.
constexpr std::chrono::seconds start_limit{30};
constexpr std::chrono::seconds stop_limit{15};
constexpr int port_attempts = 8;

// The ready file's text is compared whole with "localhost:PORT", so a trailing line end must go
// first. Text of nothing but blanks becomes empty, which start() takes as not ready yet and stop()
// as no pid.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

// Each thread seeds its own engine, so ports and names can be drawn on several threads without a
// lock.
std::mt19937_64& random_engine() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return engine;
}

std::string random_name(std::size_t length) {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // The bounds are inclusive and sizeof counts the closing NUL: 36 characters give a size of 37,
  // so the last index is 35.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(alphabet) - 2);
  std::string name;
  for (std::size_t i = 0; i < length; ++i) name += alphabet[pick(random_engine())];
  return name;
}

// nginx is a host program. Under Wine the test sees the host's file system as drive Z:, so
// a folder the service reads must lie there, and the host's paths are used with "Z:" before
// them.
#ifdef _WIN32
Result<std::string> host_path(const fs::path& path) {
  // generic_string gives forward slashes, so "Z:\tmp\site" becomes "Z:/tmp/site" and, without its
  // first two characters, "/tmp/site". The size check keeps the two index reads in range.
  std::string text = fs::absolute(path).generic_string();
  if (text.size() < 2 || (text[0] != 'Z' && text[0] != 'z') || text[1] != ':') {
    return fail("The local update service needs its folder on drive Z: under Wine: " + text);
  }
  return text.substr(2);
}
fs::path from_host_path(std::string_view host) { return fs::path("Z:" + std::string(host)); }
#else
Result<std::string> host_path(const fs::path& path) { return fs::absolute(path).string(); }
fs::path from_host_path(std::string_view host) { return fs::path(std::string(host)); }
#endif

// {"= /status", "return 503;"} becomes a block "location = /status { return 503; }", spread over
// three lines. The text goes to nginx unchecked, so a missing ';' shows only when the service
// starts.
std::string location_block(const ServiceLocation& location) {
  return "location " + location.match + " {\n  " + location.directives + "\n}\n";
}

}  // namespace

// ---------------------------------------------------------------------------------------------

struct LocalService::State {
  fs::path service_folder;
  fs::path state_folder;  // as the test sees it
  std::uint16_t port = 0;
  platform::Process serve;
  bool running = false;

  ~State() { stop(); }

  // Clearing `running` first makes a second call do nothing. The signal goes to the pid the script
  // wrote, not to `serve`, because under Wine the process to stop belongs to the host. The state
  // folder is removed last, since the pid file watched above lies in it.
  void stop() {
    if (!running) return;
    running = false;
    const fs::path pid_file = state_folder / "nginx" / "serve.pid";
    const std::string pid = trimmed(read_file(pid_file));
    if (!pid.empty()) {
      const std::vector<std::string> arguments{"-TERM", pid};
      auto killer = platform::start_process("/bin/kill", arguments, fs::current_path());
      if (killer) (void)killer->wait();
    }
#ifdef _WIN32
    // Wine cannot wait for a host process; the script removes its pid file as it ends.
    std::error_code ignored;
    (void)wait_until([&] { return !fs::exists(pid_file, ignored); }, stop_limit);
#else
    (void)serve.wait();
#endif
    std::error_code ignored_error;
    fs::remove_all(state_folder, ignored_error);
  }
};

Result<LocalService> LocalService::start(fs::path service_folder, LocalServiceOptions options) {
  std::error_code error;
  fs::create_directories(service_folder, error);
  if (error) return fail(Error("Could not create the service folder").with_cause(error.message()));
  service_folder = fs::absolute(service_folder);
  // Done before the loop, so a folder the host cannot reach fails before anything is started.
  VENDREL_TRY_ASSIGN(service_host, host_path(service_folder));

  std::string locations, play_locations;
  for (const ServiceLocation& location : options.extra_locations) {
    (location.site == ServiceSite::play ? play_locations : locations) += location_block(location);
  }

  const fs::path source_root = from_host_path(VENDREL_TEST_SOURCE_DIR);
  std::uniform_int_distribution<int> pick_port(20000, 59999);
  std::string last_failure;
  for (int attempt = 0; attempt < port_attempts; ++attempt) {
    auto state = std::make_unique<State>();
    state->service_folder = service_folder;
    // The state folder lies beside the service folder, not in it, so logs and settings are not
    // among the served files: "/tmp/t/site" gets something like "/tmp/t/.serve-site-k3x9ab". Each
    // attempt has a folder of its own, so it cannot read an earlier attempt's ready file.
    state->state_folder = service_folder.parent_path() /
                          (".serve-" + service_folder.filename().string() + "-" + random_name(6));
    fs::create_directories(state->state_folder, error);
    if (error)
      return fail(Error("Could not create the service's state folder").with_cause(error.message()));
    VENDREL_TRY_ASSIGN(state_host, host_path(state->state_folder));
    // Both files are written even when empty, because the script is given both paths on every
    // start.
    write_file(state->state_folder / "extra-locations.conf", locations);
    write_file(state->state_folder / "extra-play-locations.conf", play_locations);
    state->port = static_cast<std::uint16_t>(pick_port(random_engine()));

    const std::vector<std::string> arguments{
        std::string(VENDREL_TEST_SOURCE_DIR) + "/scripts/serve",
        service_host,
        "--port",
        std::to_string(state->port),
        "--credentials",
        VENDREL_TEST_CREDENTIALS_DIR,
        "--state",
        state_host + "/nginx",
        "--locations",
        state_host + "/extra-locations.conf",
        "--play-locations",
        state_host + "/extra-play-locations.conf",
        "--ready-file",
        state_host + "/ready",
#ifndef _WIN32
        // Under Wine the script's parent is not the test, so only the destructor stops it.
        "--stop-with-parent",
#endif
    };
    auto serve = platform::start_process("/bin/bash", arguments, source_root);
    if (!serve)
      return fail(std::move(serve).error().context("Could not start the local update service"));
    state->serve = std::move(*serve);
    // Set only once a process exists: from here on, each way out of this iteration but success
    // destroys `state`, which stops the script before the next attempt.
    state->running = true;

    const fs::path ready_file = state->state_folder / "ready";
    std::string ready;
    (void)wait_until(
        [&] {
          // The file can exist before its text is written, so the wait goes on until the text is
          // not empty.
          if (fs::exists(ready_file, error)) ready = trimmed(read_file(ready_file));
          return !ready.empty();
        },
        start_limit);
    // Any other text in the ready file is the script's reason for failing and becomes the cause of
    // the error.
    if (ready == "localhost:" + std::to_string(state->port)) {
      return LocalService(std::move(state));
    }
    last_failure = ready.empty() ? "no answer within 30 s" : ready;
    // Another program may hold the port; anything else will not get better with another one.
    if (last_failure.find("in use") == std::string::npos) break;
  }
  return fail(Error("Could not start the local update service").with_cause(last_failure));
}

LocalService::LocalService(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defaulted here because unique_ptr needs the complete State to
// delete it. Assigning to a running service stops that service first.
LocalService::LocalService(LocalService&&) noexcept = default;
LocalService& LocalService::operator=(LocalService&&) noexcept = default;
LocalService::~LocalService() = default;

std::string LocalService::host() const { return "localhost:" + std::to_string(state_->port); }
std::uint16_t LocalService::port() const { return state_->port; }
const fs::path& LocalService::service_folder() const { return state_->service_folder; }

ServiceClientOptions LocalService::client_options() const {
  ServiceClientOptions options;
  options.endpoints = ServiceEndpoints::for_host(host());
  options.extra_ca_pem = dev_ca_pem();
  options.connect_timeout = test_connect_timeout;
  return options;
}

std::vector<ServedRequest> LocalService::requests() const {
  return read_served_requests(state_->state_folder / "nginx" / "logs" / "access.log");
}

// A line with `"GET /chunks/ab HTTP/1.1" 206 512` gives target "/chunks/ab", status 206 and 512
// body bytes. Lines without two quotes are skipped.
std::vector<ServedRequest> read_served_requests(const fs::path& access_log) {
  // The combined format: ADDRESS - - [TIME] "GET TARGET HTTP/1.1" STATUS BYTES "REFERER" "AGENT"
  std::vector<ServedRequest> served;
  std::istringstream log(read_file(access_log));
  for (std::string line; std::getline(log, line);) {
    const auto request = line.find('"');
    const auto request_end = request == std::string::npos ? request : line.find('"', request + 1);
    if (request_end == std::string::npos) continue;
    std::istringstream words(line.substr(request + 1, request_end - request - 1));
    std::string method;
    ServedRequest one;
    words >> method >> one.target;
    std::istringstream numbers(line.substr(request_end + 1));
    numbers >> one.status >> one.body_bytes;
    served.push_back(std::move(one));
  }
  return served;
}

std::string dev_ca_pem() {
  // The credentials folder is a host path fixed at build time, so it is converted before the test
  // opens it.
  return read_file(from_host_path(std::string(VENDREL_TEST_CREDENTIALS_DIR) + "/ca.pem"));
}

}  // namespace vendrel::testing
