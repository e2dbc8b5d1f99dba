#pragma once

// An HTTP client over libcurl for the shell's own requests (never the web view's). A client
// owns one connection and one cookie jar, reused by every request it sends; it sends one
// request at a time. Each transfer runs on a thread of its own, so a request that hangs ties
// up no worker of the run time, and abandoning the awaiting task aborts the transfer.
// HTTP/1.1 only: aborting a transfer must close its connection, which libcurl does not do
// for a stream of a shared HTTP/2 connection.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/error.hpp"

namespace shell {

struct HttpClientOptions {
  std::string user_agent{};  // no control characters
  // Bounds a request from its start until its body has been read; none: unbounded.
  std::optional<std::chrono::milliseconds> total_timeout{};
  // A private cookie jar in memory: starts empty, never written anywhere, dropped with the client.
  bool cookie_store = false;
  // Headers sent with every request, such as "Accept: */*"; a header of the same name given
  // to get() replaces one of these.
  std::vector<std::string> default_headers{};
  // Redirects are followed up to this many, and only to http and https.
  long max_redirects = 10;
  // Relax TLS checks; only a configuration may ask for it (the updater's "dangerous" switches),
  // never a server or a page. Both stay false in every shipped configuration.
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  // A body larger than this cannot be read: a broken or hostile server must not be able to
  // exhaust memory.
  std::size_t max_body_bytes = 1024 * 1024;
  // Answers with one of these statuses end with their head: the body is never read, and the
  // transfer is ended there, which closes its connection.
  std::vector<long> statuses_ending_at_head{};
};

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // as received, names as sent
  // The body, or why it could not be read (time-out, too large, connection lost, left unread).
  Result<std::vector<std::uint8_t>> body = std::vector<std::uint8_t>{};
};

class HttpClient {
 public:
  // Fails when the options cannot be applied (a User-Agent with control characters, say).
  // The proxy comes from the environment (http_proxy, https_proxy, no_proxy), which libcurl
  // reads at each request.
  static Result<HttpClient> build(HttpClientOptions options);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Sends a GET. The error is the send failure (no connection, TLS, proxy, too many
  // redirects, the time-out before the head arrived); once a head has arrived the result is
  // a response, whose body may still have failed.
  // Cancelling the awaiting operation (terminal or partial) completes it at once with the
  // error "cancelled" and aborts the transfer, which closes its connection within a second.
  // A get() sent meanwhile on the same client waits for that abort before it starts.
  // The client need not outlive a get() in flight.
  asio::awaitable<Result<HttpResponse>> get(std::string url, std::vector<std::string> headers = {});

 private:
  friend struct HttpClientTestPeer;
  // `trusted_ca_pem`: PEM certificates trusted instead of the system's authorities (empty: the
  // system's). It relaxes no check.
  static Result<HttpClient> build_trusting(HttpClientOptions options, std::string trusted_ca_pem);
  struct State;
  explicit HttpClient(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace shell
