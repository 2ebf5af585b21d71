// Test support for tests that talk to the update service: a real nginx serving a service
// folder on a free loopback port. Temporary folders and signing keys come from testing/.
//
// A service folder holds what the service serves, as scripts/serve lays it out:
//   updates/stable/manifest.json   the release envelope
//   chunks/WIRE                    compressed chunks (byte ranges honoured)
//   releases/index.html            the release notes page
//   status.json                    the status record, served as https://play.HOST/status
//
// Linux edition: LocalService runs Debian's nginx (through scripts/serve's configuration) as a
// child process. Windows edition (tests under Wine): the same nginx is started as a host
// program from inside Wine, so the service folder must lie on drive Z: (the host's file
// system); testing::TestFolder makes its folders there under Wine. Both editions trust the build's
// development CA.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "release/service_client.h"
#include "release/verify.h"
#include "testing/signing_keys.h"
#include "testing/test_folder.h"
#include "tests/support/connect_timeout.h"

namespace vendrel::testing {

// Which of the two virtual hosts a location belongs to.
enum class ServiceSite : unsigned char {
  updates,  // https://localhost:PORT/ (release, chunks, notes page)
  play,     // https://play.localhost:PORT/ (status)
};

// One extra nginx location, written before the standard ones so it wins for its match.
//   {ServiceSite::play, "= /status", "return 503;"}
//   {ServiceSite::updates, "= /updates/stable/manifest.json", "return 302 /elsewhere;"}
//   {ServiceSite::updates, "/chunks/", "max_ranges 0;"}   (answers 200 to a Range request)
//   {ServiceSite::updates, "/chunks/", "limit_rate 64k;"}
//   {ServiceSite::updates, "/chunks/", "limit_req zone=stall burst=100;"}  (answers the first
//       request and then one a minute; the others wait before their headers: a stalled service)
// An extra location with the same match as a standard one ("= /updates/stable/manifest.json",
// "/chunks/", "/releases/", "= /status", "/") replaces it. Locations inherit `root` (the
// service folder); a file location of the play site needs its own `alias`.
struct ServiceLocation {
  ServiceSite site = ServiceSite::updates;
  std::string match;       // nginx location match: "= /status", "/chunks/", "~ ^/x$"
  std::string directives;  // nginx directives, each ending with ';'
};

// One request the service answered, as its access log has it.
struct ServedRequest {
  std::string target;            // "/chunks/WIRE"
  int status = 0;                // 200, 206, 404...
  std::uint64_t body_bytes = 0;  // bytes of the body sent
};

struct LocalServiceOptions {
  std::vector<ServiceLocation> extra_locations;
};

// A running nginx serving `service_folder` on 127.0.0.1 on a free port. Stopped (and waited
// for) by the destructor. The service folder is read on every request, so a test may change
// files while the service runs.
class LocalService {
 public:
  [[nodiscard]] static Result<LocalService> start(std::filesystem::path service_folder,
                                                  LocalServiceOptions options = {});

  LocalService(LocalService&&) noexcept;
  LocalService& operator=(LocalService&&) noexcept;
  ~LocalService();

  // "localhost:PORT"
  std::string host() const;
  std::uint16_t port() const;
  const std::filesystem::path& service_folder() const;
  // Endpoints for host() and the development CA: ready for ServiceClient::create.
  ServiceClientOptions client_options() const;
  // Every request answered so far, in the order the log has them: what a client really
  // received, for tests that count what a download cost.
  std::vector<ServedRequest> requests() const;

  struct State;

 private:
  explicit LocalService(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The requests an nginx access log in the combined format holds, in its order: for a service
// that scripts/serve runs outside a LocalService (the benchmarks).
std::vector<ServedRequest> read_served_requests(const std::filesystem::path& access_log);

// The build's development certificate authority (PEM), which signs the local service's
// certificate.
std::string dev_ca_pem();

}  // namespace vendrel::testing
