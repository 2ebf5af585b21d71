// The update service client against a real nginx on loopback: the release and the status.
#include "release/service_client.h"

#include <gtest/gtest.h>

#include <string>

#include "build_config.h"
#include "release/records_json.h"
#include "tests/support/local_service.h"

namespace vendrel {
namespace {

using testing::LocalService;
using testing::LocalServiceOptions;
using testing::ServiceLocation;
using testing::ServiceSite;
using testing::TestFolder;
using testing::TestSigningKeys;

// The tests below check these numbers, and build faulty bodies by adding to this text. Protocol 3
// differs from the 7 in the release document, so the two cannot be mixed up unnoticed.
constexpr std::string_view good_status =
    R"({"players":42,"groups":7,"maintenance":true,"protocol":3})";

// Builds a package with one executable file whose path is the entry itself. The sizes agree with
// each other: the file has 5 bytes and so has its one chunk, which takes 13 on the wire. One
// digest of 64 times 'a' serves as file, chunk and wire hash. The entry goes in unescaped, so it
// must hold no quote or backslash.
std::string package_json(std::string_view entry) {
  const std::string digest(64, 'a');
  return R"({"version":"1.2.3","entry":")" + std::string(entry) + R"(","files":[{"path":")" +
         std::string(entry) + R"(","size":5,"hash":")" + digest +
         R"(","executable":true,"chunks":[{"hash":")" + digest + R"(","size":5,"wire":")" + digest +
         R"(","bytes":13}]}]})";
}

// The unsigned release text, with game and launcher packages under the platform this test was
// built for. The notes go in unescaped as well; their length is how a test makes a release large.
std::string document_json(std::uint64_t sequence, std::string_view notes_en = "Hello") {
  return R"({"schema":1,"sequence":)" + std::to_string(sequence) +
         R"(,"protocol":7,"platforms":{")" + std::string(build::platform_name) + R"(":{"game":)" +
         package_json(build::game_entry) + R"(,"launcher":)" + package_json(build::launcher_entry) +
         R"(}},"notes":{"version":"1.2.3","en":")" + std::string(notes_en) + R"(","de":"Hallo"}})";
}

// Members are destroyed in reverse order: the client goes first, then the service, then the folder
// the service reads.
class ServiceClientTest : public ::testing::Test {
 protected:
  // New keys for each test, so envelope and trust match only when both come from the same `keys`.
  void SetUp() override { keys = testing::generate_signing_keys(); }

  // A fresh service for `folder`/service with the given extra locations, and a client for it.
  void start(std::vector<ServiceLocation> locations = {}) {
    // Tests call this repeatedly with other locations, so the old client and then the old service
    // go before the new pair is made. A failed ASSERT here leaves only this function; callers wrap
    // the call in ASSERT_NO_FATAL_FAILURE to end the test too.
    client.reset();
    service.reset();
    auto started =
        LocalService::start(folder.path() / "service", LocalServiceOptions{std::move(locations)});
    ASSERT_TRUE(started) << started.error().text();
    service.emplace(std::move(*started));
    auto created = ServiceClient::create(service->client_options());
    ASSERT_TRUE(created) << created.error().text();
    client.emplace(std::move(*created));
  }

  // Writes to the path that release_url() asks for, below the folder the service is started on. A
  // second call replaces the first release.
  void publish(std::string_view envelope) const {
    folder.write("service/updates/stable/manifest.json", envelope);
  }

  // A function that returns a value cannot use ASSERT, so a signing failure is recorded with
  // EXPECT and an empty string is returned instead of reading the missing envelope.
  std::string signed_envelope(std::uint64_t sequence, std::string_view notes_en = "Hello") const {
    auto envelope = keys.sign_envelope(document_json(sequence, notes_en));
    EXPECT_TRUE(envelope) << envelope.error().text();
    return envelope ? *envelope : std::string();
  }

  TestFolder folder;
  TestSigningKeys keys;
  std::optional<LocalService> service;
  std::optional<ServiceClient> client;
};

// The blanks before and the newline after the host are dropped while the port stays. The status
// address puts "play." in front of the whole host, port included.
TEST(ServiceEndpointsTest, urls_are_built_from_the_trimmed_host) {
  const ServiceEndpoints endpoints = ServiceEndpoints::for_host("  updates.example.com:8443\n");
  EXPECT_EQ(endpoints.host, "updates.example.com:8443");
  EXPECT_EQ(endpoints.release_url(),
            "https://updates.example.com:8443/updates/stable/manifest.json");
  EXPECT_EQ(endpoints.status_url(), "https://play.updates.example.com:8443/status");
  EXPECT_EQ(endpoints.chunk_url("ab12"), "https://updates.example.com:8443/chunks/ab12");
  EXPECT_EQ(endpoints.releases_page_url(), "https://updates.example.com:8443/releases/");
}

