#include <csignal>

#include "main/run_application.hpp"
#include "shell/thread.hpp"

int main() {
  shell::set_current_thread_name("main");
  // A peer that hangs up mid-write (a service, a second copy) must end that write, not us.
  std::signal(SIGPIPE, SIG_IGN);
  return kavro::run_application();
}
