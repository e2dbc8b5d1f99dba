#pragma once

// The head of an HTTP answer as libcurl hands it over, one line at a time.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

struct ResponseHead {
  long status = 0;
  // The head names a Location, which libcurl follows for a 3xx.
  bool location = false;
  // The head that ends the exchange is complete: neither a 1xx nor a redirect that is followed.
  bool final_head = false;
  std::vector<std::pair<std::string, std::string>> headers;

  // One line as received, its CR LF included: a status line starts a head afresh (a 1xx or a
  // redirect came before), a blank line ends it, a line that starts with a blank continues the
  // header before it, and lines after the final head (trailers) are left out.
  void take_line(std::string_view line);
};

std::string_view trim_blanks(std::string_view text);
bool same_header_name(std::string_view a, std::string_view b);
// The name of a header line ("Name: value"), or of the line "Name;" that sends an empty one.
std::string_view header_name(std::string_view line);

}  // namespace shell
