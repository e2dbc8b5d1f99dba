// Whatever a server sends as its answer's head reaches the reader line by line, as libcurl hands
// it over. Whatever the lines, a status is three digits or none, the head that ends the exchange
// has one, and lines after that head (trailers) leave it as it was.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http_head.hpp"
#include "rule_check.hpp"

namespace {

bool same_head(const shell::ResponseHead& a, const shell::ResponseHead& b) {
  return a.status == b.status && a.location == b.location && a.final_head == b.final_head &&
         a.headers == b.headers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  shell::ResponseHead head;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto line = end == std::string_view::npos ? rest : rest.substr(0, end + 1);
    rest.remove_prefix(line.size());

    const bool trailer = head.final_head && !line.starts_with("HTTP/");
    const auto before = trailer ? head : shell::ResponseHead{};
    head.take_line(line);

    fuzz::check(head.status == 0 || (head.status >= 100 && head.status <= 999),
                "a status lies within 100-999, or there is none");
    fuzz::check(!head.final_head || head.status != 0,
                "the head that ends the exchange has a status");
    if (trailer) fuzz::check(same_head(head, before), "a trailer leaves the head as it was");
  }
  return 0;
}
