/*
 * A loopback HTTP/1.1 server for tests, plain or TLS, with one acceptor thread and one thread for
 * each accepted connection. The acceptor polls the listening socket, counts each connection and
 * starts `serve` on it. `serve` reads request heads, looks the path up in the routes, records the
 * request and writes the scripted answer, optionally delayed or withheld. Routes, recorded
 * requests, counters and the thread list sit in `Impl` under one mutex, whose condition variable
 * wakes delays, hangs and `wait_for_client_closes`. Every blocking step times out after
 * `poll_interval`, so setting `stopping` in the destructor ends all threads before they are
 * joined.
 */
#include "support/http_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "file_descriptor.hpp"
#include "shell/text.hpp"

namespace testing_support {

namespace {

using namespace std::chrono_literals;

// How long a blocked read or write waits before it looks at the stop flag again.
constexpr auto poll_interval = 50ms;

// Turns an OpenSSL free function, given as a template value, into a deleter, so each `unique_ptr`
// alias below frees its handle with the matching function.
template <auto Free>
struct Freer {
  template <class T>
  void operator()(T* object) const {
    Free(object);
  }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO_free>>;
using TlsContext = std::unique_ptr<SSL_CTX, Freer<SSL_CTX_free>>;
using Tls = std::unique_ptr<SSL, Freer<SSL_free>>;
using shell::FileDescriptor;

// OpenSSL reports failure as zero or null; this turns that into an exception naming the failed
// step.
void require(bool done, const char* what) {
  if (!done) throw std::runtime_error(std::string("test server: ") + what);
}

// The certificate is both issuer and subject in the context because it signs itself; -1 appends
// the extension after any already present.
void add_extension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  require(extension && X509_add_ext(certificate, extension.get(), -1), "certificate extension");
}

// A self-signed certificate: its own trust anchor, valid for localhost and 127.0.0.1.
TlsContext make_tls_context(std::string& pem) {
  // An elliptic-curve key on the P-256 curve, which also signs the certificate.
  Key key(EVP_EC_gen("P-256"));
  Certificate certificate(X509_new());
  require(key && certificate, "key");
  // The field counts from zero, so 2 means X.509 version 3, the first version that carries
  // extensions.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
  // Valid from one hour ago to one day ahead, so a certificate checked as soon as it is made is
  // already in force.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
  X509_set_pubkey(certificate.get(), key.get());
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Issuer equal to subject makes the certificate self-issued, matching the self-signature below.
  X509_set_issuer_name(certificate.get(), name);
  // CA:TRUE lets a client use this very certificate as its trust anchor.
  add_extension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(certificate.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  require(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "signature");

  // The PEM text lives in the memory BIO's own buffer, so it is copied into `pem` before `out`
  // frees it.
  Bio out(BIO_new(BIO_s_mem()));
  require(out && PEM_write_bio_X509(out.get(), certificate.get()), "PEM");
  char* data = nullptr;
  long size = BIO_get_mem_data(out.get(), &data);
  pem.assign(data, static_cast<std::size_t>(size));

  // The context keeps its own references to the certificate and key, so the local handles may be
  // freed on return.
  TlsContext context(SSL_CTX_new(TLS_server_method()));
  require(context && SSL_CTX_use_certificate(context.get(), certificate.get()) == 1 &&
              SSL_CTX_use_PrivateKey(context.get(), key.get()) == 1,
          "TLS context");
  return context;
}

// One accepted connection, plain or TLS. Reads give up after the poll interval.
class Link {
 public:
  // A read waits 50 ms (`timeval{0, 50000}`) and a write 2 s; the short read time-out is what lets
  // each read loop look at the stop flag.
  Link(FileDescriptor fd, SSL_CTX* tls_context) : fd_(std::move(fd)) {
    timeval read_wait{0, std::chrono::microseconds(poll_interval).count()};
    timeval write_wait{2, 0};
    setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &read_wait, sizeof read_wait);
    setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &write_wait, sizeof write_wait);
    // Without a context `tls_` stays empty and every method takes the plain-socket branch.
    if (tls_context) {
      tls_.reset(SSL_new(tls_context));
      SSL_set_fd(tls_.get(), fd_.get());
    }
  }

  // False when the client went away or the handshake failed.
  bool handshake(const std::atomic<bool>& stopping) {
    // `SSL_accept` reports WANT_READ when the socket read times out, so it is retried until it
    // completes or the server stops; any other error ends the handshake.
    while (tls_ && !stopping) {
      int done = SSL_accept(tls_.get());
      if (done == 1) return true;
      if (SSL_get_error(tls_.get(), done) != SSL_ERROR_WANT_READ) return false;
    }
    // A plain link never enters the loop and succeeds unless the server is stopping; a TLS link
    // reaches this only when stopping, so it returns false.
    return !stopping;
  }

