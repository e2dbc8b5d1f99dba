/*
 * Stands in for the shell's window backend in unit tests. FakeBackend writes every window,
 * request, script and handler into a FakeBackendLog that the test also holds, and fake_backend
 * wraps that log in a factory. The log's error fields make create_event_loop or create_window fail
 * on demand. run() executes posted tasks one at a time on the calling thread, beginning with the
 * ready callback.
 */
#pragma once

// A backend without a window system: the event loop runs posted tasks until quit() or
// until the last window closes, and windows are records.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "shell/backend.hpp"

namespace testing_support {

// Not the GTK backend's name, so that a script that reaches for that one instead fails.
inline constexpr std::string_view fake_bridge_function = "__fakeBridge";

// The log is shared by the test and by every backend the factory makes, so a test can still read
// it after the shell owns the backend.
struct FakeBackendLog {
  std::optional<std::string> event_loop_error;  // create_event_loop fails with it
  std::optional<std::string> window_error;      // create_window fails with it
  bool close_windows_when_idle = true;          // ends run() once posted tasks are done
  std::vector<shell::WindowSpec> windows;
  std::map<std::string, shell::NavigationHandler> navigation;
  shell::AssetHandler assets;
  shell::PageMessageHandler page_messages;
  std::vector<std::pair<std::string, std::string>> evaluated;  // window, script
  std::map<std::string, std::string> current_url;              // what each window shows
  std::vector<std::pair<std::string, shell::WindowRequest>> requests;
  shell::BackendSettings settings;
  std::function<void()> on_event_loop;  // runs as the loop is created, to see the process then
};

class FakeBackend final : public shell::Backend {
 public:
  explicit FakeBackend(std::shared_ptr<FakeBackendLog> log) : log_(std::move(log)) {}

  // The thread, the settings and the hook are all handled before the error check, so settings are
  // logged even when the loop then fails.
  shell::Result<void> create_event_loop(const shell::BackendSettings& settings) override {
    main_thread_ = std::this_thread::get_id();
    log_->settings = settings;
    if (log_->on_event_loop) log_->on_event_loop();
    if (log_->event_loop_error) return shell::fail(*log_->event_loop_error);
    return {};
  }
  shell::AssetOrigin asset_origin() const override {
    return {shell::AssetOrigin::Form::custom_scheme, "kavro://localhost"};
  }
  std::string_view page_bridge_function() const override { return fake_bridge_function; }
  void set_asset_handler(shell::AssetHandler handler) override {
    log_->assets = std::move(handler);
  }
  void set_page_message_handler(shell::PageMessageHandler handler) override {
    log_->page_messages = std::move(handler);
  }
  // create_window fills current_url with each spec's URL, and this lookup reports that entry or
  // nothing.
  std::optional<std::string> window_url(std::string_view label) const override {
    auto found = log_->current_url.find(std::string(label));
    if (found == log_->current_url.end()) return std::nullopt;
    return found->second;
  }
  void evaluate_script(std::string_view label, std::string script) override {
    log_->evaluated.emplace_back(std::string(label), std::move(script));
  }
  shell::Result<void> create_window(const shell::WindowSpec& spec,
                                    shell::NavigationHandler navigation) override {
    // On failure nothing is recorded, so windows stays unchanged and has_window stays false for
    // that label.
    if (log_->window_error) return shell::fail(*log_->window_error);
    log_->windows.push_back(spec);
    log_->current_url[spec.label] = spec.url;
    log_->navigation[spec.label] = std::move(navigation);
    return {};
  }
  // A window counts as existing exactly when create_window has stored a navigation handler under
  // its label.
  bool has_window(std::string_view label) const override {
    return log_->navigation.contains(std::string(label));
  }
  shell::Result<void> window_request(std::string_view label,
                                     shell::WindowRequest request) override {
    // Requests for unknown labels fail and are not logged, so requests lists only windows that
    // exist.
    if (!has_window(label)) return shell::fail("window not found");
    log_->requests.emplace_back(std::string(label), request);
    return {};
  }
  // The mutex lets other threads post tasks while run() drains the queue.
  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // main_thread_ is set only in create_event_loop. Before that it holds a default id that matches
  // no running thread.
  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  void run(std::function<void()> on_ready) override {
    // on_ready is queued rather than called directly, so any tasks posted before run() execute
    // ahead of it.
    post(std::move(on_ready));
    while (!quit_) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) {
          // When close_windows_when_idle is false, the loop keeps polling the empty queue until
          // quit() is called or a new task arrives.
          if (log_->close_windows_when_idle) break;
          continue;
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // The task runs outside the lock, so it can post further tasks without deadlocking.
      task();
    }
  }
  void quit() override { quit_ = true; }

 private:
  std::shared_ptr<FakeBackendLog> log_;
  std::thread::id main_thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
};

// Every call of the returned factory makes a new FakeBackend over the same shared log.
inline shell::BackendFactory fake_backend(std::shared_ptr<FakeBackendLog> log) {
  return [log] { return std::make_unique<FakeBackend>(log); };
}

}  // namespace testing_support
