#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "shell/json.hpp"

namespace kavro {

struct NotificationsState {
  std::int64_t unread = 0;

  bool operator==(const NotificationsState&) const = default;
};

// The account endpoint's record. The poller reads only `notifications`; the other members are
// decoded all the same, because a body whose members have the wrong types is not a record.
struct MeResponse {
  bool ok = false;
  std::optional<std::string> user_type;
  std::optional<std::int64_t> user_id;
  std::optional<std::string> name;
  std::optional<std::int64_t> brand_id;
  std::optional<NotificationsState> notifications;
  std::optional<std::string> server_time;

  bool operator==(const MeResponse&) const = default;
};

// Where decoding stopped: the line and column of the last byte it read or looked at.
using DecodeError = shell::JsonError;

// Decodes a whole answer body, whatever its declared content type.
std::expected<MeResponse, DecodeError> parse_me_response(std::span<const std::uint8_t> body);

}  // namespace kavro
