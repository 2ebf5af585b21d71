// A small HTTPS server on loopback whose every answer a test writes itself: the answers a real
// web server will not give (a wrong Content-Range, a lying Content-Length, a body longer than
// announced, a connection cut mid-body, a slow trickle). Linux edition only (OpenSSL).
//
// Each connection carries one request and is closed after the answer. Requests are handled on
// threads of the server, several at once; the handler must be safe to call concurrently.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "release/service_client.h"
#include "tests/support/connect_timeout.h"

namespace vendrel::testing {

struct ScriptedRequest {
  std::string method;
  std::string target;  // "/chunks/WIRE"
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

struct ScriptedResponse {
  ScriptedResponse() = default;
  ScriptedResponse(int status, std::vector<std::pair<std::string, std::string>> headers,
                   std::string body)
      : status(status), headers(std::move(headers)), body(std::move(body)) {}

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // sent as given
  std::string body;

  // How the body's end is told. with_length: "Content-Length" with `stated_length` (default:
  // the body's real length). until_close: no length, the body ends when the connection does.
  enum class Framing : unsigned char { with_length, until_close };
  Framing framing = Framing::with_length;
  std::optional<std::uint64_t> stated_length;

  // Only this many body bytes are sent, then the connection is dropped.
  std::optional<std::size_t> cut_after;

  // Only this many body bytes are sent, then nothing more: the connection stays open and
  // silent until the client hangs up or the server stops (a stalled service).
  std::optional<std::size_t> stall_after;

  // Sends the body in pieces of `pace_bytes` with `pace_delay` before each piece.
  std::size_t pace_bytes = 0;  // 0: all at once
  std::chrono::milliseconds pace_delay{0};

  // Sent byte for byte instead of everything above (status line, headers, framing and body),
  // then the connection closes: for answers no well-formed head can express.
  std::optional<std::string> raw;
};

using ScriptedHandler = std::function<ScriptedResponse(const ScriptedRequest&)>;

class ScriptedServer {
 public:
  // Listens on 127.0.0.1 on a free port with a certificate for "localhost" signed by a
  // certificate authority made for this server alone.
  [[nodiscard]] static Result<ScriptedServer> start(ScriptedHandler handler);

  ScriptedServer(ScriptedServer&&) noexcept;
  ScriptedServer& operator=(ScriptedServer&&) noexcept;
  ~ScriptedServer();  // stops listening, then waits for every connection thread

  std::uint16_t port() const;
  std::string host() const;  // "localhost:PORT"
  // Endpoints for host() and this server's certificate authority: ready for
  // ServiceClient::create.
  ServiceClientOptions client_options() const;
  // Every request received so far, in arrival order.
  std::vector<ScriptedRequest> requests() const;

  struct State;

 private:
  explicit ScriptedServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vendrel::testing
