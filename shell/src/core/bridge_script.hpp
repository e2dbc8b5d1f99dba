#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace shell {

// The shell's bridge script: defines the page-side door to the bridge with the key in it, over
// the backend's function of that name.
std::string bridge_script(std::string_view bridge_function, std::string_view invoke_key);

// A script that calls the listener a page registered, in the window that registered it.
std::string listener_call_script(std::uint64_t handler, std::string_view message_json);

}  // namespace shell
