// HttpClient on libcurl (Linux edition).
//
// Easy handles are pooled so a finished request hands its handle, with the connections and
// TLS sessions it keeps, to the next caller. A share object gives every handle the DNS answers
// of the others. Connections and TLS sessions stay with their handle: libcurl does not support
// sharing its connection cache between concurrent threads, and a thread-sanitizer run showed
// shared TLS sessions touched by two threads at once. Names ending in ".localhost" resolve to
// loopback inside libcurl itself (7.78 and later), as RFC 6761 asks, so "play.localhost" never
// reaches a DNS server.
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>

#include "platform/http.h"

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

// The trust store: the system's roots, and the extra certificates after them. libcurl's
// CAINFO_BLOB replaces the default bundle rather than adding to it, so both go into one blob.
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

}  // namespace

struct HttpClient::State {
  HttpClientOptions options;
  std::string ca_pem;  // empty: libcurl's default bundle
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

  std::mutex pool_lock;
  std::vector<CURL*> idle_handles;

  ~State() {
    for (CURL* handle : idle_handles) curl_easy_cleanup(handle);
    if (share) curl_share_cleanup(share);
  }

  CURL* acquire() {
    {
      std::lock_guard lock(pool_lock);
      if (!idle_handles.empty()) {
        CURL* handle = idle_handles.back();
        idle_handles.pop_back();
        // Options go back to their defaults; connections, DNS and sessions stay.
        curl_easy_reset(handle);
        return handle;
      }
    }
    return curl_easy_init();
  }

  void release(CURL* handle) {
    std::lock_guard lock(pool_lock);
    idle_handles.push_back(handle);
  }
};

namespace {

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<HttpClient::State*>(user)->share_locks[data].lock();
}
void unlock_share(CURL*, curl_lock_data data, void* user) {
  static_cast<HttpClient::State*>(user)->share_locks[data].unlock();
}

// One request in flight: collects the final response's head, feeds the sink and keeps the
// sink's error so it can be returned as given.
struct Transfer {
  CURL* handle = nullptr;
  HttpBodySink* sink = nullptr;
  HttpResponseHead head;
  bool head_delivered = false;
  std::optional<Error> sink_error;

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
  if (!transfer.deliver_head()) return 0;
  const auto* bytes = reinterpret_cast<const std::byte*>(data);
  for (std::size_t offset = 0; offset < length; offset += max_block_bytes) {
    const std::size_t block = std::min(max_block_bytes, length - offset);
    auto result = transfer.sink->on_body({bytes + offset, block});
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
  return 0;
}

long milliseconds(std::chrono::milliseconds duration) {
  return static_cast<long>(std::max<std::chrono::milliseconds::rep>(duration.count(), 1));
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
  if (!state->options.extra_ca_pem.empty())
    state->ca_pem = combined_ca_pem(state->options.extra_ca_pem);

  state->share = curl_share_init();
  if (!state->share) return fail("HTTP client unavailable");
  curl_share_setopt(state->share, CURLSHOPT_LOCKFUNC, lock_share);
  curl_share_setopt(state->share, CURLSHOPT_UNLOCKFUNC, unlock_share);
  curl_share_setopt(state->share, CURLSHOPT_USERDATA, state.get());
  curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  return HttpClient(std::move(state));
}

HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Status HttpClient::get(const HttpRequest& request, HttpBodySink& sink) const {
  CURL* handle = state_->acquire();
  if (!handle) return fail("HTTP client unavailable");
  const auto give_back = [&] { state_->release(handle); };

  Transfer transfer;
  transfer.handle = handle;
  transfer.sink = &sink;

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  std::array<char, CURL_ERROR_SIZE> error_text{};

  const HttpClientOptions& options = state_->options;
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_SHARE, state_->share);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(options.connect_timeout));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                   milliseconds(request.timeout.value_or(options.request_timeout)));
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!state_->ca_pem.empty()) {
    curl_blob blob{state_->ca_pem.data(), state_->ca_pem.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
  }
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, static_cast<long>(max_block_bytes));
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text.data());
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body_data);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);

  const CURLcode code = curl_easy_perform(handle);
  // The handle must not keep pointers into this call's locals when it goes back to the pool.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(headers);

  if (transfer.sink_error) {
    give_back();
    return fail(std::move(*transfer.sink_error));
  }
  if (code != CURLE_OK) {
    give_back();
    const std::string text =
        error_text[0] != '\0' ? trim(error_text.data()) : curl_easy_strerror(code);
    return fail(text);
  }
  // A response without a body (204, or an empty 200) has not met the sink yet.
  const bool head_ok = transfer.deliver_head();
  give_back();
  if (!head_ok) return fail(std::move(*transfer.sink_error));
  return {};
}

}  // namespace vendrel::platform
