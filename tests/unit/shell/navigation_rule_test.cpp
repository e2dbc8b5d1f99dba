/*
 * Checks decide_navigation, which turns a NavigationFacts record into one of three steps: offer,
 * let through or cancel. It also checks PendingOffers, a bounded store of offered URLs that are
 * waiting for their answer. At the start stage, the Referer decides whether a request is the
 * page's own. A middle click cancels it in every case shown. At the response stage, only the main
 * frame's answer is offered, and only when it was not already offered at its start.
 */
#include "navigation_rule.hpp"

#include <gtest/gtest.h>

#include <string>

namespace shell::gtk {
namespace {

// local_page lies under local_origin; the cases that commit local_page get an offer at the start
// even without a Referer.
constexpr std::string_view local_origin = "kavro://localhost";
constexpr std::string_view panel = "https://kavro.ir/admin/index";
constexpr std::string_view local_page = "kavro://localhost/index.html";

// Gives each step a word so a mismatch prints readably. The return after the switch is reached
// only for a value outside the three enumerators.
std::string_view name(NavigationStep step) {
  switch (step) {
    case NavigationStep::offer:
      return "offer";
    case NavigationStep::let_through:
      return "let through";
    case NavigationStep::cancel:
      return "cancel";
  }
  return "?";
}

TEST(DecideNavigation, OffersWhatIsKnownToBeTheWindowsOwnOnceAndNoFramesOwn) {
  using enum NavigationStage;
  using enum NavigationStep;
  // The three flags default to false, yet every case spells them out so each row reads in the same
  // column order.
  struct Case {
    std::string_view what;
    NavigationStage stage;
    std::optional<std::string_view> referer;
    std::string_view committed;
    bool main_frame = false;
    bool offered_at_start = false;
    bool middle_click = false;
    NavigationStep step;
  };
  // A Referer must match the committed page by its full URL or by its origin. Host, scheme and
  // port each count toward the origin, so a Referer that differs in any one of them, or that is no
  // URL at all, lets the request through, as does a missing Referer on a remote page.
  const Case cases[] = {
      {"the page's own, by its URL", start, panel, panel, false, false, false, offer},
      {"the page's own, by its origin", start, "https://kavro.ir/", panel, false, false, false,
       offer},
      {"the page's own, from the local page", start, std::nullopt, local_page, false, false, false,
       offer},
      {"a Referer on the local page", start, "https://kavro.ir/", local_page, false, false, false,
       offer},
      {"a frame of another host", start, "https://www.kavro.ir/frame", panel, false, false, false,
       let_through},
      {"a frame of another scheme", start, "http://kavro.ir/", panel, false, false, false,
       let_through},
      {"a frame of another port", start, "https://kavro.ir:8443/", panel, false, false, false,
       let_through},
      {"a page that sends no Referer", start, std::nullopt, panel, false, false, false,
       let_through},
      {"a Referer that is no URL", start, "kavro.ir", panel, false, false, false, let_through},
      {"the first load", start, std::nullopt, "", false, false, false, let_through},
      {"a middle click on the page's own", start, panel, panel, false, false, true, cancel},
      {"a middle click without Referer", start, std::nullopt, panel, false, false, true, cancel},
      {"the window's document, not offered yet", response, std::nullopt, panel, true, false, false,
       offer},
      {"the first load's answer", response, std::nullopt, "", true, false, false, offer},
      {"the window's document, offered at its start", response, std::nullopt, panel, true, true,
       false, let_through},
      {"a frame's answer", response, std::nullopt, panel, false, false, false, let_through},
      {"a frame's answer on the local page", response, std::nullopt, local_page, false, false,
       false, let_through},
  };
  for (const auto& c : cases) {
    const NavigationFacts facts{.stage = c.stage,
                                .referer = c.referer,
                                .committed_url = c.committed,
                                .local_origin = local_origin,
                                .middle_click = c.middle_click,
                                .main_frame = c.main_frame,
                                .offered_at_start = c.offered_at_start};
    // Steps are compared by name so a failure shows both as words, next to the case's description.
    EXPECT_EQ(name(decide_navigation(facts)), name(c.step)) << c.what;
  }
}

// Each add is one pending entry. Adding a twice lets it be taken twice, each take consumes one
// entry, and a URL never added is not taken.
TEST(PendingOffers, TakesEachOfferedUrlOnceAndForgetsTheOldest) {
  PendingOffers offers;
  offers.add("https://kavro.ir/a");
  offers.add("https://kavro.ir/a");
  offers.add("https://kavro.ir/b");
  EXPECT_FALSE(offers.take("https://kavro.ir/c"));
  EXPECT_TRUE(offers.take("https://kavro.ir/a"));
  EXPECT_TRUE(offers.take("https://kavro.ir/a"));
  EXPECT_FALSE(offers.take("https://kavro.ir/a"));

  // Navigations that never got an answer are pushed out, one per newer offer.
  for (std::size_t i = 0; i < PendingOffers::capacity; ++i)
    offers.add("https://kavro.ir/" + std::to_string(i));
  // After the takes only b is left. The capacity new adds make capacity + 1 entries, so b, the
  // oldest, is pushed out, while 0, the first of the new ones, is still held.
  EXPECT_FALSE(offers.take("https://kavro.ir/b"));
  EXPECT_TRUE(offers.take("https://kavro.ir/0"));
}

}  // namespace
}  // namespace shell::gtk
