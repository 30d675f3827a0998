#!/usr/bin/env python3
"""Each folder includes only the folders below it: the platform's rooms in their order,
the console protocol on the console model alone, the kit's layers on the platform."""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")

# Room -> the rooms its files may include (itself always allowed).
platform_order = ["chips", "bios", "machine", "memory", "dos", "fossil", "host"]
allowed = {}
for i, room in enumerate(platform_order):
    allowed["platform/" + room] = ["platform/" + r for r in platform_order[: i + 1]]
# The host side's folders may use one another and everything of the PC.
for sub in ["host/line", "host/terminal", "host/console"]:
    allowed["platform/" + sub] = allowed["platform/host"]
# The one known exception: program end writes standard error through the host's
# non-blocking writer from the first byte on.
exceptions = {("platform/dos/program.cpp", "platform/host/stderr_writer.h")}
# The console protocol and its screen updates are shared with the clients: the console
# model and key codes only.
protocol_files = {"platform/host/console/console_protocol", "platform/host/console/console_mirror"}
protocol_allowed = ["platform/bios", "platform/host/console/console_protocol"]
layers = {
    "base": ["base", "platform"],
    "comm": ["comm", "base", "platform"],
    "kit": ["kit", "comm", "base", "platform"],
    "app": ["app", "kit", "comm", "base", "platform"],
}

include = re.compile(r'^\s*#include "([^"]+)"', re.M)
faults = []
for path in sorted(root.glob("**/*")):
    if path.suffix not in (".h", ".cpp") or "build" in path.relative_to(root).parts[0]:
        continue
    rel = path.relative_to(root).as_posix()
    folder = str(pathlib.PurePosixPath(rel).parent)
    stem = rel.rsplit(".", 1)[0]
    if stem in protocol_files:
        rules = protocol_allowed
    elif folder in allowed:
        rules = allowed[folder]
    elif rel.split("/")[0] in layers:
        rules = layers[rel.split("/")[0]]
    else:
        continue
    for inc in include.findall(path.read_text(errors="replace")):
        if inc.startswith(stem + "."):
            continue
        if (rel, inc) in exceptions:
            continue
        if not any(inc.startswith(r + "/") or inc.startswith(r + ".") for r in rules):
            faults.append(f"{rel}: includes {inc}")

if faults:
    print("includes across the layering:\n  " + "\n  ".join(faults))
    sys.exit(1)
print("every include goes to its own folder or one below")
