#pragma once

// One reader for the fixed records that JSON documents carry, whether a record comes off the
// wire through a JsonLexer or from a value already parsed. A record has a table of keys in
// declaration order. It comes as an object, whose unknown keys are passed over, whose keys may
// each come once and which must hold the required ones, or as an array of its members' values in
// declaration order, of which a number must be there.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/error.hpp"
#include "shell/json.hpp"
#include "shell/json_text.hpp"

namespace shell {

struct JsonRecord {
  std::string_view name;                       // "struct MeResponse"
  std::span<const std::string_view> keys;      // one a member, in declaration order
  std::size_t array_minimum = 0;               // the values an array must hold at least
  std::span<const std::size_t> required = {};  // what an object must hold, checked in this order
  // Further keys that name a member; a member is given once, under whichever of its keys.
  std::span<const std::pair<std::string_view, std::size_t>> aliases = {};

  std::optional<std::size_t> member(std::string_view key) const {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == key) return i;
    }
    for (const auto& [alias, member] : aliases) {
      if (alias == key) return member;
    }
    return std::nullopt;
  }
};

// A value of the wrong kind: a scalar is placed after it, a container at its opening bracket.
inline std::unexpected<JsonFault> json_type_fault(const JsonToken& found,
                                                  std::string_view expected) {
  return std::unexpected(JsonFault{invalid_type_text(found.value, expected),
                                   found.is(JsonToken::Kind::value) ? found.end : found.start});
}

// A record read as its tokens come: members in the order they come, each value read (and a fault
// of the body met) before the next key is looked at. `opening` is the record's first token.
class LexerRecord {
 public:
  template <class T>
  using Step = JsonStep<T>;

  LexerRecord(JsonLexer& lexer, JsonToken opening) : lexer_(lexer), opening_(std::move(opening)) {}

  bool is_array() const { return opening_.is(JsonToken::Kind::begin_array); }
  bool is_object() const { return opening_.is(JsonToken::Kind::begin_object); }
  std::unexpected<JsonFault> not_a_record(std::string_view expected) const {
    return json_type_fault(opening_, expected);
  }
  // Placed after the last token read.
  std::unexpected<JsonFault> fail(std::string text) const {
    return std::unexpected(JsonFault{std::move(text), lexer_.position()});
  }
  std::unexpected<JsonFault> duplicate(std::string text) const {
    return std::unexpected(JsonFault{std::move(text), lexer_.record_end(lexer_.position(), '}')});
  }

  Step<std::optional<JsonToken>> element() {
    auto token = SHELL_TRY(lexer_.next(JsonRules::strict));
    if (token.is(JsonToken::Kind::end_array)) return std::nullopt;
    return token;
  }
  Step<void> close_array(std::size_t) {
    SHELL_TRY(lexer_.close_full_array());
    SHELL_TRY(lexer_.next(JsonRules::strict));
    return {};
  }
  // The member of the next key in the body that names one, given under one key.
  Step<std::optional<std::pair<std::size_t, std::size_t>>> next_member(const JsonRecord& record) {
    for (;;) {
      const auto token = SHELL_TRY(lexer_.next(JsonRules::strict));
      if (token.is(JsonToken::Kind::end_object)) return std::nullopt;
      if (const auto member = record.member(token.value.get_ref<const std::string&>()))
        return std::pair{*member, std::size_t{1}};
      SHELL_TRY(lexer_.skip());
    }
  }
  Step<JsonToken> value() { return lexer_.next(JsonRules::strict); }

 private:
  JsonLexer& lexer_;
  JsonToken opening_;
};

// A record read from a parsed value: members in declaration order, then the required ones.
class ParsedRecord {
 public:
  template <class T>
  using Step = Result<T>;

  explicit ParsedRecord(const nlohmann::json& value) : value_(value) {}

  bool is_array() const { return value_.is_array(); }
  bool is_object() const { return value_.is_object(); }
  std::unexpected<Error> not_a_record(std::string_view expected) const {
    return shell::fail(invalid_type_text(value_, expected));
  }
  std::unexpected<Error> fail(std::string text) const { return shell::fail(std::move(text)); }
  std::unexpected<Error> duplicate(std::string text) const { return shell::fail(std::move(text)); }

  Step<std::optional<const nlohmann::json*>> element() {
    if (next_ == value_.size()) return std::nullopt;
    return &value_[next_++];
  }
  Step<void> close_array(std::size_t count) {
    if (value_.size() > count)
      return fail(invalid_length_text(value_.size(), "fewer elements in array"));
    return {};
  }
  // The next member present and under how many of its keys it is given.
  Step<std::optional<std::pair<std::size_t, std::size_t>>> next_member(const JsonRecord& record) {
    for (; next_ < record.keys.size(); ++next_) {
      std::size_t given = 0;
      const auto look_up = [&](std::string_view key) {
        const auto found = value_.find(key);
        if (found == value_.end()) return;
        found_ = &*found;
        ++given;
      };
      look_up(record.keys[next_]);
      for (const auto& [alias, member] : record.aliases) {
        if (member == next_) look_up(alias);
      }
      if (given > 0) return std::pair{next_++, given};
    }
    return std::nullopt;
  }
  Step<const nlohmann::json*> value() { return found_; }

 private:
  const nlohmann::json& value_;
  std::size_t next_ = 0;
  const nlohmann::json* found_ = nullptr;
};

// Reads the record that `source` (a LexerRecord or a ParsedRecord) stands on into `record`;
// `read(record, member, value)` reads one member's value.
template <class Source, class Record, class Read>
typename Source::template Step<void> read_json_record(Source source, const JsonRecord& shape,
                                                      Record& record, Read read) {
  const auto count = shape.keys.size();
  if (source.is_array()) {
    for (std::size_t member = 0; member < count; ++member) {
      auto value = SHELL_TRY(source.element());
      if (value) {
        SHELL_TRY(read(record, member, std::move(*value)));
      } else if (member < shape.array_minimum) {
        return source.fail(invalid_length_text(
            member, std::string(shape.name) + " with " + std::to_string(count) + " elements"));
      } else {
        return {};
      }
    }
    return source.close_array(count);
  }
  if (!source.is_object()) return source.not_a_record(shape.name);
  std::vector<bool> seen(count);
  while (const auto found = SHELL_TRY(source.next_member(shape))) {
    const auto [member, keys] = *found;
    // Refused before the value is read.
    if (seen[member] || keys > 1) return source.duplicate(duplicate_field_text(shape.keys[member]));
    seen[member] = true;
    SHELL_TRY(read(record, member, SHELL_TRY(source.value())));
  }
  for (const auto member : shape.required) {
    if (!seen[member]) return source.fail(missing_field_text(shape.keys[member]));
  }
  return {};
}

}  // namespace shell
