#pragma once

// One reader for the fixed records that JSON documents carry, whether a record comes off the
// wire through a JsonLexer or from a value already parsed. A record has a table of keys in
// declaration order. It comes as an object, whose unknown keys are passed over, whose members may
// each be given once and which must hold the required ones, or as an array of its members' values
// in declaration order, of which the first `array_minimum` must be there.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/json.hpp"
#include "shell/json_text.hpp"

namespace shell {

struct JsonRecord {
  using Members = std::span<const std::size_t>;
  using Alias = std::pair<std::string_view, std::size_t>;
  std::string_view name;                   // "struct MeResponse"
  std::span<const std::string_view> keys;  // one a member, in declaration order
  std::size_t array_minimum = 0;           // the values an array must hold at least
  Members required = {};                   // what an object must hold, checked in this order
  Members nullable = {};                   // those that JSON null leaves without a value
  std::span<const Alias> aliases = {};     // more keys of members

  std::optional<std::size_t> member(std::string_view key) const {
    if (const auto found = std::ranges::find(keys, key); found != keys.end())
      return found - keys.begin();
    const auto alias = std::ranges::find(aliases, key, &Alias::first);
    return alias == aliases.end() ? std::nullopt : std::optional(alias->second);
  }
};

// Stores a member's value as read, or passes its failure on.
template <class T, class U, class E>
std::expected<void, E> assign_member(T& target, std::expected<U, E> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  target = std::move(*value);
  return {};
}

inline std::string invalid_length_text(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

// A value of the wrong kind: a scalar is placed after it, a container at its opening bracket.
inline std::unexpected<JsonFault> json_type_fault(const JsonToken& found, std::string_view want) {
  return std::unexpected(JsonFault{invalid_type_text(found.value, want),
                                   found.is(JsonToken::Kind::value) ? found.end : found.start});
}

// A record read as its tokens come, from its first token on: members in the order they come, each
// value read, and a fault of the body met, before the next key is looked at.
class LexerRecord {
 public:
  using Value = JsonToken;
  template <class T>
  using Step = JsonStep<T>;

  LexerRecord(JsonLexer& lexer, JsonToken first) : lexer_(lexer), first_(std::move(first)) {}

  const nlohmann::json& whole() const { return first_.value; }
  // Under strict rules a bracket's token holds a container, never null.
  static bool is_null(const Value& value) { return value.value.is_null(); }
  auto not_a_record(std::string_view expected) const { return json_type_fault(first_, expected); }
  // After the last token read; for a member given twice, past the record's closing brace.
  std::unexpected<JsonFault> fail(std::string text, bool twice = false) const {
    const auto at = lexer_.position();
    return std::unexpected(JsonFault{std::move(text), twice ? lexer_.record_end(at, '}') : at});
  }
  Step<std::optional<Value>> element() {
    auto token = SHELL_TRY(lexer_.next(JsonRules::strict));
    return token.is(Value::Kind::end_array) ? std::nullopt : std::optional(std::move(token));
  }
  Step<void> close_array(std::size_t) {
    SHELL_TRY(lexer_.close_full_array());
    SHELL_TRY(lexer_.next(JsonRules::strict));
    return {};
  }
  // The next member that a key in the body names, and under how many keys (one).
  Step<std::optional<std::pair<std::size_t, std::size_t>>> next_member(const JsonRecord& record) {
    for (;;) {
      const auto key = SHELL_TRY(lexer_.next(JsonRules::strict));
      if (key.is(Value::Kind::end_object)) return std::nullopt;
      if (const auto member = record.member(key.value.get_ref<const std::string&>()))
        return std::pair{*member, std::size_t{1}};
      SHELL_TRY(lexer_.skip());
    }
  }
  Step<Value> value() { return lexer_.next(JsonRules::strict); }

 private:
  JsonLexer& lexer_;
  JsonToken first_;
};

// A record read from a parsed value: the members present, in declaration order.
class ParsedRecord {
 public:
  using Value = const nlohmann::json*;
  template <class T>
  using Step = Result<T>;

  explicit ParsedRecord(const nlohmann::json& value) : whole_(value) {}

  const nlohmann::json& whole() const { return whole_; }
  static bool is_null(Value value) { return value->is_null(); }
  auto not_a_record(std::string_view expected) const {
    return fail(invalid_type_text(whole_, expected));
  }
  std::unexpected<Error> fail(std::string text, bool = false) const {
    return shell::fail(std::move(text));
  }
  Step<std::optional<Value>> element() {
    return next_ == whole_.size() ? std::nullopt : std::optional(&whole_[next_++]);
  }
  Step<void> close_array(std::size_t count) {
    if (whole_.size() <= count) return {};
    return fail(invalid_length_text(whole_.size(), "fewer elements in array"));
  }
  Step<std::optional<std::pair<std::size_t, std::size_t>>> next_member(const JsonRecord& record) {
    for (; next_ < record.keys.size(); ++next_) {
      auto given = look_up(record.keys[next_]);
      for (const auto& [key, member] : record.aliases) given += member == next_ ? look_up(key) : 0;
      if (given > 0) return std::pair{next_++, given};
    }
    return std::nullopt;
  }
  Step<Value> value() { return found_; }

 private:
  std::size_t look_up(std::string_view key) {
    const auto found = whole_.find(key);
    if (found != whole_.end()) found_ = &*found;
    return found != whole_.end();
  }

  const nlohmann::json& whole_;
  std::size_t next_ = 0;  // the next element or member
  Value found_ = nullptr;
};

// Reads the record that `source` (a LexerRecord or a ParsedRecord) stands on;
// `read(record, member, value)` reads one member's value.
template <class Record, class Source, class Read>
typename Source::template Step<Record> read_json_record(Source source, const JsonRecord& shape,
                                                        Read read) {
  Record record;
  const auto count = shape.keys.size();
  const auto take = [&](std::size_t member, typename Source::Value value) {
    const bool absent = Source::is_null(value) && std::ranges::count(shape.nullable, member) > 0;
    return absent ? typename Source::template Step<void>() : read(record, member, std::move(value));
  };
  if (source.whole().is_array()) {
    for (std::size_t member = 0; member < count; ++member) {
      auto value = SHELL_TRY(source.element());
      if (!value && member < shape.array_minimum)
        return source.fail(invalid_length_text(
            member, std::string(shape.name) + " with " + std::to_string(count) + " elements"));
      if (!value) return record;
      SHELL_TRY(take(member, std::move(*value)));
    }
    SHELL_TRY(source.close_array(count));
    return record;
  }
  if (!source.whole().is_object()) return source.not_a_record(shape.name);
  std::vector<bool> seen(count);
  while (const auto found = SHELL_TRY(source.next_member(shape))) {
    const auto [member, keys] = *found;
    // Refused before the value is read.
    if (seen[member] || keys > 1)
      return source.fail("duplicate field `" + std::string(shape.keys[member]) + "`", true);
    seen[member] = true;
    SHELL_TRY(take(member, SHELL_TRY(source.value())));
  }
  for (const auto member : shape.required) {
    if (!seen[member])
      return source.fail("missing field `" + std::string(shape.keys[member]) + "`");
  }
  return record;
}

}  // namespace shell
