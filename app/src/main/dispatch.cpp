#include "main/dispatch.hpp"

namespace kavro {

bool dispatch_command(shell::CommandRequest& request) {
  (void)request;
  return false;
}

std::vector<std::uint8_t> secret_store_password_bytes(std::string_view password) {
  return {password.begin(), password.end()};
}

}  // namespace kavro
