#!/usr/bin/env python3
"""The launcher's real window, end to end.

A WebDriver-enabled build of tavrin-launcher is copied into a temporary game folder (the
launcher directory is the executable's folder), next to a stand-in Wow.exe. A distribution made
with tavrin-publish is served over HTTPS on 127.0.0.1 by tavrin-window-test-server. WebKitWebDriver
starts the launcher and drives its page; xwininfo, xprop and xdotool look at the window from the
outside.

Checks: no mostly light frame between the window's appearance and the page's paint; the window's
size, title, frame, icon and centring; the bridge (greet refused by the access list, unknown
names, get_install_dir, fetch_articles, URL opening, messages without the bridge's secret); links
handed to a stand-in system browser; the start-up check turning the button to UPDATE with the
focus on it, the whole game's size and the free space beside it, and the server's news in its
panel; the speed field reading or flagging "1e9", "3x", " 4" and "-1"; UPDATE stopped by a 404 at
the third of five files with a plain first line first in the error dialog's description, a
Retry, and the figures reached kept behind it; the retry, throttled by a speed limit typed with a
decimal comma, showing "waiting for the server" while the server is stopped and the run's own
word on a wait (a faked event), asking before the window closes (and staying), then stopped with
CANCEL (back to UPDATE, no dialog); the next UPDATE completing and the server's access log showing
files one and two requested only once; Full repair asking first and naming the size; dragging by
the title strip but not by a button; a press in the settings dialog released outside it leaving
it open, Escape closing it; a double click on PLAY starting Wow.exe once and minimising the
window; a settings change surviving a restart, where a server without news shows no panel; and,
as root, a read-only game folder named by the start-up check. Saves screenshots into --out.

Standard library only. Run inside an X session (run.sh provides one).
"""

import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.error
import urllib.request

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
TITLE = "Tavrin-WoW Launcher      "
WIDTH, HEIGHT = 1100, 680

# Resolves with {ok: value} or {error: text} for any bridge call.
CALL = """
const [what, a, b, done] = arguments;
const bridge = window.__TAVRIN__;
const call = what === 'invoke' ? bridge.invoke(a, b) : bridge.openUrl(a);
call.then((value) => done({ok: value}), (error) => done({error}));
"""

