#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/backend.hpp"
#include "shell/commands.hpp"
#include "shell/permissions.hpp"

namespace shell {

struct AppState;

// The shell's own command that hands a page the data of a channel; every page may send it.
inline constexpr std::string_view channel_fetch_command = "plugin:__KAVRO_CHANNEL__|fetch";

inline constexpr std::string_view plugin_command_prefix = "plugin:";

// A page is local when it is served from the shell's own asset origin (in either of its
// forms); every other page, the service's included, is remote.
bool is_local_page(std::string_view page_url, const AssetOrigin& origin);

// The entries that allow `command` for this page, or none. The caller holds the
// authority's lock.
std::optional<std::vector<CommandGrantEntry>> find_command_grants(
    const PermissionAuthority& authority, std::string_view command, std::string_view window,
    std::string_view webview, const PageOrigin& origin);

// Reads a page message into a request, judges it and runs it, or answers with the gate's
// error text, or drops it unanswered.
void handle_page_message(const std::shared_ptr<AppState>& state, PageMessage message);

// The admission steps for one request with the invoke key its page sent, in their order.
void gate_command(const std::shared_ptr<AppState>& state, std::string_view invoke_key,
                  CommandRequest request);

}  // namespace shell