  // Bytes read; 0 when the client has closed; -1 when nothing came in time.
  int read(char* buffer, int size) {
    // WANT_READ means the read time-out passed; any other TLS error counts as a close.
    if (tls_) {
      int got = SSL_read(tls_.get(), buffer, size);
      if (got > 0) return got;
      return SSL_get_error(tls_.get(), got) == SSL_ERROR_WANT_READ ? -1 : 0;
    }
    // The receive time-out shows as EAGAIN or EWOULDBLOCK, and EINTR is retried too; other errors
    // count as a close.
    ssize_t got = ::recv(fd_.get(), buffer, static_cast<std::size_t>(size), 0);
    if (got >= 0) return static_cast<int>(got);
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -1 : 0;
  }

  // Loops over partial writes; a write that blocks past the 2 s time-out or fails returns false.
  // Plain sends pass MSG_NOSIGNAL; TLS writes depend on SIGPIPE being ignored.
  bool write(std::string_view data) {
    while (!data.empty()) {
      int sent = tls_ ? SSL_write(tls_.get(), data.data(), static_cast<int>(data.size()))
                      : static_cast<int>(::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL));
      if (sent <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

 private:
  // Declared before `tls_`, so the TLS object is freed before the descriptor closes.
  FileDescriptor fd_;
  Tls tls_;
};

// Header names compare regardless of case.
bool same_name(std::string_view a, std::string_view b) {
  return shell::iequals(a, b);
}

// Strips spaces and tabs at both ends: "  a b\t" gives "a b"; an all-blank field gives an empty
// view.
std::string_view trim(std::string_view text) {
  auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// `head` ends before the blank line. "GET /x?y HTTP/1.1" gives method "GET" and target "/x?y";
// each later line is split at its first colon, and a line without one is skipped.
HttpTestRequest parse_request(std::string_view head) {
  HttpTestRequest request;
  auto line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  auto space = line.find(' ');
  request.method = std::string(line.substr(0, space));
  line = line.substr(space + 1);
  request.target = std::string(line.substr(0, line.find(' ')));
  // Each pass drops the previous line and its CRLF; the last line has no CRLF after it, so
  // `line_end` becomes npos and the loop ends.
  while (line_end != std::string_view::npos) {
    head = head.substr(line_end + 2);
    line_end = head.find("\r\n");
    line = head.substr(0, line_end);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    request.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                 std::string(trim(line.substr(colon + 1))));
  }
  return request;
}

}  // namespace

// Headers are searched in the order they were sent, so a repeated name yields its first value.
std::optional<std::string> HttpTestRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

// `stopping` is read by the loops without the lock but written under it, so a thread waiting on
// `changed` cannot miss the stop.
struct HttpTestServer::Impl {
  Scheme scheme;
  FileDescriptor listener;
  std::uint16_t port = 0;
  std::string certificate_pem;
  TlsContext tls_context;
  std::atomic<bool> stopping{false};

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // The transparent comparator lets `serve` look up a `string_view` without building a string.
  std::map<std::string, HttpTestRoute, std::less<>> routes;
  std::vector<HttpTestRequest> requests;
  std::size_t accepted = 0;
  std::size_t client_closes = 0;
  std::vector<std::thread> connections;
  std::thread acceptor;

  // False when the server stops first.
  bool pause(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex);
    return !changed.wait_for(lock, delay, [this] { return stopping.load(); });
  }

  // Wakes `wait_for_client_closes`, which compares the running total with its count.
  void client_closed() {
    std::lock_guard lock(mutex);
    ++client_closes;
    changed.notify_all();
  }

  // The 50 ms poll makes the loop notice `stopping`; a failed accept is skipped and the loop polls
  // again.
  void accept_loop() {
    while (!stopping) {
      pollfd waiting{listener.get(), POLLIN, 0};
      if (::poll(&waiting, 1, static_cast<int>(poll_interval.count())) <= 0) continue;
      FileDescriptor accepted_fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (accepted_fd.get() < 0) continue;
      // The count and the thread list change only here and under the lock; the destructor joins
      // the list only after this loop has ended.
      std::lock_guard lock(mutex);
      ++accepted;
      connections.emplace_back(
          [this, link = std::make_shared<Link>(std::move(accepted_fd), tls_context.get())] {
            serve(*link);
          });
    }
  }

