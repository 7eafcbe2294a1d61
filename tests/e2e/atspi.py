#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# What a screen reader finds in one running xtui-dialog, read from the accessibility bus: the
# window and its controls as "role|name|description" lines, the control that has the focus, and
# where the window and its answer buttons are. accessibility.sh and wayland.sh compare these with
# tables of what a person must hear.
#
#   atspi.py PID tree             the window, then each control and text, one line each
#   atspi.py PID focus [LINE]     the focused control and the names it is described by (once it
#                                 is LINE, when that is given)
#   atspi.py PID walk KEYS...     presses each key (xdotool) and prints the focus after it
#   atspi.py PID extents          "name|x y width height" of the window and its buttons
#
# Each waits (with a deadline) for the dialog to appear on the bus; "walk" waits after a key
# until the focus moves, or the deadline passes when it stays (which the table then shows).
import os
import subprocess
import sys
import time

import pyatspi

# Deadlines, times the factor of every deadline of the end-to-end scripts (lib.sh).
FACTOR = int(os.environ.get("XTUI_TEST_TIME_FACTOR", "1"))
DEADLINE = 30.0 * FACTOR
STAY = 3.0 * FACTOR  # seconds a focus that does not move is waited for before it is taken as stuck
# The toolkit's own parts a person does not meet as controls of the dialog.
SKIPPED_ROLES = {"panel", "filler", "scroll bar"}


def application(pid):
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == pid and app.childCount > 0:
                    return app
            except Exception:  # an application that went away while it was read
                pass
        time.sleep(0.05)
    sys.exit("no accessible application of process %d" % pid)


def window(app):
    for i in range(app.childCount):
        child = app.getChildAtIndex(i)
        if child.getRoleName() in ("dialog", "alert", "frame"):
            return child
    sys.exit("the application has no window")


def descendants(node):
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is None:
            continue
        yield child
        yield from descendants(child)


# The invisible marks that set names into a sentence, shown so that a table can say where they are.
MARKS = {"\u2068": "<FSI>", "\u2069": "<PDI>", "\u200e": "<LRM>", "\u200f": "<RLM>"}


def shown(text):
    """The first line of a name or description, its invisible marks made visible."""
    text = (text or "").split("\n")[0]
    for mark, name in MARKS.items():
        text = text.replace(mark, name)
    return text


def line(node):
    return "%s|%s|%s" % (node.getRoleName(), shown(node.name), shown(node.description))


# A control's own parts (the label in a button, the box of a check box) are read as the control.
CONTROL_ROLES = {"push button", "check box", "toggle button", "radio button"}


def controls(node):
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is None:
            continue
        yield child
        if child.getRoleName() not in CONTROL_ROLES:
            yield from controls(child)


def described_by(node):
    names = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_DESCRIBED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


def focused(win):
    for node in descendants(win):
        if node.getState().contains(pyatspi.STATE_FOCUSED):
            return node
    return None


def focus_line(win):
    node = focused(win)
    if node is None:
        return "nothing focused"
    text = "%s|%s" % (node.getRoleName(), shown(node.name))
    for name in described_by(node):
        text += "|described by: " + shown(name)
    return text


def press(key):
    # Through X: on Wayland too, where weston runs on an X display and passes the keys on.
    subprocess.run(["xdotool", "key", key], check=True)


def walk(win, keys):
    before = focus_line(win)
    for key in keys:
        press(key)
        end = time.monotonic() + STAY
        now = focus_line(win)
        while now == before and time.monotonic() < end:
            time.sleep(0.05)
            now = focus_line(win)
        print("%s -> %s" % (key, now))
        before = now


def extents(win):
    nodes = [win] + [n for n in descendants(win) if n.getRoleName() == "push button"]
    for node in nodes:
        box = node.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
        print("%s|%d %d %d %d" % ("window" if node is win else shown(node.name), box.x, box.y,
                                  box.width, box.height))


def main():
    pid, what = int(sys.argv[1]), sys.argv[2]
    win = window(application(pid))
    if what == "tree":
        print(line(win))
        for node in controls(win):
            if node.getRoleName() not in SKIPPED_ROLES:
                print(line(node))
    elif what == "focus":
        # The first focus is given as the window is shown, a focus moved by an access key a moment
        # after the key: waited for, until there is one (or it is the one named).
        wanted = sys.argv[3] if len(sys.argv) > 3 else None
        end = time.monotonic() + DEADLINE
        now = focus_line(win)
        while (now == "nothing focused" or (wanted and now != wanted)) and time.monotonic() < end:
            time.sleep(0.05)
            now = focus_line(win)
        print(now)
    elif what == "walk":
        walk(win, sys.argv[3:])
    elif what == "extents":
        extents(win)
    else:
        sys.exit("unknown request " + what)


main()
