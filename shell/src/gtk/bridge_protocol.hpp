#pragma once

// The command bridge between the UI process and its half in WebKit's web processes. Both halves
// build against this header, so that a name or a message format cannot change on one side only.

#include <glib.h>

#include <optional>

namespace shell::gtk::bridge {

// What the web-extensions folder holds; WebKit loads it into every web process.
inline constexpr const char* extension_file = "kavro-shell-bridge.so";

// The native function the extension gives every frame, called as (payload, resolve, reject).
inline constexpr const char* page_function = "__kavroIpc";

// Web process to UI process: one command request of a page.
inline constexpr const char* request_message = "kavro-invoke";
// UI process to web process: the answer that settles the page's promise.
inline constexpr const char* reply_message = "kavro-invoke-reply";

inline constexpr const char* request_format = "(ss)";
inline constexpr const char* reply_format = "(bs)";

// The texts point into the message's parameters and live as long as they do.
struct Request {
  const char* payload;    // the page's text as it came
  const char* frame_url;  // read from the sending frame by the web process
};
struct Reply {
  bool resolved;
  const char* body;  // JSON text
};

// Floating, for webkit_user_message_new to take over.
inline GVariant* request_parameters(const char* payload, const char* frame_url) {
  return g_variant_new(request_format, payload, frame_url);
}
inline GVariant* reply_parameters(bool resolved, const char* body) {
  return g_variant_new(reply_format, static_cast<gboolean>(resolved), body);
}

inline std::optional<Request> read_request(GVariant* parameters) {
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(request_format)))
    return std::nullopt;
  Request request{};
  g_variant_get(parameters, "(&s&s)", &request.payload, &request.frame_url);
  return request;
}
inline std::optional<Reply> read_reply(GVariant* parameters) {
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(reply_format)))
    return std::nullopt;
  gboolean resolved = FALSE;
  Reply reply{};
  g_variant_get(parameters, "(b&s)", &resolved, &reply.body);
  reply.resolved = resolved;
  return reply;
}

}  // namespace shell::gtk::bridge
