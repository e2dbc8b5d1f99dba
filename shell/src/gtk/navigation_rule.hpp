#pragma once

// Which navigations of a window the GTK backend offers its navigation handler, and when. WebKit
// asks about a navigation twice: when it starts, naming no frame, and when its response arrives,
// telling whether that response is the main frame's main resource. The rule reads only what
// WebKit reports, so it is tried without a web view.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace shell::gtk {

enum class NavigationStage { start, response };

enum class NavigationStep {
  offer,        // ask the handler; its "no" cancels the navigation
  let_through,  // go on unasked
  cancel,       // refuse without asking
};

struct NavigationFacts {
  NavigationStage stage = NavigationStage::start;
  // At the start: the request's Referer, when the page's policy left one.
  std::optional<std::string_view> referer;
  // The top-level document the window shows, as last committed; empty before the first.
  std::string_view committed_url;
  // The origin of the local page, such as "kavro://localhost".
  std::string_view local_origin;
  // At the start: the link was clicked with the middle button.
  bool middle_click = false;
  // At the response: it is the main frame's main resource.
  bool main_frame = false;
  // At the response: the handler was asked at the start and let it go.
  bool offered_at_start = false;
};

NavigationStep decide_navigation(const NavigationFacts& facts);

// The URLs offered at their start and let go whose response is still due, so that the response
// is not offered again. A redirect is a navigation of its own and is offered on its own. One that
// never gets a response (stopped, failed, within the document) drops out as newer ones push it
// out; until then it only spares the handler a URL that it has let go already.
class PendingOffers {
 public:
  static constexpr std::size_t capacity = 16;

  void add(std::string url);
  // Whether the URL was among them; one of its entries is gone then.
  bool take(std::string_view url);

 private:
  std::deque<std::string> urls_;
};

}  // namespace shell::gtk
