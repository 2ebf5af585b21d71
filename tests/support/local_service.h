// Test support for tests that talk to the update service: a real nginx serving a service
// folder on a free loopback port, temporary folders, and fresh release-signing key pairs.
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
// system); TempFolder makes its folders there under Wine. Both editions trust the build's
// development CA.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "release/service_client.h"
#include "release/verify.h"
#include "base/error.h"

namespace vendrel::test {

// A fresh empty folder under the system's temporary folder, removed with everything in it when
// the object goes away.
class TempFolder {
 public:
  TempFolder();
  TempFolder(TempFolder&& other) noexcept;
  TempFolder& operator=(TempFolder&&) = delete;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::filesystem::path& path() const { return path_; }
  // path() / relative, with parent folders created.
  std::filesystem::path make_folder(const std::filesystem::path& relative) const;
  // Writes `content` to path() / relative (parent folders created) and returns the full path.
  std::filesystem::path write_file(const std::filesystem::path& relative,
                                   std::string_view content) const;

 private:
  std::filesystem::path path_;
};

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

  struct State;

 private:
  explicit LocalService(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The build's development certificate authority (PEM), which signs the local service's
// certificate.
std::string dev_ca_pem();

// A fresh Ed25519 key pair for one test.
struct TestSigningKeys {
  std::string private_seed_hex;  // 64 hex characters (what the publishing tool signs with)
  std::string public_key_hex;    // 64 hex characters

  // Trust in this key with this edition's platform and entry names.
  ReleaseTrust trust() const;
  // Trust in this key with another platform's names ("windows-x64", "linux-x64").
  ReleaseTrust trust_for(std::string_view platform) const;
  // {"signed": Base64 of the bytes, "signature": Base64 of their Ed25519 signature}: any
  // document, well-formed or not, signed by this key (both editions; no publishing tool needed).
  [[nodiscard]] Result<std::string> sign_envelope(std::string_view document_bytes) const;
};
[[nodiscard]] Result<TestSigningKeys> generate_signing_keys();

}  // namespace vendrel::test
