/*
 * Answers HTTPS requests on loopback with whatever a test's handler returns, malformed answers
 * included. start() makes a certificate authority and a server certificate, binds a port the
 * system picks, and starts an acceptor thread last. That thread gives each connection a thread of
 * its own, which reads one request head, records it, calls the handler and writes the answer piece
 * by piece. The threads share one State through a raw pointer: a mutex guards the request and
 * connection lists, and an atomic flag ends the waiting loops. State's destructor joins the
 * threads before its members go.
 */
#include "tests/support/scripted_server.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <list>
#include <mutex>
#include <thread>

namespace vendrel::testing {

namespace {

// Paces the waits of the acceptor, of a silent connection and of a slow body, so each of them
// notices `stopping` within about 5 ms.
constexpr auto accept_poll_step = std::chrono::milliseconds(5);
// Checked before each read of up to 4096 bytes, so a head can grow to 65535 + 4096 = 69631 bytes
// at most.
constexpr std::size_t max_request_head = 65536;

// Reports the oldest error in the calling thread's queue and drops the rest, so that a later
// failure does not report a stale one.
std::string openssl_text() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return "OpenSSL error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

// These deleters let unique_ptr release OpenSSL objects on each early return, including those
// inside VENDREL_TRY.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct CtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct AddrFree {
  void operator()(BIO_ADDR* addr) const { BIO_ADDR_free(addr); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

// The context gives OpenSSL both certificates: "hash" is computed from the key of `cert`, and
// "keyid:always" is taken from the issuer's key identifier. X509_add_ext stores a copy, so the
// extension is freed here whether or not adding worked.
Status add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (extension == nullptr) return fail(Error("Certificate extension").with_cause(openssl_text()));
  const int added = X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
  if (added != 1) return fail(Error("Certificate extension").with_cause(openssl_text()));
  return {};
}

// A null `issuer` makes a self-signed authority, for which `issuer_key` must be the certificate's
// own key. Otherwise the result is a server certificate signed by `issuer_key`, which must belong
// to `issuer`.
Result<Cert> make_certificate(EVP_PKEY* key, const char* common_name, long serial, X509* issuer,
                              EVP_PKEY* issuer_key) {
  Cert cert(X509_new());
  if (!cert) return fail(Error("Certificate").with_cause(openssl_text()));
  // The field counts from zero, so 2 means X.509 version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Validity starts an hour in the past, so a small clock difference does not make the certificate
  // "not yet valid".
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 86400);
  // The key must be set before the extensions, because the subject key identifier is a hash of it.
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (issuer == nullptr) {
    VENDREL_TRY(add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE"));
    VENDREL_TRY(add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign"));
    // The server certificate's authority key identifier is copied from this one, so without it the
    // "keyid:always" below would fail.
    VENDREL_TRY(add_extension(cert.get(), signer, NID_subject_key_identifier, "hash"));
  } else {
    VENDREL_TRY(add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE"));
    // Clients match the host name against these entries, so both virtual hosts and the bare
    // address must be listed.
    VENDREL_TRY(add_extension(cert.get(), signer, NID_subject_alt_name,
                              "DNS:localhost,DNS:play.localhost,IP:127.0.0.1"));
    VENDREL_TRY(add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth"));
    VENDREL_TRY(add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always"));
  }
  // Signing comes last because the signature covers all the fields and extensions set above.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) {
    return fail(Error("Certificate signing").with_cause(openssl_text()));
  }
  return cert;
}

Result<std::string> pem_of(X509* cert) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) {
    return fail(Error("Certificate PEM").with_cause(openssl_text()));
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  // The memory belongs to the BIO, so the text is copied before `bio` frees it.
  return std::string(data, static_cast<std::size_t>(length));
}

// The sizes are compared first because std::equal reads as many characters of `b` as `a` has. The
// casts matter because tolower is undefined for negative char values.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string reason_of(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// In "GET /status HTTP/1.1" the spaces are at 3 and 11, so the target is the 7 characters from 4
// on. A request line without two spaces gives nullopt, and serve() then closes the connection
// without calling the handler.
std::optional<ScriptedRequest> parse_request(std::string_view head) {
  ScriptedRequest request;
  std::size_t line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const std::size_t first_space = request_line.find(' ');
  const std::size_t second_space = request_line.find(' ', first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) {
    return std::nullopt;
  }
  request.method = std::string(request_line.substr(0, first_space));
  request.target =
      std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
  // `line_end` is the line break before the header to be read, so each line starts two characters
  // after it. The first colon splits a line, so "Host: localhost:8443" keeps "localhost:8443"
  // whole.
  while (line_end != std::string_view::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string_view line = head.substr(
        start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    request.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                 std::string(trim(line.substr(colon + 1))));
  }
  return request;
}

}  // namespace

std::optional<std::string> ScriptedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equal_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

// Lives on the heap at a fixed address, so the `this` its threads hold stays valid when the
// ScriptedServer is moved.
struct ScriptedServer::State {
  ScriptedHandler handler;
  std::unique_ptr<SSL_CTX, CtxFree> tls;
  std::string ca_pem;
  std::unique_ptr<BIO, BioFree> accept_bio;  // owns the listening socket
  int listener = -1;
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;

  struct Connection {
    std::thread thread;
    // Shared by the list entry and its thread, which sets it as its last step; std::thread itself
    // cannot tell whether its function has returned.
    std::shared_ptr<std::atomic<bool>> done;
  };

  // Guards `requests` and `connections`. The other members are set before the acceptor starts and
  // only read afterwards, apart from the atomic `stopping`.
  mutable std::mutex mutex;
  std::vector<ScriptedRequest> requests;
  std::list<Connection> connections;

  // The acceptor is joined first, so no connection can be added afterwards. The list is then taken
  // out under the lock but joined without it, because a connection thread may need the mutex to
  // record its request. `acceptor` is not joinable when start() failed early.
  ~State() {
    stopping.store(true);
    if (acceptor.joinable()) acceptor.join();
    std::list<Connection> remaining;
    {
      std::lock_guard lock(mutex);
      remaining.swap(connections);
    }
    for (Connection& connection : remaining) connection.thread.join();
  }

  void accept_loop() {
    while (!stopping.load()) {
      // The listener does not block, so a negative result usually means that no client is waiting;
      // the loop sleeps and tries again.
      const int socket = BIO_accept_ex(listener, nullptr, 0);
      if (socket < 0) {
        std::this_thread::sleep_for(accept_poll_step);
        continue;
      }
      // The connection itself must block, since serve() treats a read or write that returns
      // nothing as the end and does not retry.
      BIO_socket_nbio(socket, 0);
      std::lock_guard lock(mutex);
      // Threads of answered connections are joined as new ones come, so a server that answers
      // many requests keeps only the live ones.
      for (auto it = connections.begin(); it != connections.end();) {
        if (it->done->load()) {
          it->thread.join();
          it = connections.erase(it);
        } else {
          ++it;
        }
      }
      auto done = std::make_shared<std::atomic<bool>>(false);
      // The lock is still held here, so a new thread that reaches the mutex waits until its entry
      // is in the list.
      connections.push_back({std::thread([this, socket, done] {
                               serve(socket);
                               done->store(true);
                             }),
                             done});
    }
  }

  // Reads one request head, answers it as the handler says, and closes the connection.
  void serve(int socket) {
    SSL* ssl = SSL_new(tls.get());
    if (ssl == nullptr) {
      BIO_closesocket(socket);
      return;
    }
    SSL_set_fd(ssl, socket);
    // A client that rejects the certificate fails here, so it leaves no entry in `requests`.
    if (SSL_accept(ssl) == 1) {
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < max_request_head) {
        const int received = SSL_read(ssl, buffer, sizeof buffer);
        if (received <= 0) break;
        head.append(buffer, static_cast<std::size_t>(received));
      }
      if (std::optional<ScriptedRequest> request = parse_request(head)) {
        {
          // Recorded before the answer goes out, so a client that has its answer finds its request
          // in requests(). The lock is released before the handler runs, so handlers can overlap
          // and may call requests().
          std::lock_guard lock(mutex);
          requests.push_back(*request);
        }
        answer(ssl, handler(*request));
      }
      // Sends the TLS close notice after a shortened body too, so a client has to notice the
      // missing bytes from the length it was told.
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    // SSL_set_fd leaves ownership of the socket with the caller, so SSL_free does not close it.
    BIO_closesocket(socket);
  }

  bool send_all(SSL* ssl, std::string_view bytes) {
    while (!bytes.empty()) {
      const int sent = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
      // The client is gone or the connection failed; answer() then gives up the rest.
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Holds a connection open without sending until the client closes it or the server stops.
  void stay_silent(SSL* ssl) {
    const int socket = SSL_get_fd(ssl);
    while (!stopping.load()) {
      // The short time-out lets the loop look at `stopping`; a poll cut short by a signal is
      // simply repeated.
      pollfd watched{socket, POLLIN, 0};
      const int ready = ::poll(&watched, 1, static_cast<int>(accept_poll_step.count()));
      if (ready < 0 && errno != EINTR) return;
      if (ready > 0) {
        char discard[512];
        // Incoming data is thrown away; a result of 0 or less means that the client has closed or
        // the connection broke.
        if (SSL_read(ssl, discard, sizeof discard) <= 0) return;
      }
    }
  }

  void answer(SSL* ssl, const ScriptedResponse& response) {
    if (response.raw) {
      send_all(ssl, *response.raw);
      return;
    }
    std::string head =
        "HTTP/1.1 " + std::to_string(response.status) + " " + reason_of(response.status) + "\r\n";
    // Headers are not checked for duplicates: a Content-Length given here goes out in addition to
    // the one added below, unless the framing is until_close.
    for (const auto& [key, value] : response.headers) head += key + ": " + value + "\r\n";
    if (response.framing == ScriptedResponse::Framing::with_length) {
      // Taken from the whole body before any cut: 100 bytes with cut_after 40 announce 100 and
      // send 40.
      head += "Content-Length: " +
              std::to_string(response.stated_length.value_or(response.body.size())) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    if (!send_all(ssl, head)) return;

    std::string_view body = response.body;
    if (response.cut_after) body = body.substr(0, std::min(*response.cut_after, body.size()));
    // With both limits set the smaller one counts and the connection still stalls: cut_after 4 and
    // stall_after 10 send 4 bytes, then silence.
    if (response.stall_after) body = body.substr(0, std::min(*response.stall_after, body.size()));
    // A body of 25 bytes with pace_bytes 10 goes out as 10, 10 and 5. With pace_bytes 0 it is one
    // piece, still sent after one pace_delay.
    const std::size_t piece =
        response.pace_bytes == 0 ? std::max<std::size_t>(body.size(), 1) : response.pace_bytes;
    while (!body.empty() && !stopping.load()) {
      const auto send_at = std::chrono::steady_clock::now() + response.pace_delay;
      // The delay is slept in short steps, so a long pace_delay does not hold up the server's
      // destructor.
      while (std::chrono::steady_clock::now() < send_at && !stopping.load()) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            send_at - std::chrono::steady_clock::now(), accept_poll_step));
      }
      if (stopping.load()) return;
      const std::string_view part = body.substr(0, piece);
      if (!send_all(ssl, part)) return;
      body.remove_prefix(part.size());
    }
    if (response.stall_after) stay_silent(ssl);
  }
};

Result<ScriptedServer> ScriptedServer::start(ScriptedHandler handler) {
  // A client that hangs up early (as the launcher does on a wrong answer) must cost a write
  // error, not the test process.
  std::signal(SIGPIPE, SIG_IGN);

  auto state = std::make_unique<State>();
  state->handler = std::move(handler);

  // New keys for each server mean that a client set up for one server does not accept another's
  // certificate.
  const Pkey ca_key(EVP_EC_gen("P-256"));
  const Pkey server_key(EVP_EC_gen("P-256"));
  if (!ca_key || !server_key) return fail(Error("Key generation").with_cause(openssl_text()));
  VENDREL_TRY_ASSIGN(ca,
                     make_certificate(ca_key.get(), "Scripted test CA", 1, nullptr, ca_key.get()));
  VENDREL_TRY_ASSIGN(server_cert,
                     make_certificate(server_key.get(), "localhost", 2, ca.get(), ca_key.get()));
  VENDREL_TRY_ASSIGN(ca_pem, pem_of(ca.get()));
  state->ca_pem = std::move(ca_pem);

  state->tls.reset(SSL_CTX_new(TLS_server_method()));
  // The context takes its own references to the certificate and key, so the local owners may free
  // theirs when start() returns.
  if (!state->tls || SSL_CTX_use_certificate(state->tls.get(), server_cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(state->tls.get(), server_key.get()) != 1) {
    return fail(Error("TLS set-up").with_cause(openssl_text()));
  }

  // An accept BIO binds and listens on the first BIO_do_accept; its socket is then polled
  // directly, without blocking, so the destructor can end the accept loop.
  state->accept_bio.reset(BIO_new_accept("127.0.0.1:0"));
  // Port 0 in the address lets the system pick a free port, so servers in parallel tests do not
  // collide.
  if (!state->accept_bio || BIO_set_bind_mode(state->accept_bio.get(), BIO_BIND_REUSEADDR) != 1 ||
      BIO_do_accept(state->accept_bio.get()) != 1 ||
      BIO_get_fd(state->accept_bio.get(), &state->listener) < 0 ||
      BIO_socket_nbio(state->listener, 1) != 1) {
    return fail(Error("Listening on loopback").with_cause(openssl_text()));
  }

  BIO_sock_info_u address{};
  std::unique_ptr<BIO_ADDR, AddrFree> bound(BIO_ADDR_new());
  address.addr = bound.get();
  if (!bound || BIO_sock_info(state->listener, BIO_SOCK_INFO_ADDRESS, &address) != 1) {
    return fail(Error("Listening port").with_cause(openssl_text()));
  }
  // The 1 asks for the number instead of a service name, which std::stoul could not read. OpenSSL
  // allocates the string, hence OPENSSL_free.
  char* service = BIO_ADDR_service_string(bound.get(), 1);
  if (service == nullptr) return fail(Error("Listening port").with_cause(openssl_text()));
  state->port = static_cast<std::uint16_t>(std::stoul(service));
  OPENSSL_free(service);

  State* raw = state.get();
  // Started last, because the thread reads `handler`, `tls` and `listener` without a lock.
  state->acceptor = std::thread([raw] { raw->accept_loop(); });
  return ScriptedServer(std::move(state));
}

ScriptedServer::ScriptedServer(std::unique_ptr<State> state) : state_(std::move(state)) {}
ScriptedServer::ScriptedServer(ScriptedServer&&) noexcept = default;
// Assigning to a running server destroys its old State, which waits for that server's threads.
ScriptedServer& ScriptedServer::operator=(ScriptedServer&&) noexcept = default;
ScriptedServer::~ScriptedServer() = default;

std::uint16_t ScriptedServer::port() const { return state_->port; }

std::string ScriptedServer::host() const { return "localhost:" + std::to_string(state_->port); }

ServiceClientOptions ScriptedServer::client_options() const {
  ServiceClientOptions options;
  options.endpoints = ServiceEndpoints::for_host(host());
  options.extra_ca_pem = state_->ca_pem;
  options.connect_timeout = test_connect_timeout;
  return options;
}

std::vector<ScriptedRequest> ScriptedServer::requests() const {
  // Connection threads may still be adding requests, so the copy is made while the lock is held.
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

}  // namespace vendrel::testing
