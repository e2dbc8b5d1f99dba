"""The main window: its shape, the embedded panel picker, the first navigation, and closing."""

import unittest

from kavro_e2e import (ACCOUNT_PATH, STEP_S, UPDATE_FEED_PATH, USER_AGENT, AppTestCase,
                       StubLog, browser_log, click, client_geometry, close_window, hex_colour,
                       near, run, wait_for, xprop, xprop_text)
from picker import CARD_WIDTH, CORNER_INSET, TITLE, card_centre, wait_picker

INNER_SIZE = (1280, 800)
MIN_SIZE = (800, 600)
CREAM = hex_colour("#F5F0E5")
CARD_LINE = hex_colour("#E2DDC9")
GRID_MAX_WIDTH = 880
BACKGROUND_ONLY = {ACCOUNT_PATH, UPDATE_FEED_PATH}


def corners(geometry):
    x, y, w, h = geometry
    return [(x + CORNER_INSET, y + CORNER_INSET), (x + w - CORNER_INSET, y + CORNER_INSET),
            (x + CORNER_INSET, y + h - CORNER_INSET), (x + w - CORNER_INSET, y + h - CORNER_INSET)]


class MainWindow(AppTestCase):
    def open_window(self):
        app = self.start()
        window = app.wait_window(TITLE)
        return app, window

    def test_one_resizable_window_titled_kavro_of_the_set_size(self):
        app, window = self.open_window()
        self.assertEqual(len(app.windows()), 1, app.windows())
        self.assertEqual(xprop_text(window, "WM_NAME"), TITLE)
        self.assertEqual(xprop_text(window, "_NET_WM_NAME"), TITLE)
        self.assertEqual(client_geometry(window)[2:], INNER_SIZE)

        hints = xprop(window, "WM_NORMAL_HINTS")
        self.assertIn("program specified minimum size: %d by %d" % MIN_SIZE, hints)
        self.assertNotIn("maximum size", hints)

        resized = (1000, 700)
        run("xdotool", "windowsize", str(window), *map(str, resized))
        wait_for(lambda: client_geometry(window)[2:] == resized, STEP_S,
                 f"the window to take the size {resized}")

    def test_shows_the_panel_picker(self):
        app, window = self.open_window()
        path, image, geometry, cards = wait_picker(app, window, "main_window")
        x, y, w, h = geometry

        for px, py in corners(geometry):
            self.assertTrue(near(image.pixel(px, py), CREAM), (px, py, image.pixel(px, py), path))

        rows = sorted({c[1] for c in cards})
        columns = sorted({c[0] for c in cards})
        self.assertEqual((len(rows), len(columns)), (2, 2), (cards, path))
        left, right = min(c[0] for c in cards), max(c[2] for c in cards)
        self.assertLessEqual(right - left, GRID_MAX_WIDTH, (cards, path))
        self.assertAlmostEqual((left + right) / 2, x + w / 2, delta=2, msg=(cards, path))
        for x0, y0, x1, y1 in cards:
            self.assertAlmostEqual(x1 - x0, CARD_WIDTH, delta=12, msg=(cards, path))
            middle = (y0 + y1) // 2
            for edge in (x0 - 1, x1):
                self.assertTrue(near(image.pixel(edge, middle), CARD_LINE, 8),
                                ("card border", edge, middle, image.pixel(edge, middle), path))

    def test_first_card_opens_the_brand_panel_in_the_window(self):
        stub = StubLog()
        since = stub.mark()
        browser_since = len(browser_log())
        app, window = self.open_window()
        path, _, _, cards = wait_picker(app, window, "main_window_before_click")

        before = stub.entries(since)
        unexpected = [e for e in before if stub.bare_path(e) not in BACKGROUND_ONLY or e["method"] != "GET"]
        self.assertEqual(unexpected, [], "requests before any click")

        click(*card_centre(cards, 0))

        request = stub.wait_request("GET", "/admin/index", since=since + len(before))
        self.assertEqual(request["scheme"], "https")
        self.assertEqual(StubLog.header(request, "Host"), "kavro.ir")
        self.assertEqual(StubLog.header(request, "User-Agent"), USER_AGENT)
        self.assertEqual(len(app.windows()), 1, "the panel opens in the same window")
        self.assertEqual(browser_log(browser_since), [], "nothing handed to the browser")

    def test_closing_the_window_ends_the_program_cleanly(self):
        app, window = self.open_window()
        wait_picker(app, window, "main_window_before_close")
        close_window(window)
        self.assertEqual(app.wait_exit(STEP_S), 0, app.stderr())


class WithoutDisplay(AppTestCase):
    def test_ends_with_101_and_says_why(self):
        app = self.start(without_display=True)
        self.assertEqual(app.wait_exit(STEP_S), 101, app.stderr())
        self.assertIn("error while running kavro-desktop: ", app.stderr())


if __name__ == "__main__":
    unittest.main()
