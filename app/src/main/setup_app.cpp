/*
 * Opens the main window with a title and user agent chosen by whether the identifier marks the
 * demo variant, and routes its navigations through the sentinel handler. It then starts the
 * account poller and the delayed update check as detached tasks.
 */
#include "main/setup_app.hpp"

#include "account_poller/account_poller.hpp"
#include "app_config.hpp"
#include "main/initialization_script.hpp"
#include "main/main_window.hpp"
#include "main/navigation.hpp"
#include "updater/update_checker.hpp"

namespace kavro {
namespace {

constexpr std::string_view demo_suffix = ".demo";
constexpr std::string_view start_url = "index.html";
constexpr std::string_view normal_title = "Kavro";
constexpr std::string_view demo_title = "Kavro Demo";

}  // namespace

bool is_demo_identifier(std::string_view identifier) {
  return identifier.ends_with(demo_suffix);
}

shell::Result<void> setup_app(const shell::AppHandle& app) {
  const bool demo = is_demo_identifier(app.config().identifier);
  // For example, the identifier "app.demo" gives "Kavro Demo" and the demo user agent, while
  // "app.Demo" does not.
  const std::string_view title = demo ? demo_title : normal_title;
  const std::string user_agent = demo ? config::demo_user_agent() : config::desktop_user_agent();

  shell::WindowBuilder builder(app, std::string(main_window_label), std::string(start_url));
  builder.title(std::string(title))
      .inner_size(1280.0, 800.0)
      .min_inner_size(800.0, 600.0)
      .resizable(true)
      .user_agent(user_agent);
  // The flag is recorded; the web view runs the script in every frame all the same.
  builder.initialization_script(std::string(initialization_script));
  builder.on_navigation(
      [handle = app](const shell::Url& url) { return handle_navigation(handle, url); });

  // Returning here, before either spawn, leaves no task running for a program whose set-up error
  // ends it.
  if (auto window = builder.build(); !window) return std::unexpected(window.error());

  app.spawn(run_account_poll(app));
  app.spawn(check_update_on_startup(app));
  return {};
}

}  // namespace kavro
