"""Page commands: what the plugins' page scripts and the command gate leave a page."""

import json
import unittest

from kavro_e2e import STEP_S, AppTestCase, StubLog, click, client_geometry, run, script_answers
from picker import open_picker, card_centre

PROBE_PATH = "/admin/index"
FRAME_ORIGIN = "https://www.kavro.ir"
FORGED_KEY = "0" * 64

# Runs in the page and in a frame of another origin; posts what it saw to the stub.
PROBE_SCRIPT = """
const permissionAtStart = Notification.permission;
const unhandled = [];
window.addEventListener("unhandledrejection", (e) => { unhandled.push(String(e.reason)); });
const settle = (promise) => promise.then((v) => ["resolved", v], (e) => ["rejected", String(e)]);
async function probe(report) {
  const seen = {permissionAtStart};
  seen.internals = typeof window.__KAVRO_SHELL_INTERNALS__;
  seen.globalObject = typeof window.__KAVRO_SHELL__;
  seen.alert = String(alert("hello"));
  const answer = confirm("sure?");
  seen.confirmIsPromise = answer instanceof Promise;
  seen.confirm = await settle(answer);
  await new Promise((r) => setTimeout(r, 0));
  seen.permissionAfterTick = Notification.permission;
  try { Notification.permission = "granted"; seen.assign = "no error"; } catch (e) { seen.assign = e.message; }
  seen.permissionAfterAssign = Notification.permission;
  seen.request = await settle(Notification.requestPermission());
  new Notification("Kavro", {body: "test"});
  seen.os = window.__KAVRO_OS_PLUGIN_INTERNALS__ || null;
  const invoke = window.__KAVRO_SHELL_INTERNALS__.invoke;
  seen.check = await settle(invoke("check_for_updates"));
  seen.opener = await settle(invoke("plugin:opener|open_url", {url: "https://example.org/"}));
  seen.listen = await settle(invoke("plugin:event|listen", {event: "notifications-arrived", handler: 1}));
  let forged = "pending";
  window.__kavroIpc(JSON.stringify({cmd: "check_for_updates", args: {}, key: "%s"}),
                    () => { forged = "resolved"; }, () => { forged = "rejected"; });
  await new Promise((r) => setTimeout(r, 1500));
  seen.forged = forged;
  seen.unhandled = unhandled;
  await fetch(report, {method: "POST", body: JSON.stringify(seen)});
}
""" % FORGED_KEY

PAGE = f"""<!DOCTYPE html><html><head><meta charset="utf-8"><title>probe</title>
<style>a {{ position: fixed; display: block; width: 300px; height: 120px; background: #ccc; }}</style>
</head><body>
<a id="plain" href="/plain-target" style="top: 0; left: 0">plain</a>
<a id="after" href="/after-target" style="top: 200px; left: 0">after</a>
<iframe src="{FRAME_ORIGIN}/frame" style="position: fixed; top: 400px; width: 300px; height: 100px"></iframe>
<script>{PROBE_SCRIPT}
probe("/report-page");
</script></body></html>"""

FRAME = f"""<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>
<script>{PROBE_SCRIPT}
probe("{FRAME_ORIGIN}/report-frame");
</script></body></html>"""


def html(body):
    return [{"status": 200, "headers": {"Content-Type": "text/html; charset=utf-8"}, "body": body}]


class PageCommands(AppTestCase):
    def open_probe(self):
        script_answers(PROBE_PATH, html(PAGE))
        script_answers("/frame", html(FRAME))
        stub = StubLog()
        since = stub.mark()
        app, window, cards = open_picker(self)
        click(*card_centre(cards, 0))
        return app, window, stub, since

    def check_refusals(self, seen):
        refused = lambda name: ["rejected", f"Command {name} not allowed by ACL"]
        self.assertEqual(seen["internals"], "object")
        self.assertEqual(seen["globalObject"], "undefined", "no global script object")
        self.assertEqual(seen["alert"], "undefined", "alert returns at once")
        self.assertTrue(seen["confirmIsPromise"])
        self.assertEqual(seen["confirm"], refused("plugin:dialog|confirm"))
        # "default" lasts only until the plugin script's own promise continuation, which runs
        # before the first script of the page.
        self.assertEqual(seen["permissionAtStart"], "denied")
        self.assertEqual(seen["permissionAfterTick"], "denied")
        self.assertEqual(seen["assign"], "Readonly property")
        self.assertEqual(seen["permissionAfterAssign"], "denied")
        self.assertEqual(seen["request"], refused("plugin:notification|request_permission"))
        self.assertEqual(set(seen["os"]), {"eol", "os_type", "platform", "family", "version", "arch",
                                           "exe_extension"})
        self.assertEqual(seen["os"]["platform"], "linux")
        self.assertEqual(seen["check"], refused("check_for_updates"), "a service page is remote")
        self.assertEqual(seen["opener"], refused("plugin:opener|open_url"))
        self.assertEqual(seen["listen"], refused("plugin:event|listen"))
        self.assertEqual(seen["forged"], "pending", "a forged key gets no answer")
        self.assertCountEqual(seen["unhandled"], [
            "Command plugin:dialog|message not allowed by ACL",
            "Command plugin:notification|notify not allowed by ACL"])

    def test_service_page_and_its_frame_are_refused_every_plugin(self):
        app, _, stub, since = self.open_probe()
        page = stub.wait_request("POST", "/report-page", since=since, timeout=STEP_S)
        frame = stub.wait_request("POST", "/report-frame", since=since, timeout=STEP_S)
        self.assertEqual(StubLog.header(frame, "Host"), "www.kavro.ir")
        with self.subTest("page"):
            self.check_refusals(json.loads(page["body"]))
        with self.subTest("frame"):
            self.check_refusals(json.loads(frame["body"]))
        mismatches = [line for line in app.stderr().splitlines() if "invoke key" in line]
        self.assertEqual(len(mismatches), 2, app.stderr())
        self.assertFalse(any(FORGED_KEY in line for line in mismatches))

    def test_ctrl_click_on_an_ordinary_link_does_nothing(self):
        app, window, stub, since = self.open_probe()
        stub.wait_request("POST", "/report-page", since=since, timeout=STEP_S)
        x, y, _, _ = client_geometry(window)
        run("xdotool", "mousemove", "--sync", str(x + 150), str(y + 60))
        run("xdotool", "keydown", "ctrl", "click", "1", "keyup", "ctrl")
        # A plain click afterwards proves the window is alive and orders the requests.
        click(x + 150, y + 260)
        stub.wait_request("GET", "/after-target", since=since, timeout=STEP_S)
        paths = [StubLog.bare_path(e) for e in stub.entries(since)]
        self.assertNotIn("/plain-target", paths)


class LocalPageCommands(AppTestCase):
    def test_ctrl_click_on_a_card_does_not_navigate(self):
        stub = StubLog()
        since = stub.mark()
        app, window, cards = open_picker(self)
        x, y = card_centre(cards, 0)
        run("xdotool", "mousemove", "--sync", str(x), str(y))
        run("xdotool", "keydown", "ctrl", "click", "1", "keyup", "ctrl")
        click(*card_centre(cards, 1))
        stub.wait_request("GET", "/store/index", since=since, timeout=STEP_S)
        paths = [StubLog.bare_path(e) for e in stub.entries(since)]
        self.assertNotIn("/admin/index", paths)


if __name__ == "__main__":
    unittest.main()
