// The HTTPS client against a real nginx on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "net/http.h"
#include "tests/support/local_service.h"

namespace vendrel {
namespace {

using platform::HttpBodySink;
using platform::HttpClient;
using platform::HttpClientOptions;
using platform::HttpRequest;
using platform::HttpResponseHead;
using testing::LocalService;
using testing::LocalServiceOptions;
using testing::ServiceLocation;
using testing::ServiceSite;
using testing::TestFolder;

// Repeatable bytes from a linear generator: the state wraps modulo 2^32, which is well defined for
// unsigned numbers, and its top byte is taken. The first state is 87628868, giving the byte 5.
// With a fixed start, the same length gives the same bytes, and a part cut from the wrong place
// shows up in a comparison.
std::string pattern_bytes(std::size_t length) {
  std::string bytes(length, '\0');
  std::uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

// Without a timeout argument the request carries no limit of its own, so the client's own rules,
// such as the stall timeout, are what remains.
HttpRequest request(std::string url, std::vector<std::pair<std::string, std::string>> headers = {},
                    std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
  HttpRequest request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.timeout = timeout;
  return request;
}

// The user agent test expects this exact name. An empty certificate text makes a client that does
// not know the test service's root.
HttpClientOptions client_options(std::string extra_ca_pem) {
  HttpClientOptions options;
  options.user_agent = "Vendrel/1.9.0";
  options.extra_ca_pem = std::move(extra_ca_pem);
  return options;
}

// Records what the client hands over; optionally fails at a chosen point.
class RecordingSink final : public HttpBodySink {
 public:
  Status on_head(const HttpResponseHead& head) override {
    ++heads;
    this->head = head;
    return {};
  }
  // The block is stored before the limit is checked, so the body includes the block that reached
  // it. With a limit of 1, the first block that is not empty ends the transfer.
  Status on_body(std::span<const std::byte> block) override {
    largest_block = std::max(largest_block, block.size());
    body.append(reinterpret_cast<const char*>(block.data()), block.size());
    if (stop_after_bytes && body.size() >= *stop_after_bytes) return stopped();
    return {};
  }
  // Counts the call before stopping, so a test can tell that the stop came through here.
  Status on_progress() override {
    ++progress_calls;
    if (stop_on_progress) return stopped();
    return {};
  }

  int heads = 0;
  HttpResponseHead head;
  std::string body;
  std::size_t largest_block = 0;
  // Unset means no limit; zero would stop at the first call of on_body.
  std::optional<std::size_t> stop_after_bytes;
  bool stop_on_progress = false;
  int progress_calls = 0;
};

class ServiceHttpTest : public ::testing::Test {
 protected:
  // Runs before each test, so each has its own nginx and the request allowance of /stalled/ starts
  // out unused.
  void SetUp() override {
    chunk = pattern_bytes(1000000);
    folder.write("service/chunks/big", chunk);
    folder.write("service/status.json",
                 R"({"players":1,"groups":2,"maintenance":false,"protocol":3})");
    LocalServiceOptions options;
    // The same 1,000,000-byte file is served at several speeds. At 20k (20480 bytes a second)
    // /slow/ needs about 49 s, and at 256k /steady/ needs about 4 s. For /stalled/, nginx holds
    // back requests above the zone's rate, up to the burst, instead of refusing them, so a client
    // meets a server that is connected but silent.
    options.extra_locations = {
        {ServiceSite::updates, "= /agent", R"(return 200 "$http_user_agent";)"},
        {ServiceSite::updates, "= /moved", "return 301 /chunks/big;"},
        {ServiceSite::updates, "= /found", "return 302 /chunks/big;"},
        {ServiceSite::updates, "/slow/",
         "alias " + host_folder("service/chunks/") + "; limit_rate 20k;"},
        {ServiceSite::updates, "/stalled/",
         "alias " + host_folder("service/chunks/") + "; limit_req zone=stall burst=100;"},
        // 100 KB at once, then 100 bytes a second: a body that has all but stopped.
        {ServiceSite::updates, "/trickle/",
         "alias " + host_folder("service/chunks/") + "; limit_rate_after 100k; limit_rate 100;"},
        {ServiceSite::updates, "/steady/",
         "alias " + host_folder("service/chunks/") + "; limit_rate 256k;"},
    };
    auto started = LocalService::start(folder.path() / "service", options);
    ASSERT_TRUE(started) << started.error().text();
    service.emplace(std::move(*started));
    auto created = HttpClient::create(client_options(testing::dev_ca_pem()));
    ASSERT_TRUE(created) << created.error().text();
    client.emplace(std::move(*created));
  }

  // nginx reads the folder as the host sees it.
  std::string host_folder(const std::string& relative) const {
    std::string text = (folder.path() / relative).generic_string();
    // Cuts off a Windows drive, so "C:/tmp/x" becomes "/tmp/x"; a path without a drive stays as it
    // is.
    if (text.size() > 1 && text[1] == ':') text = text.substr(2);
    return text;
  }

  // Reads the running service, so it must not be called after service.reset(). The host already
  // contains the port.
  std::string url(const std::string& path) const { return "https://" + service->host() + path; }

  TestFolder folder;
  std::string chunk;
  std::optional<LocalService> service;
  std::optional<HttpClient> client;
};

// A body of 1,000,000 bytes needs at least 16 blocks of 64 KiB, so putting the blocks together in
// order is tested too.
TEST_F(ServiceHttpTest, whole_body_arrives_in_blocks_of_at_most_64_kib) {
  RecordingSink sink;
  ASSERT_TRUE(client->get(request(url("/chunks/big")), sink));
  EXPECT_EQ(sink.heads, 1);
  EXPECT_EQ(sink.head.status, 200);
  EXPECT_EQ(sink.head.content_length, chunk.size());
  EXPECT_FALSE(sink.head.content_range);
  EXPECT_EQ(sink.body, chunk);
  EXPECT_LE(sink.largest_block, 65536u);
  EXPECT_GT(sink.largest_block, 0u);
}

// The range has no end, so the server fills it in: bytes 100 to 999999, which makes 999900 bytes.
TEST_F(ServiceHttpTest, range_request_reports_content_range_and_length) {
  RecordingSink sink;
  ASSERT_TRUE(client->get(request(url("/chunks/big"), {{"Range", "bytes=100-"}}), sink));
  EXPECT_EQ(sink.head.status, 206);
  EXPECT_EQ(sink.head.content_range, "bytes 100-999999/1000000");
  EXPECT_EQ(sink.head.content_length, chunk.size() - 100);
  EXPECT_EQ(sink.body, chunk.substr(100));
}

// A redirect is a successful transfer for this client, and the caller decides what to do with the
// status. Both point to the big chunk, so finding its first 64 bytes in the body would mean the
// redirect had been followed.
TEST_F(ServiceHttpTest, redirects_are_reported_not_followed) {
  for (const auto& [path, status] : {std::pair{"/moved", 301}, std::pair{"/found", 302}}) {
    SCOPED_TRACE(path);
    RecordingSink sink;
    ASSERT_TRUE(client->get(request(url(path)), sink));
    EXPECT_EQ(sink.head.status, status);
    EXPECT_EQ(sink.body.find(chunk.substr(0, 64)), std::string::npos);
  }
}

// get() fails for transport errors and for errors from the sink. A 404 is neither, so callers must
// look at the status themselves.
TEST_F(ServiceHttpTest, error_statuses_reach_the_sink_with_their_body) {
  RecordingSink sink;
  ASSERT_TRUE(client->get(request(url("/nothing-here")), sink));
  EXPECT_EQ(sink.heads, 1);
  EXPECT_EQ(sink.head.status, 404);
}

TEST_F(ServiceHttpTest, user_agent_goes_with_every_request) {
  auto response = client->get_capped(request(url("/agent")), 1000);
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->head.status, 200);
  EXPECT_EQ(response->body, "Vendrel/1.9.0");
}

TEST_F(ServiceHttpTest, play_subdomain_of_localhost_reaches_loopback) {
  // The address carries the service's own port, so only the "play." name leads to the status site.
  auto response = client->get_capped(request("https://play." + service->host() + "/status"), 1000);
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->head.status, 200);
  EXPECT_EQ(response->body, R"({"players":1,"groups":2,"maintenance":false,"protocol":3})");
}

TEST_F(ServiceHttpTest, sink_error_ends_the_transfer_and_comes_back_unchanged) {
  RecordingSink sink;
  // Already reached by the first block, so most of the chunk must never arrive.
  sink.stop_after_bytes = 1;
  auto result = client->get(request(url("/chunks/big")), sink);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(ErrorKind::stopped));
  EXPECT_EQ(result.error().text(), "Stopped");
  EXPECT_LT(sink.body.size(), chunk.size());
}

