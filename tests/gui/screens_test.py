#!/usr/bin/env python3
"""The launcher's real window on the screens players have, by keyboard and to a screen reader.

Each screen is an Xvfb of its own with openbox:
- 1024 x 600: the window is scaled into the work area; axe-core, injected into the live page,
  finds no violation of any impact while idle (with the news panel), checking, downloading, in
  both settings tabs, with the Full-repair question, the close question and the error dialog; a
  keyboard-only walk (the Tab order from the big button to the window buttons) reaches and uses
  every control, with the focus kept inside each dialog and given back when it closes; with
  "Download only updates" ticked on an empty folder, the updates run ends on the full UPDATE, not
  PLAY, and that UPDATE then PLAY by clicks at the scaled positions; the tagline keeps 4.5 : 1
  over the picture; only the 1x wallpaper is fetched; under the desktop's high-contrast theme
  (GTK_THEME=HighContrast) every control is drawn with a white border on black, and axe is clean.
- 1280 x 720 above a 48-pixel dock that reserves its strut: the window and every control lie
  above the dock; UPDATE -> PLAY by clicks.
- 1920 x 1080 with GDK_SCALE=2: the same, in device pixels, with the 2x wallpaper.

Uses the helpers of window_test.py (WebDriver client, fixtures, X queries).
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_test as base  # noqa: E402
from window_test import Failure, check, wait_for, x  # noqa: E402

DESIGN = (1100, 680)

# Every control of the screen outside the dialogs, with where it is in device pixels of the screen.
CONTROLS = """
const [left, top, factor] = arguments;
const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
return [...document.querySelectorAll('button, a[href], input')]
  .filter((el) => !el.closest('.modal-overlay') && shown(el))
  .map((el) => {
    const r = el.getBoundingClientRect();
    return {id: el.id, x0: left + r.left * factor, y0: top + r.top * factor,
            x1: left + r.right * factor, y1: top + r.bottom * factor};
  });
"""

AXE_RUN = """
const done = arguments[arguments.length - 1];
axe.run(document, {resultTypes: ['violations']}).then(
  (r) => done({violations: r.violations.map((v) => ({id: v.id, impact: v.impact,
    nodes: v.nodes.map((n) => n.target.join(' ')).slice(0, 5)}))}),
  (e) => done({error: String(e)}));
