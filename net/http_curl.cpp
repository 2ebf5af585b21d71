// HttpClient on libcurl (Linux edition).
//
// Every request gets an easy handle of its own, made for it and cleaned up after it. Handles
// are not reused: Debian 12's libcurl 7.88 keeps a pointer to the previous answer's last header
// across curl_easy_reset, and an answer whose first header line is folded (begins with a space
// or a tab) then appends to freed memory. What is worth keeping between requests lives in
// connection sets instead: share objects holding a connection cache, TLS sessions and DNS
// answers, and a multi handle that runs each request's easy handle in turn (the request state
// that went wrong lives in the easy handle, so a fresh one per request keeps it fresh, while
// the multi handle's socket pair is made once). A set serves one request at a time (libcurl does
// not support one connection cache in concurrent threads), and goes back to the pool afterwards, so
// each of the download workers keeps reusing warm connections. The trust store (the system's roots
// and any extra certificates) is read once per connection set and handed to every TLS context
// libcurl makes for it: libcurl would otherwise read and parse the whole bundle again for each new
// connection, which on a download of thousands of chunks (servers close a connection after so many
// requests) cost more than the hashing of the chunks. Names ending in ".localhost" resolve to
// loopback inside libcurl itself (7.78 and later), as RFC 6761 asks, so "play.localhost" never
// reaches a DNS server.
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

#include "net/http.h"
#include "net/http_stall.h"

namespace vendrel::platform {
namespace {

constexpr std::size_t max_block_bytes = 65536;
constexpr const char* system_ca_bundle = "/etc/ssl/certs/ca-certificates.crt";

std::once_flag global_init_once;
CURLcode global_init_result = CURLE_OK;

std::string trim(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

bool header_name_is(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  return std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The trust store's certificates: the system's roots, and the extra certificates after them.
std::string combined_ca_pem(const std::string& extra_ca_pem) {
  std::string pem;
  std::ifstream system_bundle(system_ca_bundle, std::ios::binary);
  if (system_bundle) {
    pem.assign(std::istreambuf_iterator<char>(system_bundle), std::istreambuf_iterator<char>());
    if (!pem.empty() && pem.back() != '\n') pem += '\n';
  }
  pem += extra_ca_pem;
  return pem;
}

struct TrustStoreDeleter {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using TrustStore = std::unique_ptr<X509_STORE, TrustStoreDeleter>;

// Every certificate of `pem` in one store; what is not a certificate is passed over, as
// libcurl's own reading of a bundle does. Null when OpenSSL cannot make a store at all.
TrustStore trust_store_of(const std::string& pem) {
  TrustStore store(X509_STORE_new());
  if (!store) return store;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return nullptr;
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (infos) {
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
      const X509_INFO* info = sk_X509_INFO_value(infos, i);
      if (info->x509) X509_STORE_add_cert(store.get(), info->x509);
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
  }
  // The reading ends on "no start line" at the end of the text, and a root listed twice is
  // refused as a duplicate: neither is a fault, and neither may linger for libcurl to report.
  ERR_clear_error();
  return store;
}

// libcurl's hook for each new TLS context: the connection set's store in place of one read from
// disk. OpenSSL counts the store's users; the store is never used by two threads at once, since
// checking a certificate caches what it found in the store's certificates.
CURLcode use_trust_store(CURL*, void* ssl_context, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_context), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

}  // namespace

// What one request at a time keeps using: the share object (connections, TLS sessions, DNS
// answers), and the multi handle that runs the request's fresh easy handle, so its wake-up
// socket pair and tables are made once instead of once per request.
// It keeps a trust store of its own, read once when the set is made: TLS contexts on several
// threads at once sharing one store race in OpenSSL's lazily filled certificate caches.
struct ConnectionSet {
  CURLSH* share = nullptr;
  CURLM* multi = nullptr;
  X509_STORE* trust = nullptr;
};

void cleanup(ConnectionSet set) {
  if (set.multi) curl_multi_cleanup(set.multi);
  if (set.share) curl_share_cleanup(set.share);
  if (set.trust) X509_STORE_free(set.trust);
}

struct HttpClient::State {
  HttpClientOptions options;
  std::string trust_pem;  // the system's roots and the extra certificates

  std::mutex pool_lock;
  std::vector<ConnectionSet> idle_sets;

  ~State() {
    for (ConnectionSet set : idle_sets) cleanup(set);
  }

  // A connection set for one request; no other request uses it until it is released. The
  // pool's lock orders each hand-over, so a set needs no locks of its own.
  std::optional<ConnectionSet> acquire() {
    {
      std::lock_guard lock(pool_lock);
      if (!idle_sets.empty()) {
        ConnectionSet set = idle_sets.back();
        idle_sets.pop_back();
        return set;
      }
    }
    ConnectionSet set{curl_share_init(), curl_multi_init(), trust_store_of(trust_pem).release()};
    if (!set.share || !set.multi || !set.trust) {
      cleanup(set);
      return std::nullopt;
    }
    for (const curl_lock_data data :
         {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
      if (curl_share_setopt(set.share, CURLSHOPT_SHARE, data) != CURLSHE_OK) {
        cleanup(set);
        return std::nullopt;
      }
    }
    return set;
  }

  void release(ConnectionSet set) {
    std::lock_guard lock(pool_lock);
    idle_sets.push_back(set);
  }
};

namespace {

// One request in flight: collects the final response's head, feeds the sink and keeps the
// sink's error so it can be returned as given.
struct Transfer {
  Transfer(CURL* handle, HttpBodySink& sink, std::chrono::milliseconds stall_span)
      : handle(handle),
        sink(&sink),
        stall_span(stall_span),
        stall(stall_span, StallWatch::Clock::now()) {}

  CURL* handle = nullptr;
  HttpBodySink* sink = nullptr;
  HttpResponseHead head;
  bool head_delivered = false;
  std::optional<Error> sink_error;
  std::chrono::milliseconds stall_span;
  StallWatch stall;
  std::optional<Error> stall_error;

  bool deliver_head() {
    if (head_delivered) return true;
    head_delivered = true;
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    head.status = static_cast<int>(status);
    auto result = sink->on_head(head);
    if (!result) {
      sink_error = std::move(result).error();
      return false;
    }
    return true;
  }
};

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer.stall.received(length);
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a 1xx): forget the headers of the one before.
    transfer.head = {};
    return length;
  }
  if (header_name_is(line, "content-length")) {
    transfer.head.content_length = parse_decimal(trim(line.substr(sizeof("content-length"))));
  } else if (header_name_is(line, "content-range")) {
    transfer.head.content_range = trim(line.substr(sizeof("content-range")));
  } else if (trim(line).empty()) {
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && !transfer.deliver_head()) return 0;
  }
  return length;
}

std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer.stall.received(length);
  if (!transfer.deliver_head()) return 0;
  const auto* bytes = reinterpret_cast<const std::byte*>(data);
  for (std::size_t offset = 0; offset < length; offset += max_block_bytes) {
    const std::size_t block = std::min(max_block_bytes, length - offset);
    const auto handed = StallWatch::Clock::now();
    auto result = transfer.sink->on_body({bytes + offset, block});
    transfer.stall.held(StallWatch::Clock::now() - handed);
    if (!result) {
      transfer.sink_error = std::move(result).error();
      return 0;
    }
  }
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  auto result = transfer.sink->on_progress();
  if (!result) {
    transfer.sink_error = std::move(result).error();
    return 1;
  }
  // Judged from when the request goes out: the connect limit covers the time before that,
  // the TLS handshake included.
  curl_off_t sent = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_PRETRANSFER_TIME_T, &sent);
  if (sent == 0) {
    transfer.stall = StallWatch(transfer.stall_span, StallWatch::Clock::now());
    return 0;
  }
  auto moving = transfer.stall.check(StallWatch::Clock::now());
  if (!moving) {
    transfer.stall_error = std::move(moving).error();
    return 1;
  }
  return 0;
}

