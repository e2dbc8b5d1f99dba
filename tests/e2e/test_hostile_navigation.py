"""Frames, odd clicks and odd sentinel URLs never reach the default browser past the shell."""

import json
import unittest
from urllib.parse import quote

from kavro_e2e import STEP_S, click, client_geometry, script_answers, wait_for
from test_external_links import PanelTestCase, page


class HostileNavigation(PanelTestCase):
    def test_a_middle_click_on_an_ordinary_link_does_nothing(self):
        self.open_panel(links=[("/ordinary-target", ""), ("/second-target", "")],
                        script='document.addEventListener("auxclick", () => '
                               'navigator.sendBeacon("/middle-clicked"));')
        self.wait_link_drawn()
        self.click_slot(0, button=2)
        self.stub.wait_request("POST", "/middle-clicked", since=self.since)
        self.click_slot(1)  # still the same page: its second link is where it was
        self.stub.wait_request("GET", "/second-target", since=self.since)
        self.assertNotIn(("kavro.ir", "/ordinary-target"), self.paths())
        self.assertEqual(self.browser(), [])

    def test_a_top_level_sentinel_opens_whatever_its_origin(self):
        self.navigate_in_turn([
            "https://www.kavro.ir/__ext_open__?u="
            + quote("https://kavrocdn.com/from-another-origin", safe=""),
            "/__ext_open__?u=" + quote("file:///etc/passwd", safe=""),
        ])
        wait_for(lambda: self.browser(), STEP_S, "the URL in the browser")
        self.assertEqual(self.browser(), ["https://kavrocdn.com/from-another-origin"])
        self.assertEqual(self.sentinels_at_the_stub(), [], "both sentinels were cancelled")

    def test_a_bare_percent_elsewhere_in_the_query_leaves_the_sentinel_one(self):
        # WebKit reads the '%' as itself; so must the shell.
        self.navigate_in_turn(["/__ext_open__?u=https%3A%2F%2Fkavrocdn.com%2Fa&ref=100%"])
        wait_for(lambda: self.browser(), STEP_S, "the URL in the browser")
        self.assertEqual(self.browser(), ["https://kavrocdn.com/a"])
        self.assertEqual(self.sentinels_at_the_stub(), [])

    def test_a_sentinel_for_anything_but_a_clean_web_url_opens_nothing(self):
        last = "https://kavrocdn.com/after-the-dropped-ones"
        self.navigate_in_turn([
            "/__ext_open__?u=http://other.test/%0d%0a",
            "/__ext_open__?u=https://other.test/a%00b",
            "/__ext_open__?u=" + quote("https:///no-host", safe=""),
            "/__ext_open__?u=" + quote(last, safe=""),
        ])
        wait_for(lambda: self.browser(), STEP_S, "the last URL in the browser")
        self.assertEqual(self.browser(), [last])
        self.assertEqual(self.sentinels_at_the_stub(), [])

    def test_frames_sentinels_go_to_their_server_and_open_nothing(self):
        target = quote("https://kavrocdn.com/from-a-frame", safe="")
        for name, sentinel in (("/frame-own-origin", f"/__ext_open__?u={target}"),
                               ("/frame-page-origin", f"https://kavro.ir/__ext_open__?u={target}")):
            script_answers(name, page(script=f"""
            window.addEventListener("load", () => {{ location.href = {json.dumps(sentinel)}; }});"""))
        self.open_panel(script="""
        window.addEventListener("load", () => {
          for (const name of ["/frame-own-origin", "/frame-page-origin"]) {
            const frame = document.createElement("iframe");
            frame.src = "https://www.kavro.ir" + name;
            document.body.appendChild(frame);
          }
        });""")
        # Each frame's own server gets the sentinel path, as for any page a frame loads.
        wait_for(lambda: len(self.sentinels_at_the_stub()) == 2, STEP_S, "both frames' sentinels")
        self.assertEqual(sorted(self.sentinels_at_the_stub()),
                         [("kavro.ir", "/__ext_open__"), ("www.kavro.ir", "/__ext_open__")])
        self.assertEqual(self.browser(), [])

    def test_a_frame_of_another_origin_moving_the_top_to_a_sentinel_opens_it(self):
        target = "https://kavrocdn.com/from-a-frame-moving-the-top"
        sentinel = "https://kavro.ir/__ext_open__?u=" + quote(target, safe="")
        script_answers("/frame-moving-the-top", [{
            "status": 200, "headers": {"Content-Type": "text/html; charset=utf-8"},
            "body": "<!DOCTYPE html><html><body style='margin:0; height:100vh; background:#9cf'>"
                    "<script>document.addEventListener('click', () => { top.location.href = "
                    f"{json.dumps(sentinel)}; }});</script></body></html>"}])
        self.open_panel(links=[("/second-target", "")], script="""
        const frame = document.createElement("iframe");
        frame.src = "https://www.kavro.ir/frame-moving-the-top";
        frame.style = "position:fixed; left:400px; top:10px; width:400px; height:300px; border:0";
        document.body.appendChild(frame);""")
        self.wait_link_drawn()  # the frame is part of the page's load
        x, y, _, _ = client_geometry(self.window)
        click(x + 600, y + 160)  # a click in the frame lets it move the top
        wait_for(lambda: self.browser(), STEP_S, "the URL in the browser")
        self.assertEqual(self.browser(), [target])
        self.click_slot(0)  # the window stayed on its page
        self.stub.wait_request("GET", "/second-target", since=self.since)


if __name__ == "__main__":
    unittest.main()

