#include "shell/thread.hpp"

#include <pthread.h>

#include <cstring>
#include <string>

namespace shell {

namespace {
// Linux keeps 15 bytes of a thread name plus the terminator.
constexpr std::size_t max_thread_name = 15;
}  // namespace

struct NamedThread::State {
  pthread_t thread{};
  bool joined = false;
  std::string name;
  std::function<void()> work;
};

void set_current_thread_name(std::string_view name) {
  std::string kept(name.substr(0, max_thread_name));
  pthread_setname_np(pthread_self(), kept.c_str());
}

Result<NamedThread> NamedThread::spawn(std::string_view name, std::size_t stack_size,
                                       std::function<void()> work) {
  auto state = std::make_unique<State>();
  state->name = std::string(name);
  state->work = std::move(work);

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int status = pthread_attr_setstacksize(&attributes, stack_size);
  if (status == 0) {
    status = pthread_create(
        &state->thread, &attributes,
        [](void* raw) -> void* {
          auto* self = static_cast<State*>(raw);
          set_current_thread_name(self->name);
          self->work();
          return nullptr;
        },
        state.get());
  }
  pthread_attr_destroy(&attributes);
  if (status != 0) return fail(std::strerror(status));
  return NamedThread(std::move(state));
}

NamedThread::NamedThread(std::unique_ptr<State> state) : state_(std::move(state)) {}
NamedThread::NamedThread(NamedThread&&) noexcept = default;

NamedThread::~NamedThread() {
  if (state_) join();
}

void NamedThread::join() {
  if (!state_ || state_->joined) return;
  pthread_join(state_->thread, nullptr);
  state_->joined = true;
}

}  // namespace shell
