#pragma once

namespace shell::gtk {

// Picks how web views paint from what the machine offers, unless the user has said so through
// WebKit's own WEBKIT_DISABLE_COMPOSITING_MODE, which then decides alone. The choice is made
// through that same variable, so it must run before GTK and WebKit start and while this is the
// only thread: every process WebKit launches then inherits it.
void choose_rendering_mode();

}  // namespace shell::gtk
