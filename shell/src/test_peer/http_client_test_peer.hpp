#pragma once

#include <string>
#include <utility>

#include "shell/http.hpp"

namespace shell {

// What only the tests may do with a client: trust their own server's certificate.
struct HttpClientTestPeer {
  static Result<HttpClient> build_trusting(HttpClientOptions options, std::string ca_pem) {
    return HttpClient::build_trusting(std::move(options), std::move(ca_pem));
  }
};

}  // namespace shell
