#!/usr/bin/env python3
"""The player's screen by keyboard and against a server that is busy, stalled, gone, lying or
another server's.

One distribution (base game files and an update) is served by tavrin-window-test-server, whose
standard input also makes one path answer a status, take requests and send nothing, or be served
again. The launcher runs from two game folders in turn, with one page storage, as one user's two
installations would.

Checks, in the order a player meets them:
- Tab and Shift+Tab, pressed on the real keyboard from the start-up screen, the settings dialog, a
  running download, the close question and an error dialog, always land on a control of the page
  that shows a focus ring, and the page keeps the keyboard (the focus never goes to the window);
- ticking "Download only updates" changes the size beside UPDATE at once, and unticking it back;
- "3" confirmed, then "3x" typed and the field left: the limit stays 3 MB/s and the field says so;
- during a throttled download, Alt+F4 and the window manager's close (as a taskbar sends it) each
  ask the close question, and "Keep downloading" keeps the window and the run;
- after CANCEL the size beside UPDATE leaves out what is already in;
- a busy answer's countdown, then "Waiting for the server…" while the next attempt hangs;
- each failure kind, made by the server: its plain line first, the exact text below, and only the
  buttons that can help (a table of cases), with axe-core clean in the error state;
- the download completes; the second folder's "Last time updated" reads Never while the first
  folder's keeps its time, and "Last time checked" shows a time.

Standard library only; uses window_test.py's helpers. Saves screenshots into --out.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_test as base  # noqa: E402
from window_test import Failure, WebDriver, check, page_text, wait_for, x  # noqa: E402

MANIFEST = "/downloads/listfile.nv"

# Where the focus is, whether it shows, and whether the page still holds the keyboard.
FOCUS = """
const a = document.activeElement;
const s = a ? getComputedStyle(a) : null;
return {id: a && a !== document.body ? (a.id || a.tagName) : 'body',
        ring: Boolean(s) && s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0,
        page: document.hasFocus()};
"""

AXE_RUN = """
const done = arguments[arguments.length - 1];
axe.run(document, {resultTypes: ['violations']}).then(
  (r) => done({violations: r.violations.map((v) => ({id: v.id, impact: v.impact,
    nodes: v.nodes.map((n) => n.target.join(' ')).slice(0, 5)}))}),
  (e) => done({error: String(e)}));
