#pragma once

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace shell {

// libcurl's global state, set up once, and the transfer threads still running. At exit the
// threads are told to abort and awaited, so that none is inside libcurl or OpenSSL while their
// global state is torn down. Its destructor runs before OpenSSL's exit handler, which
// curl_global_init registers inside the constructor.
class CurlLibrary {
 public:
  static CurlLibrary& instance();

  CURLcode init_result() const { return init_result_; }
  bool closing() const { return closing_.load(); }

  // Counts a transfer thread in before it starts, and out once it holds nothing any more.
  void enter();
  void leave();

 private:
  CurlLibrary();
  ~CurlLibrary();

  CURLcode init_result_;
  std::atomic<bool> closing_{false};
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t live_ = 0;
};

}  // namespace shell