# Posts straight to the message channel, as a page script or a frame without the bridge could.
RAW_POST = """
const [message, done] = arguments;
window.webkit.messageHandlers.tavrin.postMessage(JSON.stringify(message))
  .then((reply) => done({reply}), (error) => done({failed: String(error)}));
"""


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(probe, what, timeout=90.0, interval=0.25):
    """Polls probe() until it returns a truthy value; fails with the last value seen."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = probe()
        except (WebDriverError, subprocess.CalledProcessError, OSError) as error:
            last = error
        else:
            if last:
                return last
        time.sleep(interval)
    raise Failure(f"timed out waiting for {what} (last: {last!r})")


class WebDriverError(Exception):
    pass


class WebDriver:
    """The few W3C WebDriver endpoints the test needs."""

    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def request(self, method, path, body=None, timeout=120):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as response:
                return json.load(response)["value"]
        except urllib.error.HTTPError as error:
            try:
                value = json.load(error)["value"]
                raise WebDriverError(f"{value.get('error')}: {value.get('message')}") from None
            except (ValueError, KeyError):
                raise WebDriverError(f"HTTP {error.code} for {method} {path}") from None

    def start(self, binary):
        value = self.request("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": []}}}})
        self.session = value["sessionId"]

    def end(self):
        if self.session:
            try:
                self.request("DELETE", f"/session/{self.session}", timeout=30)
            except (WebDriverError, OSError):
                pass  # the window may already have closed itself
            self.session = None

    def _s(self, method, path, body=None):
        return self.request(method, f"/session/{self.session}{path}", body)

    def find(self, css):
        return self._s("POST", "/element", {"using": "css selector", "value": css})[ELEMENT]

    def text(self, css):
        return self._s("GET", f"/element/{self.find(css)}/text")

    def attribute(self, css, name):
        return self._s("GET", f"/element/{self.find(css)}/attribute/{name}")

    def property(self, css, name):
        return self._s("GET", f"/element/{self.find(css)}/property/{name}")

    def click(self, css):
        self._s("POST", f"/element/{self.find(css)}/click", {})

    def clear(self, css):
        self._s("POST", f"/element/{self.find(css)}/clear", {})

    def type(self, css, text):
        self._s("POST", f"/element/{self.find(css)}/value", {"text": text})

    def script(self, source, *args):
        return self._s("POST", "/execute/sync", {"script": source, "args": list(args)})

    def async_script(self, source, *args):
        return self._s("POST", "/execute/async", {"script": source, "args": list(args)})

    def invoke(self, command, args=None):
        return self.async_script(CALL, "invoke", command, {} if args is None else args)

    def open_url(self, url):
        return self.async_script(CALL, "openUrl", url, None)


# ---- the window from the outside ----

def x(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def find_window(visible=True):
    args = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--name", "^Tavrin-WoW Launcher"]
    ids = subprocess.run(args, capture_output=True, text=True).stdout.split()
    return ids[0] if ids else None


def geometry(window):
    info = x("xwininfo", "-id", window)
    field = lambda name: re.search(rf"{name}:\s+(\S+)", info).group(1)
    return {"x": int(field("Absolute upper-left X")), "y": int(field("Absolute upper-left Y")),
            "width": int(field("Width")), "height": int(field("Height")), "map": field("Map State")}


def workarea():
    """The desktop's work area (the window manager's, or the whole screen without one)."""
    found = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", x("xprop", "-root", "_NET_WORKAREA"))
    if found:
        return tuple(int(v) for v in found.groups())
    root = x("xwininfo", "-root")
    width = int(re.search(r"Width:\s+(\d+)", root).group(1))
    height = int(re.search(r"Height:\s+(\d+)", root).group(1))
    return 0, 0, width, height


def minimised(window):
    state = x("xprop", "-id", window, "_NET_WM_STATE")
    return "_NET_WM_STATE_HIDDEN" in state or geometry(window)["map"] != "IsViewable"


def drag(from_x, from_y, dx, dy, window=None, start=None):
    """Presses at (from_x, from_y), moves the pointer by (dx, dy) and lets go. Given the window
    and its geometry before the press, waits with the button down until the window has followed
    the pointer: the press reaches the page, whose handler asks the window to start moving, and
    on a busy machine that round trip can take seconds. Small moves meanwhile give a move that
    starts late a motion to follow."""
    x("xdotool", "mousemove", str(from_x), str(from_y))
    x("xdotool", "mousedown", "1")
    for step in range(1, 11):
        x("xdotool", "mousemove", str(from_x + dx * step // 10), str(from_y + dy * step // 10))
        time.sleep(0.05)
    if window is None:
        time.sleep(1.3)  # nothing to wait for: room for a wrong move to show up
    else:
        to_x, to_y = from_x + dx, from_y + dy

        def followed():
            x("xdotool", "mousemove", str(to_x + 1), str(to_y), "mousemove", str(to_x), str(to_y))
            g = geometry(window)
            return (g["x"] - start["x"], g["y"] - start["y"]) == (dx, dy)

        try:
            wait_for(followed, "the window to follow the pointer", timeout=30, interval=0.2)
        except Failure:
            pass  # the caller reports where the window ended up
    x("xdotool", "mouseup", "1")
    time.sleep(0.5)


class FrameWatcher:
    """Takes screenshots of the window's area one after another from before the launcher starts
    until stop(): the frames a player sees while the window appears and the page paints."""

    def __init__(self):
        ax, ay, aw, ah = workarea()
        self.area = f"{WIDTH}x{HEIGHT}+{ax + (aw - WIDTH) // 2}+{ay + (ah - HEIGHT) // 2}"
        self.frames = []  # (seconds since start, share of light pixels)
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        t0 = time.monotonic()
        while not self.done.is_set():
            # A scaled-down copy is enough to tell a light frame from the dark page.
            shot = subprocess.run(["import", "-silent", "-window", "root", "-crop", self.area, "+repage",
                                   "-resize", "10%", "-depth", "8", "ppm:-"], capture_output=True).stdout
            if shot:
                self.frames.append((time.monotonic() - t0, light_share(shot)))

    def start(self):
        self.thread.start()

    def stop(self):
        self.done.set()
        self.thread.join()


def light_share(ppm):
    """Share of the pixels of a binary PPM image that are light (luma above 170 of 255)."""
    fields, pos = [], 0
    while len(fields) < 4:  # magic, width, height, maximum value
        while ppm[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not ppm[end:end + 1].isspace():
            end += 1
        fields.append(ppm[pos:end])
        pos = end
    pixels = ppm[pos + 1:]
    count = len(pixels) // 3
    light = sum(1 for i in range(0, count * 3, 3)
                if pixels[i] * 299 + pixels[i + 1] * 587 + pixels[i + 2] * 114 > 170_000)
    return light / max(count, 1)


def screenshot(path):
    time.sleep(1.5)  # let the software renderer put the latest frame on the screen
    subprocess.run(["import", "-window", "root", path], check=False)
    print(f"screenshot: {path}")


# ---- fixtures ----

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_distribution(work, publish, key):
    """A small client folder published into a served tree; returns (client dir, served root)."""
    client = os.path.join(work, "client")
    # Published in this order: the third file is the large one.
    files = {
        "Data/a-first.bin": os.urandom(20_000),
        "Data/b-second.bin": os.urandom(20_000),
        "Data/common.MPQ": os.urandom(300_000),
        "Data/enUS/locale-enUS.MPQ": os.urandom(50_000),
        "Interface/readme.txt": b"Welcome to Tavrin.\n",
    }
    for rel, data in files.items():
        path = os.path.join(client, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    articles = os.path.join(work, "articles.json")
    with open(articles, "w") as f:
        json.dump({"articles": [{"badge": "News", "title": "The realm is open", "link": "https://example.com/news",
                                 "order": 1, "description": "Come in."}]}, f)
    key_file = os.path.join(work, "key.txt")
    with open(key_file, "w") as f:
        f.write(key)
    root = os.path.join(work, "www")
    subprocess.run([publish, "--client", client, "--version", "1.0.0", "--out", root,
                    "--articles", articles, "--key-file", key_file], check=True, capture_output=True)
    return client, files, root


def make_browser(work, env):
    """A stand-in system browser: the default handler for http, https and mailto in the test's
    own XDG folders, which appends every URL it is given to a log file. Returns the log's path."""
    log = os.path.join(work, "opened.log")
    script = os.path.join(work, "browser.sh")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{log}"\n')
    os.chmod(script, 0o755)
    apps = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    schemes = ["http", "https", "mailto"]
    with open(os.path.join(apps, "tavrin-test-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Test browser\n"
                f"Exec={script} %u\nMimeType=" + "".join(f"x-scheme-handler/{s};" for s in schemes) + "\n")
    os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
    with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" +
                "".join(f"x-scheme-handler/{s}=tavrin-test-browser.desktop\n" for s in schemes))
    return log


