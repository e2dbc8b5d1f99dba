#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The socket files that a D-Bus address ("unix:path=/run/user/1000/bus", several joined by
// ";", values %-escaped) names, in order. Abstract sockets and other transports name none.
std::vector<std::string> bus_socket_paths(std::string_view address);

}  // namespace shell
