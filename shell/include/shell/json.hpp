#pragma once

// Strict reading of JSON bodies that come off the wire. nlohmann-json does the lexing; this layer
// adds what a reader of a fixed record needs from it: where each token lies in the body, texts
// for malformed input that say what was wanted where, and two sets of rules, strict for values a
// reader takes in and lax for values it passes over. Strict rules refuse text that is not UTF-8,
// lone surrogate escapes and numbers beyond the range of a double; lax rules check form only.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/error.hpp"

namespace shell {

// Containers a generic document may nest before reading gives up.
constexpr int json_nesting_limit = 128;

// A failure and the offset of the body at which it was detected (bytes read, or looked at).
struct JsonFault {
  std::string text;
  std::size_t offset = 0;
};

// A failure with its place: the line from 1 and the column in bytes, which is 0 right after a
// line feed or in an empty body.
struct JsonError {
  std::string text;
  std::size_t line = 0;
  std::size_t column = 0;

  // "<text> at line L column C"
  std::string display() const;
};

enum class JsonRules { strict, lax };

struct JsonToken {
  enum class Kind : std::uint8_t { value, key, begin_object, end_object, begin_array, end_array };

  Kind kind = Kind::value;
  std::size_t start = 0;  // offset of its first byte
  std::size_t end = 0;    // offset just past it
  // The scalar or the key's text; an empty array or object for brackets, so that it can be
  // described like any value.
  nlohmann::json value;
  // Set when strict rules refuse the token though lax ones take it.
  std::optional<JsonFault> strict_fault;

  bool is(Kind wanted) const { return kind == wanted; }
};

template <class T>
using JsonStep = std::expected<T, JsonFault>;

// The tokens of one JSON document, in order. The body is read in full up front, but a fault in
// it surfaces only when a reader gets to it, worded for the rules the reader asks for, so that a
// reader stops at the first fault in reading order, whether it lies in the schema or the syntax.
class JsonCursor {
 public:
  // Without a limit, nesting is bounded only by the body; the body must outlive the cursor.
  explicit JsonCursor(std::span<const std::uint8_t> body,
                      std::optional<int> nesting_limit = std::nullopt);

  JsonStep<const JsonToken*> next(JsonRules rules);
  JsonStep<const JsonToken*> peek(JsonRules rules) const;
  // Passes over one whole value, by lax rules.
  JsonStep<void> skip();
  // Nothing but whitespace may follow the document.
  JsonStep<void> finish() const;

  // Just past the last token taken.
  std::size_t position() const;
  // Where a failure that concerns a whole record is placed when it is found at `from`: past the
  // record's closing bracket `close` if that comes next, else at the next byte that is not blank.
  std::size_t record_end(std::size_t from, char close) const;
  // What stands at `from` where a record array that is full must close.
  JsonStep<void> close_full_array(std::size_t from) const;

  JsonError locate(JsonFault fault) const;

  // Where and why the tokens end before the document does.
  struct Stop {
    std::optional<JsonFault> fault;  // known as soon as it was met
    std::size_t resume = 0;          // else: where the tokens stopped...
    bool has_last = false;           // ...after which token
    JsonToken::Kind last = JsonToken::Kind::value;
    std::optional<JsonToken::Kind> container;  // begin_object or begin_array
    JsonFault library;  // the library's own account, should ours find nothing
  };

 private:
  JsonFault stopped(JsonRules rules) const;

  std::span<const std::uint8_t> body_;
  std::vector<JsonToken> tokens_;
  std::size_t index_ = 0;
  std::optional<Stop> stop_;
};

// A whole document as a value, every token by strict rules, nesting at most `nesting_limit`.
std::expected<nlohmann::json, JsonError> parse_json(std::span<const std::uint8_t> body,
                                                    int nesting_limit = json_nesting_limit);

}  // namespace shell