TEST_F(ServiceHttpTest, progress_check_stops_a_slow_transfer) {
  RecordingSink sink;
  // The whole file would take about 49 s at this rate. The stop comes from on_progress alone,
  // since no byte limit is set.
  sink.stop_on_progress = true;
  auto result = client->get(request(url("/slow/big")), sink);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(ErrorKind::stopped));
  EXPECT_GE(sink.progress_calls, 1);
}

TEST_F(ServiceHttpTest, stop_is_noticed_while_the_service_sends_nothing) {
  // The first request uses up the minute's allowance; the second waits before its headers.
  RecordingSink first;
  ASSERT_TRUE(client->get(request(url("/stalled/big")), first));
  class StopLater final : public HttpBodySink {
   public:
    Status on_head(const HttpResponseHead&) override {
      ++heads;
      return {};
    }
    Status on_body(std::span<const std::byte>) override { return {}; }
    Status on_progress() override {
      // Waits 300 ms before it asks to stop, so the request is already under way and waiting by
      // then.
      if (std::chrono::steady_clock::now() - started > std::chrono::milliseconds(300))
        return stopped();
      return {};
    }
    // Set when the sink is constructed, just before the request, and also used to measure how long
    // the stop took.
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    int heads = 0;
  } stalled;
  auto result = client->get(request(url("/stalled/big")), stalled);
  const auto took = std::chrono::steady_clock::now() - stalled.started;
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(ErrorKind::stopped));
  // No head has arrived, so the stop was noticed in the wait for the answer and not between two
  // blocks.
  EXPECT_EQ(stalled.heads, 0);
  // A generous bound for slow machines that is still well below the wait of a request held back by
  // the minute's allowance.
  EXPECT_LT(took, std::chrono::seconds(20));
}

