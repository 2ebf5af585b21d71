// HttpClient on WinHTTP (Windows edition).
//
// One WinHTTP session serves every thread; WinHTTP pools its connections per session. Each
// call is synchronous on the calling thread.
//
// Names ending in ".localhost" are loopback (RFC 6761), but Windows resolves only "localhost"
// itself, so such a host is reached at 127.0.0.1 with its own name in the Host header and
// checked against its own name.
//
// Certificates: WinHTTP checks the server against the system's roots by itself. When extra
// CA certificates are trusted too (development builds), or the host was mapped to loopback,
// WinHTTP is told to hand over the certificate unjudged and this file verifies the chain
// instead: trusted when it ends in a system root or in one of the extra certificates, always
// with the SSL policy's checks of time, usage and host name. Verification is never switched
// off.
#include <windows.h>
// After windows.h, which declares the types they use.
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/http.h"
#include "net/http_stall.h"
#include "platform/wide.h"

namespace vendrel::platform {
namespace {

constexpr DWORD max_block_bytes = 65536;

std::string winhttp_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                GetModuleHandleW(L"winhttp.dll"), code, 0,
                                reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer) text = utf8_from_wide(std::wstring_view(buffer, length));
  if (buffer) LocalFree(buffer);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) {
    switch (code) {
      case ERROR_WINHTTP_TIMEOUT:
      case WSAETIMEDOUT:
        text = "The operation timed out";
        break;
      case ERROR_WINHTTP_CANNOT_CONNECT:
        text = "Could not connect to the server";
        break;
      case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        text = "The server name could not be resolved";
        break;
      case ERROR_WINHTTP_CONNECTION_ERROR:
        text = "The connection with the server was reset";
        break;
      case ERROR_WINHTTP_SECURE_FAILURE:
        text = "A security error occurred";
        break;
      default:
        text = "WinHTTP error " + std::to_string(code);
        break;
    }
  }
  return text;
}

Error last_winhttp_error() { return Error(winhttp_error_text(GetLastError())); }

struct Handle {
  HINTERNET value = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET handle) : value(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (value) WinHttpCloseHandle(value);
  }
  explicit operator bool() const { return value != nullptr; }
};

bool ends_with_ignoring_case(std::wstring_view text, std::wstring_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(),
                    text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](wchar_t a, wchar_t b) { return towlower(a) == towlower(b); });
}

bool is_localhost_name(std::wstring_view host) {
  return (host.size() == 9 && ends_with_ignoring_case(host, L"localhost")) ||
         ends_with_ignoring_case(host, L".localhost");
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> query_header(HINTERNET request, DWORD query) {
  DWORD bytes = 0;
  WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                      &bytes, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return std::nullopt;
  std::wstring value(bytes / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &bytes,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(bytes / sizeof(wchar_t));
  return utf8_from_wide(value);
}

// Every certificate of a PEM text, in a memory store.
Result<HCERTSTORE> store_from_pem(const std::string& pem) {
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (!store)
    return fail(Error("Could not create a certificate store")
                    .with_cause(winhttp_error_text(GetLastError())));
  static constexpr std::string_view begin_marker = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view end_marker = "-----END CERTIFICATE-----";
  std::size_t position = 0;
  int added = 0;
  while ((position = pem.find(begin_marker, position)) != std::string::npos) {
    const std::size_t end = pem.find(end_marker, position);
    if (end == std::string::npos) break;
    const std::string block = pem.substr(position, end + end_marker.size() - position);
    position = end + end_marker.size();
    DWORD der_length = 0;
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &der_length, nullptr, nullptr)) {
      continue;
    }
    std::vector<BYTE> der(der_length);
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, der.data(), &der_length, nullptr,
                              nullptr)) {
      continue;
    }
    if (CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), der_length,
                                         CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
      ++added;
    }
  }
  if (added == 0) {
    CertCloseStore(store, 0);
    return fail("No usable certificate in the extra CA text");
  }
  return store;
}

// WinHTTP runs each request asynchronously so the calling thread can wait in short slices and
// ask the sink between them: a stop is noticed even while the server sends nothing. The state
// that WinHTTP's callback writes is shared by the caller and WinHTTP and freed by whichever
// lets go last: callbacks may still arrive on WinHTTP's threads after the close (until an
// operation already under way gives up), and the caller must not wait for that.
class AsyncRequest {
 public:
  static constexpr DWORD no_completion = 0;