def opened(log):
    try:
        with open(log) as f:
            return f.read().split()
    except FileNotFoundError:
        return []


def make_game_folder(work, launcher):
    game = os.path.join(work, "game")
    os.makedirs(game)
    binary = os.path.join(game, "tavrin-launcher")
    shutil.copy2(launcher, binary)
    wow = os.path.join(game, "Wow.exe")
    with open(wow, "w") as f:
        f.write('#!/bin/sh\npwd >> "$(dirname "$0")/wow-started.mark"\n')
    os.chmod(wow, 0o755)
    return game, binary


# ---- the checks ----

def check_window_frame(window):
    g = geometry(window)
    check((g["width"], g["height"]) == (WIDTH, HEIGHT), f"window is {g['width']}x{g['height']}")
    ax, ay, aw, ah = workarea()
    expected = (ax + (aw - WIDTH) // 2, ay + (ah - HEIGHT) // 2)
    check(abs(g["x"] - expected[0]) <= 1 and abs(g["y"] - expected[1]) <= 1,
          f"window at {g['x']},{g['y']}, centred would be {expected}")
    name = x("xprop", "-id", window, "_NET_WM_NAME")
    check(f'"{TITLE}"' in name, f"title is {name.strip()}")
    hints = x("xprop", "-id", window, "WM_NORMAL_HINTS")
    check(f"minimum size: {WIDTH} by {HEIGHT}" in hints and f"maximum size: {WIDTH} by {HEIGHT}" in hints,
          f"window is resizable: {hints}")
    motif = re.search(r"=\s*(\w+),\s*(\w+),\s*(\w+)", x("xprop", "-id", window, "_MOTIF_WM_HINTS"))
    check(motif and int(motif.group(1), 16) & 2 and int(motif.group(3), 16) == 0,
          "window asks for decorations")
    icon = x("xprop", "-id", window, "_NET_WM_ICON")
    check("Icon (" in icon, "the window has no icon")
    print(f"window: {WIDTH}x{HEIGHT} at {g['x']},{g['y']} (centred), undecorated, fixed size, with its icon")


def check_bridge(driver, game):
    greet = driver.invoke("greet", {"name": "Tester"})
    check(greet == {"error": "Command greet not allowed by ACL"}, f"greet answered {greet}")
    unknown = driver.invoke("Greet", {"name": "Tester"})
    check(unknown == {"error": "Command Greet not found"}, f"Greet answered {unknown}")
    folder = driver.invoke("get_install_dir")
    check(folder == {"ok": os.path.realpath(game)}, f"get_install_dir answered {folder}")
    articles = driver.invoke("fetch_articles")
    check(isinstance(articles.get("ok"), list) and [a["title"] for a in articles["ok"]] == ["The realm is open"],
          f"fetch_articles answered {articles}")
    bad_args = driver.invoke("launch_game", {})
    check(bad_args.get("error", "").startswith("invalid args `args` for command `launch_game`"),
          f"launch_game without args answered {bad_args}")
    refused_url = driver.open_url("file:///etc/passwd")
    check(refused_url == {"error": "Not allowed to open URL: file:///etc/passwd"}, f"openUrl answered {refused_url}")
    # Without the bridge's secret the shell treats a message as coming from outside the top frame.
    raw = driver.async_script(RAW_POST, {"kind": "invoke", "cmd": "get_install_dir", "args": {}})
    check(json.loads(raw.get("reply", "{}")) == {"error": "Command get_install_dir not allowed outside the top frame"},
          f"a message without the secret got {raw}")
    print("bridge: greet refused, unknown name not found, get_install_dir, fetch_articles, argument errors, "
          "URL and frame checks")


# Puts a link over the page, where a real click can reach it.
ADD_LINK = """
const [id, href, target] = arguments;
const a = document.createElement('a');
a.id = id; a.href = href; a.textContent = id;
if (target) a.target = target;
a.style.cssText = 'position:fixed;left:200px;top:200px;z-index:100000;padding:20px;background:#fff';
document.body.appendChild(a);
"""


def check_links(driver, log):
    page = driver._s("GET", "/url")
    answer = driver.open_url("https://example.com/opened")
    check(answer == {"ok": None}, f"openUrl answered {answer}")
    wait_for(lambda: "https://example.com/opened" in opened(log), "openUrl to reach the system browser")

    links = [("blank-link", "https://example.com/blank", "_blank"),  # the bridge's link hook
             ("plain-link", "https://example.com/plain", None),      # a navigation away from the app
             ("file-link", "file:///etc/hostname", "_blank"),       # neither opens nor navigates
             ("script-link", "javascript:void(0)", "_blank")]       # nor does a script URL
    for link_id, href, target in links:
        driver.script(ADD_LINK, link_id, href, target)
        driver.click(f"#{link_id}")
        driver.script(f"document.getElementById('{link_id}').remove();")
    wait_for(lambda: {"https://example.com/blank", "https://example.com/plain"} <= set(opened(log)),
             "clicked links to reach the system browser")
    time.sleep(1.0)  # room for a wrong open or navigation to show up
    check(not any(url.startswith(("file:", "javascript:")) for url in opened(log)),
          f"a file: or javascript: link was opened: {opened(log)}")
    check(opened(log).count("https://example.com/blank") == 1, f"a link opened twice: {opened(log)}")
    check(driver._s("GET", "/url") == page, f"the view left the page for {driver._s('GET', '/url')}")
    print("links: openUrl, new-context links and links leaving the app go to the system browser; "
          "file: and javascript: links go nowhere")


def size_text(n):
    """A size as the page writes it: the largest unit in which it is at least 1, three significant
    digits."""
    for unit, name in ((1 << 30, "GB"), (1 << 20, "MB"), (1 << 10, "KB")):
        if n >= unit:
            v = n / unit
            decimals = 2 if float(f"{v:.2f}") < 10 else 1 if float(f"{v:.1f}") < 100 else 0
            return f"{v:.{decimals}f} {name}"
    return f"{n} B"


def served(server):
    """The test server's access log so far: every requested path, in order."""
    server.stdin.write("requests\n")
    server.stdin.flush()
    paths = []
    for line in server.stdout:
        line = line.strip()
        if line == "end":
            return paths
        paths.append(line[len("served "):])
    raise Failure("the test server ended while answering its access log")


def page_text(driver, css):
    """The text as the page set it (None while hidden): WebDriver's rendered text of a line cut
    with an ellipsis comes back empty."""
    return driver.script("const el = document.querySelector(arguments[0]);"
                         "return el.hidden ? null : el.textContent;", css)


def wait_text(driver, css, expected, what, timeout=90.0):
    last = None
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        last = page_text(driver, css)
        if last == expected:
            return
        time.sleep(0.25)
    raise Failure(f"timed out waiting for {what}: {css} read {last!r}, not {expected!r}")


def set_speed_limit(driver, text):
    driver.click("#settings-btn")
    wait_for(lambda: settings_open(driver), "the settings dialog")
    driver.clear("#limit-download-speed")
    if text:
        driver.type("#limit-download-speed", text)
    driver.script(LEAVE)
    driver.click("#settings-modal-close")
    wait_for(lambda: driver.attribute("#settings-modal", "hidden") is not None, "the settings dialog to fade out")


def error_shown(driver):
    return driver.attribute("#error-modal", "hidden") is None


FOCUSED = "const a = document.activeElement; return a && a !== document.body ? (a.id || a.tagName) : 'body';"

# The error dialog's description as a screen reader computes it from aria-describedby: the texts
# of the elements it names, in its order, the empty ones left out.
DESCRIPTION = """
const dialog = document.querySelector('#error-modal [role="alertdialog"]');
return dialog.getAttribute('aria-describedby').split(' ')
  .map((id) => document.getElementById(id).textContent.trim()).filter((t) => t !== '');
"""


def check_update_and_play(driver, game, files, root, server, out):
    """UPDATE through a bad day: a 404, a stalled server, a close, a cancel, then the retry that
    completes."""
    wait_for(lambda: driver.text("#play-btn") == "UPDATE", "the start-up check to offer UPDATE")
    whole = size_text(sum(map(len, files.values())))
    line = wait_for(lambda: re.fullmatch(rf"The whole game will be installed: {len(files)} files \u00b7 {re.escape(whole)}"
                                         r" \u00b7 [\d.]+ [KMG]?B free on this disk",
                                         page_text(driver, "#download-summary") or ""),
                    "the whole game's size and the free space before UPDATE")
    trust = driver.script("return document.getElementById('release-trust').textContent;")
    check(trust == "This launcher does not verify releases", f"a launcher without a release key's settings say {trust!r}")
    print(f"start-up check: UPDATE, beside it {line.group(0)!r}; the settings say releases are not verified")
    news = wait_for(lambda: driver.script("const p = document.getElementById('news-panel');"
                                          "return !p.hidden && [...p.querySelectorAll('.news-title')].map((t) => t.textContent);"),
                    "the news panel")
    check(news == ["The realm is open"], f"the news panel shows {news}")
    print(f"news: the panel shows {news}")
    screenshot(os.path.join(out, "window-size-before-update.png"))

    names = list(files)
    first_two, third = names[:2], names[2]
    url = lambda rel: f"/downloads/game-files/{rel}"
    away = os.path.join(root, "downloads", "game-files", third)
    os.rename(away, away + ".away")
    try:
        driver.click("#play-btn")
        wait_for(lambda: error_shown(driver), "the 404 to reach the error dialog")
        message = driver.text("#error-modal-message")
        check(message.startswith(f"Download failed: 404 Not Found for {third}"), f"the dialog read {message!r}")
        hint = driver.text("#error-modal-hint")
        check("(404)" in hint, f"the dialog's first line read {hint!r}")
        described = driver.script(DESCRIPTION)
        check(described[0] == hint and described[-1] == message, f"the dialog describes itself as {described}")
        check(driver.attribute("#error-modal-retry", "hidden") is None, "the failed download offers no Retry")
        kept = [driver.script("return document.getElementById('percent-number').textContent;"),
                driver.script("return document.getElementById('download-size').textContent;")]
        check(kept[0] != "0" and not kept[1].startswith("0 MB"), f"the panel behind the dialog reset to {kept}")
        select = driver.script("const s = getComputedStyle(document.getElementById('error-modal-message'));"
                               "return s.webkitUserSelect || s.userSelect;")
        check(select == "text", f"the error text cannot be selected (user-select {select!r})")
        screenshot(os.path.join(out, "window-error-404.png"))
        driver.click("#error-modal-ok")
        check(driver.text("#play-btn") == "UPDATE", "UPDATE is not offered again after the 404")
        resume = page_text(driver, "#download-summary")
        check(resume and resume.endswith("already in \u00b7 Retry or UPDATE resumes from there"),
              f"the line after the 404 read {resume!r}")
    finally:
        os.rename(away + ".away", away)
    print(f"404 at {third}: a plain first line first in the description, Retry offered, {kept} kept behind it")

    # The retry, held back by a limit typed with a decimal comma, first meets a silent server, then
    # is cancelled inside the third file.
    set_speed_limit(driver, "0,01")
    os.kill(server.pid, signal.SIGSTOP)
    try:
        driver.click("#play-btn")
        wait_for(lambda: driver.attribute("#cancel-btn", "hidden") is None, "CANCEL in the big button's place")
        wait_for(lambda: driver.script(FOCUSED) == "cancel-btn", "the focus on CANCEL during the run", timeout=10)
        check_waits(driver, out)
    finally:
        os.kill(server.pid, signal.SIGCONT)
    wait_for(lambda: driver.attribute("#download-wait", "hidden") is not None, "the time left to come back", timeout=60)
    print("waits: 'Waiting for the server…' while it is silent, the run's word on a wait, CANCEL usable; "
          "the time left back with the data")
    wait_for(lambda: os.path.basename(third) in page_text(driver, "#download-file"), f"the retry to reach {third}")
    time.sleep(1.0)
    check_close_asks(driver, out)
    screenshot(os.path.join(out, "window-download-cancel.png"))
    driver.click("#cancel-btn")
    wait_for(lambda: driver.text("#play-btn") == "UPDATE" and driver.attribute("#cancel-btn", "hidden") is not None,
             "CANCEL to return to UPDATE")
    time.sleep(1.0)  # room for a wrong dialog to show up
    check(not error_shown(driver), f"a cancelled run showed the error dialog: {driver.text('#error-modal-message')!r}")
    # The size to download leaves out what the run had already brought in.
    after = page_text(driver, "#download-summary") or ""
    check(re.fullmatch(rf"{len(files)} files \u00b7 \S+ [KMG]?B to download \u00b7 \S+ [KMG]?B already in", after),
          f"the size line after CANCEL read {after!r}")
    print(f"CANCEL: a throttled run returned to UPDATE with no dialog, beside it {after!r}")

    set_speed_limit(driver, "")
    driver.click("#play-btn")
    wait_for(lambda: driver.text("#play-btn") == "PLAY", "the download to finish", timeout=120)
    for rel, data in files.items():
        path = os.path.join(game, rel)
        check(os.path.isfile(path), f"{rel} was not downloaded")
        with open(path, "rb") as f:
            check(f.read() == data, f"{rel} differs from the distribution")
    bar = driver.attribute("#overall-progress", "aria-valuenow")
    check(bar == "100", f"overall bar at {bar} after the download (download events not delivered?)")
    log = served(server)
    for rel in first_two:
        check(log.count(url(rel)) == 1, f"{rel} was requested {log.count(url(rel))} times: {log}")
    print(f"UPDATE: {len(files)} files downloaded, bars full, button reads PLAY; "
          f"{' and '.join(first_two)} requested once each, {third} {log.count(url(third))} times")
    screenshot(os.path.join(out, "window-after-update.png"))


# A progress event as the run sends one between attempts at a file. The window's bridge hands it to
# the page exactly as it would a native one.
FAKE_WAIT = """
const p = {currentFileIndex: 2, totalFiles: 5, currentFilePath: arguments[0], currentFileBytes: 1000,
           currentFileTotal: 300000, overallPercent: 10, totalBytesToDownload: 390019, totalBytesDownloaded: 41000,
           speedBytesPerSec: 0, status: 'Connection lost \u2014 resuming in 4 s', retryInSeconds: 4};
window.__TAVRIN__.__event('download-progress', JSON.stringify(p));
const wait = document.getElementById('download-wait');
const cancel = document.getElementById('cancel-btn');
return [wait.hidden ? null : wait.textContent, cancel.hidden, cancel.disabled];
"""


def check_waits(driver, out):
    """With the server stopped (by the caller; the run's connection limit allows 30 s of it): after
    a few silent seconds the line says the launcher waits for the server; the run's own word on a
    wait shows as it comes (a faked event: the run's retries are not in this build's download core
    yet); CANCEL stays usable throughout."""
    wait_text(driver, "#download-wait", "Waiting for the server\u2026", "the waiting line", timeout=15)
    check(driver.attribute("#cancel-btn", "disabled") is None, "CANCEL is disabled while the server is silent")
    screenshot(os.path.join(out, "window-download-waiting.png"))
    seen = driver.script(FAKE_WAIT, "Data/common.MPQ")
    check(seen == ["Connection lost \u2014 resuming in 4 s", False, False], f"a wait event showed {seen}")
    subprocess.run(["import", "-window", "root", os.path.join(out, "window-download-retry-wait.png")], check=False)


def check_close_asks(driver, out):
    """Close during a download asks; "Keep downloading" keeps the window and the run."""
    driver.click("#titlebar-close")
    wait_for(lambda: driver.attribute("#confirm-modal", "hidden") is None, "the close question")
    title = driver.text("#confirm-modal-title")
    check(title == "Close the launcher?", f"the close question is titled {title!r}")
    screenshot(os.path.join(out, "window-close-question.png"))
    driver.click("#confirm-modal-cancel")
    wait_for(lambda: driver.attribute("#confirm-modal", "hidden") is not None, "the question to close")
    time.sleep(1.0)
    check(find_window() is not None, "the window closed after Keep downloading")
    check(driver.attribute("#cancel-btn", "hidden") is None, "the download stopped after Keep downloading")
    wait_for(lambda: driver.script(FOCUSED) == "titlebar-close", "the focus back on Close", timeout=10)
    print("close during a download: asked, Keep downloading kept the window and the run")


SPEED_ROWS = [  # typed, the mark's text (None: no mark), what is stored
    ("3", None, "3"),
    ("1e9", "Not a number of MB/s: type digits only, such as 2.5 (0 for no limit). Still in force: 3 MB/s.", "3"),
    ("3x", "Not a number of MB/s: type digits only, such as 2.5 (0 for no limit). Still in force: 3 MB/s.", "3"),
    (" 4", None, " 4"),
    ("-1", "A limit cannot be below 0 (0 means no limit). Still in force: 4 MB/s.", " 4"),
]


PASTE = """
const el = document.getElementById('limit-download-speed');
el.value = arguments[0];
el.dispatchEvent(new Event('input', {bubbles: true}));
"""

# The field is left: its text is applied then (or on Enter), never per keystroke.
LEAVE = """
document.getElementById('limit-download-speed').dispatchEvent(new Event('change', {bubbles: true}));
"""


def check_speed_field(driver, out):
    """Each text is read whole or flagged next to the field once it is confirmed, and the last valid
    limit stays. Texts are pasted whole, except "3x" and "-1", typed key by key (so "3" and "-" pass
    on the way, and are never applied)."""
    wait_for(lambda: driver.text("#play-btn") == "UPDATE", "the start-up check to offer UPDATE")
    driver.click("#settings-btn")
    wait_for(lambda: settings_open(driver), "the settings dialog")
    for typed, mark, stored in SPEED_ROWS:
        if typed in ("3x", "-1"):
            # Typed over what the field holds, as after selecting it all (WebDriver's clear would
            # leave the field empty, which is a limit of its own: none).
            driver.script("document.getElementById('limit-download-speed').value = '';")
            driver.type("#limit-download-speed", typed)
        else:
            driver.script(PASTE, typed)
        driver.script(LEAVE)
        shown = page_text(driver, "#limit-download-speed-error")
        check(shown == mark, f"{typed!r}: the field says {shown!r}, not {mark!r}")
        kept = driver.script("return localStorage.getItem('downloadSpeedLimit');")
        check(kept == stored, f"{typed!r}: stored {kept!r}, not {stored!r}")
        if typed == "-1":
            screenshot(os.path.join(out, "window-speed-invalid.png"))
    driver.script(PASTE, "")
    driver.click("#settings-modal-close")
    wait_for(lambda: driver.attribute("#settings-modal", "hidden") is not None, "the settings dialog to fade out")
    print("speed field: " + ", ".join(f"{t!r} {'flagged' if m else 'read'}" for t, m, _ in SPEED_ROWS))


LONG_LINES = """
const [text] = arguments;
const label = document.querySelector('#last-checked-label .placeholder');
label.textContent = text;
const summary = document.getElementById('download-summary');
summary.textContent = text;
summary.hidden = false;
return ['#last-checked-label', '#download-summary'].map((css) => {
  const el = document.querySelector(css);
  const r = el.getBoundingClientRect();
  const s = getComputedStyle(el);
  return {css, right: r.right, lines: Math.round(r.height / parseFloat(s.lineHeight)),
          cut: el.scrollWidth > el.clientWidth, ellipsis: s.textOverflow};
});
"""


def check_long_lines(driver, out):
    """A long text in a status line or the line beside the big button ends in an ellipsis inside
    the window, on one line."""
    text = "Error: Failed to fetch listfile: " + " ".join(["an unusually long cause"] * 20)
    for line in driver.script(LONG_LINES, text):
        check(line["right"] <= WIDTH and line["lines"] == 1 and line["cut"] and line["ellipsis"] == "ellipsis",
              f"a long line leaves the window or wraps: {line}")
    screenshot(os.path.join(out, "window-long-lines.png"))
    driver.script("document.querySelector('#last-checked-label .placeholder').textContent = 'Done.';"
                  "document.getElementById('download-summary').hidden = true;")
    print("long lines: cut with an ellipsis at the window's edge, on one line")


def check_full_repair_question(driver, server, out):
    before = served(server).count("/downloads/listfile.nv")
    driver.click("#settings-btn")
    wait_for(lambda: settings_open(driver), "the settings dialog")
    driver.click(".modal-tab[data-tab='repair']")
    driver.click("#full-repair-btn")
    wait_for(lambda: driver.attribute("#confirm-modal", "hidden") is None, "Full repair's question")
    question = driver.text("#confirm-modal-message")
    check("every file" in question and re.search(r": 5 files \u00b7 [\d.]+ KB,", question),
          f"Full repair asked {question!r}")
    screenshot(os.path.join(out, "window-full-repair-question.png"))
    driver.click("#confirm-modal-cancel")
    wait_for(lambda: driver.attribute("#confirm-modal", "hidden") is not None, "the question to close")
    time.sleep(1.0)
    check(served(server).count("/downloads/listfile.nv") == before, "a declined full repair fetched the manifest")
    check(driver.text("#play-btn") == "PLAY", "a declined full repair changed the big button")
    wait_for(lambda: driver.script(FOCUSED) == "full-repair-btn", "the focus back on Full repair", timeout=10)
    driver.click("#settings-modal-close")
    wait_for(lambda: driver.attribute("#settings-modal", "hidden") is not None, "the settings dialog to fade out")
    print(f"Full repair: asks first, naming the size ({question!r}); Cancel starts nothing and gives the focus back")


def check_dragging(driver, window):
    before = geometry(window)
    # The title strip is the top 40 px; the window buttons sit at its right end.
    drag(before["x"] + 300, before["y"] + 20, 120, 60, window, before)
    after = geometry(window)
    check((after["x"] - before["x"], after["y"] - before["y"]) == (120, 60),
          f"dragging the title strip moved the window from {before} to {after}")
    button = driver.script("const r = document.getElementById('titlebar-minimize').getBoundingClientRect();"
                           "return [r.left + r.width / 2, r.top + r.height / 2];")
    drag(after["x"] + int(button[0]), after["y"] + int(button[1]), -150, 80)
    still = geometry(window)
    check((still["x"], still["y"]) == (after["x"], after["y"]) and still["map"] == "IsViewable",
          f"pressing on a title-strip button moved the window from {after} to {still}")
    print("drag: the title strip moves the window, a button in it does not")


def change_speed_limit(driver):
    driver.click("#settings-btn")
    wait_for(lambda: driver.attribute("#settings-modal", "hidden") is None, "the settings dialog")
    driver.clear("#limit-download-speed")
    driver.type("#limit-download-speed", "2.5")
    driver.script(LEAVE)
    stored = driver.script("return localStorage.getItem('downloadSpeedLimit');")
    check(stored == "2.5", f"the page stored {stored!r}")
    driver.click("#settings-modal-close")
    wait_for(lambda: driver.attribute("#settings-modal", "hidden") is not None, "the settings dialog to fade out")


def centre_of(driver, window, css):
    """Screen coordinates of the middle of an element of the page."""
    rect = driver.script(f"const r = document.querySelector('{css}').getBoundingClientRect();"
                         "return [r.left + r.width / 2, r.top + r.height / 2];")
    g = geometry(window)
    return g["x"] + int(rect[0]), g["y"] + int(rect[1])


def check_first_frames(watcher):
    time.sleep(2.0)  # the window is up: its page's first frames reach the screen meanwhile
    watcher.stop()
    light = [(round(t, 2), round(share, 2)) for t, share in watcher.frames if share > 0.5]
    check(len(watcher.frames) >= 3, f"only {len(watcher.frames)} frames were taken while the window appeared")
    check(not light, f"mostly light frames while the window appeared (seconds, light share): {light}")
    print(f"first frames: {len(watcher.frames)} screenshots from the start to the painted page, none mostly light")


def settings_open(driver):
    return driver.script("const m = document.getElementById('settings-modal');"
                         "return !m.hidden && !m.classList.contains('fade-out');")


def check_dialogs(driver, window):
    driver.click("#settings-btn")
    wait_for(lambda: settings_open(driver), "the settings dialog")
    time.sleep(1.2)  # past the fade-in
    # Press on the speed field, let go over the overlay beside the panel.
    px, py = centre_of(driver, window, "#limit-download-speed")
    g = geometry(window)
    x("xdotool", "mousemove", str(px), str(py), "mousedown", "1")
    time.sleep(0.2)
    x("xdotool", "mousemove", str(g["x"] + 20), str(g["y"] + HEIGHT // 2))
    time.sleep(0.2)
    x("xdotool", "mouseup", "1")
    time.sleep(1.5)
    check(settings_open(driver), "a press in the settings dialog released outside it closed the dialog")
    x("xdotool", "key", "Escape")
    wait_for(lambda: driver.attribute("#settings-modal", "hidden") is not None, "Escape to close the settings dialog",
             timeout=10)
    print("dialogs: a press inside released outside leaves the settings open; Escape closes them")


def check_play(driver, game, window):
    mark = os.path.join(game, "wow-started.mark")
    px, py = centre_of(driver, window, "#play-btn")
    x("xdotool", "mousemove", str(px), str(py), "click", "--repeat", "2", "--delay", "80", "1")
    wait_for(lambda: os.path.exists(mark), "Wow.exe to start")
    try:
        wait_for(lambda: minimised(window), "the window to minimise after PLAY")
    except Failure as failure:
        # What the window manager and the page saw, for a failure that is hard to repeat.
        state = x("xprop", "-id", window, "_NET_WM_STATE", "WM_STATE").strip()
        with open(mark) as f:
            starts = len(f.read().split())
        raise Failure(f"{failure}; window: {state}, map {geometry(window)['map']}; "
                      f"Wow.exe started {starts} times") from None
    time.sleep(2.0)  # room for a second start to show up
    with open(mark) as f:
        started = f.read().split()
    check(len(started) == 1, f"a double click on PLAY started Wow.exe {len(started)} times")
    check(os.path.realpath(started[0]) == os.path.realpath(game), "Wow.exe ran in another folder")
    print("PLAY: a double click started Wow.exe once, in the game folder; window minimised")


def close_from_page(driver):
    # Deferred, so the script's own answer gets out before the process ends.
    driver.script("setTimeout(() => document.getElementById('titlebar-close').click(), 200);")
    wait_for(lambda: find_window(visible=False) is None, "the window to close")


def check_read_only_folder(driver, args, work, out):
    """A game folder on a read-only mount is named by the start-up check, before UPDATE."""
    if os.geteuid() != 0:
        print("read-only folder: skipped (mounting needs root)")
        return
    game, binary = make_game_folder(os.path.join(work, "ro"), args.launcher)
    if subprocess.run(["mount", "--bind", game, game]).returncode != 0:
        print("read-only folder: skipped (no bind mount here)")
        return
    try:
        subprocess.run(["mount", "-o", "remount,ro,bind", game, game], check=True)
        driver.start(binary)
        wait_for(lambda: driver.text("#play-btn") == "UPDATE", "the check of the read-only folder")
        line = page_text(driver, "#download-summary")
        check(line == "Cannot write to this folder (Read-only file system): move the game elsewhere or change the "
                      "folder\u2019s permissions.", f"the read-only folder's line read {line!r}")
        cut = driver.script("const el = document.getElementById('download-summary');"
                            "return el.scrollWidth > el.clientWidth;")
        check(not cut, "the read-only folder's line is cut short")
        screenshot(os.path.join(out, "window-read-only-folder.png"))
        driver.end()
        stop_launchers(binary)
    finally:
        subprocess.run(["umount", "-l", game])
    print("read-only folder: named by the check, with the next step")


def stop_helpers(helpers):
    """Ends the processes a test started (server, WebDriver, window manager), the last first."""
    for helper in reversed(helpers):
        if helper.stdin:
            helper.stdin.close()
        helper.terminate()
        try:
            helper.wait(timeout=10)
        except subprocess.TimeoutExpired:
            helper.kill()


def stop_launchers(binary):
    """Ends any launcher still running from the test's own copy (found by its executable path)."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/exe") == binary:
                os.kill(int(pid), 9)
        except OSError:
            pass


def run(args):
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    helpers = []
    driver = None
    binary = None
    work = tempfile.mkdtemp(prefix="tavrin-window-")
    try:
        if args.start_wm:
            helpers.append(subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"),
                     "openbox to start", timeout=30)

        _, files, root = make_distribution(work, args.publish, args.key)
        game, binary = make_game_folder(work, args.launcher)

        server = subprocess.Popen([args.server, root, str(args.port)], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        helpers.append(server)
        check(server.stdout.readline().strip() == "ready", "the test server did not start")

        # The page's local storage lives under the XDG data folder: keep it inside the test.
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"), XDG_CACHE_HOME=os.path.join(work, "cache"),
                   XDG_CONFIG_HOME=os.path.join(work, "config"), NO_AT_BRIDGE="1")
        browser_log = make_browser(work, env)
        port = free_port()
        helpers.append(subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        driver = WebDriver(port)
        wait_for(lambda: driver.request("GET", "/status", timeout=5).get("ready"), "WebKitWebDriver", timeout=30)

        # First run: empty storage, nothing installed.
        watcher = FrameWatcher()
        watcher.start()
        try:
            driver.start(binary)
            window = wait_for(find_window, "the launcher window to be shown")
            check_first_frames(watcher)
        finally:
            watcher.stop()
        check_window_frame(window)
        # Before anything else touches the page: the start-up check leaves the focus on its answer.
        wait_for(lambda: driver.text("#play-btn") == "UPDATE", "the start-up check to offer UPDATE")
        wait_for(lambda: driver.script(FOCUSED) == "play-btn", "the focus on UPDATE at start-up", timeout=10)
        print("start-up: the focus is on UPDATE")
        check_bridge(driver, game)
        check_links(driver, browser_log)
        check_speed_field(driver, out)
        check_update_and_play(driver, game, files, root, server, out)
        check_dragging(driver, window)
        change_speed_limit(driver)
        check_dialogs(driver, window)
        check_full_repair_question(driver, server, out)
        check_long_lines(driver, out)
        check_play(driver, game, window)
        close_from_page(driver)
        driver.end()
        print("closed from the page's close button")

        # Second run: the installation is current and the setting is back; the server has no news.
        articles = os.path.join(root, "downloads", "articles.nv")
        os.rename(articles, articles + ".away")
        driver.start(binary)
        wait_for(find_window, "the launcher window to be shown again")
        wait_for(lambda: driver.text("#play-btn") == "PLAY" and "ready" in driver.attribute("#play-btn", "class"),
                 "the start-up check to find the client current")
        limit = driver.property("#limit-download-speed", "value")
        check(limit == "2.5", f"the speed limit after a restart is {limit!r}")
        updated = driver.text("#last-updated-label")
        check("Never" not in updated, f"the last update time was not kept: {updated!r}")
        time.sleep(1.0)  # the news request follows the check
        check(driver.attribute("#news-panel", "hidden") is not None, "a news panel without news")
        screenshot(os.path.join(out, "window-after-restart.png"))
        driver.end()
        os.rename(articles + ".away", articles)
        print("restart: client current (PLAY), speed limit 2.5 and last update time kept, no news panel")

        check_read_only_folder(driver, args, work, out)
        return 0
    except Exception as failure:  # any failure: keep a picture of the screen for the log
        screenshot(os.path.join(out, "window-failure.png"))
        if not isinstance(failure, Failure):
            traceback.print_exc()
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        if driver:
            driver.end()
        if binary:
            stop_launchers(binary)
        stop_helpers(helpers)
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--launcher", required=True, help="the WebDriver-enabled tavrin-launcher build")
    parser.add_argument("--server", required=True, help="tavrin-window-test-server")
    parser.add_argument("--publish", required=True, help="tavrin-publish")
    parser.add_argument("--key", required=True, help="the test build's resource key")
    parser.add_argument("--port", required=True, type=int, help="the test build's server port")
    parser.add_argument("--out", required=True, help="folder for the screenshots")
    parser.add_argument("--start-wm", action="store_true", help="start openbox first (private X server)")
    return run(parser.parse_args())


if __name__ == "__main__":
    sys.exit(main())
