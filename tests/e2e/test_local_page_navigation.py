"""The local page's own new windows go to the default browser, and the page stays.

The shipped page opens no window, so a build of the program with a test-only local page stands in
for it (tests/e2e/local_page)."""

import os
import unittest

from kavro_e2e import STEP_S, AppTestCase, StubLog, browser_log, click, client_geometry, wait_for
from picker import TITLE

TEST_PAGE_PROGRAM = os.environ.get("KAVRO_DESKTOP_TEST_PAGE", "")


class LocalPageNavigation(AppTestCase):
    def test_window_open_on_the_local_page_opens_in_the_browser(self):
        stub = StubLog()
        since = stub.mark()
        browser_since = len(browser_log())
        app = self.start(program=TEST_PAGE_PROGRAM)
        window = app.wait_window(TITLE)
        stub.wait_request("POST", "/local-page-ready", since=since)
        x, y, width, height = client_geometry(window)
        click(x + width // 2, y + height // 4)  # the page calls window.open
        wait_for(lambda: browser_log(browser_since), STEP_S, "the URL in the browser")
        self.assertEqual(browser_log(browser_since), ["https://kavrocdn.com/from-the-local-page"])
        click(x + width // 2, y + 3 * height // 4)  # still the same page: its link is there
        stub.wait_request("GET", "/after-the-local-page", since=since)


if __name__ == "__main__":
    unittest.main()
