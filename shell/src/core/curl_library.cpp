#include "curl_library.hpp"

#include <chrono>

namespace shell {
namespace {

using namespace std::chrono_literals;

// How long the program's exit waits for transfers still running to see their abort.
constexpr auto exit_grace = 3s;

}  // namespace

CurlLibrary& CurlLibrary::instance() {
  static CurlLibrary library;
  return library;
}

CurlLibrary::CurlLibrary() : init_result_(curl_global_init(CURL_GLOBAL_DEFAULT)) {}

CurlLibrary::~CurlLibrary() {
  closing_ = true;
  std::unique_lock lock(mutex_);
  idle_.wait_for(lock, exit_grace, [this] { return live_ == 0; });
}

void CurlLibrary::enter() {
  std::lock_guard lock(mutex_);
  ++live_;
}

void CurlLibrary::leave() {
  std::lock_guard lock(mutex_);
  --live_;
  idle_.notify_all();
}

}  // namespace shell
