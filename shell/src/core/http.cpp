#include "shell/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "curl_library.hpp"
#include "http_head.hpp"
#include "shell/text.hpp"
#include "shell/thread.hpp"

namespace shell {

namespace {

struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct ListCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListCleanup>;

bool append(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

std::string describe(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  std::string_view more = trim_blanks(detail);
  if (!more.empty()) text.append(": ").append(more);
  return text;
}

// What one transfer has received so far, filled in by libcurl's callbacks.
struct Exchange {
  const std::atomic<bool>& abort;
  std::size_t max_body_bytes;
  const std::vector<long>& statuses_ending_at_head;
  ResponseHead head{};
  bool body_too_large = false;
  bool ended_at_head = false;
  std::vector<std::uint8_t> body{};

  bool abandoned() const { return abort.load() || CurlLibrary::instance().closing(); }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* context) {
  auto& exchange = *static_cast<Exchange*>(context);
  const std::size_t length = size * count;
  if (exchange.abandoned()) return 0;
  const bool had_final_head = exchange.head.final_head;
  exchange.head.take_line(std::string_view(data, length));
  // Refusing the blank line ends the transfer before a byte of the body is awaited.
  if (!had_final_head && exchange.head.final_head &&
      std::ranges::find(exchange.statuses_ending_at_head, exchange.head.status) !=
          exchange.statuses_ending_at_head.end()) {
    exchange.ended_at_head = true;
    return 0;
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* context) {
  auto& exchange = *static_cast<Exchange*>(context);
  const std::size_t length = size * count;
  if (exchange.abandoned()) return 0;
  if (length > exchange.max_body_bytes - exchange.body.size()) {
    exchange.body_too_large = true;
    return 0;
  }
  exchange.body.insert(exchange.body.end(), data, data + length);
  return length;
}

// libcurl calls it at least once a second, idle or not: the abort lands within that.
int on_progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Exchange*>(context)->abandoned() ? 1 : 0;
}

struct Request {
  std::string url;
  std::vector<std::string> headers;
};

// A client's handle, and with it its connection and cookie jar.
struct Session {
  HttpClientOptions options;
  EasyHandle easy;
  // Held by the thread whose transfer uses the handle, so that a transfer still being aborted
  // and the next one never share it.
  std::mutex in_use;

  Result<HttpResponse> perform(const Request& request, const std::atomic<bool>& abort) {
    CURL* handle = easy.get();
    HeaderList headers;
    bool listed = true;
    for (const auto& line : options.default_headers) {
      bool replaced = std::ranges::any_of(request.headers, [&](const std::string& given) {
        return same_header_name(header_name(given), header_name(line));
      });
      if (!replaced) listed = listed && append(headers, line);
    }
    for (const auto& line : request.headers) listed = listed && append(headers, line);
    if (!listed) return fail("out of memory for the request headers");

    Exchange exchange{abort, options.max_body_bytes, options.statuses_ending_at_head};
    char detail[CURL_ERROR_SIZE] = {};
    CURLcode code = curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    if (code == CURLE_OK) {
      curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
      curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
      curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
      curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);
      curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
      code = curl_easy_perform(handle);
      // The handle outlives all of these.
      curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
      curl_easy_setopt(handle, CURLOPT_HEADERDATA, nullptr);
      curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
      curl_easy_setopt(handle, CURLOPT_XFERINFODATA, nullptr);
      curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    }
    if (exchange.ended_at_head) {
      return HttpResponse{exchange.head.status, std::move(exchange.head.headers),
                          fail("the body was left unread")};
    }
    if (code == CURLE_OK) {
      return HttpResponse{exchange.head.status, std::move(exchange.head.headers),
                          std::move(exchange.body)};
    }
    std::string error =
        exchange.body_too_large
            ? "response body exceeds " + std::to_string(options.max_body_bytes) + " bytes"
            : describe(code, detail);
    // Once the head that ends the exchange is complete, a failure is the body's.
    if (!exchange.head.final_head) return fail(std::move(error));
    return HttpResponse{exchange.head.status, std::move(exchange.head.headers),
                        fail(std::move(error))};
  }
};

// One get() in flight. Its completion is taken once: by the end of the transfer, by a
// cancellation, or by the shutdown of the awaiting task's run time, which destroys it uncalled
// (it owns that task).
class Transfer {
 public:
  using Handler = std::move_only_function<void(Result<HttpResponse>)>;

