#pragma once

// Reading JSON bodies that come off the wire. One pull lexer hands out the tokens one at a time,
// knows where each lies in the body and words malformed input as every reader shows it. Each
// pull names its rules: strict for values a reader takes in, lax for values it passes over.
// Strict rules refuse text that is not UTF-8, lone surrogate escapes and numbers beyond the range
// of a double; lax rules check form only. The lexer keeps a bit for each open container and
// nothing of the tokens it has handed out, so reading costs the nesting depth, not the body.
// nlohmann-json holds the values and writes JSON; it plays no part in reading.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
  // Under strict rules, the scalar (a number without fraction and exponent is an integer), the
  // key's text, or for an opening bracket an empty array or object, so that it can be described
  // like any value; null otherwise.
  nlohmann::json value;

  bool is(Kind wanted) const { return kind == wanted; }
};

template <class T>
using JsonStep = std::expected<T, JsonFault>;

// The tokens of one JSON document, in order, from a body that must outlive the lexer. A fault
// surfaces when the token that holds it is pulled, worded for the rules of that pull, so that a
// reader stops at the first fault in reading order, whether it lies in its schema or the syntax.
class JsonLexer {
 public:
  // Without a limit, nesting is bounded only by the body.
  explicit JsonLexer(std::span<const std::uint8_t> body,
                     std::optional<int> nesting_limit = std::nullopt);

  JsonStep<JsonToken> next(JsonRules rules);
  // Passes over one whole value by lax rules.
  JsonStep<void> skip();
  // Nothing but whitespace may follow the document.
  JsonStep<void> finish() const;

  // Just past the last token pulled.
  std::size_t position() const { return position_; }
  // Where a failure that concerns a whole record is placed when it is found at `from`: past the
  // record's closing bracket `close` if that comes next, else at the next byte that is not blank.
  std::size_t record_end(std::size_t from, char close) const;
  // What follows the last token where a record array that is full must close.
  JsonStep<void> close_full_array() const;

  JsonError locate(JsonFault fault) const;

 private:
  std::size_t blanks(std::size_t at) const;
  JsonToken take(JsonToken token);

  std::string_view body_;
  std::optional<int> nesting_limit_;
  std::vector<bool> open_;  // the open containers, innermost last: true for an object
  std::optional<JsonToken::Kind> last_;
  std::size_t position_ = 0;
};

// A whole document as a value, every token by strict rules, nesting at most `nesting_limit`.
std::expected<nlohmann::json, JsonError> parse_json(std::span<const std::uint8_t> body,
                                                    int nesting_limit = json_nesting_limit);

}  // namespace shell
