#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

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

// Where decoding stopped: the line and column of the last byte it read or looked at. The column
// counts bytes and is 0 when that byte is a line feed or the body is empty.
struct DecodeError {
  std::string text;
  std::size_t line = 0;
  std::size_t column = 0;

  // "<text> at line L column C"
  std::string display() const;
};

// Decodes a whole answer body, whatever its declared content type.
std::expected<MeResponse, DecodeError> parse_me_response(std::span<const std::uint8_t> body);

}  // namespace kavro
