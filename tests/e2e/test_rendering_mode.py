"""How the web view paints: the program's own choice on a machine without a GPU, and that the
page looks the same whichever way it is painted."""

import glob
import os
import unittest

from kavro_e2e import (STEP_S, AppTestCase, client_geometry, process_tree, screenshot,
                       wait_for)
from picker import TITLE, wait_picker

# WebKit's own switch, through which a user overrides the program's choice: "0" composites.
USER_CHOICE = "WEBKIT_DISABLE_COMPOSITING_MODE"
WEB_PROCESS = "WebKitWebProces"  # comm is cut at 15 characters
# Mesa's software rasteriser names its threads so; a process that composites through it has them.
SOFTWARE_GL_THREAD = "llvmpipe"
# Glyph edges may be smoothed a little differently by the two painters; nothing else may differ.
CHANNEL_TOLERANCE = 48
MAX_DIFFERING_SHARE = 0.002


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read().strip()
    except OSError:
        return ""


def thread_names(pid):
    return [read_text(comm) for comm in glob.glob(f"/proc/{pid}/task/*/comm")]


def web_processes(app):
    return [p for p in process_tree(app.pid) if read_text(f"/proc/{p}/comm") == WEB_PROCESS]


def client_area(image, geometry):
    x, y, w, h = geometry
    return [image.row(row, x, x + w) for row in range(y, y + h)]


def settled_page(app, name):
    """The window's client area once the page has stopped changing."""
    window = app.wait_window(TITLE)
    wait_picker(app, window, name)
    geometry = client_geometry(window)
    last = {}

    def unchanged():
        _, image = screenshot(name)
        area = client_area(image, geometry)
        same = area == last.get("area")
        last["area"] = area
        return same

    # The footer's version arrives through a command after the first paint.
    wait_for(unchanged, STEP_S, "the page to stop changing", interval=0.5)
    return last["area"]


def differing_share(a, b):
    differing = total = 0
    for row_a, row_b in zip(a, b):
        total += len(row_a) // 3
        if row_a == row_b:
            continue
        for i in range(0, len(row_a), 3):
            if any(abs(row_a[i + c] - row_b[i + c]) > CHANNEL_TOLERANCE for c in range(3)):
                differing += 1
    return differing / total


class RenderingMode(AppTestCase):
    def test_without_a_gpu_the_page_is_painted_uncomposited_and_looks_the_same(self):
        if glob.glob("/dev/dri/renderD*"):
            self.skipTest("this machine has a GPU")
        if USER_CHOICE in os.environ:
            self.skipTest(f"{USER_CHOICE} is set here, so the program does not choose")
        areas = {}
        for name, env, composites in (("own_choice", {}, False),
                                      ("user_composites", {USER_CHOICE: "0"}, True)):
            with self.subTest(name):
                # One copy at a time: a second one would hand over to the first and end.
                app = self.start(f"{self.id()}.{name}", env=env)
                try:
                    areas[name] = settled_page(app, f"rendering_{name}")
                    (web,) = wait_for(lambda: web_processes(app), STEP_S, "the web process")
                    names = thread_names(web)
                finally:
                    app.stop()
                self.assertEqual(any(n.startswith(SOFTWARE_GL_THREAD) for n in names),
                                 composites, names)

        plain, composited = areas.get("own_choice"), areas.get("user_composites")
        if plain and composited:
            self.assertEqual((len(plain), len(plain[0])), (len(composited), len(composited[0])))
            self.assertLessEqual(differing_share(plain, composited), MAX_DIFFERING_SHARE,
                                 "see the rendering_* screenshots")


if __name__ == "__main__":
    unittest.main()
