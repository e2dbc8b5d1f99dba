#include "account_poller/me_response.hpp"

#include <limits>
#include <string_view>

#include "shell/json_record.hpp"

namespace kavro {
namespace {

using shell::JsonFault;
using shell::JsonLexer;
using shell::JsonRules;
using shell::JsonToken;
using Kind = JsonToken::Kind;

template <class T>
using Step = shell::JsonStep<T>;

// Declaration order, which is also the order of the values when a record comes as an array.
enum Member : std::size_t { kOk, kUserType, kUserId, kName, kBrandId, kNotifications, kServerTime };
constexpr std::string_view kAccountKeys[] = {"ok",       "user_type",     "user_id",    "name",
                                             "brand_id", "notifications", "server_time"};
constexpr std::size_t kAccountRequired[] = {kOk};
constexpr shell::JsonRecord kAccountRecord{.name = "struct MeResponse",
                                           .keys = kAccountKeys,
                                           .array_minimum = std::size(kAccountKeys),
                                           .required = kAccountRequired};
constexpr std::string_view kNotificationsKeys[] = {"unread"};
constexpr shell::JsonRecord kNotificationsRecord{.name = "struct NotificationsState",
                                                 .keys = kNotificationsKeys};

Step<bool> boolean(const JsonToken& token) {
  if (!token.is(Kind::value) || !token.value.is_boolean())
    return shell::json_type_fault(token, "a boolean");
  return token.value.get<bool>();
}

Step<std::string> text(JsonToken token) {
  if (!token.is(Kind::value) || !token.value.is_string())
    return shell::json_type_fault(token, "a string");
  return std::move(token.value.get_ref<std::string&>());
}

Step<std::int64_t> i64(const JsonToken& token) {
  const auto& value = token.value;
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() > std::uint64_t{std::numeric_limits<std::int64_t>::max()})
    return std::unexpected(JsonFault{shell::invalid_value_text(value, "i64"), token.end});
  if (!value.is_number_integer()) return shell::json_type_fault(token, "i64");
  return value.get<std::int64_t>();
}

// JSON null gives no value; anything else must be what `read` takes.
template <class T, class Read>
Step<std::optional<T>> nullable(JsonToken token, Read read) {
  if (token.is(Kind::value) && token.value.is_null()) return std::nullopt;
  return SHELL_TRY(read(std::move(token)));
}

template <class T>
Step<void> assign(T& target, Step<T> value) {
  target = SHELL_TRY(std::move(value));
  return {};
}

Step<NotificationsState> notifications(JsonLexer& lexer, JsonToken opening) {
  NotificationsState state;
  SHELL_TRY(shell::read_json_record(
      shell::LexerRecord(lexer, std::move(opening)), kNotificationsRecord, state,
      [](NotificationsState& read, std::size_t, const JsonToken& unread) {
        return assign(read.unread, i64(unread));
      }));
  return state;
}

Step<void> account_member(JsonLexer& lexer, MeResponse& account, std::size_t member,
                          JsonToken value) {
  switch (static_cast<Member>(member)) {
    case kOk:
      return assign(account.ok, boolean(value));
    case kUserType:
      return assign(account.user_type, nullable<std::string>(std::move(value), text));
    case kUserId:
      return assign(account.user_id, nullable<std::int64_t>(std::move(value), i64));
    case kName:
      return assign(account.name, nullable<std::string>(std::move(value), text));
    case kBrandId:
      return assign(account.brand_id, nullable<std::int64_t>(std::move(value), i64));
    case kNotifications:
      return assign(account.notifications,
                    nullable<NotificationsState>(std::move(value), [&](JsonToken opening) {
                      return notifications(lexer, std::move(opening));
                    }));
    case kServerTime:
      return assign(account.server_time, nullable<std::string>(std::move(value), text));
  }
  return {};
}

Step<MeResponse> read_account(JsonLexer& lexer) {
  MeResponse account;
  auto opening = SHELL_TRY(lexer.next(JsonRules::strict));
  SHELL_TRY(shell::read_json_record(shell::LexerRecord(lexer, std::move(opening)), kAccountRecord,
                                    account,
                                    [&](MeResponse& read, std::size_t member, JsonToken value) {
                                      return account_member(lexer, read, member, std::move(value));
                                    }));
  SHELL_TRY(lexer.finish());
  return account;
}

}  // namespace

std::expected<MeResponse, DecodeError> parse_me_response(std::span<const std::uint8_t> body) {
  JsonLexer lexer(body);
  auto account = read_account(lexer);
  if (!account) return std::unexpected(lexer.locate(std::move(account.error())));
  return std::move(*account);
}

}  // namespace kavro
