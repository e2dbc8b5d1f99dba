#include "navigation_rule.hpp"

#include <algorithm>

#include "shell/url.hpp"

namespace shell::gtk {
namespace {

// Known at the start to be the window's own: nothing has reached a server yet. WebKit writes the
// starting document's URL, or across origins its origin, as the Referer, and no page can set
// that header or put another origin's name in it; so a frame of another origin never passes, and
// a frame on the page's own origin runs the page's own code. The local page has no frames of
// another origin, and its own scheme sends no Referer.
bool known_own(const NavigationFacts& facts) {
  if (same_origin(facts.committed_url, facts.local_origin)) return true;
  return facts.referer && same_origin(*facts.referer, facts.committed_url);
}

}  // namespace

NavigationStep decide_navigation(const NavigationFacts& facts) {
  switch (facts.stage) {
    case NavigationStage::start:
      // WebKit reports a middle click on a link as a navigation of the frame, but it asks for the
      // link in a new window, and the shell refuses every other window.
      if (facts.middle_click) return NavigationStep::cancel;
      return known_own(facts) ? NavigationStep::offer : NavigationStep::let_through;
    case NavigationStage::response:
      // Whoever started it, a navigation whose answer is to become the window's document is the
      // window's own; a frame's own answer is the frame's.
      if (!facts.main_frame || facts.offered_at_start) return NavigationStep::let_through;
      return NavigationStep::offer;
  }
  return NavigationStep::let_through;
}

void PendingOffers::add(std::string url) {
  if (urls_.size() == capacity) urls_.pop_front();
  urls_.push_back(std::move(url));
}

bool PendingOffers::take(std::string_view url) {
  const auto found = std::ranges::find(urls_, url);
  if (found == urls_.end()) return false;
  urls_.erase(found);
  return true;
}

}  // namespace shell::gtk
