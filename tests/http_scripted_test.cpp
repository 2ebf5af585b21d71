// The HTTPS client against a scripted service (Linux edition): answers no real web server
// gives, in the order that once broke the client.
#include <gtest/gtest.h>

#include <string>

#include "net/http.h"
#include "tests/support/scripted_server.h"

namespace vendrel {
namespace {

using platform::HttpClient;
using platform::HttpClientOptions;
using platform::HttpRequest;
using testing::ScriptedRequest;
using testing::ScriptedResponse;
using testing::ScriptedServer;

HttpClient make_client(const ScriptedServer& server) {
  HttpClientOptions options;
  options.user_agent = "Vendrel/1.9.0";
  options.extra_ca_pem = server.client_options().extra_ca_pem;
  options.connect_timeout = testing::test_connect_timeout;
  auto created = HttpClient::create(std::move(options));
  EXPECT_TRUE(created) << created.error().text();
  return std::move(*created);
}

HttpRequest request_for(const ScriptedServer& server, const std::string& path) {
  HttpRequest request;
  request.url = "https://" + server.host() + path;
  return request;
}

// libcurl 7.88 kept the last header of a handle's previous answer across a reset; a folded
// first header line of the next answer on that handle was then appended to freed memory.
TEST(HttpScripted, folded_first_header_after_an_answer_with_headers_is_refused_safely) {
  const std::string folded_answers[] = {
      "HTTP/1.1 200 OK\r\n continued: value\r\nContent-Length: 2\r\n\r\nok",
      "HTTP/1.1 200 OK\r\n\tcontinued\r\nContent-Length: 2\r\n\r\nok",
      "HTTP/1.1 206 Partial Content\r\n \r\nContent-Range: bytes 0-1/2\r\n\r\nok",
  };
  for (const std::string& folded : folded_answers) {
    SCOPED_TRACE(folded);
    auto started = ScriptedServer::start([&](const ScriptedRequest& request) {
      ScriptedResponse response;
      if (request.target == "/with-headers") {
        response = ScriptedResponse{200,
                                    {{"X-First", std::string(300, 'a')},
                                     {"X-Second", "b"},
                                     {"Content-Type", "application/octet-stream"}},
                                    "first body"};
      } else {
        response.raw = folded;
      }
      return response;
    });
    ASSERT_TRUE(started) << started.error().text();
    const HttpClient client = make_client(*started);
    // Several rounds on one thread, so any handle that was kept would meet the folded line.
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      auto first = client.get_capped(request_for(*started, "/with-headers"), 1024);
      ASSERT_TRUE(first) << first.error().text();
      EXPECT_EQ(first->body, "first body");
      auto second = client.get_capped(request_for(*started, "/folded"), 1024);
      // A folded line with nothing before it to continue is the server's fault.
      EXPECT_FALSE(second);
    }
  }
}

}  // namespace
}  // namespace vendrel
