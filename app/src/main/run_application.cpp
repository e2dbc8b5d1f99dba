/*
 * Assembles and starts the program: it registers the plugins and callbacks on the builder, builds
 * the application context on a separate thread with a large stack, then builds and runs the
 * application. Each start-up failure prints one line to standard error and returns 101. Otherwise
 * the event loop's exit code is returned.
 */
#include "main/run_application.hpp"

#include <cstdio>
#include <optional>

#include "context/app_context.hpp"
#include "context/embedded_assets.hpp"
#include "main/dispatch.hpp"
#include "main/second_instance.hpp"
#include "main/setup_app.hpp"
#include "native_backend.hpp"
#include "shell/plugins/plugins.hpp"
#include "shell/thread.hpp"

namespace kavro {
namespace {

// The main thread's stack is small on some systems; the context is built on its own.
constexpr std::size_t context_stack_size = 8 * 1024 * 1024;
constexpr std::string_view context_thread_name = "Creating the Kavro Shell context";
// The name's length is pinned at 32 bytes, so a changed name must keep that length.
static_assert(context_thread_name.size() == 32);

void print_error(std::string_view prefix, std::string_view cause) {
  std::fprintf(stderr, "%.*s: %.*s\n", int(prefix.size()), prefix.data(), int(cause.size()),
               cause.data());
}

}  // namespace

void register_program(shell::AppBuilder& builder) {
  // The builder initialises plugins in registration order, so reordering them changes which one is
  // ready first.
  builder.plugin(shell::init_single_instance_plugin(focus_main_window))
      .plugin(shell::init_notification_plugin())
      .plugin(shell::init_updater_plugin())
      .plugin(shell::init_opener_plugin())
      .plugin(shell::init_fs_plugin())
      .plugin(shell::init_os_plugin())
      .plugin(shell::init_process_plugin())
      .plugin(shell::init_dialog_plugin())
      .plugin(shell::init_store_plugin())
      .plugin(shell::init_secret_store_plugin(secret_store_password_bytes))
      .setup(setup_app)
      .command_handler(dispatch_command);
}

int run_application(shell::AppBuilder builder, const ContextMaker& make_context) {
  register_program(builder);

  // The slot the context thread fills: the context, or nothing when building it failed.
  std::optional<shell::AppContext> context;
  auto thread = shell::NamedThread::spawn(
      context_thread_name, context_stack_size,
      [&context, &make_context, assets = embedded_asset_table()]() mutable {
        try {
          // The assets were taken at spawn on the calling thread, and the capture is mutable so
          // they can be moved on. A thrown std::exception leaves the slot empty, which the check
          // below turns into exit code 101.
          context = make_context(std::move(assets));
        } catch (const std::exception& error) {
          std::fprintf(stderr, "failed to build the application context: %s\n", error.what());
        }
      });
  if (!thread) {
    print_error("unable to create thread with 8MiB stack", thread.error().text);
    return startup_failure_exit_code;
  }
  // The lambda writes the slot by reference, so it must not be read before the thread has
  // finished.
  thread->join();
  if (!context) {
    std::fprintf(stderr, "the generated Kavro Shell context failed during its creation\n");
    return startup_failure_exit_code;
  }

  auto app = std::move(builder).build(std::move(*context));
  if (!app) {
    print_error("error while running kavro-desktop", app.error().text);
    return startup_failure_exit_code;
  }
  return std::move(*app).run();
}

int run_application() {
  return run_application(shell::new_app_builder(), make_app_context);
}

}  // namespace kavro
