#!/usr/bin/env python3
"""The real window of a launcher built with the tests' release key, against releases it refuses.

The game is installed, one file behind the server's. Served unsigned, the start-up check is
refused before the list of files or any game file is asked for: the error dialog says why in a
plain line first, then that PLAY still works, then the exact text, with Retry focused; PLAY
starts the installed game, whose files are left as they were. In a second start the release is
signed with another key and refused with its own text; once the same client is published signed
with the tests' key, Retry passes the check and UPDATE brings the file. Saves screenshots into
--out.

Uses the helpers of window_test.py. Run inside an X session (run.sh provides one).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_test as base  # noqa: E402
from window_test import Failure, check, wait_for, x  # noqa: E402

UNSIGNED = "The server's release is not signed: this launcher accepts only releases signed with its release key"
WRONG_KEY = "The server's release is not signed with this launcher's release key"
PLAIN_LINE = ("The launcher could not confirm that the server\u2019s update is genuine, so it changed nothing in the "
              "game. Try again later, or tell the server\u2019s staff.")
PLAY_NOTE = "The game is installed: PLAY still starts it with the files you have."
CHANGED = "Interface/readme.txt"


def publish(args, work, client, root, sign_key=None):
    """Publishes the client again into the served tree, as make_distribution did, optionally signed."""
    command = [args.publish, "--client", client, "--version", "1.0.0", "--out", root,
               "--articles", os.path.join(work, "articles.json"), "--key-file", os.path.join(work, "key.txt")]
    if sign_key:
        command += ["--sign-key", sign_key]
    subprocess.run(command, check=True, capture_output=True)


def install_behind(client, game):
    """The distribution's files in the game folder, one of them an older copy."""
    for folder, _, names in os.walk(client):
        for name in names:
            source = os.path.join(folder, name)
            target = os.path.join(game, os.path.relpath(source, client))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(source, target)
    with open(os.path.join(game, CHANGED), "wb") as f:
        f.write(b"An older welcome.\n")


def check_refused(driver, server, text, out, name):
    """The start-up check's dialog for a refused release, and nothing asked for beyond the version."""
    wait_for(lambda: base.error_shown(driver), f"the dialog refusing the release ({name})")
    message = driver.text("#error-modal-message")
    check(message == text, f"the dialog read {message!r}, not {text!r}")
    hint = driver.text("#error-modal-hint")
    check(hint == PLAIN_LINE, f"the dialog's first line read {hint!r}")
    # The note comes from a question to the native side, after the dialog is up.
    wait_for(lambda: base.page_text(driver, "#error-modal-note") == PLAY_NOTE, "the note that PLAY still works",
             timeout=15)
    described = driver.script(base.DESCRIPTION)
    check(described == [PLAIN_LINE, PLAY_NOTE, message], f"the dialog describes itself as {described}")
    check(driver.attribute("#error-modal-retry", "hidden") is None, "the refused check offers no Retry")
    wait_for(lambda: driver.script(base.FOCUSED) == "error-modal-retry", "the focus on Retry", timeout=10)
    log = base.served(server)
    check("/downloads/version.vn" in log, f"the version file was not asked for: {log}")
    beyond = [path for path in log if path.startswith("/downloads/") and path != "/downloads/version.vn"
              and path != "/downloads/articles.nv"]
    check(not beyond, f"a refused release's files were asked for: {beyond}")
    base.screenshot(os.path.join(out, f"window-release-{name}.png"))
    print(f"{name}: refused at start-up with {message!r}, the plain line first, PLAY's note, Retry focused; "
          "only the version file asked for")


