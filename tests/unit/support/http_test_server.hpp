#pragma once

// An HTTP/1.1 server inside the test process, on 127.0.0.1 with a port the system picks,
// plain or TLS with a self-signed certificate (for localhost and 127.0.0.1) made at start.
// Each path answers as scripted; every request is recorded. Connections are kept alive.
//
//   HttpTestServer server(HttpTestServer::Scheme::https);
//   server.route("/latest", {.headers = {{"Content-Type", "application/json"}}, .body = "{}"});
//   auto client = HttpClientTestPeer::build_trusting(options, server.certificate_pem());
//   ... client->get(server.url("/latest")) ...
//   EXPECT_EQ(server.requests().at(0).header("Accept"), "application/json");
//
// A redirect is a route with a 3xx status and a Location header. Destroying the server
// closes every connection, hanging ones too, and joins its threads. The process ignores
// SIGPIPE from the first server on, since a client may close while a body is being sent.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

struct HttpTestRoute {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};  // Content-Length is added
  std::string body{};
  std::chrono::milliseconds head_delay{0};  // before the status line
  std::chrono::milliseconds body_delay{0};  // between the head and the body
  bool hang = false;                        // reads the request and never answers
  bool hang_after_head = false;             // sends the head and never the body
};

struct HttpTestRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (any case), if any.
  std::optional<std::string> header(std::string_view name) const;
};

class HttpTestServer {
 public:
  enum class Scheme { http, https };

  explicit HttpTestServer(Scheme scheme = Scheme::http);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // The path is matched without the query; a path without a route answers 404.
  void route(std::string path, HttpTestRoute route);

  std::string url(std::string_view path) const;  // "http://127.0.0.1:PORT" + path
  std::uint16_t port() const;
  const std::string& certificate_pem() const;  // what a client must trust; empty for http

  std::vector<HttpTestRequest> requests() const;
  std::size_t connections_accepted() const;
  // True once the clients have closed this many connections, false after the time-out.
  bool wait_for_client_closes(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testing_support