  Transfer(asio::any_io_executor executor, Handler handler)
      : executor_(std::move(executor)),
        work_(asio::prefer(executor_, asio::execution::outstanding_work.tracked)),
        handler_(std::move(handler)) {}

  std::atomic<bool> abort{false};

  void answer(Result<HttpResponse> result) {
    std::lock_guard lock(mutex_);
    if (!handler_) return;
    // Under the lock, so that the run time's shutdown cannot destroy the executor meanwhile;
    // the work is released after the post, lest the context run out of work in between.
    asio::post(executor_, [handler = std::move(handler_), result = std::move(result)]() mutable {
      handler(std::move(result));
    });
    release();
  }

  void cancel() {
    abort = true;
    answer(fail("cancelled"));
  }

  void drop() {
    abort = true;
    Handler dropped;
    {
      std::lock_guard lock(mutex_);
      dropped = std::move(handler_);
      release();
    }
  }

 private:
  // Whatever refers to the execution context goes while it surely exists: a transfer thread
  // may hold this object past the context's end.
  void release() {
    handler_ = nullptr;
    work_.reset();
    executor_ = nullptr;
  }

  std::mutex mutex_;
  asio::any_io_executor executor_;
  std::optional<asio::any_io_executor> work_;
  Handler handler_;
};

// Registered with each execution context that awaits a transfer: its shutdown drops the
// transfers still awaited there, as asio's own services do with their operations.
class PendingTransfers final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit PendingTransfers(asio::execution_context& context) : service(context) {}

  void add(const std::shared_ptr<Transfer>& transfer) {
    {
      std::lock_guard lock(mutex_);
      std::erase_if(pending_, [](const auto& weak) { return weak.expired(); });
      if (!closed_) {
        pending_.push_back(transfer);
        return;
      }
    }
    transfer->drop();
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<Transfer>> pending;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      pending.swap(pending_);
    }
    for (const auto& weak : pending) {
      if (auto transfer = weak.lock()) transfer->drop();
    }
  }

  std::mutex mutex_;
  bool closed_ = false;
  std::vector<std::weak_ptr<Transfer>> pending_;
};

void run_transfer(std::shared_ptr<Session> session, std::shared_ptr<Transfer> transfer,
                  Request request) {
  Result<HttpResponse> result = fail("cancelled");
  {
    std::lock_guard lock(session->in_use);
    if (!transfer->abort && !CurlLibrary::instance().closing()) {
      result = session->perform(request, transfer->abort);
    }
  }
  transfer->answer(std::move(result));
}

void launch(std::shared_ptr<Session> session, std::shared_ptr<Transfer> transfer, Request request) {
  auto& library = CurlLibrary::instance();
  library.enter();
  try {
    std::thread([session, transfer, request = std::move(request)]() mutable {
      set_current_thread_name("shell-http");
      run_transfer(std::move(session), std::move(transfer), std::move(request));
      CurlLibrary::instance().leave();
    }).detach();
  } catch (const std::system_error& refused) {
    library.leave();
    transfer->answer(fail(std::string("cannot start a thread for the request: ") + refused.what()));
  }
}

template <class CompletionHandler>
void start_transfer(CompletionHandler handler, std::shared_ptr<Session> session, Request request,
                    asio::any_io_executor io_executor) {
  asio::any_io_executor executor = asio::get_associated_executor(handler, io_executor);
  auto slot = asio::get_associated_cancellation_slot(handler);
  auto transfer = std::make_shared<Transfer>(executor, Transfer::Handler(std::move(handler)));
  if (slot.is_connected()) {
    slot.assign([weak = std::weak_ptr(transfer)](asio::cancellation_type type) {
      // Aborting leaves side effects (cookies may have been stored): not a total cancellation.
      constexpr auto supported =
          asio::cancellation_type::terminal | asio::cancellation_type::partial;
      if ((type & supported) == asio::cancellation_type::none) return;
      if (auto transfer = weak.lock()) transfer->cancel();
    });
  }
  asio::use_service<PendingTransfers>(asio::query(executor, asio::execution::context))
      .add(transfer);
  launch(std::move(session), std::move(transfer), std::move(request));
}

}  // namespace

