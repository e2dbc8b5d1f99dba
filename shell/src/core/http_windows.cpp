// The HTTP client of the Windows build. The shell's client is built on libcurl, which Debian
// does not ship for mingw-w64, and its WinHTTP form is not written yet: every client refuses to
// be built, so each caller reports the failure the way it reports any unusable client.

#include "shell/http.hpp"

namespace shell {

struct HttpClient::State {};

Result<HttpClient> HttpClient::build(HttpClientOptions) {
  return fail("HTTP is not available in this build");
}

HttpClient::HttpClient(std::shared_ptr<State> state) : state_(std::move(state)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

asio::awaitable<Result<HttpResponse>> HttpClient::get(std::string, std::vector<std::string>) {
  co_return fail("HTTP is not available in this build");
}

}  // namespace shell
