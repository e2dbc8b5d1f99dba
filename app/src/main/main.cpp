/*
 * Prepares the process start, then returns the program's exit code.
 */
#include "main/run_application.hpp"
#include "shell/thread.hpp"

int main() {
  shell::prepare_process_start();
  return kavro::run_application();
}
