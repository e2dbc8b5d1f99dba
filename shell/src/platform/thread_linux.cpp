/*
 * Threads are built on pthreads. start_thread makes a PosixThread that holds the name and the
 * work, and start creates the thread with the requested stack size. The new thread names itself
 * and then runs the work. Destroying the object joins the thread, so the thread never runs past
 * the object it reads from.
 */
#include <pthread.h>

#include <cstring>

#include "platform.hpp"

namespace shell::platform {

namespace {

// Linux keeps 15 bytes of a thread name plus the terminator.
constexpr std::size_t max_thread_name = 15;

class PosixThread final : public Thread {
 public:
  PosixThread(std::string_view name, std::function<void()> work)
      : name_(name), work_(std::move(work)) {}
  // Joining here is needed because run reads name_ and work_ through this object until the work
  // ends.
  ~PosixThread() override { join(); }

  int start(std::size_t stack_size) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int status = pthread_attr_setstacksize(&attributes, stack_size);
    if (status == 0) status = pthread_create(&thread_, &attributes, &PosixThread::run, this);
    pthread_attr_destroy(&attributes);
    // joined_ stays true when creation failed, so join and the destructor do nothing for a thread
    // that never began.
    joined_ = status != 0;
    return status;
  }

  void join() override {
    if (joined_) return;
    pthread_join(thread_, nullptr);
    joined_ = true;
  }

 private:
  static void* run(void* raw) {
    auto* self = static_cast<PosixThread*>(raw);
    set_current_thread_name(self->name_);
    self->work_();
    return nullptr;
  }

  pthread_t thread_{};
  bool joined_ = true;
  std::string name_;
  std::function<void()> work_;
};

}  // namespace

void set_current_thread_name(std::string_view name) {
  // pthread_setname_np refuses names longer than 15 bytes, so the name is cut first:
  // "notification-bus" (16 bytes) becomes "notification-bu".
  const std::string kept(name.substr(0, max_thread_name));
  pthread_setname_np(pthread_self(), kept.c_str());
}

Result<std::unique_ptr<Thread>> start_thread(std::string_view name, std::size_t stack_size,
                                             std::function<void()> work) {
  auto thread = std::make_unique<PosixThread>(name, std::move(work));
  if (const int status = thread->start(stack_size); status != 0) return fail(std::strerror(status));
  return thread;
}

}  // namespace shell::platform
