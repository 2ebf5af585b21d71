// The update service client: every request the launcher makes goes through one of these.
// Thread-safe: one ServiceClient serves the job thread, the download workers and the status
// thread at once.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "net/http.h"
#include "release/notes_history.h"
#include "release/records.h"
#include "release/verify.h"

namespace vendrel {

// Where the service lives. The host is a build-time setting (optionally with ":port"),
// trimmed of surrounding white space.
struct ServiceEndpoints {
  std::string host;

  static ServiceEndpoints built_in();
  static ServiceEndpoints for_host(std::string_view host_text);

  std::string release_url() const;                     // https://HOST/updates/stable/manifest.json
  std::string status_url() const;                      // https://play.HOST/status
  std::string chunk_url(std::string_view wire) const;  // https://HOST/chunks/WIRE
  std::string releases_page_url() const;               // https://HOST/releases/
  std::string notes_history_url() const;               // https://HOST/releases/history.json
};

struct ServiceClientOptions {
  ServiceEndpoints endpoints = ServiceEndpoints::built_in();
  std::string extra_ca_pem;  // built_in(): the build's extra CA (empty in production)
  // How long a request may receive (almost) nothing before it fails as stalled; tests shorten
  // it instead of waiting.
  std::chrono::milliseconds stall_timeout{30000};
  // How long a connection and its TLS handshake may take; tests on a loaded machine, where a
  // handshake with a sanitized server can take seconds, lengthen it.
  std::chrono::milliseconds connect_timeout{5000};
  // The version the user agent names: the running launcher's ("Vendrel/1.9.0"); empty: the
  // build's.
  std::string launcher_version;

  static ServiceClientOptions built_in();
};

class ServiceClient {
 public:
  // Client settings fixed here: no redirects, the connect time-out (5 s), 180 s per request unless
  // a request sets its own, a request that stalls (options.stall_timeout) fails, user agent
  // "Vendrel/" and the launcher's version, TLS verification on.
  [[nodiscard]] static Result<ServiceClient> create(ServiceClientOptions options);

  // GET the release, status other than 200 fails with "Update service returned N", body read
  // up to 8 MiB + 1 byte, then verified. An envelope still arriving is waited for (up to
  // 5 minutes in all) on a slow link; a stalled one fails by the stall rule.
  // Once `stop` (when given) turns true the fetch ends within about a second with "Stopped".
  [[nodiscard]] Result<VerifiedRelease> fetch_release(
      const ReleaseTrust& trust, const std::atomic<bool>* stop = nullptr) const;

  // GET the status (5 s): other than 200 fails with "Multiplayer unavailable", a transport
  // failure with the client's text; the body is taken in as it streams (past 1 MiB: "Status
  // answer too large", nothing more is read) and read strictly as a status record. Blocking:
  // the engine calls it on a thread of its own.
  [[nodiscard]] Result<ServiceStatus> fetch_status() const;

  // GET the notes of every published version (30 s, body up to 8 MiB): other than 200 fails
  // with "Update service returned N", a service without a history yet (404) has none; read
  // strictly. Blocking: the engine calls it on a thread of its own.
  [[nodiscard]] Result<std::vector<NotesEntry>> fetch_notes_history() const;

  const ServiceEndpoints& endpoints() const { return endpoints_; }
  const platform::HttpClient& http() const { return http_; }

 private:
  ServiceClient(ServiceEndpoints endpoints, platform::HttpClient http)
      : endpoints_(std::move(endpoints)), http_(std::move(http)) {}
  ServiceEndpoints endpoints_;
  platform::HttpClient http_;
};

}  // namespace vendrel