TEST_F(ServiceHttpTest, request_time_out_is_a_transport_error) {
  RecordingSink sink;
  // 300 ms against a body that takes about 49 s, so the limit must strike in the middle of the
  // transfer.
  auto result = client->get(request(url("/slow/big"), {}, std::chrono::milliseconds(300)), sink);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(ErrorKind::unreachable));
  // Leaves out the first letter so that both "Timed out" and "timed out" match.
  EXPECT_NE(result.error().text().find("imed out"), std::string::npos) << result.error().text();
}

// The stall rule ends a request whose server goes (almost) quiet, before its head or in the
// middle of its body, and lets a slow body that keeps moving finish.
TEST_F(ServiceHttpTest, stalled_requests_fail_and_slow_moving_ones_finish) {
  HttpClientOptions options = client_options(testing::dev_ca_pem());
  // Short enough for a test. /steady/ needs about 4 s, longer than this, so its success shows that
  // the rule looks at the rate and not at the total time.
  options.stall_timeout = std::chrono::milliseconds(2000);
  auto created = HttpClient::create(std::move(options));
  ASSERT_TRUE(created) << created.error().text();
  const HttpClient& quick = *created;

  RecordingSink allowance;  // uses up the minute's allowance of /stalled/
  ASSERT_TRUE(quick.get(request(url("/stalled/big")), allowance));
  const struct {
    const char* path;
    // /stalled/ goes quiet before its head and /trickle/ within its body, where 100 bytes a second
    // is below the 1024 required. /steady/ stays far above that.
    bool stalls;
  } cases[] = {{"/stalled/big", true}, {"/trickle/big", true}, {"/steady/big", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    RecordingSink sink;
    auto result = quick.get(request(url(c.path)), sink);
    if (c.stalls) {
      ASSERT_FALSE(result);
      // A stall must not look like a stop asked for by the caller.
      EXPECT_FALSE(result.error().is(ErrorKind::stopped));
      EXPECT_EQ(result.error().text(),
                "The transfer stalled: less than 1024 bytes per second for 2 s");
    } else {
      ASSERT_TRUE(result) << result.error().text();
      EXPECT_EQ(sink.body, chunk);
    }
  }
}

TEST_F(ServiceHttpTest, capped_get_keeps_only_the_first_bytes) {
  // The cap lies past one full block of 65536 bytes, so a later block has to be cut: 4464 bytes
  // remain if the first one is full. Reaching the cap is a success and not an error.
  auto response = client->get_capped(request(url("/chunks/big")), 70000);
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->head.status, 200);
  EXPECT_EQ(response->body, chunk.substr(0, 70000));
}

