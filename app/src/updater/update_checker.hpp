#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/commands.hpp"

namespace kavro {

inline constexpr std::chrono::seconds startup_check_delay{3};
inline constexpr std::chrono::seconds check_deadline{5};
inline constexpr std::string_view updater_log_target = "kavro_desktop::updater";

// The one command of the program's own that pages may call (from the local page only).
inline constexpr std::string_view check_for_updates_command = "check_for_updates";

// The announced version when the feed offers a newer release, none when it does not, or
// the error text.
using CheckResult = shell::Result<std::optional<std::string>>;

// One check, bounded by the deadline from the moment the updater has been obtained.
asio::awaitable<CheckResult> check_update(const shell::AppHandle& app);

// The page's answer to a check: "up-to-date", "update available: " + version, or the error.
struct CheckAnswer {
  bool resolved;
  std::string text;
};
CheckAnswer answer_for(const CheckResult& result);

// One update check, a few seconds after start; its result goes nowhere.
asio::awaitable<void> check_update_on_startup(shell::AppHandle app);

// The page command `check_for_updates`.
asio::awaitable<void> check_for_updates(shell::CommandRequest request);

}  // namespace kavro