// The host depends on the build configuration, so the test checks only that it is there and holds
// no white space, not its value.
TEST(ServiceEndpointsTest, built_in_host_is_the_configured_one_trimmed) {
  const ServiceEndpoints endpoints = ServiceEndpoints::built_in();
  EXPECT_FALSE(endpoints.host.empty());
  EXPECT_EQ(endpoints.host.find_first_of(" \t\r\n"), std::string::npos);
  EXPECT_EQ(ServiceClientOptions::built_in().extra_ca_pem, build::extra_ca_pem);
}

TEST_F(ServiceClientTest, release_is_fetched_and_verified) {
  // Kept so that `raw` can be compared byte for byte with what was published.
  const std::string envelope = signed_envelope(5);
  publish(envelope);
  ASSERT_NO_FATAL_FAILURE(start());
  auto release = client->fetch_release(keys.trust());
  ASSERT_TRUE(release) << release.error().text();
  EXPECT_EQ(release->raw, envelope);
  EXPECT_EQ(release->sequence, 5u);
  EXPECT_EQ(release->protocol, 7u);
  EXPECT_EQ(release->notes.en, "Hello");
  EXPECT_EQ(release->artifacts.game.entry, build::game_entry);
}

TEST_F(ServiceClientTest, release_signed_by_another_key_is_refused) {
  // The envelope is correctly signed by `keys` and only the trust comes from the other pair, so
  // the signature is the one thing that can fail.
  auto other = testing::generate_signing_keys();
  publish(signed_envelope(5));
  ASSERT_NO_FATAL_FAILURE(start());
  auto release = client->fetch_release(other.trust());
  ASSERT_FALSE(release);
  EXPECT_EQ(release.error().text(), "Release signature invalid");
  // The window tells a release that is not the publisher's apart from a service it cannot
  // reach.
  EXPECT_TRUE(release.error().is(ErrorKind::unverified));
}

// A good release is in place throughout, so a failure must come from the status of the answer and
// not from the content. The two redirects are in the list because they too must end the fetch: the
// error carries 301 or 302, not the result of the place they point to.
TEST_F(ServiceClientTest, release_answers_other_than_200_fail_with_the_status) {
  publish(signed_envelope(5));
  const struct {
    const char* directive;
    const char* message;
  } cases[] = {
      {"return 404;", "Update service returned 404"},
      {"return 301 /updates/stable/elsewhere.json;", "Update service returned 301"},
      {"return 302 https://localhost/updates/stable/manifest.json;", "Update service returned 302"},
      {"return 503;", "Update service returned 503"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directive);
    // The "=" location matches this exact path and so takes precedence in nginx over prefix
    // locations. It is part of the service's configuration, hence a new service for each case.
    ASSERT_NO_FATAL_FAILURE(
        start({{ServiceSite::updates, "= /updates/stable/manifest.json", c.directive}}));
    auto release = client->fetch_release(keys.trust());
    ASSERT_FALSE(release);
    EXPECT_EQ(release.error().text(), c.message);
    EXPECT_TRUE(release.error().is(ErrorKind::unreachable));
  }
}

// Nothing is published, so here nginx itself gives the 404 for a file that is not there.
TEST_F(ServiceClientTest, missing_release_is_a_404) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto release = client->fetch_release(keys.trust());
  ASSERT_FALSE(release);
  EXPECT_EQ(release.error().text(), "Update service returned 404");
}

TEST_F(ServiceClientTest, release_over_8_mib_is_too_large) {
  // One size just past the limit and one well past it. The body is nothing but spaces, neither
  // signed nor a document, so getting the size message shows that the limit is applied before the
  // content is judged.
  for (const std::size_t size : {max_envelope_bytes + 1, max_envelope_bytes + 5000000}) {
    SCOPED_TRACE(size);
    publish(std::string(size, ' '));
    ASSERT_NO_FATAL_FAILURE(start());
    auto release = client->fetch_release(keys.trust());
    ASSERT_FALSE(release);
    EXPECT_EQ(release.error().text(), "Metadata too large");
  }
}

// About 4 MB at 256 KiB/s takes some 15 s: longer than a release fetch was once allowed in all.
// A release still arriving is waited for.
TEST_F(ServiceClientTest, slow_release_that_keeps_moving_is_fetched_whole) {
  // The long notes give the release its size. Comparing the raw text and the length of the notes
  // afterwards shows that nothing was cut off on the slow way.
  const std::string envelope = signed_envelope(6, std::string(3000000, 'n'));
  publish(envelope);
  ASSERT_NO_FATAL_FAILURE(
      start({{ServiceSite::updates, "= /updates/stable/manifest.json", "limit_rate 256k;"}}));
  auto release = client->fetch_release(keys.trust());
  ASSERT_TRUE(release) << release.error().text();
  EXPECT_EQ(release->raw, envelope);
  EXPECT_EQ(release->notes.en.size(), 3000000u);
}

