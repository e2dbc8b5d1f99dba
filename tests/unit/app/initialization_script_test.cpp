/*
 * Checks the embedded initialization script byte by byte: it must be non-empty, open with a
 * comment, end every line with CR LF and hold only ASCII. It must also contain the marker
 * __kavroExtPatched, the quoted sentinel query prefix that external_url_to_open reads, and
 * encodeURIComponent.
 */
#include "main/initialization_script.hpp"

#include <gtest/gtest.h>

#include <algorithm>

TEST(InitializationScript, IsEmbeddedWithCrLfLineEndsAndItsGuard) {
  const std::string_view script = kavro::initialization_script;
  ASSERT_FALSE(script.empty());
  EXPECT_TRUE(script.starts_with("//")) << "opens with the comment that explains it";
  // Walks every LF in the script; an LF at byte 0 or after anything but CR fails at its offset.
  for (std::size_t at = script.find('\n'); at != std::string_view::npos;
       at = script.find('\n', at + 1))
    ASSERT_TRUE(at > 0 && script[at - 1] == '\r') << "a bare LF at byte " << at;
  EXPECT_TRUE(std::all_of(script.begin(), script.end(), [](unsigned char c) { return c < 0x80; }));
  EXPECT_NE(script.find("__kavroExtPatched"), std::string_view::npos);
  EXPECT_NE(script.find("\"/__ext_open__?u=\""), std::string_view::npos);
  EXPECT_NE(script.find("encodeURIComponent"), std::string_view::npos);
}