  AsyncRequest() : completed_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  AsyncRequest(const AsyncRequest&) = delete;
  AsyncRequest& operator=(const AsyncRequest&) = delete;

  bool usable() const { return completed_ != nullptr; }

  static void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information,
                                 DWORD length) {
    auto* self = reinterpret_cast<AsyncRequest*>(context);
    if (!self) return;
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        self->complete(status, 0, 0);
        break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        self->complete(status, length, 0);
        break;
      case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        self->complete(status, information ? *static_cast<const DWORD*>(information) : 0, 0);
        break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
        const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(information);
        self->complete(status, 0, result ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR);
        break;
      }
      case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        self->release();
        break;
      default:
        break;
    }
  }

  // Waits for the operation just started. Between slices of at most 250 ms the sink is asked
  // whether to go on; its error, the end of the request's time, or a stall (when `stall` is
  // given) ends the wait.
  Result<DWORD> wait(HttpBodySink& sink, std::chrono::steady_clock::time_point deadline,
                     StallWatch* stall = nullptr) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return fail("The operation timed out");
      const DWORD slice =
          static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(left.count(), 250));
      if (WaitForSingleObject(completed_, slice) == WAIT_OBJECT_0) {
        std::lock_guard lock(mutex_);
        if (status_ == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
          if (error_ == ERROR_WINHTTP_TIMEOUT || std::chrono::steady_clock::now() >= deadline) {
            return fail("The operation timed out");
          }
          return fail(winhttp_error_text(error_));
        }
        status_ = no_completion;
        return bytes_;
      }
      VENDREL_TRY(sink.on_progress());
      if (stall) VENDREL_TRY(stall->check(StallWatch::Clock::now()));
    }
  }

  // Each of the two holders (the caller, and WinHTTP once the callback is set) lets go once.
  void adopt_by_winhttp() { holders_.fetch_add(1); }
  void release() {
    if (holders_.fetch_sub(1) == 1) delete this;
  }

 private:
  void complete(DWORD status, DWORD bytes, DWORD error) {
    {
      std::lock_guard lock(mutex_);
      status_ = status;
      bytes_ = bytes;
      error_ = error;
    }
    SetEvent(completed_);
  }

  ~AsyncRequest() {
    if (completed_) CloseHandle(completed_);
  }

  HANDLE completed_;
  std::atomic<int> holders_{1};
  std::mutex mutex_;
  DWORD status_ = no_completion;
  DWORD bytes_ = 0;
  DWORD error_ = 0;
};

// Owns one request handle and the caller's hold on its callback state.
class RequestHandle {
 public:
  RequestHandle(HINTERNET handle, AsyncRequest* async) : handle_(handle), async_(async) {}
  RequestHandle(const RequestHandle&) = delete;
  RequestHandle& operator=(const RequestHandle&) = delete;
  ~RequestHandle() {
    if (handle_) WinHttpCloseHandle(handle_);
    async_->release();
  }
  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HINTERNET handle_;
  AsyncRequest* async_;
};

}  // namespace

struct HttpClient::State {
  HttpClientOptions options;
  HINTERNET session = nullptr;
  HCERTSTORE extra_roots = nullptr;  // null: the system's roots only

  ~State() {
    if (session) WinHttpCloseHandle(session);
    if (extra_roots) CertCloseStore(extra_roots, 0);
  }

  bool is_extra_root(PCCERT_CONTEXT certificate) const {
    if (!extra_roots) return false;
    PCCERT_CONTEXT candidate = nullptr;
    while ((candidate = CertEnumCertificatesInStore(extra_roots, candidate)) != nullptr) {
      if (CertCompareCertificate(X509_ASN_ENCODING, candidate->pCertInfo, certificate->pCertInfo)) {
        CertFreeCertificateContext(candidate);
        return true;
      }
    }
    return false;
  }

