// ./scripts/bench http: the HTTPS client against the local nginx service on loopback.
// Throughput of whole-chunk downloads with one and four workers (as the download scheduler
// runs them), the latency of a small request on a reused connection, the status fetch, and
// how long the test service takes to start and stop.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "release/service_client.h"
#include "tests/support/local_service.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vendrel;

// Adds up body bytes without keeping them, so a 3 MiB download costs the bench no buffer of its
// own. The count runs on across requests, so a sink serves one request here.
class CountingSink final : public platform::HttpBodySink {
 public:
  Status on_head(const platform::HttpResponseHead& head) override {
    status = head.status;
    return {};
  }
  Status on_body(std::span<const std::byte> block) override {
    bytes += block.size();
    return {};
  }
  int status = 0;
  std::uint64_t bytes = 0;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int run() {
  // Declared before the service, so the folder nginx reads from is destroyed after the service
  // that uses it.
  testing::TestFolder folder;
  constexpr std::size_t chunk_bytes = 3 * 1024 * 1024;  // the largest chunk on the wire
  constexpr int chunk_files = 16;
  std::string content(chunk_bytes, '\0');
  // Fills the chunk with varied bytes instead of one repeated value: i = 0 gives 0, i = 1 gives
  // 2654435761 >> 13 = 324027, whose low byte is 187.
  for (std::size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (int i = 0; i < chunk_files; ++i)
    folder.write("service/chunks/c" + std::to_string(i), content);
  folder.write("service/status.json",
               R"({"players":1200,"groups":300,"maintenance":false,"protocol":3})");

  const auto start_begin = Clock::now();
  auto service = testing::LocalService::start(folder.path() / "service");
  if (!service) {
    std::fprintf(stderr, "%s\n", service.error().text().c_str());
    return 1;
  }
  // Taken before the client is created, so start_ms covers the service alone.
  const double start_ms = seconds_since(start_begin) * 1000;
  auto client = ServiceClient::create(service->client_options());
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().text().c_str());
    return 1;
  }
  const ServiceEndpoints& endpoints = client->endpoints();

  for (const int workers : {1, 4}) {
    constexpr int rounds = 8;
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<int> failures{0};
    const auto begin = Clock::now();
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
      // w is captured by value because the loop changes it while threads run; the rest is captured
      // by reference and outlives the join below.
      threads.emplace_back([&, w] {
        for (int r = 0; r < rounds; ++r) {
          CountingSink sink;
          platform::HttpRequest request;
          // Worker 0 reads c0 to c7 and worker 1 c8 to c15; workers 2 and 3 wrap round to the same
          // files, so with four workers each file is fetched twice.
          request.url = endpoints.chunk_url("c" + std::to_string((w * rounds + r) % chunk_files));
          // The status is looked at only if the transfer succeeded. Bytes of a failed one still
          // count below, so read the rate together with failures.
          if (!client->http().get(request, sink) || sink.status != 200) ++failures;
          bytes += sink.bytes;
        }
      });
    }
    // Joining first makes both counters final and lets the elapsed time include the slowest
    // worker.
    for (auto& thread : threads) thread.join();
    const double elapsed = seconds_since(begin);
    std::printf("http_download: %d worker(s), %d chunks of 3 MiB mib_per_s=%.0f failures=%d\n",
                workers, workers * rounds,
                static_cast<double>(bytes.load()) / elapsed / (1024 * 1024), failures.load());
  }

  {
    constexpr int requests = 400;
    std::vector<double> micros;
    for (int i = 0; i < requests; ++i) {
      CountingSink sink;
      platform::HttpRequest request;
      request.url = endpoints.chunk_url("c0");
      request.headers = {{"Range", "bytes=0-99"}};
      const auto begin = Clock::now();
      (void)client->http().get(request, sink);
      micros.push_back(seconds_since(begin) * 1e6);
    }
    // Sorted so that percentiles are plain indexes: of 400 samples, the median is micros[200] and
    // p99 is micros[396].
    std::sort(micros.begin(), micros.end());
    std::printf(
        "http_small_request: 100-byte range on a reused connection median_us=%.0f p99_us=%.0f\n",
        micros[requests / 2], micros[requests * 99 / 100]);
  }

  {
    constexpr int fetches = 200;
    const auto begin = Clock::now();
    int good = 0;
    for (int i = 0; i < fetches; ++i) good += client->fetch_status().has_value() ? 1 : 0;
    std::printf("http_status_fetch: fetch_status on play.localhost mean_us=%.0f ok=%d\n",
                seconds_since(begin) * 1e6 / fetches, good);
  }

  const auto stop_begin = Clock::now();
  // Assigning an error destroys the LocalService held in the result, so its shutdown falls inside
  // the measured stop time.
  service = Result<testing::LocalService>(std::unexpected(Error("stopped")));
  std::printf("http_local_service: nginx through scripts/serve start_ms=%.0f stop_ms=%.0f\n",
              start_ms, seconds_since(stop_begin) * 1000);
  return 0;
}

}  // namespace

int main() { return run(); }