TEST_F(ServiceHttpTest, server_outside_the_trusted_roots_is_refused) {
  // Creating the client works without the test root; the refusal comes with the connection.
  auto untrusting = HttpClient::create(client_options(""));
  ASSERT_TRUE(untrusting);
  // By name (checked by this client on Windows) and by address (checked by WinHTTP itself).
  for (const std::string& target :
       {url("/chunks/big"),
        "https://127.0.0.1:" + std::to_string(service->port()) + "/chunks/big"}) {
    SCOPED_TRACE(target);
    RecordingSink sink;
    auto result = untrusting->get(request(target), sink);
    ASSERT_FALSE(result);
    // No head at all means the refusal came before any answer was handed over.
    EXPECT_EQ(sink.heads, 0);
    EXPECT_FALSE(result.error().text().empty());
  }
}

TEST_F(ServiceHttpTest, wrong_host_name_and_plain_http_are_refused) {
  const std::string port = std::to_string(service->port());
  // This client trusts the test root, so in the first case only the name is wrong. In the second,
  // nginx would answer plain HTTP on a TLS port with a 400, so zero heads shows that no such
  // answer reaches the sink.
  for (const std::string& target : {"https://other.localhost:" + port + "/chunks/big",
                                    "http://localhost:" + port + "/chunks/big"}) {
    SCOPED_TRACE(target);
    RecordingSink sink;
    auto result = client->get(request(target), sink);
    ASSERT_FALSE(result);
    EXPECT_EQ(sink.heads, 0);
    EXPECT_FALSE(result.error().text().empty());
  }
}

TEST_F(ServiceHttpTest, refused_connection_carries_the_library_text) {
  // Copied before the service goes, because url() would need it to be running.
  const std::string host = service->host();
  service.reset();
  RecordingSink sink;
  auto result = client->get(request("https://" + host + "/chunks/big"), sink);
  ASSERT_FALSE(result);
  EXPECT_EQ(sink.heads, 0);
  EXPECT_FALSE(result.error().text().empty());
  // The window tells the player the service cannot be reached, whatever the library says.
  EXPECT_TRUE(result.error().is(ErrorKind::unreachable));
}

TEST_F(ServiceHttpTest, one_client_serves_many_threads_at_once) {
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value since the loop changes it; the client, the chunk and the counter are
    // shared by all eight threads.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        // Gives each request its own offset, for example 3002 for thread 3 and round 2. An answer
        // handed to the wrong thread would then differ in length and content.
        const std::size_t from = static_cast<std::size_t>(t * 1000 + i);
        auto response = client->get_capped(
            request(url("/chunks/big"), {{"Range", "bytes=" + std::to_string(from) + "-"}}),
            chunk.size());
        if (response && response->head.status == 206 && response->body == chunk.substr(from)) {
          ++good;
        } else {
          // Records the failure and lets the thread go on, so one bad answer does not hide the
          // others.
          ADD_FAILURE() << (response ? "status " + std::to_string(response->head.status) + ", " +
                                           std::to_string(response->body.size()) + " bytes"
                                     : response.error().text());
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Eight threads with five requests each.
  EXPECT_EQ(good.load(), 40);
}

}  // namespace
}  // namespace vendrel
