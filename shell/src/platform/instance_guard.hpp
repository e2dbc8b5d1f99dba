#pragma once

// The platform half of the single-instance plugin: which copy runs, and how a later copy
// reaches it. The plugin itself only builds and reads the hand-over text.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace shell::platform {

// Appended to the application's identifier: the guard that marks the running copy, and the
// channel a later copy hands over on.
inline constexpr std::string_view guard_suffix = "-sim";
inline constexpr std::string_view channel_suffix = "-sic";
// Windows names the channel's message window too: its class is the channel's name.
inline constexpr std::string_view window_title_suffix = "-siw";

// Called on the main thread with the text of each hand-over, before the sender is told that
// it was handled.
using HandoverReceiver = std::function<void(std::span<const std::uint8_t> text)>;

// Held by the running copy for the rest of its run; dropping it stops the listening.
class InstanceGuard {
 public:
  virtual ~InstanceGuard() = default;
};

// Another copy runs and has handled our hand-over: this copy ends.
struct HandedOver {};

// Another copy runs and turned our hand-over down: this copy must not become a second one.
struct HandoverRefused {
  std::string reason;
};

// No guard could be set up safely, or the running copy could not be reached: this copy runs
// on its own and takes no hand-overs.
struct RunAlone {
  std::string reason;
};

using GuardClaim =
    std::variant<std::unique_ptr<InstanceGuard>, HandedOver, HandoverRefused, RunAlone>;

// How long either side of a hand-over waits for the other, for the whole exchange, where the
// transport waits at all.
inline constexpr std::chrono::milliseconds handover_time_limit = std::chrono::seconds(5);

// Claims the guard for `identifier`, or hands `handover_text()` to the copy that holds it.
// `receive` is kept by the guard returned and called from the main loop.
GuardClaim claim_instance(std::string_view identifier,
                          const std::function<std::string()>& handover_text,
                          HandoverReceiver receive,
                          std::chrono::milliseconds time_limit = handover_time_limit);

}  // namespace shell::platform
