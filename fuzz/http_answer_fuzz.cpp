// The HTTP answers of the update service, byte for byte, through a real TLS connection on
// loopback: the input holds up to three raw answers separated by "\n=====\n", served in turn to
// the release fetch, the status fetch and a streamed chunk request of one client, so an answer
// also meets what the one before it left behind in the client.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_trust.h"
#include "release/service_client.h"
#include "tests/support/scripted_server.h"

namespace {

using namespace vendrel;

constexpr std::string_view answer_separator = "\n=====\n";

class CountingSink final : public platform::HttpBodySink {
 public:
  Status on_head(const platform::HttpResponseHead&) override {
    fuzz::require(!head_seen_, "one head per answer");
    head_seen_ = true;
    return {};
  }
  Status on_body(std::span<const std::byte> block) override {
    fuzz::require(head_seen_, "the head comes before the body");
    fuzz::require(block.size() <= 65536, "blocks of at most 64 KiB");
    received_ += block.size();
    if (received_ > 1024 * 1024) return fail("Enough");
    return {};
  }

 private:
  bool head_seen_ = false;
  std::size_t received_ = 0;
};

// How long an answer that stops sending is waited for: VENDREL_FUZZ_STALL_MS milliseconds
// (./scripts/fuzz sets it, so that a stalling answer costs a fuzzing run little time), else 2 s
// as the replay of the corpus has it.
std::chrono::milliseconds stall_span() {
  const char* given = std::getenv("VENDREL_FUZZ_STALL_MS");
  if (given == nullptr) return std::chrono::milliseconds(2000);
  return std::chrono::milliseconds(std::max(1, std::atoi(given)));
}

struct Service {
  std::mutex mutex;
  std::vector<std::string> answers;  // by request: release, status, chunk
  std::optional<testing::ScriptedServer> server;
  std::optional<ServiceClient> client;

  Service() {
    auto started = testing::ScriptedServer::start([this](const testing::ScriptedRequest& request) {
      std::lock_guard lock(mutex);
      std::size_t index = 2;
      if (request.target == "/updates/stable/manifest.json") index = 0;
      if (request.target == "/status") index = 1;
      testing::ScriptedResponse response;
      response.raw = index < answers.size() ? answers[index] : std::string();
      return response;
    });
    if (!started) fuzz::require(false, "the scripted service starts");
    server.emplace(std::move(*started));
    ServiceClientOptions options = server->client_options();
    options.stall_timeout = stall_span();
    auto made = ServiceClient::create(std::move(options));
    if (!made) fuzz::require(false, "the client is made");
    client.emplace(std::move(*made));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Service service;
  std::string_view rest = fuzz::as_text(data, size);
  {
    std::lock_guard lock(service.mutex);
    service.answers.clear();
    for (int i = 0; i < 3; ++i) {
      const auto [answer, after] = fuzz::split_once(rest, answer_separator);
      service.answers.emplace_back(answer);
      rest = after;
    }
  }
  (void)service.client->fetch_release(fuzz::fuzz_trust());
  (void)service.client->fetch_status();
  platform::HttpRequest request;
  request.url = service.client->endpoints().chunk_url(std::string(64, 'a'));
  request.headers.emplace_back("Range", "bytes=100-");
  CountingSink sink;
  (void)service.client->http().get(request, sink);
  return 0;
}
