#include "account_poller/me_response.hpp"

#include <limits>
#include <string_view>

#include "shell/json_record.hpp"

namespace kavro {
namespace {

using shell::assign_member;
using shell::JsonLexer;
using shell::JsonToken;

template <class T>
using Step = shell::JsonStep<T>;

// Declaration order, which is also the order of the values when a record comes as an array.
enum Member : std::size_t { kOk, kUserType, kUserId, kName, kBrandId, kNotifications, kServerTime };
constexpr std::string_view kAccountKeys[] = {"ok",       "user_type",     "user_id",    "name",
                                             "brand_id", "notifications", "server_time"};
constexpr std::size_t kAccountRequired[] = {kOk};
constexpr std::size_t kAccountNullable[] = {kUserType, kUserId,        kName,
                                            kBrandId,  kNotifications, kServerTime};
constexpr shell::JsonRecord kAccountRecord{.name = "struct MeResponse",
                                           .keys = kAccountKeys,
                                           .array_minimum = std::size(kAccountKeys),
                                           .required = kAccountRequired,
                                           .nullable = kAccountNullable};
constexpr std::string_view kNotificationsKeys[] = {"unread"};
constexpr shell::JsonRecord kNotificationsRecord{.name = "struct NotificationsState",
                                                 .keys = kNotificationsKeys};

// A boolean or a string: only a value of its own kind holds one.
template <class T>
Step<T> scalar(JsonToken token, std::string_view expected) {
  auto* value = token.value.get_ptr<T*>();
  if (!value) return shell::json_type_fault(token, expected);
  return std::move(*value);
}

Step<std::int64_t> i64(const JsonToken& token) {
  const auto& value = token.value;
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() > std::uint64_t{std::numeric_limits<std::int64_t>::max()})
    return std::unexpected(shell::JsonFault{shell::invalid_value_text(value, "i64"), token.end});
  if (!value.is_number_integer()) return shell::json_type_fault(token, "i64");
  return value.get<std::int64_t>();
}

Step<NotificationsState> notifications(JsonLexer& lexer, JsonToken first) {
  return shell::read_json_record<NotificationsState>(
      shell::LexerRecord(lexer, std::move(first)), kNotificationsRecord,
      [](NotificationsState& read, std::size_t, const JsonToken& unread) {
        return assign_member(read.unread, i64(unread));
      });
}

Step<void> read_member(JsonLexer& lexer, MeResponse& account, std::size_t member, JsonToken value) {
  if (member == kOk) return assign_member(account.ok, scalar<bool>(value, "a boolean"));
  if (member == kUserId) return assign_member(account.user_id, i64(value));
  if (member == kBrandId) return assign_member(account.brand_id, i64(value));
  if (member == kNotifications)
    return assign_member(account.notifications, notifications(lexer, std::move(value)));
  auto& target = member == kName       ? account.name
                 : member == kUserType ? account.user_type
                                       : account.server_time;
  return assign_member(target, scalar<std::string>(std::move(value), "a string"));
}

Step<MeResponse> read_account(JsonLexer& lexer) {
  auto first = SHELL_TRY(lexer.next(shell::JsonRules::strict));
  auto account = SHELL_TRY(shell::read_json_record<MeResponse>(
      shell::LexerRecord(lexer, std::move(first)), kAccountRecord,
      [&](MeResponse& read, std::size_t member, JsonToken value) {
        return read_member(lexer, read, member, std::move(value));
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
