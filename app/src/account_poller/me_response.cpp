#include "account_poller/me_response.hpp"

#include <array>
#include <functional>
#include <limits>
#include <string_view>

#include "shell/error.hpp"
#include "shell/json_text.hpp"

namespace kavro {
namespace {

using shell::JsonCursor;
using shell::JsonFault;
using shell::JsonRules;
using shell::JsonToken;
using Kind = JsonToken::Kind;

template <class T>
using Step = shell::JsonStep<T>;

constexpr std::string_view kAccountStruct = "struct MeResponse";
constexpr std::string_view kNotificationsStruct = "struct NotificationsState";

// Declaration order, which is also the order of the values when a record comes as an array.
enum Member : std::size_t { kOk, kUserType, kUserId, kName, kBrandId, kNotifications, kServerTime };
constexpr std::array<std::string_view, 7> kAccountKeys = {
    "ok", "user_type", "user_id", "name", "brand_id", "notifications", "server_time"};
constexpr std::array<std::string_view, 1> kNotificationsKeys = {"unread"};

// A wrong scalar is placed after it; a wrong container at its opening bracket.
std::unexpected<JsonFault> invalid_type(const JsonToken& found, std::string_view expected) {
  return std::unexpected(JsonFault{shell::invalid_type_text(found.value, expected),
                                   found.is(Kind::value) ? found.end : found.start});
}

Step<bool> boolean(JsonCursor& cursor) {
  const auto token = SHELL_TRY(cursor.next(JsonRules::strict));
  if (!token->value.is_boolean() || !token->is(Kind::value))
    return invalid_type(*token, "a boolean");
  return token->value.get<bool>();
}

Step<std::string> text(JsonCursor& cursor) {
  const auto token = SHELL_TRY(cursor.next(JsonRules::strict));
  if (!token->value.is_string() || !token->is(Kind::value)) return invalid_type(*token, "a string");
  return token->value.get<std::string>();
}

Step<std::int64_t> i64(JsonCursor& cursor) {
  const auto token = SHELL_TRY(cursor.next(JsonRules::strict));
  const auto& value = token->value;
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() > std::uint64_t{std::numeric_limits<std::int64_t>::max()})
    return std::unexpected(JsonFault{shell::invalid_value_text(value, "i64"), token->end});
  if (!value.is_number_integer()) return invalid_type(*token, "i64");
  return value.get<std::int64_t>();
}

// JSON null gives no value; anything else must be what `read` takes.
template <class T>
Step<std::optional<T>> nullable(JsonCursor& cursor, Step<T> (*read)(JsonCursor&)) {
  const auto token = SHELL_TRY(cursor.peek(JsonRules::strict));
  if (token->is(Kind::value) && token->value.is_null()) {
    cursor.next(JsonRules::strict);
    return std::nullopt;
  }
  return std::optional<T>(SHELL_TRY(read(cursor)));
}

template <class T>
Step<void> assign(T& target, Step<T> value) {
  target = SHELL_TRY(std::move(value));
  return {};
}

// A record comes as an object, or as an array of its members' values in declaration order, of
// which the first `array_minimum` must be there. `member` reads the value of member i.
template <class Record, std::size_t N>
Step<Record> record(JsonCursor& cursor, std::string_view expected,
                    const std::array<std::string_view, N>& keys, std::size_t array_minimum,
                    std::optional<Member> required,
                    const std::function<Step<void>(Record&, std::size_t)>& member) {
  const auto opening = SHELL_TRY(cursor.next(JsonRules::strict));
  Record read{};
  if (opening->is(Kind::begin_array)) {
    for (std::size_t i = 0; i < N; ++i) {
      const auto token = SHELL_TRY(cursor.peek(JsonRules::strict));
      if (token->is(Kind::end_array)) {
        if (i < array_minimum)
          return std::unexpected(
              JsonFault{shell::invalid_length_text(
                            i, std::string(expected) + " with " + std::to_string(N) + " elements"),
                        token->end});
        break;
      }
      SHELL_TRY(member(read, i));
    }
    SHELL_TRY(cursor.close_full_array(cursor.position()));
    cursor.next(JsonRules::strict);
    return read;
  }
  if (!opening->is(Kind::begin_object)) return invalid_type(*opening, expected);
  std::array<bool, N> seen{};
  for (;;) {
    const auto token = SHELL_TRY(cursor.next(JsonRules::strict));
    if (token->is(Kind::end_object)) {
      if (required && !seen[*required])
        return std::unexpected(JsonFault{shell::missing_field_text(keys[*required]), token->end});
      return read;
    }
    const auto& key = token->value.get_ref<const std::string&>();
    const auto i = static_cast<std::size_t>(std::ranges::find(keys, key) - keys.begin());
    if (i == N) {
      SHELL_TRY(cursor.skip());
      continue;
    }
    // Refused before the value is read.
    if (seen[i])
      return std::unexpected(
          JsonFault{shell::duplicate_field_text(keys[i]), cursor.record_end(token->end, '}')});
    seen[i] = true;
    SHELL_TRY(member(read, i));
  }
}

Step<NotificationsState> notifications(JsonCursor& cursor) {
  return record<NotificationsState>(
      cursor, kNotificationsStruct, kNotificationsKeys, 0, std::nullopt,
      [&](NotificationsState& state, std::size_t) { return assign(state.unread, i64(cursor)); });
}

Step<void> account_member(JsonCursor& cursor, MeResponse& account, std::size_t member) {
  switch (static_cast<Member>(member)) {
    case kOk:
      return assign(account.ok, boolean(cursor));
    case kUserType:
      return assign(account.user_type, nullable(cursor, text));
    case kUserId:
      return assign(account.user_id, nullable(cursor, i64));
    case kName:
      return assign(account.name, nullable(cursor, text));
    case kBrandId:
      return assign(account.brand_id, nullable(cursor, i64));
    case kNotifications:
      return assign(account.notifications, nullable(cursor, notifications));
    case kServerTime:
      return assign(account.server_time, nullable(cursor, text));
  }
  return {};
}

}  // namespace

std::expected<MeResponse, DecodeError> parse_me_response(std::span<const std::uint8_t> body) {
  JsonCursor cursor(body);
  auto account = record<MeResponse>(
      cursor, kAccountStruct, kAccountKeys, kAccountKeys.size(), kOk,
      [&](MeResponse& read, std::size_t member) { return account_member(cursor, read, member); });
  if (account) {
    if (auto end = cursor.finish(); !end) account = std::unexpected(std::move(end.error()));
  }
  if (!account) return std::unexpected(cursor.locate(std::move(account.error())));
  return std::move(*account);
}

}  // namespace kavro
