#!/usr/bin/env python3
"""Keeps the layering of the native code true: every project include points to a lower layer (or
stays in its own folder), operating-system headers appear only in the platform seam, and each
library's headers only in the layer that wraps it. Prints every violation and exits 1 when there
is one; CI runs it.

    python3 scripts/check-layers.py [ROOT]
"""
import os
import re
import sys

# Lowest first. Folders on one line are peers: neither may include the other.
LAYERS = [
    ["native/src/base"],
    ["native/src/platform"],
    # The seam's two halves implement it; only CMake chooses between them.
    ["native/src/platform/posix", "native/src/platform/win"],
    ["native/src/records"],
    ["native/src/common"],
    ["native/src/resources"],
    ["native/src/folder"],
    ["native/src/update", "native/src/download", "native/src/launch"],
    ["native/src/dispatch"],
    ["native/src/shell"],
    ["native/src/shell/gtk"],
    ["native/src/cli", "native/src/gui"],
    ["tools/publish", "tools/embed"],
]

# Headers that are neither the C++ standard library nor the project's, and where they may appear.
# A key ending in "/" is a prefix.
LIBRARIES = {
    "curl/": ["native/src/resources"],
    "rapidjson/": ["native/src/records"],
    "xxhash.h": ["native/src/common"],
    "openssl/": ["native/src/platform/posix", "tools/publish"],
    "bcrypt.h": ["native/src/platform/win"],
    "brotli/": ["native/src/shell", "tools/embed"],
    "gtk/": ["native/src/shell/gtk"],
    "gdk/": ["native/src/shell/gtk"],
    "glib": ["native/src/shell/gtk"],
    "gio/": ["native/src/shell/gtk"],
    "webkit2/": ["native/src/shell/gtk"],
    "jsc/": ["native/src/shell/gtk"],
}
# The operating system's own headers: only the platform seam's two halves include them.
OS_HEADERS = re.compile(
    r"^(unistd|fcntl|pthread|signal|spawn|dirent|poll|sched|dlfcn|termios|locale|stdlib|errno|"
    r"windows|winsock2|ws2tcpip|io|shellapi|shlobj|process|direct)\.h$|^(sys|netinet|arpa|linux)/")
OS_ALLOWED = {"native/src/platform/posix", "native/src/platform/win"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCES = (".cpp", ".hpp", ".h", ".cc")


def layer_of(folder):
    for index, peers in enumerate(LAYERS):
        if folder in peers:
            return index
    return None


def project_folder(root, source_folder, name):
    """The folder (relative to root) of a quoted include, or None when it is not the project's."""
    for base in ("native/src", ""):
        path = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(os.path.join(root, path)):
            return os.path.dirname(path)
    local = os.path.normpath(os.path.join(source_folder, name))
    if os.path.isfile(os.path.join(root, local)):
        return os.path.dirname(local)
    return None


def check(root):
    problems = []
    for top in ("native/src", "tools"):
        for folder, _, files in os.walk(os.path.join(root, top)):
            rel_folder = os.path.relpath(folder, root)
            for file in sorted(files):
                if not file.endswith(SOURCES):
                    continue
                rel = os.path.join(rel_folder, file)
                own = layer_of(rel_folder)
                if own is None:
                    problems.append(f"{rel}: its folder {rel_folder} has no layer (add it to LAYERS)")
                    continue
                with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as text:
                    for number, line in enumerate(text, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        kind, name = m.groups()
                        where = f"{rel}:{number}"
                        if kind == '"':
                            target = project_folder(root, rel_folder, name)
                            if target is None or target == rel_folder:
                                continue
                            other = layer_of(target)
                            if other is None:
                                problems.append(f"{where}: includes {name} from {target}, which has no layer")
                            elif other > own:
                                problems.append(f"{where}: includes {name}, a higher layer ({target} above {rel_folder})")
                            elif other == own:
                                problems.append(f"{where}: includes {name} from its peer {target}")
                            continue
                        if OS_HEADERS.search(name):
                            if rel_folder not in OS_ALLOWED:
                                problems.append(f"{where}: the system header <{name}> above the platform seam")
                            continue
                        library = next((key for key in LIBRARIES
                                        if name == key or (key.endswith("/") and name.startswith(key))
                                        or (not key.endswith("/") and not key.endswith(".h") and name.startswith(key))),
                                       None)
                        if library is not None:
                            if rel_folder not in LIBRARIES[library]:
                                problems.append(f"{where}: <{name}> belongs to {', '.join(LIBRARIES[library])}")
                        elif "." in name or "/" in name:
                            problems.append(f"{where}: <{name}> is neither the standard library's nor a known library's")
    return problems


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    problems = check(root)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"{len(problems)} layering violation(s)", file=sys.stderr)
        return 1
    print("layers: every include points downwards")
    return 0


if __name__ == "__main__":
    sys.exit(main())
