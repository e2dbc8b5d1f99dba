/*
 * Converts text between UTF-16 wide strings and UTF-8 through the Win32 conversion calls. Each
 * conversion runs twice: once with no buffer to learn the output size, then again to fill a string
 * of exactly that size. The lenient functions turn a failed conversion into an empty string, while
 * the strict one reports it as none.
 */
#include "wide_text_windows.hpp"

#include <windows.h>

namespace shell::platform {
namespace {

std::optional<std::string> convert(std::wstring_view wide, DWORD flags) {
  // Empty input returns early because a zero input length makes the conversion call fail, which
  // would turn a valid empty string into none.
  if (wide.empty()) return std::string();
  const int length = static_cast<int>(wide.size());
  const int size =
      WideCharToMultiByte(CP_UTF8, flags, wide.data(), length, nullptr, 0, nullptr, nullptr);
  // A size of zero or less means the text could not be converted, for example invalid UTF-16 under
  // WC_ERR_INVALID_CHARS.
  if (size <= 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, flags, wide.data(), length, text.data(), size, nullptr, nullptr);
  return text;
}

}  // namespace

std::string to_utf8(std::wstring_view wide) {
  return convert(wide, 0).value_or(std::string());
}

std::optional<std::string> to_utf8_strict(std::wstring_view wide) {
  return convert(wide, WC_ERR_INVALID_CHARS);
}

std::wstring to_wide(std::string_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (size <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), size);
  return wide;
}

}  // namespace shell::platform