"""


class Server:
    """tavrin-window-test-server over ROOT, with its per-path behaviours."""

    def __init__(self, binary, root, port):
        self.binary, self.root, self.port = binary, root, port
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen([self.binary, self.root, str(self.port)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        check(self.proc.stdout.readline().strip() == "ready", "the test server did not start")

    def stop(self):
        if self.proc:
            self.proc.stdin.close()
            self.proc.terminate()
            self.proc.wait(timeout=20)
            self.proc = None

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        check(self.proc.stdout.readline().strip() == "done", f"the test server did not take {line!r}")


def make_distribution(work, publish, key, name="www"):
    """Base game files and one update, published under work/NAME. Returns (root, game, updates)."""
    client = os.path.join(work, "client")
    updates = os.path.join(work, "updates")
    game = {"Data/a-base.MPQ": 150_000, "Data/b-base.MPQ": 150_000, "Wow.exe": 20_000}
    update = {"Data/patch-1.MPQ": 60_000}
    if not os.path.isdir(client):
        rng = __import__("random").Random(32)
        for folder, listed in ((client, game), (updates, update)):
            for rel, size in listed.items():
                path = os.path.join(folder, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(rng.randbytes(size))
    key_file = os.path.join(work, f"key-{name}.txt")
    with open(key_file, "w") as f:
        f.write(key)
    root = os.path.join(work, name)
    subprocess.run([publish, "--client", client, "--updates", updates, "--version", "1.0.0", "--out", root,
                    "--key-file", key_file], check=True, capture_output=True)
    return root, game, update


def make_game_folder(work, name, launcher):
    game = os.path.join(work, name)
    os.makedirs(game)
    binary = os.path.join(game, "tavrin-launcher")
    shutil.copy2(launcher, binary)
    return game, binary


def focus(driver):
    return driver.script(FOCUS)


def press(key):
    x("xdotool", "key", key)
    time.sleep(0.25)


def check_keyboard_round(driver, state, presses=9):
    """Tab and Shift+Tab from where the focus is: every step lands on a control of the page that
    shows its ring, and the page keeps the keyboard."""
    seen = []
    for key in ["shift+Tab"] * 2 + ["Tab"] * presses:
        press(key)
        f = focus(driver)
        seen.append(f["id"])
        check(f["page"] and f["id"] != "body", f"{state}: {key} left the page ({seen})")
        check(f["ring"], f"{state}: {key} reached {f['id']} without a visible focus ring ({seen})")
    print(f"keyboard, {state}: {' '.join(seen)}")
    return seen


def settings_open(driver):
    return driver.script("const m = document.getElementById('settings-modal');"
                         "return !m.hidden && !m.classList.contains('fade-out');")


def open_settings(driver):
    driver.click("#settings-btn")
    wait_for(lambda: settings_open(driver), "the settings dialog")


def close_settings(driver):
    driver.click("#settings-modal-close")
    wait_for(lambda: driver.attribute("#settings-modal", "hidden") is not None, "the settings dialog to fade out")


def set_speed(driver, text):
    open_settings(driver)
    driver.clear("#limit-download-speed")
    if text:
        driver.type("#limit-download-speed", text)
    driver.script(base.LEAVE)
    close_settings(driver)


def stored(driver, key):
    return driver.script("const [k] = arguments; const v = Object.keys(localStorage).filter((n) => n === k ||"
                         " n.startsWith(k + '@')); return v.map((n) => [n, localStorage.getItem(n)]);", key)


def run_axe(driver, axe_source, state):
    if not driver.script("return typeof window.axe === 'object';"):
        driver.script(axe_source + "\n;return true;")
    result = driver.async_script(AXE_RUN)
    check("violations" in result, f"axe failed in the {state} state: {result}")
    check(not result["violations"], f"axe in the {state} state: {result['violations']}")


# ---- the checks ----

def check_start_and_settings(driver, out, game, update):
    wait_for(lambda: driver.text("#play-btn") == "UPDATE", "the start-up check to offer UPDATE")
    wait_for(lambda: focus(driver)["id"] == "play-btn", "the focus on UPDATE", timeout=10)
    round_ = check_keyboard_round(driver, "start-up")
    check(round_[:2] == ["titlebar-close", "titlebar-minimize"], f"Shift+Tab from UPDATE went {round_[:2]}")
    check("play-btn" in round_[2:], f"Tab never came round to UPDATE: {round_}")
    base.screenshot(os.path.join(out, "player-keyboard-ring.png"))

    whole = base.size_text(sum(game.values()) + sum(update.values()))
    line = page_text(driver, "#download-summary") or ""
    check(f"{len(game) + len(update)} files \u00b7 {whole}" in line, f"before the box: {line!r}")
    open_settings(driver)
    check_keyboard_round(driver, "settings", presses=7)
    driver.click("#download-updates-only")
    close_settings(driver)
    only = base.size_text(sum(update.values()))
    expected = f"1 file \u00b7 {only} to download \u00b7 {len(game)} base files skipped (Download only updates)"
    base.wait_text(driver, "#download-summary", expected, "the size line to follow the box", timeout=5)
    open_settings(driver)
    driver.click("#download-updates-only")
    close_settings(driver)
    wait_for(lambda: f"{whole}" in (page_text(driver, "#download-summary") or ""), "the whole size back", timeout=5)
    print(f"Download only updates: {line!r} -> {expected!r} -> back, before UPDATE")

    # "3" confirmed, then "3x" typed and the field left by Tab: 3 MB/s stays, and the field says so.
    open_settings(driver)
    driver.click("#limit-download-speed")
    # On the real keyboard, as a player types: select all, type over, Enter.
    press("ctrl+a")
    x("xdotool", "type", "--delay", "60", "3")
    press("Return")
    check(stored(driver, "downloadSpeedLimit") == [["downloadSpeedLimit", "3"]],
          f"Enter did not apply 3: stored {stored(driver, 'downloadSpeedLimit')}")
    press("ctrl+a")
    x("xdotool", "type", "--delay", "60", "3x")
    check(page_text(driver, "#limit-download-speed-error") is None, "the field judged a text still being typed")
    press("Tab")
    mark = page_text(driver, "#limit-download-speed-error")
    check(mark and mark.endswith("Still in force: 3 MB/s."),
          f"after leaving '3x' the field says {mark!r} (field {driver.property('#limit-download-speed', 'value')!r}, "
          f"focus {focus(driver)}, stored {stored(driver, 'downloadSpeedLimit')})")
    check(stored(driver, "downloadSpeedLimit") == [["downloadSpeedLimit", "3"]],
          f"stored {stored(driver, 'downloadSpeedLimit')}")
    base.screenshot(os.path.join(out, "player-speed-3x.png"))
    close_settings(driver)
    print(f"speed field: '3x' left keeps 3 MB/s ({mark!r})")


def check_closing_asks(driver, args, window, out):
    """A throttled download; each close from outside the page asks, Keep downloading keeps it."""
    set_speed(driver, "0,02")
    driver.click("#play-btn")
    wait_for(lambda: driver.attribute("#cancel-btn", "hidden") is None, "the download to start")
    wait_for(lambda: focus(driver)["id"] == "cancel-btn", "the focus on CANCEL", timeout=10)
    check_keyboard_round(driver, "downloading", presses=8)
    for how, close in (("Alt+F4", lambda: press("alt+F4")),
                       ("the window manager's close", lambda: x(args.close_window, window))):
        close()
        wait_for(lambda: driver.attribute("#confirm-modal", "hidden") is None, f"{how} to ask")
        message = driver.text("#confirm-modal-message")
        check(message == "The download stops; what is already in stays for next time.", f"{how} asked {message!r}")
        check(focus(driver)["id"] == "confirm-modal-cancel", f"{how}: Keep downloading is not the default")
        if how == "Alt+F4":
            check_keyboard_round(driver, "close question", presses=3)
            base.screenshot(os.path.join(out, "player-close-question.png"))
        driver.click("#confirm-modal-cancel")
        wait_for(lambda: driver.attribute("#confirm-modal", "hidden") is not None, "the question to go")
        time.sleep(1.0)
        check(base.find_window() is not None, f"the window closed after {how} and Keep downloading")
        check(driver.attribute("#cancel-btn", "hidden") is None, f"the download stopped after {how}")
    print("closing during a download: Alt+F4 and the window manager's close asked; Keep downloading kept it")


def check_cancel_figures(driver):
    wait_for(lambda: not (page_text(driver, "#download-size") or "0 ").startswith("0 "), "some bytes in")
    driver.click("#cancel-btn")
    wait_for(lambda: driver.text("#play-btn") == "UPDATE", "CANCEL to give UPDATE back")
    line = page_text(driver, "#download-summary") or ""
    found = re.fullmatch(r"\d+ files \u00b7 (\S+ [KMG]?B) to download \u00b7 (\S+ [KMG]?B) already in", line)
    check(found, f"the size line after CANCEL read {line!r}")
    print(f"CANCEL: {line!r}")


def check_countdown(driver, server, out):
    """A busy answer's wait counts down; the attempt after it hangs: "Waiting for the server…"."""
    # A file the earlier runs have not brought in yet (they go in the list's order).
    busy = "/downloads/game-files/Wow.exe"
    set_speed(driver, "")
    server.command(f"status {busy} 503")
    driver.click("#play-btn")
    texts = []

    def after_countdown():
        text = page_text(driver, "#download-wait")
        if text and (not texts or texts[-1] != text):
            texts.append(text)
            if text.startswith("Server busy") and len(texts) == 1:
                server.command(f"silent {busy}")  # the next attempt takes the request and hangs
        return texts and text == "Waiting for the server\u2026" and any(t.startswith("Server busy") for t in texts)

    wait_for(after_countdown, "the countdown and then the waiting line", timeout=60, interval=0.1)
    check(re.fullmatch(r"Server busy \u2014 retrying in \d+ s", texts[0]), f"the wait read {texts}")
    base.screenshot(os.path.join(out, "player-waiting.png"))
    check(driver.attribute("#cancel-btn", "disabled") is None, "CANCEL is disabled while the attempt hangs")
    driver.click("#cancel-btn")
    wait_for(lambda: driver.text("#play-btn") == "UPDATE", "CANCEL to end the hanging attempt", timeout=15)
    server.command(f"clear {busy}")
    print(f"waits: {' -> '.join(texts)}")


