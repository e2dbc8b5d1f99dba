// Stands in for a URL scheme's handler in the opener test: writes how it was started (its
// arguments and the show flag it was given) as one JSON line to the file that
// KAVRO_OPENER_RECORD names, then ends.

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "wide_text_windows.hpp"

int main() {
  using shell::platform::to_utf8;
  int count = 0;
  const std::unique_ptr<LPWSTR, decltype(&LocalFree)> split(
      CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
  std::vector<std::string> arguments;
  for (int i = 1; split && i < count; ++i) arguments.push_back(to_utf8(split.get()[i]));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  GetStartupInfoW(&startup);
  const int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : -1;

  const std::string line = nlohmann::json{{"arguments", arguments}, {"show", show}}.dump() + "\n";
  const wchar_t* record = _wgetenv(L"KAVRO_OPENER_RECORD");
  if (!record) return 2;
  // Written under another name and renamed, so the test never reads half a line.
  const std::wstring partial = std::wstring(record) + L".partial";
  FILE* file = _wfopen(partial.c_str(), L"wb");
  if (!file) return 1;
  std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
  return MoveFileW(partial.c_str(), record) ? 0 : 1;
}
