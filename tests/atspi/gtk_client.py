#!/usr/bin/python3
"""A native GTK 3 or GTK 4 window for the accessibility probe's tests and benchmark.

--gtk 3|4        toolkit version
--title TEXT     window title (repeat for more windows)
--ready FILE     created once the windows are shown
--control FILE   polled from the GUI thread; a file holding "block SECONDS" makes the GUI thread
                 sleep that long (a hang or a busy spell), "title TEXT" renames the first window;
                 the file is removed once read
"""
import argparse
import os
import sys
import time

parser = argparse.ArgumentParser()
parser.add_argument("--gtk", choices=["3", "4"], default="3")
parser.add_argument("--title", action="append", required=True)
parser.add_argument("--ready")
parser.add_argument("--control")
args = parser.parse_args()

import gi  # noqa: E402

gi.require_version("Gtk", args.gtk + ".0")
from gi.repository import GLib, Gtk  # noqa: E402

windows = []


def poll_control():
    try:
        with open(args.control, encoding="utf-8") as f:
            command = f.read()
        os.unlink(args.control)
    except FileNotFoundError:
        return True
    verb, _, rest = command.partition(" ")
    if verb == "block":
        # Blocks the one GUI thread: no event, no accessibility call is handled meanwhile.
        time.sleep(float(rest))
    elif verb == "title":
        windows[0].set_title(rest.rstrip("\n"))
    return True


def ready():
    if args.ready:
        with open(args.ready + ".tmp", "w", encoding="utf-8") as f:
            f.write(str(os.getpid()))
        os.rename(args.ready + ".tmp", args.ready)
    return False


def show_all(app=None):
    for title in args.title:
        if args.gtk == "3":
            w = Gtk.Window(title=title)
            w.connect("destroy", lambda *_: Gtk.main_quit())
            w.show_all()
        else:
            w = Gtk.ApplicationWindow(application=app, title=title)
            w.present()
        windows.append(w)
    if args.control:
        GLib.timeout_add(100, poll_control)
    # Shown windows are registered on the accessibility bus from the main loop: say ready after it ran.
    GLib.timeout_add(100, ready)


if args.gtk == "3":
    show_all()
    Gtk.main()
else:
    # GTK 4 programs are GtkApplications as a rule; no unique name, so copies may run side by side.
    from gi.repository import Gio  # noqa: E402

    app = Gtk.Application(flags=Gio.ApplicationFlags.NON_UNIQUE)
    app.connect("activate", show_all)
    app.run([sys.argv[0]])