def other_key_site(args, work):
    """The same distribution published with another resource key: its downloads folder."""
    root, _, _ = make_distribution(work, args.publish, "OtherKey0123456789abcdefABCDEF01", name="www-other")
    return os.path.join(root, "downloads")


def check_failures(driver, args, server, root, work, out):
    """Each failure kind the server can cause: plain line, exact text, the buttons that help."""
    listfile = os.path.join(root, "downloads", "listfile.nv")
    fingerprints = os.path.join(root, "downloads", "key-fingerprints.txt")
    foreign = other_key_site(args, work)
    damaged = os.path.join(root, "downloads", "updates", "Data", "patch-1.MPQ")  # the last file fetched

    def swap(path, other):
        os.rename(path, path + ".kept")
        shutil.copy(other, path)
        return lambda: os.replace(path + ".kept", path)

    def other_key():
        # The list sealed with another key, and the site naming that key as its own.
        undo = [swap(listfile, os.path.join(foreign, "listfile.nv")),
                swap(fingerprints, os.path.join(foreign, "key-fingerprints.txt"))]
        return lambda: [u() for u in undo]

    def corrupt():
        size = os.path.getsize(damaged)
        os.rename(damaged, damaged + ".kept")
        with open(damaged, "wb") as f:
            f.write(b"\x5a" * size)  # the listed size, other bytes
        return lambda: os.replace(damaged + ".kept", damaged)

    def busy():
        server.command(f"status {MANIFEST} 503")
        return lambda: server.command(f"clear {MANIFEST}")

    def gone():
        server.stop()
        return server.start

    # name, what makes it, the button that runs it, the plain line's gist, the button beside OK
    cases = [
        ("no answer", gone, "#check-files-btn", "The server stopped answering", "Retry"),
        ("busy", busy, "#check-files-btn", "The server is too busy", "Retry"),
        ("another server's key", other_key, "#check-files-btn",
         "This launcher does not belong to this server", None),
        ("a damaged file", corrupt, "#play-btn", "The server sent a damaged file", "Check files"),
    ]
    for name, arrange, start, line, button in cases:
        wait_for(lambda: driver.attribute("#cancel-btn", "hidden") is not None and
                 driver.attribute("#play-btn", "disabled") is None, "an idle screen")
        undo = arrange()
        try:
            driver.click(start)
            wait_for(lambda: base.error_shown(driver), f"{name}: the error dialog", timeout=120)
            described = driver.script(base.DESCRIPTION)
            check(described[0].startswith(line), f"{name}: the dialog begins {described[0]!r}")
            check(described[-1] == driver.text("#error-modal-message") and described[-1] != described[0],
                  f"{name}: the exact text is not below the line: {described}")
            retry = driver.script("const r = document.getElementById('error-modal-retry');"
                                  "return r.hidden ? null : r.textContent;")
            check(retry == button, f"{name}: the dialog offers {retry!r} beside OK, not {button!r}")
            if name == "a damaged file":
                run_axe(driver, open(args.axe).read(), "error")
                check_keyboard_round(driver, "error dialog", presses=4)
            base.screenshot(os.path.join(out, f"player-failure-{name.replace(' ', '-')}.png"))
            driver.click("#error-modal-ok")
        finally:
            undo()
        print(f"failure, {name}: {described[0]!r}; {retry or 'OK only'}")


