"""Off-site links, new windows and printing leave the window for the default browser."""

import json
import unittest

from kavro_e2e import (STEP_S, AppTestCase, StubLog, browser_log, click, client_geometry, run,
                       script_answers, wait_for)
from picker import card_centre, open_picker

PANEL = "/admin/index"
SERVICE = "https://kavro.ir"
OFFSITE = "https://kavrocdn.com/offsite-target"  # another origin, served by the stub as well

# Fixed places for the links, so the test can click them.
SLOTS = [(150, 40 + 70 * i) for i in range(6)]


READY = 'window.addEventListener("load", () => navigator.sendBeacon("/panel-ready"));'


def page(links="", script="", head="", headers=None):
    """A page with links in the fixed slots; an empty href leaves its slot to the page's own
    element there (extra holds it)."""
    anchors = "".join(
        f'<a href="{href}" {extra} style="position:fixed; left:0; top:{y - 30}px; width:300px; '
        f'height:60px; display:block; background:#ddd">{href}</a>' if href else extra
        for (href, extra), (_, y) in zip(links, SLOTS))
    return [{"status": 200,
             "headers": {"Content-Type": "text/html; charset=utf-8", **(headers or {})},
             "body": f"<!DOCTYPE html><html><head><meta charset='utf-8'><title>panel</title>"
                     f"{head}</head><body>{anchors}<script>{READY}{script}</script></body></html>"}]


def svg_link(href, slot):
    """An SVG link with a blank target over the slot."""
    _, y = SLOTS[slot]
    return (f'<svg style="position:fixed; left:0; top:{y - 30}px" width="300" height="60">'
            f'<a target="_blank" href="{href}"><rect width="300" height="60" fill="#ddd"/></a></svg>')


class PanelTestCase(AppTestCase):
    """A service panel in the window: links in fixed places and a script of the test's."""

    def open_panel(self, links=(), script="", head="", headers=None):
        script_answers(PANEL, page(links, script, head, headers))
        self.stub = StubLog()
        self.since = self.stub.mark()
        self.browser_since = len(browser_log())
        app, window, cards = open_picker(self)
        click(*card_centre(cards, 0))
        self.stub.wait_request("GET", PANEL, since=self.since)
        self.window = window
        return app

    def click_slot(self, index, *modifiers, button=1):
        x, y, _, _ = client_geometry(self.window)
        sx, sy = SLOTS[index]
        run("xdotool", "mousemove", "--sync", str(x + sx), str(y + sy))
        for key in modifiers:
            run("xdotool", "keydown", key)
        run("xdotool", "click", str(button))
        for key in reversed(modifiers):
            run("xdotool", "keyup", key)

    def wait_link_drawn(self):
        # Clicks are hit-tested against the layout, which exists once the page has loaded.
        self.stub.wait_request("POST", "/panel-ready", since=self.since)

    def browser(self):
        return browser_log(self.browser_since)

    def paths(self):
        return [(StubLog.header(e, "Host"), StubLog.bare_path(e)) for e in self.stub.entries(self.since)]

    def navigate_in_turn(self, targets):
        """The page navigates itself to each target in turn, then to /after-sentinel."""
        steps = "".join(f"setTimeout(() => {{ location.href = {json.dumps(t)}; }}, {300 * i});"
                        for i, t in enumerate([*targets, "/after-sentinel"]))
        self.open_panel(script=f'window.addEventListener("load", () => {{ {steps} }});')
        self.stub.wait_request("GET", "/after-sentinel", since=self.since)

    def sentinels_at_the_stub(self):
        return [(host, p) for host, p in self.paths() if p == "/__ext_open__"]


class ExternalLinks(PanelTestCase):
    def test_blank_links_off_site_go_to_the_browser_and_same_origin_ones_stay(self):
        self.open_panel(links=[(OFFSITE, 'target="_blank"'), ("mailto:someone@example.org", 'target="_blank"'),
                               ("/same-origin-target", 'target="_blank"')])
        self.wait_link_drawn()
        self.click_slot(0)
        wait_for(lambda: self.browser(), STEP_S, "the off-site URL in the browser")
        self.assertEqual(self.browser(), [OFFSITE])
        self.click_slot(1)  # mailto: nothing
        self.click_slot(2)
        self.stub.wait_request("GET", "/same-origin-target", since=self.since)
        self.assertEqual(self.browser(), [OFFSITE], "only the off-site link reached the browser")
        self.assertNotIn(("kavrocdn.com", "/offsite-target"), self.paths(), "the window stayed")

    def test_window_open_and_print(self):
        script = f"""
        window.addEventListener("load", () => {{
          const offsite = window.open("{OFFSITE}", "_blank", "width=100");
          navigator.sendBeacon("/report-open", JSON.stringify({{offsite: String(offsite)}}));
          setTimeout(() => window.print(), 300);
          setTimeout(() => {{
            const same = window.open("/opened-same-origin");
            navigator.sendBeacon("/report-same", JSON.stringify({{same: String(same)}}));
          }}, 600);
        }});"""
        self.open_panel(script=script)
        report = self.stub.wait_request("POST", "/report-open", since=self.since)
        self.assertEqual(json.loads(report["body"]), {"offsite": "null"})
        self.stub.wait_request("GET", "/opened-same-origin", since=self.since)
        same = self.stub.wait_request("POST", "/report-same", since=self.since)
        self.assertEqual(json.loads(same["body"]), {"same": "null"})
        wait_for(lambda: len(self.browser()) >= 2, STEP_S, "two URLs in the browser")
        self.assertEqual(self.browser(), [OFFSITE, SERVICE + PANEL])

    def test_svg_links_are_read_as_text(self):
        self.open_panel(links=[("", svg_link(OFFSITE, 0)), ("", svg_link("/svg-same-origin", 1))])
        self.wait_link_drawn()
        self.click_slot(0)
        wait_for(lambda: self.browser(), STEP_S, "the SVG link's URL in the browser")
        self.assertEqual(self.browser(), [OFFSITE])
        self.click_slot(1)  # still the same page, and the same-origin link stays in the window
        self.stub.wait_request("GET", "/svg-same-origin", since=self.since)
        self.assertEqual(self.browser(), [OFFSITE])

    def test_plain_and_modified_clicks(self):
        self.open_panel(links=[("/ordinary-target", ""), (OFFSITE, "")])
        self.wait_link_drawn()
        self.click_slot(0, "ctrl")  # the opener script cancels it; its command is refused
        self.click_slot(1)  # an off-site link without a target navigates the window
        self.stub.wait_request("GET", "/offsite-target", since=self.since)
        self.assertNotIn(("kavro.ir", "/ordinary-target"), self.paths())
        self.assertEqual(self.browser(), [])


if __name__ == "__main__":
    unittest.main()

