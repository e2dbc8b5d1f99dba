/*
 * Exercises shell::HttpClient against a local HttpTestServer. The tests cover headers, cookies,
 * redirect limits, send failures versus body failures, statuses that end at the head, and refused
 * connections. They also cover cancellation by a racing deadline, two clients at once, run-time
 * shutdown, control characters, certificate checks and a proxy from the environment. Each request
 * runs as an asio coroutine through run(), on an io_context of its own. Clients come from the test
 * peer, so a test can add a CA to trust.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdlib>
#include <exception>
#include <thread>

#include "http_client_test_peer.hpp"
#include "shell/http.hpp"
#include "shell/runtime.hpp"
#include "support/http_test_server.hpp"
#include "support/until_received.hpp"

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using testing::HasSubstr;
using testing_support::HttpTestRoute;
using testing_support::HttpTestServer;
using testing_support::until_received;

namespace {

// The poller's user agent, compared byte for byte with what the server received.
constexpr std::string_view poller_agent = "Kavro-Desktop/1.0 (Kavro Shell)";

// The poller's options, but for the time-out: its 8 s are not what these tests are about, and a
// loaded machine under a sanitizer can take longer than that for a TLS handshake.
shell::HttpClientOptions poller_options() {
  // The cookie store is on and every request carries the default Accept header.
  return {.user_agent = std::string(poller_agent),
          .total_timeout = 2min,
          .cookie_store = true,
          .default_headers = {"Accept: */*"}};
}

// Builds a client that also trusts trusted_ca_pem when one is given. A build failure throws, so it
// surfaces as a test error instead of an unchecked result.
shell::HttpClient build(shell::HttpClientOptions options, std::string trusted_ca_pem = {}) {
  auto client =
      shell::HttpClientTestPeer::build_trusting(std::move(options), std::move(trusted_ca_pem));
  if (!client) throw std::runtime_error(client.error().text);
  return std::move(*client);
}

// Runs the task to its end on a context of its own.
template <class T>
T run(asio::awaitable<T> task) {
  // The completion handler stores the value or rethrows the coroutine's exception out of
  // context.run(), so a throwing task fails the test in the calling thread.
  asio::io_context context;
  std::optional<T> result;
  asio::co_spawn(context, std::move(task), [&](std::exception_ptr failure, T value) {
    if (failure) std::rethrow_exception(failure);
    result.emplace(std::move(value));
  });
  context.run();
  return std::move(*result);
}

shell::Result<shell::HttpResponse> get(shell::HttpClient& client, std::string url,
                                       std::vector<std::string> headers = {}) {
  return run(client.get(std::move(url), std::move(headers)));
}

std::string text(const std::vector<std::uint8_t>& body) {
  return std::string(body.begin(), body.end());
}

