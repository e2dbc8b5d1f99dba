#include <csignal>

#include "main/run_application.hpp"

int main() {
  // The main thread keeps the program's name: on Linux it is the name ps and top show.
  // A peer that hangs up mid-write (a service, a second copy) must end that write, not us.
  std::signal(SIGPIPE, SIG_IGN);
  return kavro::run_application();
}