"""

# The speed field as the player leaves it: applied on its change, not per keystroke.
SET_SPEED = """
const s = document.getElementById('limit-download-speed');
s.value = arguments[0];
s.dispatchEvent(new Event('change', {bubbles: true}));
"""

FOCUSED = "const a = document.activeElement; return a && a !== document.body ? (a.id || a.tagName) : 'body';"


class Screen:
    """A private X server of the given size with openbox, and optionally a dock."""

    def __init__(self, width, height, work):
        self.width, self.height = width, height
        self.procs = []
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        check(number.strip().isdigit(), "Xvfb did not report its display")
        self.display = f":{number.decode().strip()}"
        os.environ["DISPLAY"] = self.display
        self.procs.append(subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for(lambda: "window id" in x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"), "openbox to start", timeout=30)

    def add_dock(self, dock, height):
        expected = (0, 0, self.width, self.height - height)
        # The window manager maps the dock and recomputes the work area on its own time, which
        # on a loaded machine is seconds. Openbox just started now and then never takes a dock
        # mapped in its first moments as one (its strut stays unread, however often it is written
        # again): such a dock is closed and mapped anew, a few times at most.
        for attempt in range(3):
            proc = subprocess.Popen([dock, str(height)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            self.procs.append(proc)
            check(proc.stdout.readline().strip() == "ready", "the dock did not start")
            try:
                wait_for(lambda: base.workarea() == expected, f"the work area to become {expected}", timeout=20)
                return
            except Failure:
                if attempt == 2:
                    raise
                proc.stdin.close()
                proc.wait(timeout=10)
                self.procs.remove(proc)

    def close(self):
        for proc in reversed(self.procs):
            if proc.stdin:
                proc.stdin.close()
            proc.terminate()
        for proc in self.procs:
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
        self.xvfb.terminate()
        self.xvfb.wait(timeout=10)


class Session:
    """WebKitWebDriver and the launcher in a fresh game folder on the current display."""

    def __init__(self, args, work, name, extra_env=None, reduced_motion=False):
        self.args = args
        self.dir = os.path.join(work, name)
        os.makedirs(self.dir)
        if reduced_motion:  # the desktop's "no animations" setting, which WebKitGTK reports to the page
            os.makedirs(os.path.join(self.dir, "config", "gtk-3.0"))
            with open(os.path.join(self.dir, "config", "gtk-3.0", "settings.ini"), "w") as f:
                f.write("[Settings]\ngtk-enable-animations=false\n")
        self.game, self.binary = base.make_game_folder(self.dir, args.launcher)
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(self.dir, "data"),
                   XDG_CACHE_HOME=os.path.join(self.dir, "cache"), XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
                   NO_AT_BRIDGE="1", **(extra_env or {}))
        self.browser_log = base.make_browser(self.dir, env)
        port = base.free_port()
        self.driver_proc = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.driver = base.WebDriver(port)
        wait_for(lambda: self.driver.request("GET", "/status", timeout=5).get("ready"), "WebKitWebDriver", timeout=30)
        self.driver.start(self.binary)
        self.window = wait_for(base.find_window, "the launcher window to be shown")
        wait_for(lambda: self.driver.text("#play-btn") == "UPDATE", "the start-up check to offer UPDATE")

    def close(self):
        self.driver.end()
        base.stop_launchers(self.binary)
        self.driver_proc.terminate()
        try:
            self.driver_proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.driver_proc.kill()

    # the page as the screen shows it

    def factor(self):
        """Device pixels of the screen per CSS pixel of the page."""
        return base.geometry(self.window)["width"] / self.driver.script("return window.innerWidth;")

    def controls(self):
        g = base.geometry(self.window)
        return self.driver.script(CONTROLS, g["x"], g["y"], self.factor())

    def click(self, element_id):
        """A real pointer click in the middle of an element, wherever the scale put it. (WebDriver's
        own click refuses elements of a zoomed page as "not interactable".)"""
        g = base.geometry(self.window)
        f = self.factor()
        r = self.driver.script(f"const r = document.getElementById('{element_id}').getBoundingClientRect();"
                               "return [r.left + r.width / 2, r.top + r.height / 2];")
        x("xdotool", "mousemove", str(round(g["x"] + r[0] * f)), str(round(g["y"] + r[1] * f)), "click", "1")

    def focused(self):
        return self.driver.script(FOCUSED)


def check_fits(session, label):
    ax, ay, aw, ah = base.workarea()
    g = base.geometry(session.window)
    check(g["x"] >= ax and g["y"] >= ay and g["x"] + g["width"] <= ax + aw and g["y"] + g["height"] <= ay + ah,
          f"{label}: window {g} outside the work area {(ax, ay, aw, ah)}")
    # Uniformly scaled: the page keeps its 1100 x 680 layout.
    inner = session.driver.script("return [window.innerWidth, window.innerHeight];")
    check(abs(inner[0] - DESIGN[0]) <= 2 and abs(inner[1] - DESIGN[1]) <= 2, f"{label}: the page is laid out at {inner}")
    centre = (g["x"] + g["width"] / 2, g["y"] + g["height"] / 2)
    check(abs(centre[0] - (ax + aw / 2)) <= 2 and abs(centre[1] - (ay + ah / 2)) <= 2,
          f"{label}: window {g} not centred on the work area {(ax, ay, aw, ah)}")
    controls = session.controls()
    ids = {c["id"] for c in controls}
    check({"titlebar-minimize", "titlebar-close", "play-btn", "check-files-btn", "settings-btn"} <= ids,
          f"{label}: controls found: {sorted(ids)}")
    outside = [c for c in controls
               if c["x0"] < ax - 0.5 or c["y0"] < ay - 0.5 or c["x1"] > ax + aw + 0.5 or c["y1"] > ay + ah + 0.5]
    check(not outside, f"{label}: controls outside the work area {(ax, ay, aw, ah)}: {outside}")
    print(f"{label}: window {g['width']}x{g['height']} at {g['x']},{g['y']} in the work area {(ax, ay, aw, ah)}, "
          f"scale {session.factor():.3f}, {len(controls)} controls inside")


def update_then_play_by_clicks(session, label):
    session.click("play-btn")
    wait_for(lambda: session.driver.text("#play-btn") == "PLAY", f"{label}: the download to finish", timeout=120)
    mark = os.path.join(session.game, "wow-started.mark")
    session.click("play-btn")
    wait_for(lambda: os.path.exists(mark), f"{label}: PLAY to start Wow.exe")
    print(f"{label}: UPDATE then PLAY by clicks at the scaled positions")


def wallpaper(session):
    return session.driver.script(
        "return [document.querySelector('.launcher-bg-wallpaper').currentSrc,"
        " performance.getEntriesByType('resource').map((e) => e.name).filter((n) => n.includes('bg_wallpaper'))];")


# ---- accessibility ----

class Axe:
    def __init__(self, session, source):
        self.session = session
        self.source = source
        self.report = []

    def run(self, state):
        driver = self.session.driver
        if not driver.script("return typeof window.axe === 'object';"):
            driver.script(self.source + "\n;return true;")
        result = driver.async_script(AXE_RUN)
        check("violations" in result, f"axe failed in the {state} state: {result}")
        check(not result["violations"], f"axe in the {state} state: {result['violations']}")
        self.report.append(state)


def settings_open(driver):
    return driver.script("const m = document.getElementById('settings-modal');"
                         "return !m.hidden && !m.classList.contains('fade-out');")


def key(name, times=1):
    for _ in range(times):
        x("xdotool", "key", name)
        time.sleep(0.15)


def focus_after(session, name, times=1):
    key(name, times)
    time.sleep(0.2)
    return session.focused()


def walk_tab(session, count, shift=False):
    return [focus_after(session, "shift+Tab" if shift else "Tab") for _ in range(count)]


def axe_in_every_state(session, axe, server, root):
    driver = session.driver
    axe.run("idle")

    session.click("settings-btn")
    wait_for(lambda: settings_open(driver), "the settings dialog")
    time.sleep(1.2)  # past the fade-in: axe measures colours as they are shown
    axe.run("settings, Settings tab")
    session.click("tab-repair")
    axe.run("settings, Repair tab")
    session.click("full-repair-btn")
    wait_for(lambda: driver.attribute("#confirm-modal", "hidden") is None, "the Full-repair question")
    axe.run("Full-repair question")
    session.click("confirm-modal-cancel")
    wait_for(lambda: driver.attribute("#confirm-modal", "hidden") is not None, "the question to close")
    session.click("tab-settings")
    x("xdotool", "key", "Escape")
    wait_for(lambda: driver.attribute("#settings-modal", "hidden") is not None, "the settings dialog to close")

    # Checking: the server is stopped while the check waits for it.
    os.kill(server.pid, signal.SIGSTOP)
    try:
        session.click("check-files-btn")
        wait_for(lambda: "download-active" in driver.attribute(".download-panel", "class"), "the checking state")
        axe.run("checking")
    finally:
        os.kill(server.pid, signal.SIGCONT)
    wait_for(lambda: "download-active" not in driver.attribute(".download-panel", "class"), "the check to end")

    # Error: the file list is gone from the server.
    listfile = os.path.join(root, "downloads", "listfile.nv")
    os.rename(listfile, listfile + ".away")
    try:
        session.click("check-files-btn")
        wait_for(lambda: driver.attribute("#error-modal", "hidden") is None, "the error dialog")
        axe.run("error")
    finally:
        os.rename(listfile + ".away", listfile)
    session.click("error-modal-ok")

    # Downloading: held still by stopping the server once the first bytes have arrived.
    wait_for(lambda: driver.text("#play-btn") == "UPDATE", "UPDATE after the check")
    driver.script(SET_SPEED, "1")
    session.click("play-btn")
    wait_for(lambda: int(driver.attribute("#overall-progress", "aria-valuenow")) > 0, "the download to start",
             interval=0.05)
    os.kill(server.pid, signal.SIGSTOP)
    try:
        check("download-active" in driver.attribute(".download-panel", "class"), "the download ended too soon")
        valuetext = driver.attribute("#overall-progress", "aria-valuetext")
        check(valuetext and re.fullmatch(r"[\d.]+ of [\d.]+ (B|KB|MB|GB)", valuetext), f"total bar's value text {valuetext!r}")
        axe.run("downloading")
        session.click("titlebar-close")
        wait_for(lambda: driver.attribute("#confirm-modal", "hidden") is None, "the close question")
        axe.run("close question")
        session.click("confirm-modal-cancel")
        wait_for(lambda: driver.attribute("#confirm-modal", "hidden") is not None, "the close question to go")
    finally:
        os.kill(server.pid, signal.SIGCONT)
    wait_for(lambda: driver.text("#play-btn") == "PLAY", "the download to finish", timeout=120)
    driver.script(SET_SPEED, "0")
    print("axe: no violation in the states " + ", ".join(axe.report))


def keyboard_walk(session):
    """Tab, Shift+Tab, Enter, Space, Escape and the arrows reach and use every control."""
    driver = session.driver
    driver.script("document.activeElement && document.activeElement.blur();")
    # From the main action to the window buttons (the news panel's list joins only when it scrolls).
    screen_order = ["play-btn", "check-files-btn", "settings-btn", "social-website", "social-discord",
                    "titlebar-minimize", "titlebar-close"]
    seen = walk_tab(session, len(screen_order))
    check(seen == screen_order, f"Tab through the screen reached {seen}")
    back = walk_tab(session, 3, shift=True)
    check(back == screen_order[-2:-5:-1], f"Shift+Tab went to {back}")

    # A link by Enter: handed to the system browser.
    key("Return")  # on the website link
    wait_for(lambda: base.opened(session.browser_log), "Enter on the website link to open the browser")

    # Settings by Enter: focus inside, Tab cycles, Space ticks, the arrows change the tab.
    check(focus_after(session, "shift+Tab") == "settings-btn", "Shift+Tab did not come back to the gear")
    key("Return")
    wait_for(lambda: settings_open(driver), "Enter on the gear to open the settings")
    cycle = ["tab-settings", "limit-download-speed", "download-updates-only", "delete-cache-before-play",
             "settings-modal-close", "tab-settings"]
    check(session.focused() == "settings-modal-close", f"the settings dialog opened with the focus on {session.focused()}")
    seen = walk_tab(session, len(cycle))
    check(seen == cycle, f"Tab in the settings dialog went {seen}")
    seen = walk_tab(session, 2, shift=True)
    check(seen == ["settings-modal-close", "delete-cache-before-play"], f"Shift+Tab in the settings went {seen}")
    before = driver.property("#delete-cache-before-play", "checked")
    key("space")
    check(driver.property("#delete-cache-before-play", "checked") != before, "Space did not change the checkbox")
    key("space")
    check(focus_after(session, "Tab") == "settings-modal-close" and focus_after(session, "Tab") == "tab-settings",
          "Tab from the last field did not wrap to the dialog's start")
    check(focus_after(session, "Down") == "tab-repair", "Down did not move to the Repair tab")
    check(driver.attribute("#tab-repair", "aria-selected") == "true"
          and "active" in driver.attribute("#page-repair", "class"), "Down did not select the Repair tab")
    check(walk_tab(session, 3) == ["quick-repair-btn", "full-repair-btn", "settings-modal-close"],
          "Tab through the Repair page")
    check(focus_after(session, "shift+Tab") == "full-repair-btn", "Shift+Tab back to Full repair")
    check(focus_after(session, "shift+Tab") == "quick-repair-btn", "Shift+Tab back to Quick repair")
    key("Return")  # Quick repair: closes the dialog and runs
    wait_for(lambda: driver.attribute("#settings-modal", "hidden") is not None, "Quick repair to close the dialog")
    wait_for(lambda: "download-active" not in driver.attribute(".download-panel", "class"), "the repair to end")
    wait_for(lambda: session.focused() != "body", "the focus to come back after the repair", timeout=10)

    # Escape gives the focus back to the gear.
    driver.script("document.getElementById('settings-btn').focus();")
    key("Return")
    wait_for(lambda: settings_open(driver), "the settings dialog again")
    key("Escape")
    wait_for(lambda: session.focused() == "settings-btn", "Escape to give the focus back to the gear", timeout=10)
    key("Right")  # arrows outside the tab list change nothing
    check(session.focused() == "settings-btn", "an arrow moved the focus outside the tab list")

    # Check files by Space; the error dialog is trapped and gives the focus back on OK.
    check(focus_after(session, "shift+Tab") == "check-files-btn", "Shift+Tab to Check files")
    key("space")
    wait_for(lambda: "download-active" not in driver.attribute(".download-panel", "class"), "the check to end")
    wait_for(lambda: session.focused() == "check-files-btn", "the focus to stay on Check files after the check",
             timeout=10)
    driver.script("document.getElementById('error-modal-message').textContent = 'Test message';"
                  "document.getElementById('error-modal-retry').hidden = true;"
                  "document.getElementById('error-modal').hidden = false;"
                  "document.getElementById('error-modal-ok').focus();")
    seen = walk_tab(session, 3)
    check(seen == ["error-modal-close", "error-modal-ok", "error-modal-close"], f"Tab in the error dialog went {seen}")
    check(walk_tab(session, 1, shift=True) == ["error-modal-ok"], "Shift+Tab in the error dialog")
    key("Return")
    wait_for(lambda: driver.attribute("#error-modal", "hidden") is not None, "Enter on OK to close the error")
    wait_for(lambda: session.focused() == "check-files-btn", "the focus back on Check files", timeout=10)

    # Minimise by Enter, and back.
    driver.script("document.getElementById('titlebar-minimize').focus();")
    key("Return")
    wait_for(lambda: base.minimised(session.window), "Enter on Minimize to minimise the window")
    x("xdotool", "windowactivate", session.window)
    wait_for(lambda: not base.minimised(session.window), "the window to come back")

    # PLAY by Enter starts the game; Close by Enter ends the launcher.
    driver.script("document.getElementById('play-btn').focus();")
    key("Return")
    wait_for(lambda: os.path.exists(os.path.join(session.game, "wow-started.mark")), "Enter on PLAY to start Wow.exe")
    wait_for(lambda: base.minimised(session.window), "the window to minimise after PLAY")
    x("xdotool", "windowactivate", session.window)
    wait_for(lambda: not base.minimised(session.window), "the window to come back after PLAY")
    driver.script("document.getElementById('titlebar-close').focus();")
    key("Return")
    wait_for(lambda: base.find_window(visible=False) is None, "Enter on Close to close the window")
    print("keyboard: Tab/Shift+Tab through the screen, Enter on a link, the gear, a repair and Minimize, Space on "
          "a checkbox and Check files, arrows on the tabs, Escape; focus trapped in both dialogs and given back")


def updates_only_then_full_update(session, out, label):
    """An empty folder with "Download only updates" ticked: the note under the box says what it
    leaves out; the run fetches the updates and ends on the full UPDATE with the game named
    incomplete, never PLAY; that UPDATE then PLAY."""
    driver = session.driver
    session.click("settings-btn")
    wait_for(lambda: settings_open(driver), "the settings dialog")
    time.sleep(1.2)
    session.click("download-updates-only")
    note = wait_for(lambda: base.page_text(driver, "#download-updates-only-note"), "the note under the box")
    check(re.match(r"\d+ base files of this folder are missing or different: the game cannot start without them", note),
          f"the note read {note!r}")
    base.screenshot(os.path.join(out, "screen-updates-only-note.png"))
    key("Escape")
    wait_for(lambda: driver.attribute("#settings-modal", "hidden") is not None, "the settings dialog to close")
    session.click("check-files-btn")
    wait_for(lambda: "skipped (Download only updates)" in (base.page_text(driver, "#download-summary") or ""),
             "the check to offer the updates alone")
    session.click("play-btn")
    wait_for(lambda: (base.page_text(driver, "#download-summary") or "").startswith("The game is incomplete:"),
             f"{label}: the updates run to end on the incomplete game", timeout=120)
    check(driver.text("#play-btn") == "UPDATE", f"{label}: the updates run ended on {driver.text('#play-btn')}")
    updated = driver.text("#last-updated-label")
    check(updated.endswith("Never"), f"{label}: an incomplete game was stamped updated: {updated!r}")
    base.screenshot(os.path.join(out, "screen-updates-only-incomplete.png"))
    print(f"{label}: 'Download only updates' on an empty folder ended on the full UPDATE "
          f"({base.page_text(driver, '#download-summary')!r}), not PLAY")
    update_then_play_by_clicks(session, label)


# Every control outside the dialogs: its border and colours as drawn.
CONTRAST_LOOK = """
const shown = (el) => el.getClientRects().length > 0;
return [...document.querySelectorAll('button, a[href], input')]
  .filter((el) => !el.closest('.modal-overlay') && shown(el))
  .map((el) => {
    const s = getComputedStyle(el);
    return {id: el.id, border: s.borderTopWidth, borderColor: s.borderTopColor, color: s.color};
  });