// Returns the first header whose name matches exactly, letter case included.
std::optional<std::string> header(const shell::HttpResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Which branch won: 0 the request, 1 the deadline.
asio::awaitable<std::size_t> race(shell::HttpClient& client, std::string url,
                                  asio::awaitable<void> deadline) {
  // operator|| runs both branches and cancels the other once one finishes; the variant's index
  // says which finished.
  auto winner = co_await (client.get(std::move(url)) || std::move(deadline));
  co_return winner.index();
}

asio::awaitable<void> after(std::chrono::milliseconds time) {
  asio::steady_timer timer(co_await asio::this_coro::executor, time);
  co_await timer.async_wait(asio::use_awaitable);
}

// The update checker's way: a client of its own, gone as soon as the deadline wins.
asio::awaitable<std::size_t> race_with_fresh_client(std::string url,
                                                    asio::awaitable<void> deadline) {
  // The client lives only in this coroutine's frame, so it is destroyed as soon as race returns,
  // while the cancelled transfer may still be ending.
  auto client = build({.user_agent = "checker"});
  co_return co_await race(client, std::move(url), std::move(deadline));
}

using Answers = std::pair<shell::Result<shell::HttpResponse>, shell::Result<shell::HttpResponse>>;

// Two separate clients awaited with &&, so both requests are in flight at the same time.
asio::awaitable<Answers> both(std::string first, std::string second) {
  auto a = build({.user_agent = "checker", .default_headers = {"Accept: application/json"}});
  auto b = build({.user_agent = "checker", .default_headers = {"Accept: application/json"}});
  auto [one, two] = co_await (a.get(std::move(first)) && b.get(std::move(second)));
  co_return Answers{std::move(one), std::move(two)};
}

TEST(HttpClient, SendsItsUserAgentAndHeadersAndReturnsTheAnswer) {
  HttpTestServer server;
  server.route("/account", {.status = 401, .headers = {{"X-Answer", "yes"}}, .body = "no"});
  auto client = build(poller_options());

  auto response = get(client, server.url("/account?id=7"), {"X-Probe: 1"});
  ASSERT_TRUE(response.has_value()) << response.error().text;
  EXPECT_EQ(response->status, 401);
  EXPECT_EQ(header(*response, "X-Answer"), "yes");
  ASSERT_TRUE(response->body.has_value());
  EXPECT_EQ(text(*response->body), "no");

  // A header given to get() replaces the default of that name.
  ASSERT_TRUE(get(client, server.url("/account"), {"accept: application/json"}).has_value());

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/account?id=7");
  EXPECT_EQ(requests[0].header("User-Agent"), poller_agent);
  EXPECT_EQ(requests[0].header("Accept"), "*/*");
  EXPECT_EQ(requests[0].header("X-Probe"), "1");
  EXPECT_EQ(requests[1].header("Accept"), "application/json");
  // Exactly one Accept header of either letter case was sent, so the per-call header replaced the
  // default instead of adding to it.
  EXPECT_EQ(std::ranges::count_if(
                requests[1].headers,
                [](const auto& h) { return h.first == "Accept" || h.first == "accept"; }),
            1);
  // Headers given to one get() do not stay on the client for the next.
  EXPECT_FALSE(requests[1].header("X-Probe").has_value());
  EXPECT_EQ(server.connections_accepted(), 1u) << "the connection was not reused";
}

// Cookies belong to the client that received them. A new client starts with none, and with
// cookie_store off even the same client sends none back.
TEST(HttpClient, KeepsCookiesInTheClientThatReceivedThem) {
  struct Case {
    const char* name;
    bool cookie_store;
    bool same_client;
    std::optional<std::string> sent_back;
  };
  const Case cases[] = {
      {"same client", true, true, "session=abc"},
      {"new client", true, false, std::nullopt},
      {"no cookie store", false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer server;
    server.route("/login", {.headers = {{"Set-Cookie", "session=abc; Path=/; HttpOnly"}}});
    server.route("/check", {});
    auto options = poller_options();
    options.cookie_store = c.cookie_store;
    auto first = build(options);
    ASSERT_TRUE(get(first, server.url("/login")).has_value());
    // Moving first keeps its cookie jar; otherwise a fresh client with the same options is built.
    auto second = c.same_client ? std::move(first) : build(options);
    ASSERT_TRUE(get(second, server.url("/check")).has_value());
    // at(1) is the /check request, the second request the server saw.
    EXPECT_EQ(server.requests().at(1).header("Cookie"), c.sent_back);
  }
}

// Hop N answers 302 to hop N+1, and the last hop points to last_location. Ten hops succeed and
// eleven exceed the limit of 10. Redirects to file or ftp fail on their protocol.
TEST(HttpClient, FollowsRedirectsOnlyToHttpAndOnlyTenTimes) {
  struct Case {
    const char* name;
    int hops;                   // redirects on the server's side, to /hop/N
    std::string last_location;  // where the last hop points
    std::string failure;        // empty: answered
  };
  // clang-format off
  const Case cases[] = {
      {"one redirect", 1, "/final", ""},
      {"ten redirects", 10, "/final", ""},
      {"eleven redirects", 11, "/final", "Maximum (10) redirects followed"},
      {"to a file", 1, "file:///etc/passwd", R"(Protocol "file" not supported)"},
      {"to ftp", 1, "ftp://127.0.0.1/", R"(Protocol "ftp" not supported)"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer server;
    for (int hop = 0; hop < c.hops; ++hop) {
      // For hops = 3, the chain is /hop/0, /hop/1, /hop/2, then last_location.
      std::string next = hop + 1 < c.hops ? "/hop/" + std::to_string(hop + 1) : c.last_location;
      server.route("/hop/" + std::to_string(hop),
                   {.status = 302, .headers = {{"Location", next}, {"X-Hop", "yes"}}});
    }
    server.route("/final", {.headers = {{"X-Final", "yes"}}, .body = "arrived"});
    auto client = build(poller_options());

    auto response = get(client, server.url("/hop/0"));
    if (!c.failure.empty()) {
      ASSERT_FALSE(response.has_value());
      EXPECT_THAT(response.error().text, HasSubstr(c.failure));
      continue;
    }
    ASSERT_TRUE(response.has_value()) << response.error().text;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(text(response->body.value()), "arrived");
    EXPECT_EQ(header(*response, "X-Final"), "yes");
    // The answer carries only the final response's headers.
    EXPECT_FALSE(header(*response, "X-Hop").has_value()) << "headers of a redirect were kept";
  }
}

// A failure before the head arrives fails the whole request. Once the head is in, status and
// headers are returned and any later failure sits in response.body instead.
TEST(HttpClient, TellsASendFailureFromABodyFailure) {
  struct Case {
    const char* name;
    HttpTestRoute route;
    std::size_t max_body_bytes;
    std::chrono::milliseconds total_timeout;
    bool head_arrived;
    std::string failure;  // of the request when no head arrived, else of the body; empty: none
  };
  // Only the time-out cases depend on the time-out: the late parts come long after it, and
  // every other case has time enough for a loaded machine under a sanitizer.
  constexpr auto never = 10min;
  constexpr auto ample = 2min;
  // The default limit; the exact-limit case passes and one byte more fails.
  const std::size_t limit = shell::HttpClientOptions{}.max_body_bytes;
  const std::string limit_text = "response body exceeds " + std::to_string(limit) + " bytes";
  const Case cases[] = {
      {"head late",
       {.body = "late", .head_delay = never},
       limit,
       300ms,
       false,
       "Timeout was reached"},
      // The head itself must arrive within the time-out, so it gets a longer one.
      {"body late", {.body = "late", .body_delay = never}, limit, 10s, true, "Timeout was reached"},
      {"body at the limit", {.body = std::string(limit, 'x')}, limit, ample, true, ""},
      {"body over the limit",
       {.body = std::string(limit + 1, 'x')},
       limit,
       ample,
       true,
       limit_text},
      {"small limit", {.body = "12345"}, 4, ample, true, "response body exceeds 4 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer server;
    server.route("/", c.route);
    auto options = poller_options();
    options.total_timeout = c.total_timeout;
    options.max_body_bytes = c.max_body_bytes;
    auto client = build(options);

    auto response = get(client, server.url("/"));
    if (!c.head_arrived) {
      ASSERT_FALSE(response.has_value());
      EXPECT_THAT(response.error().text, HasSubstr(c.failure));
      continue;
    }
    ASSERT_TRUE(response.has_value()) << response.error().text;
    EXPECT_EQ(response->status, 200);
    if (c.failure.empty()) {
      ASSERT_TRUE(response->body.has_value()) << response->body.error().text;
      // The whole body arrived, at the route's full size.
      EXPECT_EQ(response->body->size(), c.route.body.size());
    } else {
      ASSERT_FALSE(response->body.has_value());
      EXPECT_THAT(response->body.error().text, HasSubstr(c.failure));
    }
  }
}

// For statuses listed in statuses_ending_at_head, the client returns at the head and ends the
// transfer without reading the body. Other statuses are read in full. The 401 route hangs after
// its head, so reading its body would never finish.
TEST(HttpClient, EndsAnAnswerAtItsHeadOnlyForTheStatusesAskedFor) {
  struct Case {
    const char* name;
    int status;
    std::optional<std::string> body;  // none: left unread
  };
  const Case cases[] = {
      {"401 ends at its head", 401, std::nullopt},
      {"403 is read", 403, "denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer server;
    server.route("/", {.status = c.status, .body = "denied", .hang_after_head = !c.body});
    server.route("/next", {.body = "fine"});
    auto options = poller_options();
    options.statuses_ending_at_head = {401};
    auto client = build(options);

    auto response = get(client, server.url("/"));
    ASSERT_TRUE(response.has_value()) << response.error().text;
    EXPECT_EQ(response->status, c.status);
    if (c.body) {
      ASSERT_TRUE(response->body.has_value()) << response->body.error().text;
      EXPECT_EQ(text(*response->body), *c.body);
      continue;
    }
    ASSERT_FALSE(response->body.has_value());
    EXPECT_EQ(response->body.error().text, "the body was left unread");
    // The server must see the connection close, and the same client must still serve a new request
    // afterwards.
    EXPECT_TRUE(server.wait_for_client_closes(1, 10s)) << "the transfer was not ended";
    auto next = get(client, server.url("/next"));
    ASSERT_TRUE(next.has_value()) << next.error().text;
    EXPECT_EQ(text(next->body.value()), "fine");
  }
}

TEST(HttpClient, NamesTheFailureOfARefusedConnection) {
  // Bound but not listening: the port is ours and refuses connections.
  int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(socket, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Binding loopback with port 0 makes the kernel pick a free port. Without listen(), connections
  // to it are refused.
  ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), length), 0);
  // getsockname reads back the port the kernel chose.
  ASSERT_EQ(::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));
  auto client = build(poller_options());

  auto response = get(client, "http://127.0.0.1:" + port + "/");
  ::close(socket);
  ASSERT_FALSE(response.has_value());
  EXPECT_THAT(response.error().text, HasSubstr("Couldn't connect to server: "));
  // The error names both the host and the port.
  EXPECT_THAT(response.error().text, HasSubstr("127.0.0.1 port " + port));
}

// until_received finishes once the server holds the request, so the deadline wins while /hang
// stays open. The client must then abort that transfer, use a second connection for /ok, and close
// the first.
TEST(HttpClient, AbandonsATransferWhenTheDeadlineWins) {
  HttpTestServer server;
  server.route("/hang", {.hang = true});
  server.route("/ok", {.body = "fine"});
  auto client = build(poller_options());

  // Index 1: the deadline won.
  EXPECT_EQ(run(race(client, server.url("/hang"), until_received(server))), 1u);

  // Sent at once, the next request waits for the abort to finish and takes a new connection.
  auto response = get(client, server.url("/ok"));
  ASSERT_TRUE(response.has_value()) << response.error().text;
  EXPECT_EQ(text(response->body.value()), "fine");
  EXPECT_TRUE(server.wait_for_client_closes(1, 60s)) << "the abandoned connection stayed open";
  // Two connections, so the abandoned one was not reused.
  EXPECT_EQ(server.connections_accepted(), 2u);

  // The request that is quicker than the deadline wins.
  EXPECT_EQ(run(race(client, server.url("/ok"), after(2min))), 0u);
}

// The client is destroyed right after the deadline wins, yet the abort must still close the
// connection.
TEST(HttpClient, AbandonedTransferOutlivesItsClient) {
  HttpTestServer server;
  server.route("/hang", {.hang = true});
  EXPECT_EQ(run(race_with_fresh_client(server.url("/hang"), until_received(server))), 1u);
  EXPECT_TRUE(server.wait_for_client_closes(1, 60s));
}

// Both heads are delayed 200 ms, and two accepted connections show that the clients did not share
// one.
TEST(HttpClient, TwoClientsAnswerAtOnce) {
  HttpTestServer server;
  server.route("/one", {.body = "1", .head_delay = 200ms});
  server.route("/two", {.body = "2", .head_delay = 200ms});
  auto [one, two] = run(both(server.url("/one"), server.url("/two")));
  ASSERT_TRUE(one.has_value()) << one.error().text;
  ASSERT_TRUE(two.has_value()) << two.error().text;
  EXPECT_EQ(text(one->body.value()), "1");
  EXPECT_EQ(text(two->body.value()), "2");
  EXPECT_EQ(server.connections_accepted(), 2u);
}

// The coroutine holds the only copy of held. The expired weak_ptr after shutdown proves its frame
// was destroyed, and the server must then see the connection close.
TEST(HttpClient, RunTimeShutdownDropsTheAwaitingTaskAndAbortsItsTransfer) {
  HttpTestServer server;
  server.route("/hang", {.hang = true});
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  shell::Runtime runtime(2);
  // The lambda coroutine takes url and keep by value, so both live in its frame for as long as it
  // does.
  runtime.spawn_detached([](std::string url, std::shared_ptr<int> keep) -> asio::awaitable<void> {
    auto client = build({.user_agent = "checker"});
    (void)co_await client.get(std::move(url));
    (void)keep;
  }(server.url("/hang"), std::move(held)));
  // Polls up to 6000 times at 10 ms, about a minute, for the request to reach the server.
  for (int i = 0; i < 6000 && server.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server.requests().size(), 1u);

  runtime.shutdown();
  EXPECT_TRUE(watch.expired()) << "the task awaiting the transfer outlived the run time";
  EXPECT_TRUE(server.wait_for_client_closes(1, 60s));
}

// CR, LF, NUL, DEL and tab in the user agent each make build fail. CRLF in a default header fails
// build too. CRLF in a per-call header fails get before anything is sent.
TEST(HttpClient, RefusesControlCharactersInHeaderText) {
  // The length argument keeps the NUL byte, which would otherwise end the literal.
  const std::string refused[] = {"Kavro\r\nX-Injected: 1", "Kavro\n", std::string("Ka\0vro", 6),
                                 "Kavro\x7f", "Kavro\tShell"};
  for (const auto& agent : refused) {
    auto client = shell::HttpClient::build({.user_agent = agent});
    ASSERT_FALSE(client.has_value()) << agent;
    EXPECT_THAT(client.error().text, HasSubstr("control character"));
  }
  auto options = poller_options();
  options.default_headers.push_back("X-A: 1\r\nX-B: 2");
  EXPECT_FALSE(shell::HttpClient::build(options).has_value());

  HttpTestServer server;
  auto client = build(poller_options());
  auto response = get(client, server.url("/"), {"X-A: 1\r\nX-B: 2"});
  ASSERT_FALSE(response.has_value());
  EXPECT_THAT(response.error().text, HasSubstr("control character"));
  EXPECT_TRUE(server.requests().empty());
}

// With the CA trusted and verification on, the request succeeds. Untrusted, it fails naming the
// certificate, and accept_invalid_certs lets it through. Only two requests reach the server,
// because the failed handshake never sends one.
TEST(HttpClient, VerifiesTheServersCertificate) {
  HttpTestServer server(HttpTestServer::Scheme::https);
  server.route("/latest", {.body = "{}"});
  struct Case {
    const char* name;
    bool trusted;
    bool accept_invalid_certs;
    bool answered;
  };
  const Case cases[] = {
      {"trusted", true, false, true},
      {"untrusted", false, false, false},
      {"untrusted but accepted", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = poller_options();
    options.accept_invalid_certs = c.accept_invalid_certs;
    // An empty PEM adds no trust.
    auto client = build(options, c.trusted ? server.certificate_pem() : std::string());
    auto response = get(client, server.url("/latest"));
    if (c.answered) {
      ASSERT_TRUE(response.has_value()) << response.error().text;
      EXPECT_EQ(text(response->body.value()), "{}");
    } else {
      ASSERT_FALSE(response.has_value());
      EXPECT_THAT(response.error().text, HasSubstr("certificate"));
    }
  }
  EXPECT_EQ(server.requests().size(), 2u);
}

// http_proxy is set after the client is built and still used, so it is read when the request is
// made. The proxy receives the absolute URL as its target, which its route matches.
TEST(HttpClient, GoesThroughTheProxyOfTheEnvironment) {
  HttpTestServer proxy;
  proxy.route("http://kavro.invalid/feed", {.body = "via proxy"});
  auto client = build(poller_options());
  ASSERT_EQ(::setenv("http_proxy", proxy.url("").c_str(), 1), 0);
  auto response = get(client, "http://kavro.invalid/feed");
  ::unsetenv("http_proxy");
  ASSERT_TRUE(response.has_value()) << response.error().text;
  EXPECT_EQ(text(response->body.value()), "via proxy");
}

}  // namespace