TEST_F(ServiceClientTest, unreachable_service_gives_the_transport_text) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The options are copied out while the service still runs, because they are obtained from it.
  // Creating a client from them succeeds even with the service gone; the failure comes with the
  // first request.
  const ServiceClientOptions options = service->client_options();
  service.reset();
  auto stale = ServiceClient::create(options);
  ASSERT_TRUE(stale);
  auto release = stale->fetch_release(keys.trust());
  ASSERT_FALSE(release);
  EXPECT_EQ(release.error().text().find("Update service returned"), std::string::npos);
  auto status = stale->fetch_status();
  ASSERT_FALSE(status);
  // "Multiplayer unavailable" stands for an answer with a status other than 200. Without any
  // answer the transport's own text must come through.
  EXPECT_NE(status.error().text(), "Multiplayer unavailable");
  EXPECT_FALSE(status.error().text().empty());
}

TEST_F(ServiceClientTest, user_agent_names_the_running_launchers_version) {
  // This location sends the User-Agent header back as the body, so the test sees what went over
  // the wire.
  start({{ServiceSite::updates, "= /agent", R"(return 200 "$http_user_agent";)"}});
  struct Case {
    std::string launcher_version, agent;
  };
  // An empty launcher version falls back to the one built in; a given one replaces it, so "2.0.0"
  // is sent as "Vendrel/2.0.0".
  for (const Case& c : {Case{"", "Vendrel/" + std::string(build::launcher_version)},
                        Case{"2.0.0", "Vendrel/2.0.0"}}) {
    SCOPED_TRACE(c.launcher_version);
    ServiceClientOptions options = service->client_options();
    options.launcher_version = c.launcher_version;
    auto created = ServiceClient::create(std::move(options));
    ASSERT_TRUE(created) << created.error().text();
    platform::HttpRequest request;
    request.url = "https://" + created->endpoints().host + "/agent";
    auto response = created->http().get_capped(request, 1000);
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ(response->body, c.agent);
  }
}

TEST_F(ServiceClientTest, status_is_read_from_the_play_host) {
  folder.write("service/status.json", good_status);
  ASSERT_NO_FATAL_FAILURE(start());
  auto status = client->fetch_status();
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(status->players, 42u);
  EXPECT_EQ(status->groups, 7u);
  EXPECT_TRUE(status->maintenance);
  EXPECT_EQ(status->protocol, 3u);
}

// The status file is valid, so only the answer's code can cause the error. The redirect counts as
// a failure like the others.
TEST_F(ServiceClientTest, status_answers_other_than_200_are_multiplayer_unavailable) {
  folder.write("service/status.json", good_status);
  for (const char* directive : {"return 503;", "return 404;", "return 302 /elsewhere;"}) {
    SCOPED_TRACE(directive);
    ASSERT_NO_FATAL_FAILURE(start({{ServiceSite::play, "= /status", directive}}));
    auto status = client->fetch_status();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), "Multiplayer unavailable");
  }
}

TEST_F(ServiceClientTest, status_body_that_is_not_a_status_gives_the_reader_message) {
  ASSERT_NO_FATAL_FAILURE(start());
  // In order: nothing at all, no JSON, a missing protocol, text after the object, a second object,
  // and a negative count.
  const std::string bodies[] = {
      "",
      "<html>maintenance</html>",
      R"({"players":42,"groups":7,"maintenance":true})",
      std::string(good_status) + " x",
      std::string(good_status) + std::string(good_status),
      R"({"players":-1,"groups":7,"maintenance":true,"protocol":3})",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    // The service keeps running and reads the file anew for each request, so replacing the file is
    // enough.
    folder.write("service/status.json", body);
    auto status = client->fetch_status();
    ASSERT_FALSE(status);
    // The expected message comes from the reader itself, so this test holds no copy of its
    // wording; it requires that the client passes that text on unchanged.
    auto expected = read_status(body);
    ASSERT_FALSE(expected);
    EXPECT_EQ(status.error().text(), expected.error().text());
  }
}

TEST_F(ServiceClientTest, status_with_white_space_around_it_is_read) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The padding of over 5000 bytes stays far below the 1 MiB limit checked in the next test, so
  // only the white space is at issue.
  const std::string body = "\n  " + std::string(good_status) + std::string(5000, ' ') + "\n";
  folder.write("service/status.json", body);
  auto status = client->fetch_status();
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(status->players, 42u);
}

TEST_F(ServiceClientTest, status_answer_past_one_mib_is_refused_without_reading_on) {
  ASSERT_NO_FATAL_FAILURE(start());
  // White space after a status is accepted, as the test above shows, so 3 MiB of it can be refused
  // for its size alone.
  folder.write("service/status.json", std::string(good_status) + std::string(3 * 1024 * 1024, ' '));
  auto status = client->fetch_status();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text(), "Status answer too large");
}

}  // namespace
}  // namespace vendrel
