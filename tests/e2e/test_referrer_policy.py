"""Pages that send no Referer still hand their new windows and printing to the default browser."""

import unittest
from urllib.parse import quote

from kavro_e2e import STEP_S, wait_for
from test_external_links import OFFSITE, PANEL, SERVICE, PanelTestCase

OPENED = "https://kavrocdn.com/opened-by-the-page"

HANDLERS = f"""
document.getElementById("open").addEventListener("click", (e) => {{
  e.preventDefault();
  window.open("{OPENED}");
}});
document.getElementById("print").addEventListener("click", (e) => {{
  e.preventDefault();
  window.print();
}});"""


class WithoutReferrer(PanelTestCase):
    def hand_over_in_turn(self, head="", headers=None):
        """A blank-target link, window.open and window.print, each after the one before has
        reached the browser; then the page's last link shows the window stayed on it."""
        self.open_panel(links=[(OFFSITE, 'target="_blank"'), ("#", 'id="open"'), ("#", 'id="print"'),
                               ("/second-target", "")],
                        script=HANDLERS, head=head, headers=headers)
        self.wait_link_drawn()
        expected = []
        for slot, url in enumerate([OFFSITE, OPENED, SERVICE + PANEL]):
            self.click_slot(slot)
            expected.append(url)
            wait_for(lambda: len(self.browser()) >= len(expected), STEP_S, f"{url} in the browser")
        self.assertEqual(self.browser(), expected)
        self.click_slot(3)
        self.stub.wait_request("GET", "/second-target", since=self.since)

    def test_a_no_referrer_header(self):
        self.hand_over_in_turn(headers={"Referrer-Policy": "no-referrer"})

    def test_a_no_referrer_meta_element(self):
        self.hand_over_in_turn(head='<meta name="referrer" content="no-referrer">')

    def test_a_noreferrer_link_to_the_sentinel(self):
        self.open_panel(links=[("/__ext_open__?u=" + quote(OFFSITE, safe=""), 'rel="noreferrer"'),
                               ("/second-target", "")])
        self.wait_link_drawn()
        self.click_slot(0)
        wait_for(lambda: self.browser(), STEP_S, "the URL in the browser")
        self.assertEqual(self.browser(), [OFFSITE])
        self.click_slot(1)
        self.stub.wait_request("GET", "/second-target", since=self.since)


if __name__ == "__main__":
    unittest.main()
