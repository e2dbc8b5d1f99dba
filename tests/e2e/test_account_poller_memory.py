"""The account poller reads answers of every shape up to the body cap at a small, steady cost."""

import json
import unittest

from kavro_e2e import (ACCOUNT_PATH, STARTUP_S, AppTestCase, StubLog, peak_memory_kib,
                       script_answers, wait_for)
from test_account_poller import ONE, POLL_S, notifications

CAP = 1024 * 1024


def answer(body, **extra):
    return {"status": 200, "headers": {"Content-Type": "application/json"}, "body": body, **extra}


def record(unread, unknown):
    """A valid record whose unknown member fills it up to the cap."""
    head = json.dumps({"ok": True, "notifications": {"unread": unread}})[:-1] + ', "x": '
    return head + unknown(CAP - len(head) - 1) + "}"


def empty_arrays(room):
    return "[" + ",".join(["[]"] * ((room - 2) // 3)) + "]"


def deep_arrays(room):
    return "[" * (room // 2) + "]" * (room // 2)


def long_string(room):
    return '"' + "a" * (room - 2) + '"'


class PollerMemory(AppTestCase):
    def test_bodies_up_to_the_cap_leave_the_peak_where_it_was(self):
        bodies = [json.dumps({"ok": True, "notifications": {"unread": 1}}),
                  "[" * CAP,
                  record(3, empty_arrays),
                  record(4, deep_arrays),
                  record(6, long_string)]
        self.assertTrue(all(len(b.encode()) <= CAP for b in bodies))
        # The second answer waits a little, so that the peak before it is the program's own.
        script_answers(ACCOUNT_PATH, [answer(bodies[0]), answer(bodies[1], delay=2)] +
                       [answer(b) for b in bodies[2:]])
        stub = StubLog()
        since = stub.mark()
        app = self.start()

        def polls():
            return [e for e in stub.entries(since) if StubLog.bare_path(e) == ACCOUNT_PATH]

        wait_for(lambda: polls(), STARTUP_S, "the first poll", interval=0.5)
        wait_for(lambda: len(polls()) >= 2, POLL_S + 30, "the second poll", interval=0.5)
        before = peak_memory_kib(app.pid)
        wait_for(lambda: len(notifications()) >= 3, 3 * POLL_S + 60, "three notifications",
                 interval=0.5)
        grown = peak_memory_kib(app.pid) - before
        shown = notifications()
        self.assertEqual([(n["summary"], n["body"]) for n in shown],
                         [("Kavro", "2 " + ONE), ("Kavro", ONE), ("Kavro", "2 " + ONE)])
        self.assertTrue(app.running(), app.stderr())
        self.assertLess(grown, 16 * 1024, f"polling grew the peak by {grown} KiB")


if __name__ == "__main__":
    unittest.main()