long milliseconds(std::chrono::milliseconds duration) {
  return static_cast<long>(std::max<std::chrono::milliseconds::rep>(duration.count(), 1));
}

// What curl_easy_perform does, on a multi handle that outlives the request: the easy handle
// runs to its end and leaves the multi handle empty again.
CURLcode perform(CURLM* multi, CURL* handle) {
  if (curl_multi_add_handle(multi, handle) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left))
        if (message->msg == CURLMSG_DONE && message->easy_handle == handle)
          result = message->data.result;
      break;
    }
    if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
  }
  curl_multi_remove_handle(multi, handle);
  return result;
}

}  // namespace

Result<HttpClient> HttpClient::create(HttpClientOptions options) {
  std::call_once(global_init_once,
                 [] { global_init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_init_result != CURLE_OK) {
    return fail(
        Error("HTTP client unavailable").with_cause(curl_easy_strerror(global_init_result)));
  }
  auto state = std::make_unique<State>();
  state->options = std::move(options);
  state->trust_pem = combined_ca_pem(state->options.extra_ca_pem);
  if (!trust_store_of(state->trust_pem)) return fail("HTTP client unavailable: no trust store");
  return HttpClient(std::move(state));
}

HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Status HttpClient::transfer(const HttpRequest& request, HttpBodySink& sink) const {
  const std::optional<ConnectionSet> connections = state_->acquire();
  if (!connections) return fail("HTTP client unavailable");
  CURL* handle = curl_easy_init();
  if (!handle) {
    state_->release(*connections);
    return fail("HTTP client unavailable");
  }
  // The handle goes with the request; the connection set keeps what the request left behind.
  const auto finish = [&] {
    curl_easy_cleanup(handle);
    state_->release(*connections);
  };

  const HttpClientOptions& options = state_->options;
  Transfer transfer(handle, sink, options.stall_timeout);

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  std::array<char, CURL_ERROR_SIZE> error_text{};

  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_SHARE, connections->share);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(options.connect_timeout));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                   milliseconds(request.timeout.value_or(options.request_timeout)));
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // No bundle for libcurl to read: the TLS context gets the client's store instead.
  curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(handle, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, use_trust_store);
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, connections->trust);
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, static_cast<long>(max_block_bytes));
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text.data());
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body_data);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);

  const CURLcode code = perform(connections->multi, handle);
  curl_slist_free_all(headers);

  if (transfer.sink_error) {
    finish();
    return fail(std::move(*transfer.sink_error));
  }
  if (transfer.stall_error) {
    finish();
    return fail(std::move(*transfer.stall_error));
  }
  if (code != CURLE_OK) {
    const std::string text =
        error_text[0] != '\0' ? trim(error_text.data()) : curl_easy_strerror(code);
    finish();
    return fail(text);
  }
  // A response without a body (204, or an empty 200) has not met the sink yet.
  const bool head_ok = transfer.deliver_head();
  finish();
  if (!head_ok) return fail(std::move(*transfer.sink_error));
  return {};
}

}  // namespace vendrel::platform
