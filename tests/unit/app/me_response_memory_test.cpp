// What reading an account record costs in memory, counted by this program's own operator new,
// on bodies of every shape up to the HTTP client's 1 MiB cap. The poller reads one every 30
// seconds, so a reader whose cost follows the body's tokens, not its nesting, is a fault.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "account_poller/me_response.hpp"
#include "shell/http.hpp"

namespace {

// Bytes held by live blocks, measured with malloc_usable_size so allocator rounding counts, and
// the highest total seen since the loop last reset it.
std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void* counted(std::size_t size) {
  // A zero-byte request still gets a distinct non-null block, as operator new requires; malloc(0)
  // may return null, which would otherwise throw here.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  const auto usable = malloc_usable_size(block);
  const auto now = live_bytes.fetch_add(usable) + usable;
  auto peak = peak_bytes.load();
  // Raises the peak only while this total exceeds it; a failed compare_exchange_weak reloads peak,
  // so the loop ends once peak is at least now.
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return block;
}

void released(void* block) {
  if (block == nullptr) return;
  // Subtracts the same usable size that counted added, so freeing every block brings live_bytes
  // back to where it started.
  live_bytes.fetch_sub(malloc_usable_size(block));
  std::free(block);
}

}  // namespace

// Replacing the plain and array forms routes ordinary allocations anywhere in the test binary, the
// parser's included, through the counter.
void* operator new(std::size_t size) {
  return counted(size);
}
void* operator new[](std::size_t size) {
  return counted(size);
}
void operator delete(void* block) noexcept {
  released(block);
}
void operator delete[](void* block) noexcept {
  released(block);
}
void operator delete(void* block, std::size_t) noexcept {
  released(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  released(block);
}

namespace {

const std::size_t kCap = shell::HttpClientOptions{}.max_body_bytes;
// Measured from the live total just before each parse, so the body string, already allocated, is
// not part of the cost.
constexpr std::size_t kAllowance = 4 * 1024 * 1024;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// As many copies of `piece` as fit between `head` and `tail` within the cap.
std::string filled(std::string_view head, std::string_view piece, std::string_view tail) {
  // If the cap is 1,048,576 bytes, head {"ok":true,"x":[0 (17 bytes), tail ]} and piece ,1 give
  // (1,048,576 − 19) / 2 = 524,278 copies; the floor leaves the body one byte under the cap.
  return std::string(head) + repeat(piece, (kCap - head.size() - tail.size()) / piece.size()) +
         std::string(tail);
}

struct Shape {
  const char* name;
  std::string body;
  // The decoded unread count ("-" for none), or the error's text without its place.
  std::string outcome;
};

std::string outcome_of(const std::string& body) {
  const auto decoded =
      kavro::parse_me_response({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
  if (!decoded) return decoded.error().text;
  return decoded->notifications ? std::to_string(decoded->notifications->unread) : "-";
}

TEST(MeResponseMemory, ReadingABodyOfAnyShapeCostsAtMostFourMiBBeyondIt) {
  // Each array level costs one open and one close byte, so half the cap less a margin leaves room
  // for the 15-byte prefix and the closing brace; the object shape uses a third of these levels.
  const std::size_t levels = (kCap - 64) / 2;
  const Shape shapes[] = {
      {"1 MiB of [", std::string(kCap, '['), "invalid type: sequence, expected a boolean"},
      {"unclosed arrays in an unknown member", filled(R"({"ok":true,"x":)", "[", ""),
       "EOF while parsing a list"},
      {"deep arrays in an unknown member",
       R"({"ok":true,"x":)" + std::string(levels, '[') + std::string(levels, ']') + "}", "-"},
      {"deep objects in an unknown member",
       R"({"ok":true,"x":)" + repeat(R"({"":)", levels / 3) + "0" + std::string(levels / 3, '}') +
           "}",
       "-"},
      {"349,000 empty arrays in an unknown member",
       R"({"ok":true,"notifications":{"unread":3},"x":[[])" + repeat(",[]", 349'000) + "]}", "3"},
      {"a wide array of numbers", filled(R"({"ok":true,"x":[0)", ",1", "]}"), "-"},
      {"many unknown keys", filled("{", R"("k":0,)", R"("ok":true})"), "-"},
      {"many unknown members in notifications",
       filled(R"({"ok":true,"notifications":{)", R"("k":[],)", R"("unread":7}})"), "7"},
      {"a long text member", filled(R"({"ok":true,"name":")", "a", R"("})"), "-"},
      {"a long escaped text member", filled(R"({"ok":true,"name":")", R"(\u00e9)", R"("})"), "-"},
      {"a long string in an unknown member", filled(R"({"ok":true,"x":")", "a", R"("})"), "-"},
      {"a long unknown key", filled(R"({")", "k", R"(":1,"ok":true})"), "-"},
      {"a long string where a boolean belongs", filled(R"({"ok":")", "a", R"("})"),
       "invalid type: string"},
      {"1 MiB of blanks around the record", filled(R"({"ok":true})", " ", ""), "-"},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    ASSERT_LE(shape.body.size(), kCap);
    const auto before = live_bytes.load();
    // Resetting the peak to the current total makes the later read count only what the parse and
    // outcome_of allocate on top, the returned string included.
    peak_bytes = before;
    const auto outcome = outcome_of(shape.body);
    const auto cost = peak_bytes.load() - before;
    // Compared by prefix, so an expectation can stop before the quoted value or other detail the
    // error text goes on to give.
    EXPECT_EQ(outcome.substr(0, shape.outcome.size()), shape.outcome);
    EXPECT_LE(cost, kAllowance) << cost / 1024 << " KiB for a body of " << shape.body.size() / 1024
                                << " KiB";
  }
}

}  // namespace