  // Answers requests one after another on one kept-alive connection.
  void serve(Link& link) {
    // A client that leaves during the handshake has closed its connection too.
    if (!link.handshake(stopping)) {
      if (!stopping) client_closed();
      return;
    }
    std::string buffer;
    char chunk[16 * 1024];
    while (!stopping) {
      // No request body is read: anything after the blank line is searched as the start of the
      // next head.
      auto head_end = buffer.find("\r\n\r\n");
      if (head_end == std::string::npos) {
        int got = link.read(chunk, sizeof chunk);
        // 0 means the client closed; -1 means the read timed out, and the loop goes round to look
        // at `stopping`.
        if (got == 0) return client_closed();
        if (got > 0) buffer.append(chunk, static_cast<std::size_t>(got));
        continue;
      }
      HttpTestRequest request = parse_request(std::string_view(buffer).substr(0, head_end));
      buffer.erase(0, head_end + 4);
      // A path without a route answers 404 with an empty body.
      HttpTestRoute route{.status = 404};
      {
        std::lock_guard lock(mutex);
        // The query is dropped before lookup: "/latest?x=1" finds the route for "/latest".
        auto found =
            routes.find(std::string_view(request.target).substr(0, request.target.find('?')));
        if (found != routes.end()) route = found->second;
        // The request is recorded before any answer, so `until_received` sees it even for a
        // hanging route.
        requests.push_back(std::move(request));
        changed.notify_all();
      }
      // Reads and discards until the client closes or the server stops, never answering.
      auto hang = [&] {
        while (!stopping) {
          if (link.read(chunk, sizeof chunk) == 0) return client_closed();
        }
      };
      if (route.hang) return hang();
      // The reason phrase may be empty, and no client reads it.
      std::string head = "HTTP/1.1 " + std::to_string(route.status) + " \r\n";
      for (const auto& [name, value] : route.headers) head += name + ": " + value + "\r\n";
      // Content-Length is always added from the body's size, even for an empty body.
      head += "Content-Length: " + std::to_string(route.body.size()) + "\r\n\r\n";
      // A failed write shows up as the client's close at the next read.
      if (!pause(route.head_delay) || !link.write(head)) continue;
      if (route.hang_after_head) return hang();
      // A failed body write is not checked here; the close shows up at the next read.
      if (!pause(route.body_delay)) return;
      link.write(route.body);
    }
  }
};

// SIGPIPE is ignored for the whole process, since TLS writes to a closed client could otherwise
// end it.
HttpTestServer::HttpTestServer(Scheme scheme) : impl_(std::make_unique<Impl>()) {
  std::signal(SIGPIPE, SIG_IGN);
  impl_->scheme = scheme;
  if (scheme == Scheme::https) impl_->tls_context = make_tls_context(impl_->certificate_pem);
  impl_->listener = FileDescriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Port zero lets the system pick a free port, which `getsockname` then reads back into
  // `address`.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  require(
      impl_->listener.get() >= 0 &&
          ::bind(impl_->listener.get(), reinterpret_cast<sockaddr*>(&address), length) == 0 &&
          ::listen(impl_->listener.get(), 64) == 0 &&
          ::getsockname(impl_->listener.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0,
      "listening socket");
  impl_->port = ntohs(address.sin_port);
  // The thread gets a raw pointer to `Impl`; the destructor joins it before `impl_` is freed. It
  // starts last, when the listener, port and TLS context are all set.
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

// Each connection thread sees the stop within one read time-out; pauses and hangs wake at once
// through `changed`.
HttpTestServer::~HttpTestServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    impl_->changed.notify_all();
  }
  impl_->acceptor.join();
  // The acceptor is done: nothing adds connections any more.
  for (auto& connection : impl_->connections) connection.join();
}

// Replaces any route already held for the same path; requests handled afterwards use the new one.
void HttpTestServer::route(std::string path, HttpTestRoute route) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.insert_or_assign(std::move(path), std::move(route));
}

std::string HttpTestServer::url(std::string_view path) const {
  return std::string(impl_->scheme == Scheme::https ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

std::uint16_t HttpTestServer::port() const {
  return impl_->port;
}

const std::string& HttpTestServer::certificate_pem() const {
  return impl_->certificate_pem;
}

// Returns a copy taken under the lock, so connection threads may keep adding to it.
std::vector<HttpTestRequest> HttpTestServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t HttpTestServer::connections_accepted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

// `client_closes` counts from the server's start, so `count` includes closes already seen.
bool HttpTestServer::wait_for_client_closes(std::size_t count,
                                            std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->client_closes >= count; });
}

}  // namespace testing_support