  // The chain of the server's certificate must end in a system root or an extra root, and pass
  // the SSL policy (time, usage, host name) for `host`.
  Status verify_server(HINTERNET request, const std::wstring& host) const {
    PCCERT_CONTEXT certificate = nullptr;
    DWORD size = sizeof(certificate);
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) ||
        !certificate) {
      return fail(
          Error("Server certificate unavailable").with_cause(winhttp_error_text(GetLastError())));
    }
    // The server's own intermediates and the extra roots help build the chain.
    HCERTSTORE helpers = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
    if (helpers) {
      if (certificate->hCertStore) CertAddStoreToCollection(helpers, certificate->hCertStore, 0, 0);
      if (extra_roots) CertAddStoreToCollection(helpers, extra_roots, 0, 0);
    }
    CERT_CHAIN_PARA chain_para{};
    chain_para.cbSize = sizeof(chain_para);
    LPSTR server_usage = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
    chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chain_para.RequestedUsage.Usage.cUsageIdentifier = 1;
    chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = &server_usage;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    const BOOL built = CertGetCertificateChain(nullptr, certificate, nullptr, helpers, &chain_para,
                                               0, nullptr, &chain);
    const DWORD build_error = GetLastError();
    if (helpers) CertCloseStore(helpers, 0);
    CertFreeCertificateContext(certificate);
    if (!built || !chain) {
      return fail(
          Error("Server certificate not trusted").with_cause(winhttp_error_text(build_error)));
    }

    // A chain that ends in one of the extra certificates is as trusted as a system root.
    bool extra_root = false;
    if (chain->cChain > 0 && chain->rgpChain[0]->cElement > 0) {
      const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
      extra_root = is_extra_root(simple->rgpElement[simple->cElement - 1]->pCertContext);
    }
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof(ssl);
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = extra_root ? SECURITY_FLAG_IGNORE_UNKNOWN_CA : 0;
    ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof(policy);
    policy.dwFlags = extra_root ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof(status);
    const BOOL checked =
        CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status);
    const DWORD trust_errors = chain->TrustStatus.dwErrorStatus;
    CertFreeCertificateChain(chain);
    if (!checked) {
      return fail(
          Error("Server certificate not trusted").with_cause(winhttp_error_text(GetLastError())));
    }
    if (status.dwError != 0) {
      return fail(
          Error("Server certificate not trusted").with_cause(winhttp_error_text(status.dwError)));
    }
    // Only an unknown root may remain, and only when it is an extra one.
    const DWORD allowed = extra_root ? DWORD{CERT_TRUST_IS_UNTRUSTED_ROOT} : DWORD{0};
    if ((trust_errors & ~allowed) != 0) {
      return fail(Error("Server certificate not trusted")
                      .with_cause("certificate chain status " + std::to_string(trust_errors)));
    }
    return {};
  }
};

Result<HttpClient> HttpClient::create(HttpClientOptions options) {
  auto state = std::make_unique<State>();
  state->options = std::move(options);
  if (!state->options.extra_ca_pem.empty()) {
    VENDREL_TRY_ASSIGN(store, store_from_pem(state->options.extra_ca_pem));
    state->extra_roots = store;
  }
  state->session = WinHttpOpen(wide_from_utf8(state->options.user_agent).c_str(),
                               WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (!state->session) return fail(last_winhttp_error().context("HTTP client unavailable"));
  DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(state->session, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof(redirects));
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(state->session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                        sizeof(protocols))) {
    // Systems without TLS 1.3 in WinHTTP refuse the pair.
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(state->session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                     sizeof(protocols));
  }
  return HttpClient(std::move(state));
}

HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Status HttpClient::transfer(const HttpRequest& request, HttpBodySink& sink) const {
  const HttpClientOptions& options = state_->options;
  const auto deadline =
      std::chrono::steady_clock::now() + request.timeout.value_or(options.request_timeout);
  const auto remaining_ms = [&]() -> int {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 1));
  };

  std::wstring url = wide_from_utf8(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
    return fail(last_winhttp_error().context("Bad URL " + request.url));
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTPS) return fail("Only HTTPS is allowed: " + request.url);
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo) target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.empty()) target = L"/";

  const bool loopback_name = is_localhost_name(host);
  const bool own_verification = loopback_name || state_->extra_roots != nullptr;

  Handle connection(
      WinHttpConnect(state_->session, loopback_name ? L"127.0.0.1" : host.c_str(), parts.nPort, 0));
  if (!connection) return fail(last_winhttp_error());
  auto* async = new AsyncRequest();
  RequestHandle handle(
      WinHttpOpenRequest(connection.value, L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                         WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE),
      async);
  if (!handle) return fail(last_winhttp_error());
  if (!async->usable()) return fail("HTTP client unavailable: no event objects");
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(async);
  WinHttpSetOption(handle.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context));
  // WinHTTP's hold starts with the callback and ends at its HANDLE_CLOSING notice.
  async->adopt_by_winhttp();
  if (WinHttpSetStatusCallback(
          handle.get(), AsyncRequest::on_status,
          WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
          0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    async->release();
    return fail(last_winhttp_error());
  }

  const int connect_ms = static_cast<int>(
      std::max<std::chrono::milliseconds::rep>(options.connect_timeout.count(), 1));
  WinHttpSetTimeouts(handle.get(), connect_ms, connect_ms, remaining_ms(), remaining_ms());
  DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(handle.get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof(redirects));
  DWORD no_cookies = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
  WinHttpSetOption(handle.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_cookies, sizeof(no_cookies));
  if (own_verification) {
    // WinHTTP hands the certificate over unjudged; verify_server judges it before any byte of
    // the answer is read.
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                  SECURITY_FLAG_IGNORE_CERT_DATE_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
    WinHttpSetOption(handle.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags));
  }

  std::wstring headers;
  if (loopback_name) {
    headers += L"Host: " + host;
    if (parts.nPort != INTERNET_DEFAULT_HTTPS_PORT) headers += L":" + std::to_wstring(parts.nPort);
    headers += L"\r\n";
  }
  for (const auto& [name, value] : request.headers) {
    headers += wide_from_utf8(name) + L": " + wide_from_utf8(value) + L"\r\n";
  }
  if (!headers.empty() &&
      !WinHttpAddRequestHeaders(handle.get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                                WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    return fail(last_winhttp_error());
  }

  VENDREL_TRY(sink.on_progress());
  // Judged from the send on: WinHTTP does not say when the connection is up, and Wine's
  // completes the send only once the answer's head is in. The connect limit is far shorter
  // than a stall span, so the connection and TLS handshake cost the span little.
  StallWatch stall(options.stall_timeout, StallWatch::Clock::now());
  if (!WinHttpSendRequest(handle.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                          0, 0, context)) {
    return fail(last_winhttp_error());
  }
  VENDREL_TRY(async->wait(sink, deadline, &stall));
  if (own_verification) {
    // Judged on the name the URL gave, not on the address it was reached at.
    VENDREL_TRY(state_->verify_server(handle.get(), host));
  }
  if (!WinHttpReceiveResponse(handle.get(), nullptr)) return fail(last_winhttp_error());
  VENDREL_TRY(async->wait(sink, deadline, &stall));

  HttpResponseHead head;
  DWORD status = 0;
  DWORD status_size = sizeof(status);
  if (!WinHttpQueryHeaders(handle.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return fail(last_winhttp_error());
  }
  head.status = static_cast<int>(status);
  if (auto length = query_header(handle.get(), WINHTTP_QUERY_CONTENT_LENGTH)) {
    head.content_length = parse_decimal(*length);
  }
  head.content_range = query_header(handle.get(), WINHTTP_QUERY_CONTENT_RANGE);
  VENDREL_TRY(sink.on_head(head));

  std::vector<std::byte> buffer(max_block_bytes);
  for (;;) {
    VENDREL_TRY(sink.on_progress());
    // Asked first how much is there, then only that much is read: Wine's WinHttpReadData
    // waits until the whole buffer is filled, so a trickling body would hold the read (and
    // with it every stop and stall check) for as long as it trickles.
    if (!WinHttpQueryDataAvailable(handle.get(), nullptr)) return fail(last_winhttp_error());
    VENDREL_TRY_ASSIGN(available, async->wait(sink, deadline, &stall));
    if (available == 0) break;
    if (!WinHttpReadData(handle.get(), buffer.data(), std::min(available, max_block_bytes),
                         nullptr)) {
      return fail(last_winhttp_error());
    }
    VENDREL_TRY_ASSIGN(read, async->wait(sink, deadline, &stall));
    if (read == 0) break;
    stall.received(read);
    VENDREL_TRY(stall.check(StallWatch::Clock::now()));
    const auto handed = StallWatch::Clock::now();
    VENDREL_TRY(sink.on_body({buffer.data(), read}));
    stall.held(StallWatch::Clock::now() - handed);
  }
  return {};
}

}  // namespace vendrel::platform
