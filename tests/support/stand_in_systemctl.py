#!/usr/bin/env python3
"""A stand-in for systemctl in the service tests (QUORIX_SYSTEMCTL names it):
it records every call, one line each, in "systemctl.log" of the unit
directory ($QUORIX_SYSTEMD_DIR) and keeps the service's state in
"systemctl.state" there, as systemd would: a unit must exist to be enabled
or started, "is-active" answers with the state. A start fails (exit code 1)
while the file "start.fails" exists there, as a service that cannot start
would."""

import json
import os
import sys

UNIT_DIRECTORY = os.environ["QUORIX_SYSTEMD_DIR"]
STATE_PATH = os.path.join(UNIT_DIRECTORY, "systemctl.state")
NO_SUCH_UNIT = 5


def load():
    try:
        with open(STATE_PATH) as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {}


def save(state):
    with open(STATE_PATH, "w") as handle:
        json.dump(state, handle)


def main(arguments):
    with open(os.path.join(UNIT_DIRECTORY, "systemctl.log"), "a") as log:
        log.write(" ".join(arguments) + "\n")
    words = [word for word in arguments if not word.startswith("--")]
    verb, units = words[0], words[1:]
    state = load()
    if verb in ("daemon-reload", "reset-failed"):
        return 0
    unit = units[0]
    exists = os.path.exists(os.path.join(UNIT_DIRECTORY, unit))
    entry = state.setdefault(unit, {"active": False, "enabled": False})
    code = 0
    if verb == "is-active":
        if "--quiet" not in arguments:
            print("active" if entry["active"] else "inactive")
        code = 0 if entry["active"] else 3
    elif not exists and verb in ("enable", "start", "restart"):
        print("Failed to %s %s: Unit %s not found." % (verb, unit, unit), file=sys.stderr)
        code = NO_SUCH_UNIT
    elif verb in ("enable", "disable"):
        entry["enabled"] = verb == "enable"
    elif verb in ("start", "restart"):
        if os.path.exists(os.path.join(UNIT_DIRECTORY, "start.fails")):
            print("Job for %s failed." % unit, file=sys.stderr)
            entry["active"] = False
            code = 1
        else:
            entry["active"] = True
    elif verb == "stop":
        if not exists and not entry["active"]:
            print("Failed to stop %s: Unit %s not loaded." % (unit, unit), file=sys.stderr)
            code = NO_SUCH_UNIT
        entry["active"] = False
    else:
        print("stand-in systemctl: unknown verb %r" % verb, file=sys.stderr)
        code = 1
    save(state)
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
