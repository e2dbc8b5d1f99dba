#pragma once

#include <webkit2/webkit2.h>

namespace shell::gtk {

// Picks how the web view paints from what the machine offers, unless the user has said so
// through WebKit's own WEBKIT_DISABLE_COMPOSITING_MODE, which then decides alone.
void apply_rendering_mode(WebKitSettings* settings);

}  // namespace shell::gtk