"""


def check_high_contrast(args, work, out, axe_source):
    """The desktop's high-contrast theme: the page is asked for more contrast, every control is
    drawn white on black with a white border, and axe finds nothing."""
    x("xdotool", "mousemove", "0", "0")  # no control under the pointer: each is seen as it rests
    session = Session(args, work, "contrast", {"GTK_THEME": "HighContrast"})
    try:
        driver = session.driver
        check(driver.script("return matchMedia('(prefers-contrast: more)').matches;"),
              "GTK_THEME=HighContrast did not reach the page as prefers-contrast: more")
        def faint():
            return [c for c in driver.script(CONTRAST_LOOK) if c["borderColor"] != "rgb(255, 255, 255)"
                    or float(c["border"][:-2]) < 1 or c["color"] != "rgb(255, 255, 255)"]

        # The big button's colours ease from the disabled look of the check for 0.3 s.
        try:
            wait_for(lambda: not faint(), "every control white on black", timeout=10)
        except Failure:
            raise Failure(f"controls without a white border or text under high contrast: {faint()}") from None
        looks = driver.script(CONTRAST_LOOK)
        base.screenshot(os.path.join(out, "screen-high-contrast.png"))
        axe = Axe(session, axe_source)
        axe.run("high contrast, idle")
        session.click("settings-btn")
        wait_for(lambda: settings_open(driver), "the settings dialog")
        time.sleep(1.2)
        base.screenshot(os.path.join(out, "screen-high-contrast-settings.png"))
        axe.run("high contrast, settings")
        print(f"high contrast: prefers-contrast reaches the page, {len(looks)} controls white on black with a "
              "white border, axe clean")
    finally:
        session.close()


def check_tagline_contrast(session, out):
    """The tagline's colour against the darkest halo it gets, measured on the screen: the glyphs
    are found in a frame drawn in pure magenta without halo, the backdrop in a frame without
    the letters themselves."""
    driver = session.driver
    g = base.geometry(session.window)
    f = session.factor()
    r = driver.script("const r = document.querySelector('.tavrin-tagline').getBoundingClientRect();"
                      "return [r.left, r.top, r.width, r.height];")
    crop = f"{round(r[2] * f)}x{round(r[3] * f)}+{round(g['x'] + r[0] * f)}+{round(g['y'] + r[1] * f)}"

    def grab(style):
        driver.script(f"document.querySelector('.tavrin-tagline').setAttribute('style', {style!r});")
        time.sleep(1.5)
        ppm = subprocess.run(["import", "-silent", "-window", "root", "-crop", crop, "+repage", "-depth", "8", "ppm:-"],
                             capture_output=True, check=True).stdout
        header = ppm.split(b"\n", 3)
        return ppm[len(b"\n".join(header[:3])) + 1:]

    mask = grab("color: #ff00ff; text-shadow: none")
    backdrop = grab("color: transparent")
    driver.script("document.querySelector('.tavrin-tagline').removeAttribute('style');")

    def luminance(rgb):
        def channel(c):
            c /= 255
            return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
        return 0.2126 * channel(rgb[0]) + 0.7152 * channel(rgb[1]) + 0.0722 * channel(rgb[2])

    text = luminance((0xff, 0xe8, 0xb0))
    behind = [luminance(backdrop[i:i + 3]) for i in range(0, min(len(mask), len(backdrop)) - 2, 3)
              if mask[i] > 200 and mask[i + 1] < 60 and mask[i + 2] > 200]
    check(len(behind) > 200, f"only {len(behind)} tagline pixels found")
    behind.sort()
    worst = behind[int(len(behind) * 0.98)]  # the brightest backdrop under the letters, less outliers
    ratio = (text + 0.05) / (worst + 0.05)
    check(ratio >= 4.5, f"tagline contrast {ratio:.2f} : 1 over its backdrop")
    print(f"tagline: {ratio:.1f} : 1 over the brightest 2% of its backdrop ({len(behind)} glyph pixels)")


def shimmer(session):
    """Whether the page is asked for reduced motion, and the shimmer's animation while a run is on."""
    return session.driver.script(
        "const panel = document.querySelector('.download-panel');"
        "const active = panel.classList.contains('download-active');"
        "panel.classList.add('download-active');"
        "const name = getComputedStyle(document.querySelector('.progress-fill'), '::before').animationName;"
        "if (!active) panel.classList.remove('download-active');"
        "return [matchMedia('(prefers-reduced-motion: reduce)').matches, name];")


