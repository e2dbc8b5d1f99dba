"""The account poller: a rising unread count becomes one desktop notification."""

import json
import unittest

from kavro_e2e import (ACCOUNT_PATH, NOTIFY_LOG, USER_AGENT, AppTestCase, StubLog, click,
                       script_answers, wait_for)
from picker import card_centre, open_picker

POLL_S = 30
ONE = "اعلان جدید در Kavro"


def me(unread, headers=None):
    return {"status": 200, "headers": {"Content-Type": "application/json", **(headers or {})},
            "body": json.dumps({"ok": True, "user_type": "brand", "notifications": {"unread": unread}})}


def notifications():
    try:
        with open(NOTIFY_LOG, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip() and "summary" in line]
    except FileNotFoundError:
        return []


class AccountPoller(AppTestCase):
    def test_a_rise_from_3_to_5_shows_one_notification(self):
        script_answers(ACCOUNT_PATH, [
            {"status": 401, "headers": {"Content-Type": "application/json"}, "body": "{}"},
            me(3, {"Set-Cookie": "poller_session=from-the-stub; Path=/; Secure; HttpOnly"}),
            me(5),
        ])
        # The window's own sign-in cookie, which must never reach the poller.
        script_answers("/admin/index", [{
            "status": 200, "headers": {"Content-Type": "text/html", "Set-Cookie": "web_signin=window-only; Path=/"},
            "body": "<!DOCTYPE html><title>panel</title>"}])
        stub = StubLog()
        since = stub.mark()
        app, window, cards = open_picker(self)
        click(*card_centre(cards, 0))
        stub.wait_request("GET", "/admin/index", since=since)

        def polls():
            return [e for e in stub.entries(since) if StubLog.bare_path(e) == ACCOUNT_PATH]

        wait_for(lambda: len(polls()) >= 3, 2 * POLL_S + 30, "three polls of the account endpoint",
                 interval=0.5)
        wait_for(lambda: notifications(), 10, "the notification")
        shown = notifications()
        self.assertEqual(len(shown), 1, shown)
        self.assertEqual(shown[0]["summary"], "Kavro")
        self.assertEqual(shown[0]["body"], "2 " + ONE)

        polls = polls()[:3]
        for poll in polls:
            self.assertEqual(poll["method"], "GET")
            self.assertEqual(StubLog.header(poll, "User-Agent"), USER_AGENT)
            self.assertEqual(StubLog.header(poll, "Accept"), "*/*")
            self.assertNotIn("web_signin", StubLog.header(poll, "Cookie") or "")
        self.assertIsNone(StubLog.header(polls[0], "Cookie"), "the jar starts empty")
        self.assertIsNone(StubLog.header(polls[1], "Cookie"))
        self.assertEqual(StubLog.header(polls[2], "Cookie"), "poller_session=from-the-stub")
        for earlier, later in zip(polls, polls[1:]):
            self.assertAlmostEqual(later["time"] - earlier["time"], POLL_S, delta=8)
        self.assertTrue(app.running())


if __name__ == "__main__":
    unittest.main()
