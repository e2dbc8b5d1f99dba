/*
 * Checks that ResponseHead, fed raw response lines one at a time, keeps only the status and
 * headers of the head that ends the exchange: informational heads, followed redirects and trailers
 * are passed over. It also checks the small helpers that read a header line's name, compare names
 * and spot control characters. Each table case feeds its lines in order into a fresh ResponseHead,
 * then compares the status, the final_head flag and the parsed name/value pairs.
 */
#include "http_head.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/text.hpp"

namespace shell {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(ResponseHead, TakesTheHeadThatEndsTheExchange) {
  // A status of 0 with final_head false is what a status line without a valid code leaves behind.
  // Only exactly three digits with no leading zero count, so "2000", "20", "020" and "-200" all
  // give 0, while "404\tNot Found" and a bare "200" at the line's end are read.
  const struct {
    std::string_view name;
    std::vector<std::string_view> lines;
    long status;
    bool final_head;
    // Expected pairs in arrival order, with blanks trimmed around names and values. A folded
    // continuation line is joined to the previous value with one space, so " Bearer  " followed by
    // "\trealm=x" becomes "Bearer realm=x".
    Headers headers;
  } cases[] = {
      {"plain answer",
       {"HTTP/1.1 200 OK\r\n", "Content-Type: application/json\r\n", "\r\n"},
       200,
       true,
       {{"Content-Type", "application/json"}}},
      {"head not ended yet", {"HTTP/1.1 200 OK\r\n", "A: 1\r\n"}, 200, false, {{"A", "1"}}},
      {"informational heads come first",
       {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 204 No Content\r\n", "B: 2\r\n", "\r\n"},
       204,
       true,
       {{"B", "2"}}},
      {"a followed redirect starts afresh",
       {"HTTP/1.1 302 Found\r\n", "location: /next\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "\r\n"},
       200,
       true,
       {}},
      {"a redirect without a Location ends the exchange",
       {"HTTP/1.1 304 Not Modified\r\n", "ETag: x\r\n", "\r\n"},
       304,
       true,
       {{"ETag", "x"}}},
      {"blanks around names and values, folded lines",
       {"HTTP/1.1 401 Unauthorized\r\n", " WWW-Authenticate :  Bearer  \r\n", "\trealm=x\r\n",
        "\r\n"},
       401,
       true,
       {{"WWW-Authenticate", "Bearer realm=x"}}},
      {"trailers after the body are left out",
       {"HTTP/1.1 200 OK\r\n", "\r\n", "Trailer-Field: 1\r\n", "\r\n"},
       200,
       true,
       {}},
      {"lines without a colon are dropped",
       {"HTTP/1.1 500 Oops\r\n", "garbage\r\n", "C: 3\r\n", "\r\n"},
       500,
       true,
       {{"C", "3"}}},
      {"a status line without a code", {"HTTP/1.1\r\n", "\r\n"}, 0, false, {}},
      {"a code of four digits is none", {"HTTP/1.1 2000 OK\r\n", "\r\n"}, 0, false, {}},
      {"a code of two digits is none", {"HTTP/1.1 20 OK\r\n", "\r\n"}, 0, false, {}},
      {"a leading zero is no code", {"HTTP/1.1 020\r\n", "\r\n"}, 0, false, {}},
      {"a sign is no digit", {"HTTP/1.1 -200\r\n", "\r\n"}, 0, false, {}},
      {"the reason may follow a tab", {"HTTP/1.1 404\tNot Found\r\n", "\r\n"}, 404, true, {}},
      {"the code may end the line", {"HTTP/2 200\r\n", "\r\n"}, 200, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new head for each case, so status or headers from one case's lines never carry into the
    // next.
    ResponseHead head;
    for (const auto line : c.lines) head.take_line(line);
    EXPECT_EQ(head.status, c.status);
    EXPECT_EQ(head.final_head, c.final_head);
    EXPECT_EQ(head.headers, c.headers);
  }
}

TEST(ResponseHead, NamesHeaderLinesAndRefusesControlCharacters) {
  // The name ends at a colon or a semicolon, and leading blanks are trimmed, as " X-Empty;" shows.
  EXPECT_EQ(header_name("Accept: application/json"), "Accept");
  EXPECT_EQ(header_name(" X-Empty;"), "X-Empty");
  // Names compare without regard to case, but a mere prefix ("Content-Typ") is not the same name.
  EXPECT_TRUE(same_header_name("content-TYPE", "Content-Type"));
  EXPECT_FALSE(same_header_name("Content-Type", "Content-Typ"));
  // CR, LF and DEL all count as control characters, so a value that would smuggle in a second
  // header line is caught, while ordinary printable text passes.
  EXPECT_TRUE(has_control_character("a\r\nInjected: 1"));
  EXPECT_TRUE(has_control_character("a\x7f"));
  EXPECT_FALSE(has_control_character("Kavro-Desktop/1.0 (Kavro Shell)"));
}

}  // namespace
}  // namespace shell