# ---- the screens ----

def run(args):
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="tavrin-screens-")
    server = screen = session = None
    try:
        with open(args.axe, encoding="utf-8") as f:
            axe_source = f.read()
        _, files, root = base.make_distribution(work, args.publish, args.key)
        # A file large enough for a download that can be caught in the act at 1 MB/s.
        big = os.path.join(work, "client", "Data", "big.MPQ")
        with open(big, "wb") as f:
            f.write(os.urandom(6_000_000))
        # And an update beside the base game, for "Download only updates".
        updates = os.path.join(work, "updates")
        os.makedirs(os.path.join(updates, "Data"))
        with open(os.path.join(updates, "Data", "patch-1.MPQ"), "wb") as f:
            f.write(os.urandom(40_000))
        shutil.rmtree(root)
        key_file = os.path.join(work, "key.txt")
        subprocess.run([args.publish, "--client", os.path.join(work, "client"), "--updates", updates, "--version",
                        "1.0.0", "--out", root, "--articles", os.path.join(work, "articles.json"),
                        "--key-file", key_file],
                       check=True, capture_output=True)
        server = subprocess.Popen([args.server, root, str(args.port)], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        check(server.stdout.readline().strip() == "ready", "the test server did not start")

        # 1024 x 600: the scaled window, the audit, the keyboard.
        screen = Screen(1024, 600, work)
        session = Session(args, work, "small")
        check_fits(session, "1024x600")
        src, fetched = wallpaper(session)
        check(src.endswith("/bg_wallpaper.png") and not any("@2x" in n for n in fetched),
              f"at scale 1 the page showed {src} and fetched {fetched}")
        motion = shimmer(session)
        check(motion == [False, "elvish-shimmer"], f"the shimmer without a reduced-motion request: {motion}")
        check_tagline_contrast(session, out)
        axe_in_every_state(session, Axe(session, axe_source), server, root)
        base.screenshot(os.path.join(out, "screen-1024x600.png"))
        keyboard_walk(session)
        session.close()
        session = None
        # A second game folder: "Download only updates", then UPDATE -> PLAY by clicks.
        session = Session(args, work, "small-clicks")
        updates_only_then_full_update(session, out, "1024x600")
        session.close()
        session = None
        check_high_contrast(args, work, out, axe_source)
        screen.close()

        # 1280 x 720 above a docked taskbar.
        screen = Screen(1280, 720, work)
        screen.add_dock(args.dock, 48)
        session = Session(args, work, "docked", reduced_motion=True)
        check_fits(session, "1280x720, 48 px dock")
        motion = shimmer(session)
        check(motion == [True, "none"], f"the shimmer under a reduced-motion request: {motion}")
        print("reduced motion: the shimmer stops; without the request it runs")
        base.screenshot(os.path.join(out, "screen-1280x720-dock.png"))
        update_then_play_by_clicks(session, "1280x720, 48 px dock")
        session.close()
        session = None
        screen.close()

        # 1920 x 1080 at scale 2.
        screen = Screen(1920, 1080, work)
        session = Session(args, work, "hidpi", {"GDK_SCALE": "2"})
        check_fits(session, "1920x1080 at GDK_SCALE=2")
        src, fetched = wallpaper(session)
        check(src.endswith("/bg_wallpaper@2x.png"), f"at scale 2 the page showed {src}")
        base.screenshot(os.path.join(out, "screen-1920x1080-scale2.png"))
        update_then_play_by_clicks(session, "1920x1080 at GDK_SCALE=2")
        session.close()
        session = None
        screen.close()
        screen = None
        return 0
    except Exception as failure:
        if screen:
            base.screenshot(os.path.join(out, "screens-failure.png"))
        if not isinstance(failure, Failure):
            traceback.print_exc()
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        if session:
            session.close()
        if screen:
            screen.close()
        if server:
            os.kill(server.pid, signal.SIGCONT)
            server.stdin.close()
            server.terminate()
            server.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("launcher", "server", "publish", "dock", "axe", "key", "out"):
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("--port", required=True, type=int)
    args = parser.parse_args()
    if not shutil.which("Xvfb") or not shutil.which("openbox"):
        # A CI whose screens test skipped has not tested the screens: there, a skip fails.
        if os.environ.get("CI") == "true":
            print("Xvfb and openbox are needed: the screens test cannot run, and CI=true forbids skipping it",
                  file=sys.stderr)
            return 1
        print("Xvfb and openbox are needed: screens test skipped", file=sys.stderr)
        return 77
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