struct HttpClient::State : Session {};

Result<HttpClient> HttpClient::build(HttpClientOptions options) {
  return build_trusting(std::move(options), {});
}

Result<HttpClient> HttpClient::build_trusting(HttpClientOptions options,
                                              std::string trusted_ca_pem) {
  if (CURLcode code = CurlLibrary::instance().init_result(); code != CURLE_OK) {
    return fail(std::string("libcurl failed to start: ") + curl_easy_strerror(code));
  }
  // libcurl sends header text as given, so a CR or LF would let a value inject headers.
  if (has_control_character(options.user_agent)) {
    return fail("the User-Agent contains a control character");
  }
  if (std::ranges::any_of(options.default_headers, has_control_character)) {
    return fail("a default header contains a control character");
  }
  if (options.max_redirects < 0) return fail("the redirect limit is negative");

  auto state = std::make_shared<State>();
  state->easy.reset(curl_easy_init());
  if (!state->easy) return fail("libcurl cannot create a handle");
  CURL* handle = state->easy.get();

  std::optional<std::string> refused;
  auto set = [&](CURLoption option, const char* name, auto value) {
    if (refused) return;
    if (CURLcode code = curl_easy_setopt(handle, option, value); code != CURLE_OK) {
      refused = std::string("cannot set ") + name + ": " + curl_easy_strerror(code);
    }
  };
  // Timers in threads other than the main one must not use signals.
  set(CURLOPT_NOSIGNAL, "NOSIGNAL", 1L);
  set(CURLOPT_USERAGENT, "the User-Agent", options.user_agent.c_str());
  set(CURLOPT_HTTP_VERSION, "the HTTP version", static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_PROTOCOLS_STR, "the protocols", "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "the redirect protocols", "http,https");
  set(CURLOPT_FOLLOWLOCATION, "redirects", 1L);
  set(CURLOPT_MAXREDIRS, "the redirect limit", options.max_redirects);
  set(CURLOPT_SSL_VERIFYPEER, "peer verification", options.accept_invalid_certs ? 0L : 1L);
  set(CURLOPT_SSL_VERIFYHOST, "host verification", options.accept_invalid_hostnames ? 0L : 2L);
  // A CONNECT through a proxy has a head of its own that must not count as the answer's.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, "SUPPRESS_CONNECT_HEADERS", 1L);
  set(CURLOPT_HEADERFUNCTION, "the header callback", &on_header);
  set(CURLOPT_WRITEFUNCTION, "the body callback", &on_body);
  set(CURLOPT_XFERINFOFUNCTION, "the progress callback", &on_progress);
  set(CURLOPT_NOPROGRESS, "NOPROGRESS", 0L);
  if (options.total_timeout) {
    set(CURLOPT_TIMEOUT_MS, "the time-out", static_cast<long>(options.total_timeout->count()));
  }
  // An empty file name turns the cookie engine on without reading any file; with no
  // COOKIEJAR nothing is ever written.
  if (options.cookie_store) set(CURLOPT_COOKIEFILE, "the cookie store", "");
  if (!trusted_ca_pem.empty()) {
    curl_blob blob{trusted_ca_pem.data(), trusted_ca_pem.size(), CURL_BLOB_COPY};
    set(CURLOPT_CAINFO_BLOB, "the trusted certificates", &blob);
  }
  if (refused) return fail(std::move(*refused));

  state->options = std::move(options);
  return HttpClient(std::move(state));
}

HttpClient::HttpClient(std::shared_ptr<State> state) : state_(std::move(state)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

asio::awaitable<Result<HttpResponse>> HttpClient::get(std::string url,
                                                      std::vector<std::string> headers) {
  // The client may be gone while the transfer runs: only the shared state is used from here.
  std::shared_ptr<Session> session = state_;
  if (!session) co_return fail("the HTTP client has been moved from");
  if (std::ranges::any_of(headers, has_control_character)) {
    co_return fail("a request header contains a control character");
  }
  auto executor = co_await asio::this_coro::executor;
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable),
                                          void(Result<HttpResponse>)>(
      [&](auto handler) {
        start_transfer(std::move(handler), std::move(session),
                       Request{std::move(url), std::move(headers)}, executor);
      },
      asio::use_awaitable);
}

}  // namespace shell
