"""The start-up update check: one request to the feed a few seconds in, and no harm when it fails."""

import unittest

from kavro_e2e import (ACCOUNT_PATH, UPDATE_FEED_PATH, USER_AGENT, AppTestCase, StubLog, click,
                       script_answers)
from picker import card_centre, open_picker


class StartupUpdateCheck(AppTestCase):
    def test_asks_the_feed_once_about_3_seconds_after_start(self):
        stub = StubLog()
        since = stub.mark()
        app, _, _ = open_picker(self)
        poll = stub.wait_request("GET", ACCOUNT_PATH, since=since)
        feed = stub.wait_request("GET", UPDATE_FEED_PATH, since=since)
        self.assertEqual(StubLog.header(feed, "Accept"), "application/json")
        self.assertNotEqual(StubLog.header(feed, "User-Agent"), USER_AGENT)
        # The check waits 3 s from the set-up hook, which starts the poller just before it.
        self.assertAlmostEqual(feed["time"] - poll["time"], 3, delta=1.5)
        self.assertEqual(len([e for e in stub.entries(since) if StubLog.bare_path(e) == UPDATE_FEED_PATH]), 1)

    def check_harmless(self, answers):
        script_answers(UPDATE_FEED_PATH, answers)
        stub = StubLog()
        since = stub.mark()
        app, _, cards = open_picker(self)
        stub.wait_request("GET", UPDATE_FEED_PATH, since=since)
        click(*card_centre(cards, 0))
        stub.wait_request("GET", "/admin/index", since=since)
        self.assertTrue(app.running())

    def test_a_failing_feed_changes_nothing(self):
        self.check_harmless([{"status": 500, "body": "oops"}])

    def test_a_hanging_feed_changes_nothing(self):
        self.check_harmless([{"hang": True}])


if __name__ == "__main__":
    unittest.main()
