"""The start-up update check: one request to the feed a few seconds in, and no harm when it fails."""

import unittest

from kavro_e2e import (ACCOUNT_PATH, UPDATE_FEED_PATH, USER_AGENT, AppTestCase, ConnectionLog,
                       StubLog, click, peak_memory_kib, script_answers)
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


class HostileFeed(AppTestCase):
    def test_deeply_nested_feed_costs_no_more_memory_than_an_ordinary_one(self):
        # Unclosed arrays up to just under the body cap; the answer waits a little, so that the
        # peak before it is the program's own.
        script_answers(UPDATE_FEED_PATH, [{"status": 200, "delay": 2, "body": "[" * 1_000_000,
                                           "headers": {"Content-Type": "application/json"}}])
        stub, connections = StubLog(), ConnectionLog()
        since, closed_since = stub.mark(), connections.mark()
        app = self.start()
        stub.wait_request("GET", UPDATE_FEED_PATH, since=since)
        before = peak_memory_kib(app.pid)
        # The check holds its connection until it has read the answer and is done with it.
        connections.wait_closed(UPDATE_FEED_PATH, since=closed_since)
        grown = peak_memory_kib(app.pid) - before
        self.assertTrue(app.running())
        self.assertLess(grown, 16 * 1024, f"the check's peak grew by {grown} KiB")


if __name__ == "__main__":
    unittest.main()
