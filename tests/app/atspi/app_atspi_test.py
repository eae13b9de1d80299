#!/usr/bin/python3
"""The running program as an assistive-technology client sees it.

Starts a private session bus, the accessibility bus launcher on it, the demo
server paired into a fresh data folder, and the real program under the X
display of the suite; then reads and drives the window with pyatspi: the
sidebar's search button, a section header, the servers button, the jump
button of a long conversation, the focus under Tab, and the silence of an
idle window. Every wait is for a condition, with a deadline.

Usage: app_atspi_test.py NOLT_BINARY PEER_BINARY
"""

import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77  # ctest's skip code for this test
PATIENCE = 60.0  # upper bound for a state to be reached; never a measure
IDLE_WINDOW = 5.0  # the window must send nothing over this much idle time


def skip(why):
    print("SKIP: " + why)
    sys.exit(SKIP)


class Failure(Exception):
    pass


def eventually(cond, what, patience=PATIENCE):
    """Polls cond until it returns a true value; fails with what after patience."""
    until = time.monotonic() + patience
    while True:
        got = cond()
        if got:
            return got
        if time.monotonic() > until:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.05)


def read_until(proc, prefix, patience=PATIENCE):
    """proc's output lines up to the first one starting with prefix."""
    until = time.monotonic() + patience
    buf = b""
    while time.monotonic() < until:
        ready, _, _ = select.select([proc.stdout], [], [], 0.2)
        if not ready:
            if proc.poll() is not None:
                break
            continue
        chunk = os.read(proc.stdout.fileno(), 4096)
        if not chunk:
            break
        buf += chunk
        lines = buf.decode("utf-8", "replace").splitlines()
        for i, line in enumerate(lines):
            if line.startswith(prefix) and (buf.endswith(b"\n") or i + 1 < len(lines)):
                return lines[:i + 1]
    raise Failure("no line %r from %s" % (prefix, proc.args[0]))


# A session bus of its own: no activatable services (no keyring or other
# desktop daemon starts on it), open to the test's monitor.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%s</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class Stack:
    """Child processes, ended in reverse order."""

    def __init__(self):
        self.procs = []

    def start(self, args, **kw):
        p = subprocess.Popen(args, **kw)
        self.procs.append(p)
        return p

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                if p.stdin:
                    p.stdin.close()
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    nolt, peer_bin = sys.argv[1], sys.argv[2]
    launcher = "/usr/libexec/at-spi-bus-launcher"
    if not os.environ.get("DISPLAY"):
        skip("no X display")
    for tool in ("dbus-daemon", "dbus-send", "dbus-monitor", "xdotool"):
        if shutil.which(tool) is None:
            skip("no " + tool)
    if not os.path.exists(launcher):
        skip("no at-spi2-core")

    root = tempfile.mkdtemp(prefix="nolt-atspi-")
    run_dir = os.path.join(root, "run")
    data = os.path.join(root, "data")
    for d in (run_dir, data, os.path.join(root, "config"), os.path.join(root, "home")):
        os.makedirs(d, mode=0o700)
    stack = Stack()
    try:
        # A private session bus, and the accessibility bus launched on it; the
        # launcher's socket goes under the private runtime folder.
        base = dict(os.environ)
        for v in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"):
            base.pop(v, None)
        base.update(XDG_RUNTIME_DIR=run_dir, XDG_CONFIG_HOME=os.path.join(root, "config"),
                    HOME=os.path.join(root, "home"), NO_AT_BRIDGE="1")
        no_x = dict(base)
        no_x.pop("DISPLAY", None)
        config = os.path.join(root, "session.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG % run_dir)
        bus = stack.start(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"], env=no_x,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        session = read_until(bus, "unix:")[-1].strip()
        base["DBUS_SESSION_BUS_ADDRESS"] = session
        no_x["DBUS_SESSION_BUS_ADDRESS"] = session
        stack.start([launcher, "--launch-immediately"], env=no_x, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)

        def a11y_address():
            r = subprocess.run(["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus",
                                "/org/a11y/bus", "org.a11y.Bus.GetAddress"], env=no_x, capture_output=True,
                               text=True)
            return r.stdout.strip() if r.returncode == 0 else ""

        address = eventually(a11y_address, "the accessibility bus")

        # The demo server, paired into the data folder before the start.
        peer = stack.start([peer_bin, data], env=no_x, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           stderr=open(os.path.join(root, "peer.err"), "wb"))
        lines = read_until(peer, "ready")
        trust = [l[len("trust: "):] for l in lines if l.startswith("trust: ")][0]

        # The program finds the accessibility bus through the session bus.
        env = dict(base)
        env.update(NOLT_DESKTOP_STATE=data, SSL_CERT_FILE=trust)
        for v in ("HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"):
            env.pop(v, None)
        app_log = open(os.path.join(root, "nolt.err"), "wb")
        app = stack.start([nolt], env=env, stdout=subprocess.DEVNULL, stderr=app_log)

        os.environ["DBUS_SESSION_BUS_ADDRESS"] = session
        os.environ["AT_SPI_BUS_ADDRESS"] = address
        check(app, address, env)
        print("PASS")
        return 0
    except Failure as e:
        print("FAIL: %s" % e)
        err = os.path.join(root, "nolt.err")
        if os.path.exists(err):
            sys.stdout.write(open(err, errors="replace").read()[-4000:])
        return 1
    finally:
        stack.close()
        shutil.rmtree(root, ignore_errors=True)


def bus_call(address, *args):
    r = subprocess.run(["dbus-send", "--bus=" + address, "--print-reply=literal", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus"] + list(args), capture_output=True, text=True)
    return r.stdout if r.returncode == 0 else ""


def bus_name_of(address, pid):
    """The unique name that the process pid holds on the bus."""
    for name in bus_call(address, "org.freedesktop.DBus.ListNames").split():
        if not name.startswith(":"):
            continue
        got = bus_call(address, "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:" + name).split()
        if got and got[-1] == str(pid):
            return name
    return None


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
        pump()
        out = []
        for i in range(window.childCount):
            n = window.getChildAtIndex(i)
            if n is not None:
                out.append(n)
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

    # "Do action" on the servers button opens the servers screen.
    servers = eventually(lambda: node(lambda n: n.name == "Серверы"), "the servers button")
    servers.queryAction().doAction(0)
    eventually(lambda: window.name == "Nolt — Серверы", "the servers screen (the window is named %r)" % window.name)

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
    sys.exit(main())