def check_two_folders(driver, args, work):
    first, first_binary = args.folders[0]
    second, second_binary = make_game_folder(work, "game-b", args.launcher)
    driver.start(second_binary)
    wait_for(lambda: driver.text("#play-btn") == "UPDATE", "the second folder's check")
    updated = page_text(driver, "#last-updated-label .placeholder")
    checked = page_text(driver, "#last-checked-label .placeholder")
    check(updated == "Never", f"a new folder shows 'Last time updated: {updated}'")
    check(checked == "just now", f"'Last time checked' reads {checked!r}")
    driver.end()
    base.stop_launchers(second_binary)
    driver.start(first_binary)
    wait_for(lambda: driver.text("#play-btn") == "PLAY", "the first folder's check")
    updated = page_text(driver, "#last-updated-label .placeholder")
    check(updated in ("just now", "1 min ago", "2 min ago"), f"the first folder's last update reads {updated!r}")
    driver.end()
    base.stop_launchers(first_binary)
    print(f"two folders: the new one reads Never, the first keeps {updated!r}")


def run(args):
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    helpers = []
    driver = None
    server = None
    work = tempfile.mkdtemp(prefix="tavrin-player-")
    binaries = []
    try:
        if args.start_wm:
            helpers.append(subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"),
                     "openbox to start", timeout=30)
        root, game_files, update = make_distribution(work, args.publish, args.key)
        server = Server(args.server, root, args.port)
        server.start()
        game, binary = make_game_folder(work, "game-a", args.launcher)
        binaries.append(binary)
        args.folders = [(game, binary)]

        env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"), XDG_CACHE_HOME=os.path.join(work, "cache"),
                   XDG_CONFIG_HOME=os.path.join(work, "config"), NO_AT_BRIDGE="1")
        port = base.free_port()
        helpers.append(subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        driver = WebDriver(port)
        wait_for(lambda: driver.request("GET", "/status", timeout=5).get("ready"), "WebKitWebDriver", timeout=30)

        driver.start(binary)
        window = wait_for(base.find_window, "the launcher window")
        check_start_and_settings(driver, out, game_files, update)
        check_closing_asks(driver, args, window, out)
        check_cancel_figures(driver)
        check_countdown(driver, server, out)
        check_failures(driver, args, server, root, work, out)

        wait_for(lambda: driver.text("#play-btn") == "UPDATE", "UPDATE after the failures")
        driver.click("#play-btn")
        wait_for(lambda: driver.text("#play-btn") == "PLAY", "the download to complete", timeout=120)
        check(page_text(driver, "#last-updated-label .placeholder") == "just now", "no update time after UPDATE")
        driver.end()
        base.stop_launchers(binary)
        check_two_folders(driver, args, work)
        return 0
    except Exception as failure:  # keep a picture of the screen for the log
        base.screenshot(os.path.join(out, "player-failure.png"))
        if not isinstance(failure, Failure):
            traceback.print_exc()
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        if driver:
            driver.end()
        for b in binaries:
            base.stop_launchers(b)
        base.stop_launchers(os.path.join(work, "game-b", "tavrin-launcher"))
        if server:
            try:
                server.stop()
            except (OSError, subprocess.TimeoutExpired):
                pass
        base.stop_helpers(helpers)
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--launcher", required=True, help="the WebDriver-enabled tavrin-launcher build")
    parser.add_argument("--server", required=True, help="tavrin-window-test-server")
    parser.add_argument("--publish", required=True, help="tavrin-publish")
    parser.add_argument("--close-window", required=True, help="tavrin-test-close-window")
    parser.add_argument("--axe", required=True, help="axe-core's axe.min.js")
    parser.add_argument("--key", required=True, help="the test build's resource key")
    parser.add_argument("--port", required=True, type=int, help="the test build's server port")
    parser.add_argument("--out", required=True, help="folder for the screenshots")
    parser.add_argument("--start-wm", action="store_true", help="start openbox first (private X server)")
    args = parser.parse_args()
    if not os.path.isfile(args.axe):
        # A run without axe-core would pass without the audit it promises.
        print(f"axe-core is missing at {args.axe}: run scripts/setup.sh (npm ci in web/)", file=sys.stderr)
        return 1
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
