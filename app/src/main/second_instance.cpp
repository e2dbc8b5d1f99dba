#include "main/second_instance.hpp"

#include "main/main_window.hpp"

namespace kavro {

void focus_main_window(const shell::AppHandle& app, std::vector<std::string> arguments,
                       std::string working_directory) {
  (void)arguments;
  (void)working_directory;
  auto window = app.find_window(main_window_label);
  if (!window) return;
  // Focus is granted only to a visible, restored window, hence the order; each result is
  // of no use to anyone.
  (void)window->request(shell::WindowRequest::show);
  (void)window->request(shell::WindowRequest::unminimize);
  (void)window->request(shell::WindowRequest::set_focus);
}

}  // namespace kavro
