#include "release/service_client.h"

#include "build_config.h"
#include "platform/log.h"
#include "release/records_json.h"

namespace vendrel {
namespace {

// A whole-request limit of a few seconds would fail every large envelope on a slow link; the
// stall rule ends a release fetch that stops moving, and this only bounds one that crawls.
constexpr std::chrono::milliseconds release_timeout{300000};
constexpr std::chrono::milliseconds status_timeout{5000};
constexpr std::size_t status_buffer_bytes = 4096;
constexpr std::size_t max_status_bytes = 1024 * 1024;
constexpr std::chrono::milliseconds history_timeout{30000};
constexpr std::size_t max_history_bytes = 8 * 1024 * 1024;

std::string_view trimmed(std::string_view text) {
  const auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
  };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Collects the status answer as it streams in. Only a 200's body reaches the reader; a body
// past max_status_bytes is refused without reading on, so a broken service cannot make the
// launcher hold more than that.
class StatusSink final : public platform::HttpBodySink {
 public:
  StatusSink() { body_.reserve(status_buffer_bytes); }

  Status on_head(const platform::HttpResponseHead& head) override {
    // The status is asked for every minute or so: only an answer out of the ordinary is logged.
    if (head.status != 200) {
      platform::log_line("The status answered " + std::to_string(head.status));
      return fail("Multiplayer unavailable");
    }
    return {};
  }

  Status on_body(std::span<const std::byte> block) override {
    if (block.size() > max_status_bytes - body_.size()) return fail("Status answer too large");
    body_.append(reinterpret_cast<const char*>(block.data()), block.size());
    return {};
  }

  const std::string& body() const { return body_; }

 private:
  std::string body_;
};

}  // namespace

ServiceEndpoints ServiceEndpoints::built_in() { return for_host(build::service_host_text); }

ServiceEndpoints ServiceEndpoints::for_host(std::string_view host_text) {
  return ServiceEndpoints{std::string(trimmed(host_text))};
}

std::string ServiceEndpoints::release_url() const {
  return "https://" + host + "/updates/stable/manifest.json";
}

std::string ServiceEndpoints::status_url() const { return "https://play." + host + "/status"; }

std::string ServiceEndpoints::chunk_url(std::string_view wire) const {
  return "https://" + host + "/chunks/" + std::string(wire);
}

std::string ServiceEndpoints::releases_page_url() const { return "https://" + host + "/releases/"; }
std::string ServiceEndpoints::notes_history_url() const {
  return "https://" + host + "/releases/history.json";
}

ServiceClientOptions ServiceClientOptions::built_in() {
  ServiceClientOptions options;
  options.endpoints = ServiceEndpoints::built_in();
  options.extra_ca_pem = std::string(build::extra_ca_pem);
  return options;
}

Result<ServiceClient> ServiceClient::create(ServiceClientOptions options) {
  platform::HttpClientOptions http_options;
  http_options.user_agent =
      "Vendrel/" + (options.launcher_version.empty() ? std::string(build::launcher_version)
                                                     : options.launcher_version);
  http_options.extra_ca_pem = std::move(options.extra_ca_pem);
  http_options.connect_timeout = options.connect_timeout;
  http_options.request_timeout = std::chrono::milliseconds(180000);
  http_options.stall_timeout = options.stall_timeout;
  VENDREL_TRY_ASSIGN(http, platform::HttpClient::create(std::move(http_options)));
  return ServiceClient(std::move(options.endpoints), std::move(http));
}

Result<VerifiedRelease> ServiceClient::fetch_release(const ReleaseTrust& trust,
                                                     const std::atomic<bool>* stop) const {
  platform::HttpRequest request;
  request.url = endpoints_.release_url();
  request.timeout = release_timeout;
  // One byte past the limit is enough for verification to tell "Metadata too large".
  // Kinds the window words for the player: a service it could not reach, or a document that
  // is not what the publisher signed.
  auto response = http_.get_capped(request, max_envelope_bytes + 1, stop);
  if (!response) return fail(std::move(response).error().with_kind(ErrorKind::unreachable));
  platform::log_line("GET " + request.url + " answered " + std::to_string(response->head.status));
  if (response->head.status != 200) {
    return fail("Update service returned " + std::to_string(response->head.status),
                ErrorKind::unreachable);
  }
  auto release = verify_release(std::move(response->body), trust);
  if (!release) return fail(std::move(release).error().with_kind(ErrorKind::unverified));
  return release;
}

Result<ServiceStatus> ServiceClient::fetch_status() const {
  platform::HttpRequest request;
  request.url = endpoints_.status_url();
  request.timeout = status_timeout;
  StatusSink sink;
  VENDREL_TRY(http_.get(request, sink));
  return read_status(sink.body());
}

Result<std::vector<NotesEntry>> ServiceClient::fetch_notes_history() const {
  platform::HttpRequest request;
  request.url = endpoints_.notes_history_url();
  request.timeout = history_timeout;
  auto response = http_.get_capped(request, max_history_bytes + 1);
  if (!response) return fail(std::move(response).error().with_kind(ErrorKind::unreachable));
  if (response->head.status == 404) return std::vector<NotesEntry>{};
  if (response->head.status != 200) {
    return fail("Update service returned " + std::to_string(response->head.status),
                ErrorKind::unreachable);
  }
  if (response->body.size() > max_history_bytes) return fail("Release history too large");
  return parse_notes_history(response->body);
}

}  // namespace vendrel
