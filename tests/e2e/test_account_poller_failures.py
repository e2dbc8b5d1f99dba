"""The account poller survives a service that never answers and a desktop without notifications."""

import json
import os
import subprocess
import tempfile
import unittest

from kavro_e2e import (ACCOUNT_PATH, STARTUP_S, STEP_S, AppTestCase, StubLog, click, script_answers,
                       wait_for)
from picker import card_centre, open_picker

POLL_S = 30
TIMEOUT_S = 8
# Shorter than the poll's time-out: a poll still waiting for the body would receive it.
STALL_S = 4

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>"""


def me(unread):
    return {"status": 200, "headers": {"Content-Type": "application/json"},
            "body": json.dumps({"ok": True, "notifications": {"unread": unread}})}


class PollerFailures(AppTestCase):
    def polls(self, stub, since):
        return [e for e in stub.entries(since) if StubLog.bare_path(e) == ACCOUNT_PATH]

    def test_a_service_that_never_answers_leaves_the_window_working(self):
        script_answers(ACCOUNT_PATH, [{"hang": True}])
        stub = StubLog()
        since = stub.mark()
        app, window, cards = open_picker(self)
        wait_for(lambda: self.polls(stub, since), STEP_S, "the first poll")
        click(*card_centre(cards, 1))
        stub.wait_request("GET", "/store/index", since=since)
        wait_for(lambda: len(self.polls(stub, since)) >= 2, TIMEOUT_S + POLL_S + 15, "the next poll",
                 interval=0.5)
        first, second = self.polls(stub, since)[:2]
        self.assertAlmostEqual(second["time"] - first["time"], TIMEOUT_S + POLL_S, delta=6)
        self.assertTrue(app.running())

    def test_a_401_is_dropped_at_its_head(self):
        script_answers(ACCOUNT_PATH, [{"status": 401, "headers": {"Content-Type": "application/json"},
                                       "body": '{"error":"unauthenticated"}', "stall_body": STALL_S}])
        stub = StubLog()
        since = stub.mark()
        app = self.start()
        stub.wait_request("GET", ACCOUNT_PATH, since=since, timeout=STARTUP_S)
        stalled = wait_for(lambda: stub.events(since), STALL_S + STEP_S, "the held-back body")[0]
        self.assertTrue(stalled["client_closed"], "the poll waited for the body of a 401")
        self.assertTrue(app.running(), app.stderr())

    def test_without_a_notification_service_nothing_breaks(self):
        script_answers(ACCOUNT_PATH, [me(1), me(4), me(6)])
        config = tempfile.NamedTemporaryFile("w", suffix=".conf", delete=False)
        config.write(BUS_CONFIG)
        config.close()
        self.addCleanup(os.unlink, config.name)
        bus = subprocess.Popen(["dbus-daemon", f"--config-file={config.name}", "--nofork",
                                "--print-address=1"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(bus.kill)
        address = bus.stdout.readline().strip()

        stub = StubLog()
        since = stub.mark()
        app = self.start(env={"DBUS_SESSION_BUS_ADDRESS": address})
        wait_for(lambda: len(self.polls(stub, since)) >= 3, 2 * POLL_S + 20,
                 "three polls with nobody to show notifications", interval=0.5)
        self.assertTrue(app.running(), app.stderr())


if __name__ == "__main__":
    unittest.main()
