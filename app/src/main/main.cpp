#include "main/run_application.hpp"
#include "shell/thread.hpp"

int main() {
  shell::set_current_thread_name("main");
  return kavro::run_application();
}