def run(args):
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    helpers = []
    driver = None
    binary = None
    work = tempfile.mkdtemp(prefix="tavrin-window-release-")
    try:
        if args.start_wm:
            helpers.append(subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"),
                     "openbox to start", timeout=30)

        client, files, root = base.make_distribution(work, args.publish, args.key)  # unsigned
        game, binary = base.make_game_folder(work, args.launcher)
        install_behind(client, game)
        with open(os.path.join(game, CHANGED), "rb") as f:
            older = f.read()

        server = subprocess.Popen([args.server, root, str(args.port)], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        helpers.append(server)
        check(server.stdout.readline().strip() == "ready", "the test server did not start")
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"), XDG_CACHE_HOME=os.path.join(work, "cache"),
                   XDG_CONFIG_HOME=os.path.join(work, "config"), NO_AT_BRIDGE="1")
        port = base.free_port()
        helpers.append(subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        driver = base.WebDriver(port)
        wait_for(lambda: driver.request("GET", "/status", timeout=5).get("ready"), "WebKitWebDriver", timeout=30)

        # Unsigned: refused; PLAY starts the game as installed.
        driver.start(binary)
        window = wait_for(base.find_window, "the launcher window to be shown")
        check_refused(driver, server, UNSIGNED, out, "unsigned")
        driver.click("#error-modal-ok")
        wait_for(lambda: not base.error_shown(driver), "the dialog to close")
        check(driver.text("#play-btn") == "PLAY" and driver.attribute("#play-btn", "disabled") is None,
              f"after the refusal the big button reads {driver.text('#play-btn')!r}")
        base.screenshot(os.path.join(out, "window-release-refused-play.png"))
        base.check_play(driver, game, window)
        with open(os.path.join(game, CHANGED), "rb") as f:
            check(f.read() == older, f"{CHANGED} was changed by a refused release")
        driver.end()
        base.stop_launchers(binary)

        # Signed with another key: refused with its own text; signed with the launcher's: Retry passes.
        other = os.path.join(work, "other-key")
        subprocess.run([args.publish, "keygen", "--out", other], check=True, capture_output=True)
        publish(args, work, client, root, os.path.join(other, "release.key"))
        driver.start(binary)
        wait_for(base.find_window, "the launcher window to be shown again")
        check_refused(driver, server, WRONG_KEY, out, "other-key")
        publish(args, work, client, root, args.release_key)
        driver.click("#error-modal-retry")
        wait_for(lambda: driver.text("#play-btn") == "UPDATE" or base.error_shown(driver),
                 "the retried check to answer")
        check(not base.error_shown(driver),
              f"the signed release was refused: {driver.text('#error-modal-message')!r}")
        trust = driver.script("return document.getElementById('release-trust').textContent;")
        check(trust == "Releases are verified with the server's key", f"the settings say {trust!r}")
        print("signed with the launcher's key: Retry passes the check, UPDATE offered, "
              "the settings say releases are verified")
        driver.click("#play-btn")
        wait_for(lambda: driver.text("#play-btn") == "PLAY" or base.error_shown(driver), "the update to finish",
                 timeout=120)
        check(not base.error_shown(driver), f"the update failed: {driver.text('#error-modal-message')!r}")
        for rel, data in files.items():
            with open(os.path.join(game, rel), "rb") as f:
                check(f.read() == data, f"{rel} differs from the signed release")
        base.screenshot(os.path.join(out, "window-release-signed.png"))
        print(f"UPDATE: {CHANGED} brought up to the signed release, PLAY")
        return 0
    except Exception as failure:  # any failure: keep a picture of the screen for the log
        base.screenshot(os.path.join(out, "window-release-failure.png"))
        if not isinstance(failure, Failure):
            traceback.print_exc()
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        if driver:
            driver.end()
        if binary:
            base.stop_launchers(binary)
        base.stop_helpers(helpers)
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--launcher", required=True, help="the WebDriver-enabled tavrin-launcher built with a release key")
    parser.add_argument("--server", required=True, help="tavrin-window-test-server")
    parser.add_argument("--publish", required=True, help="tavrin-publish")
    parser.add_argument("--key", required=True, help="the test build's resource key")
    parser.add_argument("--release-key", required=True, help="the private half of the launcher's release key")
    parser.add_argument("--port", required=True, type=int, help="the test build's server port")
    parser.add_argument("--out", required=True, help="folder for the screenshots")
    parser.add_argument("--start-wm", action="store_true", help="start openbox first (private X server)")
    return run(parser.parse_args())


if __name__ == "__main__":
    sys.exit(main())
