"""The harness of the assistive-technology tests of the window.

Starts a private session bus, the accessibility bus launcher on it, the demo
server paired into a fresh data folder, and the real program under the X
display of the suite, and hands the running program to a check that reads it
with pyatspi. Every wait is for a condition, with a deadline.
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


def run(check, usage):
    """Starts the buses, the demo server and the program, and calls
    check(app, address, env); the process's exit code."""
    if len(sys.argv) != 3:
        print(usage)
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




class Reader:
    """The program's window as pyatspi reads it, every read going to the program."""

    def __init__(self, app):
        import gi

        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi, GLib
        import pyatspi

        self.pyatspi, self.Atspi, self.GLib = pyatspi, Atspi, GLib
        self.app = app
        self.desktop = pyatspi.Registry.getDesktop(0)
        self.desktop.set_cache_mask(Atspi.Cache.NONE)
        self.application = eventually(self.find_app, "the program on the accessibility bus")
        self.window = eventually(lambda: self.application.childCount > 0 and self.application.getChildAtIndex(0),
                                 "the window")

    def pump(self):
        ctx = self.GLib.MainContext.default()
        while ctx.iteration(False):
            pass

    def find_app(self):
        self.pump()
        for i in range(self.desktop.childCount):
            a = self.desktop.getChildAtIndex(i)
            if a is not None and a.name == "nolt":
                a.set_cache_mask(self.Atspi.Cache.NONE)
                return a
        if self.app.poll() is not None:
            raise Failure("the program ended with %s" % self.app.returncode)
        return None

    def walk(self, root=None):
        """Every node under root (the window), depth first, in reading order."""
        self.pump()
        out = []
        stack = [root or self.window]
        while stack:
            n = stack.pop()
            try:
                kids = self.children(n)
            except Exception:  # gone between the count and the read
                continue
            if n is not (root or self.window):
                out.append(n)
            stack.extend(reversed(kids))
        return out

    @staticmethod
    def children(n):
        """The node's direct children, in order."""
        return [c for c in (n.getChildAtIndex(i) for i in range(n.childCount)) if c is not None]

    def find(self, pred, root=None):
        for n in self.walk(root):
            try:
                if pred(n):
                    return n
            except Exception:  # a node that went away between the walk and the read
                continue
        return None

    def text(self, n):
        t = n.queryText()
        return t.getText(0, t.characterCount)

    def x_window(self):
        wid = eventually(lambda: subprocess.run(["xdotool", "search", "--pid", str(self.app.pid)],
                                                capture_output=True, text=True).stdout.split(),
                         "the program's X window")[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=False)
        return wid
