// Blocking HTTPS GET client. One HttpClient serves every thread of the process at once: each
// call runs on the calling thread and connections are reused between calls. Only https URLs
// are fetched; redirects are never followed (a 3xx is an answer like any other). TLS
// verification is always on, against the system's roots plus the extra PEM certificates given
// at construction. "localhost" and every name ending in ".localhost" are loopback (RFC 6761)
// on both systems, and their certificates are checked against that very name.
//
// Implementations: http_curl.cpp (libcurl) and http_win.cpp (WinHTTP).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vendrel::platform {

struct HttpClientOptions {
  std::string user_agent;
  std::string extra_ca_pem;  // empty: system roots only
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds request_timeout{180000};  // whole request, unless a request sets one
  // A request that receives less than 1 KiB a second over this span has stalled and fails,
  // however much of its whole-request time is left (see http_stall.h).
  std::chrono::milliseconds stall_timeout{30000};
};

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. {"Range", "bytes=100-"}
  std::optional<std::chrono::milliseconds> timeout;          // replaces request_timeout
};

struct HttpResponseHead {
  int status = 0;
  std::optional<std::uint64_t> content_length;  // as the response stated it
  std::optional<std::string> content_range;     // raw header value
};

// Receives one response, on the calling thread. Returning an error from either function ends
// the transfer at once and HttpClient::get returns that very error (kind kept).
class HttpBodySink {
 public:
  virtual ~HttpBodySink() = default;
  // Called once, before any body bytes, for every status (also 3xx and 4xx).
  [[nodiscard]] virtual Status on_head(const HttpResponseHead& head) = 0;
  // Called with consecutive blocks of at most 65536 bytes each.
  [[nodiscard]] virtual Status on_body(std::span<const std::byte> block) = 0;
  // Called now and then while the request runs or waits for the server (at least about once
  // a second), so a stop is noticed even when no bytes arrive.
  [[nodiscard]] virtual Status on_progress() { return {}; }
};

struct HttpResponse {
  HttpResponseHead head;
  std::string body;
};

class HttpClient {
 public:
  [[nodiscard]] static Result<HttpClient> create(HttpClientOptions options);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Streams one GET into `sink`. Transport failures and time-outs are errors carrying the
  // library's text; a stall fails with "The transfer stalled: ...". Both are of kind
  // unreachable; a failure the sink returns comes back as the sink made it. Time spent inside
  // the sink's on_body (a pause, a speed limit) counts toward the whole-request limit but not
  // toward a stall.
  [[nodiscard]] Status get(const HttpRequest& request, HttpBodySink& sink) const;

  // GET that keeps at most `max_body` bytes of the body and then stops reading. Once `stop`
  // (when given) turns true the transfer ends within about a second with "Stopped"
  // (ErrorKind::stopped), also while the server sends nothing.
  [[nodiscard]] Result<HttpResponse> get_capped(const HttpRequest& request, std::size_t max_body,
                                                const std::atomic<bool>* stop = nullptr) const;

  struct State;

 private:
  explicit HttpClient(std::unique_ptr<State> state);
  // get() as the system's HTTP library does it, with its failures unclassified.
  [[nodiscard]] Status transfer(const HttpRequest& request, HttpBodySink& sink) const;
  std::unique_ptr<State> state_;
};

}  // namespace vendrel::platform
