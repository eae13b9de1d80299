#!/usr/bin/python3
"""The running program as an assistive-technology client sees it.

Starts a private session bus, the accessibility bus launcher on it, the demo
server paired into a fresh data folder, and the real program under the X
display of the suite; then reads and drives the window with pyatspi: the
sidebar's search button, a section header, the server filter's menu and a
project group's row expanded, the servers button and its screen's title as
a heading, the jump button of a long conversation, the focus under Tab,
and the silence of an idle window. Every wait is for a condition, with a deadline.

Usage: app_atspi_test.py NOLT_BINARY PEER_BINARY
"""

import select
import sys
import subprocess
import time

from atspi_harness import IDLE_WINDOW, Failure, bus_call, bus_name_of, eventually, run


def check(app, address, env):
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib
    import pyatspi

    desktop = pyatspi.Registry.getDesktop(0)
    # Every read goes to the program: nothing is taken from libatspi's cache.
    desktop.set_cache_mask(Atspi.Cache.NONE)

    def pump():
        ctx = GLib.MainContext.default()
        while ctx.iteration(False):
            pass

    def find_app():
        pump()
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            if a is not None and a.name == "nolt":
                a.set_cache_mask(Atspi.Cache.NONE)
                return a
        if app.poll() is not None:
            raise Failure("the program ended with %s" % app.returncode)
        return None

    application = eventually(find_app, "the program on the accessibility bus")
    window = eventually(lambda: application.childCount > 0 and application.getChildAtIndex(0), "the window")
    if window.getRole() != pyatspi.ROLE_FRAME:
        raise Failure("the window is a %s" % window.getRoleName())

    def nodes():
        # Every node of the window, depth first: lists and cards hold theirs.
        pump()
        out = []
        stack = [window]
        while stack:
            parent = stack.pop()
            kids = []
            try:
                for i in range(parent.childCount):
                    n = parent.getChildAtIndex(i)
                    if n is not None:
                        kids.append(n)
            except Exception:  # gone between the count and the read
                continue
            out.extend(kids)
            stack.extend(reversed(kids))
        return out

    def node(pred):
        for n in nodes():
            try:
                if pred(n):
                    return n
            except Exception:  # a node that went away between the list and the read
                continue
        return None

    def states(n):
        return n.getState()

    # The search button: a button "Поиск", described, selected once active.
    search = eventually(lambda: node(lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == "Поиск"),
                        "the search button")
    if search.description != "Открыть поиск чата или проекта":
        raise Failure("search button described %r" % search.description)
    if states(search).contains(pyatspi.STATE_SELECTED):
        raise Failure("the search button is selected before it is active")
    search.queryAction().doAction(0)
    eventually(lambda: states(search).contains(pyatspi.STATE_SELECTED), "the search button selected")
    # The field it opened is a text entry with its label and (empty) text.
    field = eventually(lambda: node(lambda n: n.getRole() == pyatspi.ROLE_ENTRY and n.name == "Поиск чата или проекта"),
                       "the search field")
    if field.queryText().characterCount != 0 or not states(field).contains(pyatspi.STATE_EDITABLE):
        raise Failure("the search field is not an empty editable text")

    # A section header: expanded, "Свернуть «…»"; after its action collapsed, "Развернуть «…»".
    header = eventually(lambda: node(lambda n: n.description.startswith("Свернуть «")), "an expanded section header")
    title = header.name
    if header.getRole() != pyatspi.ROLE_PUSH_BUTTON or header.description != "Свернуть «%s»" % title:
        raise Failure("section header %r described %r" % (title, header.description))
    if not (states(header).contains(pyatspi.STATE_EXPANDABLE) and states(header).contains(pyatspi.STATE_EXPANDED)):
        raise Failure("the section header does not report expanded")
    header.queryAction().doAction(0)
    eventually(lambda: header.description == "Развернуть «%s»" % title and
               states(header).contains(pyatspi.STATE_COLLAPSED), "the section header collapsed")
    header.queryAction().doAction(0)
    eventually(lambda: header.description == "Свернуть «%s»" % title, "the section header expanded again")

    # The focused node follows Tab, and focus events go out as it moves.
    focus_events = []
    pyatspi.Registry.registerEventListener(lambda e: focus_events.append(e.source.name if e.detail1 else None),
                                           "object:state-changed:focused")
    wid = eventually(lambda: subprocess.run(["xdotool", "search", "--pid", str(app.pid)], capture_output=True,
                                            text=True).stdout.split(), "the program's X window")[0]
    subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=False)
    focused_names = []
    for _ in range(3):
        before = [n.name for n in nodes() if states(n).contains(pyatspi.STATE_FOCUSED)]
        subprocess.run(["xdotool", "key", "--window", wid, "Tab"], check=True)

        def moved():
            now = [n for n in nodes() if states(n).contains(pyatspi.STATE_FOCUSED)]
            return now if len(now) == 1 and [n.name for n in now] != before else None

        now = eventually(moved, "the focus to move on Tab")
        if not states(now[0]).contains(pyatspi.STATE_FOCUSABLE):
            raise Failure("focused node %r is not focusable" % now[0].name)
        focused_names.append(now[0].name)
    if len(set(focused_names)) != 3:
        raise Failure("Tab focused %r" % focused_names)
    eventually(lambda: pump() or focused_names[-1] in focus_events, "the focus event of %r" % focused_names[-1])

    # The jump button of a long conversation scrolled away from its end.
    row = eventually(lambda: node(lambda n: "Перенос оплаты на новый API банка" in n.name), "the long dialogue's row")
    row.queryAction().doAction(0)
    ext = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    x, y = ext.x + ext.width * 2 // 3, ext.y + ext.height // 2
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True)

    def jump():
        n = node(lambda n: n.name == "К последнему сообщению")
        if n is None:
            subprocess.run(["xdotool", "click", "--repeat", "3", "4"], check=True)
        return n

    jump_btn = eventually(jump, "the jump button")
    if jump_btn.getRole() != pyatspi.ROLE_PUSH_BUTTON or jump_btn.description != "К последнему сообщению":
        raise Failure("jump button is a %s described %r" % (jump_btn.getRoleName(), jump_btn.description))

    # A menu button reports its menu open: the server filter, expanded after
    # its action and collapsed after the second; a project group's row
    # reports its dialogues shown.
    pill = eventually(lambda: node(lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name.startswith("Сервер: ")),
                      "the server filter button")
    if not states(pill).contains(pyatspi.STATE_EXPANDABLE) or states(pill).contains(pyatspi.STATE_EXPANDED):
        raise Failure("the server filter does not report a closed menu")
    pill.queryAction().doAction(0)
    eventually(lambda: states(pill).contains(pyatspi.STATE_EXPANDED), "the server filter expanded")
    pill.queryAction().doAction(0)
    eventually(lambda: not states(pill).contains(pyatspi.STATE_EXPANDED), "the server filter collapsed")
    project = eventually(lambda: node(lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name.startswith("shop-backend")),
                         "the project group's row")
    if not states(project).contains(pyatspi.STATE_EXPANDED):
        raise Failure("the open project group %r does not report expanded" % project.name)

    # "Do action" on the servers button opens the servers screen, whose title
    # is read as a heading of the first level.
    servers = eventually(lambda: node(lambda n: n.name == "Серверы"), "the servers button")
    servers.queryAction().doAction(0)
    eventually(lambda: window.name == "Nolt — Серверы", "the servers screen (the window is named %r)" % window.name)
    title = eventually(lambda: node(lambda n: n.getRole() == pyatspi.ROLE_HEADING and n.name == "Серверы"),
                       "the screen's title as a heading")
    if title.getAttributes() is None or "level:1" not in title.getAttributes():
        raise Failure("the title's attributes: %r" % title.getAttributes())

    # An idle window sends nothing: once the demo's late command approval and
    # its desktop control request have joined its two waiting executor
    # requests (the count on the "Нужен ответ" row), open the settings screen,
    # which shows nothing live (the servers screen follows each server's load,
    # sampled every 5 s), and watch the accessibility bus for the program's
    # messages over the idle window of time.
    eventually(lambda: node(lambda n: n.name == "Нужен ответ 4"), "the demo's four pending requests")
    settings = eventually(lambda: node(lambda n: n.name == "Настройки"), "the settings button")
    settings.queryAction().doAction(0)
    eventually(lambda: window.name == "Nolt — Настройки", "the settings screen (the window is named %r)" % window.name)
    owner = bus_name_of(address, app.pid)
    if not owner:
        raise Failure("the program has no name on the accessibility bus: %r" % bus_call(address, "org.freedesktop.DBus.ListNames"))
    monitor_args = ["dbus-monitor", "--address", address, "--profile", "sender='%s'" % owner]
    subprocess.run(["xdotool", "mousemove", "--sync", "0", "0"], check=False)
    pump()
    monitor = subprocess.Popen(monitor_args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        # The monitor is attached once it prints its own name acquisition.
        sent = []
        until = None
        while True:
            timeout = 0.2 if until is None else max(0.0, until - time.monotonic())
            ready, _, _ = select.select([monitor.stdout], [], [], timeout)
            if ready:
                line = monitor.stdout.readline()
                if not line:
                    break
                if until is None:
                    until = time.monotonic() + IDLE_WINDOW
                    continue
                if owner in line and not line.startswith("#"):
                    sent.append(line.strip())
            elif until is not None and time.monotonic() >= until:
                break
            elif until is None and monitor.poll() is not None:
                raise Failure("dbus-monitor ended")
        if sent:
            raise Failure("the idle window sent %d messages: %s" % (len(sent), sent[:5]))
    finally:
        monitor.terminate()
        monitor.wait()


if __name__ == "__main__":
    sys.exit(run(check, __doc__))
