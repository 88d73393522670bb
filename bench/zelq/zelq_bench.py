#!/usr/bin/env python3
"""ZELQ's own figures, each run under an Xvfb display of its own against zelq-opsim on loopback.

Prints figures next to their goals; it never fails on a missed goal (exit 1 only when a run could
not be made at all). ZELQ writes its timing lines to the file named by ZELQ_TRACE (see
src/zelq/start_trace.h); every line carries the wall clock, which is set against this script's
clock just before it spawned the process.

  zelq_bench [--starts N] [--changes N] [--exits N] [--stalled-exits N] [--presses N] [--idle-seconds S]
             [--only PART,...]

Parts: start (cold start against a minimal Qt window), change (channel change against
zelq-player --zap), stall (GUI-thread stalls with a normal, slow, stalled and dead stand-in),
exit (start-and-close runs), stalledexit (the exit while one worker waits on a stalled server:
when the window left the screen, the longest GUI-thread stall of the exit, when the process
ended), memory (memory of the process tree and idle processor time),
zap (keyboard zapping against double-clicks in the same run, and bursts of five presses),
firstclick (a double-click the moment the main window shows against later ones in the same
runs, with the start's first paint beside it).
"""
import argparse
import ctypes
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.realpath(__file__))
BUILD = os.path.dirname(HERE)
BIN = os.path.join(BUILD, "bin")
PEER = os.path.join(BUILD, "bench-peers", "zelq_bench_minimal_window")
ZELQ = os.path.join(BIN, "ZELQ")
OPSIM = os.path.join(BIN, "zelq-opsim")
CONFIG = os.path.join(BIN, "zelq-config")
PLAYER = os.path.join(BIN, "zelq-player")
CONFIG_INI = os.path.join(BIN, "config.ini")

# Where the channel list's entries are, from the main window's top-left: the list column starts
# 341 + 3 + 7 pixels from the right edge; entries are 29 pixels high, the first one's middle 88
# pixels below the top.
LIST_X_FROM_RIGHT = 341 + 3 + 7 - 6 - 6 - 50
FIRST_ENTRY_Y = 88
ENTRY_HEIGHT = 29
# Entries of the "all channels" list the changes alternate between (a news and a sports
# stream), and the 720p channel's entry.
CHANGE_ENTRIES = (0, 5)
HD_ENTRY = 8
STATS_CODES = ("00006", "02008", "06001", "00007")  # run start, directory load, run ready, run end

WORK = tempfile.mkdtemp(prefix="zelq-bench.")


def now_ms():
    return time.time() * 1000.0


def wait_for(ready, timeout, interval=0.02):
    end = time.monotonic() + timeout
    while True:
        value = ready()
        if value:
            return value
        if time.monotonic() >= end:
            return None
        time.sleep(interval)


def percentile(values, p):
    s = sorted(values)
    if not s:
        return float("nan")
    k = min(len(s) - 1, max(0, int(round(p / 100.0 * (len(s) - 1)))))
    return s[k]


def median(values):
    return percentile(values, 50)


def fmt(values):
    if not values:
        return "no figure"
    return "median %8.1f ms  p95 %8.1f ms  max %8.1f ms  (%d)" % (median(values), percentile(values, 95), max(values), len(values))


def goal(met, text):
    return "goal %s: %s" % (text, "met" if met else "MISSED")


def fresh_folder(name):
    return tempfile.mkdtemp(prefix=name + ".", dir=WORK)


class Xvfb:
    """An X server of its own; the display number is the one Xvfb picked (-displayfd)."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.log = open(os.path.join(WORK, "xvfb.log"), "ab")
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=self.log, stderr=self.log)
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], 10)
            chunk = os.read(read_end, 32) if ready else b""
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip():
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()

    def stop(self):
        XTest.close(getattr(self, "display", None))
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(5)
        self.log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Opsim:
    def __init__(self, *args):
        folder = fresh_folder("opsim")
        self.log = os.path.join(folder, "opsim.log")
        self.out = open(os.path.join(folder, "opsim.out"), "wb")
        self.process = subprocess.Popen([OPSIM, "--log", self.log, *args], stdout=subprocess.PIPE,
                                        stderr=self.out)
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError("zelq-opsim did not start: %s" % " ".join(args))
        ports = json.loads(line)
        self.http = ports["http_port"]
        self.stats = ports["stats_port"]

    def base(self):
        return "http://127.0.0.1:%d" % self.http

    def entries(self):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(5)
        self.out.close()


class RefusedPort:
    """A loopback port that is bound but never listens: every connection is refused."""

    def __init__(self):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.socket.bind(("127.0.0.1", 0))
        self.port = self.socket.getsockname()[1]


def write_config(server, stats, home):
    if os.path.exists(CONFIG_INI):
        os.remove(CONFIG_INI)
    subprocess.run([CONFIG, CONFIG_INI, "ServerUrl=%s/<EOF>" % server, "BIServer=%s/" % stats,
                    "--plain", "HomePage=%s/files/home.html" % home, "FeedbackMail=feedback@zelq.invalid"],
                   check=True, stdout=subprocess.DEVNULL)


def config_for(opsim):
    write_config(opsim.base(), "http://127.0.0.1:%d" % opsim.stats, opsim.base())


def window_title():
    with open(os.path.join(BIN, "languages", "language.xml"), encoding="utf-8") as f:
        m = re.search(r"<ZELQ_WND_CAPTION_TEXT>(.*?)</ZELQ_WND_CAPTION_TEXT>", f.read())
    return m.group(1) if m else "ZELQ"


TITLE = window_title()


class Process:
    """A spawned program; `spawn_ms` is the wall clock just before the spawn."""

    def __init__(self, argv, display, trace=True, extra_env=None):
        self.folder = fresh_folder(os.path.basename(argv[0]))
        self.data = os.path.join(self.folder, "data")
        runtime = os.path.join(self.folder, "runtime")
        os.makedirs(self.data)
        os.makedirs(runtime, mode=0o700)
        env = dict(os.environ, DISPLAY=display, XDG_DATA_HOME=self.data, XDG_RUNTIME_DIR=runtime)
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("ZELQ_TRACE", None)
        if os.getuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"  # the web engine refuses root with its sandbox
        self.trace = os.path.join(self.folder, "trace.jsonl") if trace else None
        self.read_lines, self.read_offset = [], 0
        if self.trace:
            env["ZELQ_TRACE"] = self.trace
        env.update(extra_env or {})
        self.display = display
        self.out = open(os.path.join(self.folder, "out.txt"), "wb")
        self.spawn_ms = now_ms()
        self.process = subprocess.Popen(argv, env=env, stdout=self.out, stderr=subprocess.STDOUT)
        self.pid = self.process.pid
        self.pidfd = os.pidfd_open(self.pid)

    def lines(self, event=None):
        if not self.trace:
            return []
        # Only what was added since the last look: reading and parsing the whole file every 5 ms
        # while waiting for a frame took a fifth of a core from the two the program shares.
        try:
            with open(self.trace, "rb") as f:
                f.seek(self.read_offset)
                added = f.read()
        except FileNotFoundError:
            return []
        complete = added[:added.rfind(b"\n") + 1]
        self.read_offset += len(complete)
        self.read_lines += [json.loads(line) for line in complete.decode("utf-8").splitlines()]
        return [x for x in self.read_lines if event is None or x.get("event") == event]

    def first(self, event, timeout):
        def look():
            if self.process.poll() is not None:
                return None
            got = self.lines(event)
            return got[0] if got else None
        return wait_for(look, timeout)

    def alive(self):
        return self.process.poll() is None

    def terminate(self):
        """SIGTERM; returns ms until the process ended (None: not within 10 s, then killed)."""
        if not self.alive():
            return None
        start = time.monotonic()
        os.kill(self.pid, signal.SIGTERM)
        ready, _, _ = select.select([self.pidfd], [], [], 10)
        took = (time.monotonic() - start) * 1000.0
        if not ready:
            self.process.kill()
            self.process.wait()
            took = None
        self.process.wait()
        os.close(self.pidfd)
        self.out.close()
        return took


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    found, queue = [], [pid]
    while queue:
        p = queue.pop()
        found.append(p)
        queue.extend(children.get(p, []))
    return found


def running(pid):
    """True while the process exists and is not a zombie."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return "?"


def memory_kb(pid):
    values = {}
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                parts = line.split()
                if parts and parts[0] in ("Rss:", "Pss:", "Pss_File:"):
                    values[parts[0][:-1]] = int(parts[1])
    except OSError:
        pass
    return values.get("Pss", 0), values.get("Rss", 0), values.get("Pss_File", 0)


def largest_mappings(pid, count=8):
    """The process's largest PSS by what is mapped (a library, the heap, anonymous memory)."""
    by_name, name = {}, "?"
    try:
        with open("/proc/%d/smaps" % pid) as f:
            for line in f:
                parts = line.split()
                if not parts:
                    continue
                if "-" in parts[0] and not parts[0].endswith(":"):
                    name = os.path.basename(parts[5]) if len(parts) > 5 else "[anonymous]"
                elif parts[0] == "Pss:":
                    by_name[name] = by_name.get(name, 0) + int(parts[1])
    except OSError:
        pass
    return sorted(by_name.items(), key=lambda kv: -kv[1])[:count]


def is_web_engine(pid):
    """The web pane's engine: its own program on X11 and the processes it starts."""
    name = comm(pid)
    return name.startswith("QtWebEngine") or name == "zelq-webpane"


def tree_memory(pid):
    total = {"pss": 0, "rss": 0, "file_pss": 0, "web_pss": 0, "web_rss": 0, "web_file_pss": 0, "processes": 0,
             "web_processes": 0}
    for p in descendants(pid):
        pss, rss, file_pss = memory_kb(p)
        total["pss"] += pss
        total["rss"] += rss
        total["file_pss"] += file_pss
        total["processes"] += 1
        if is_web_engine(p):
            total["web_pss"] += pss
            total["web_rss"] += rss
            total["web_file_pss"] += file_pss
            total["web_processes"] += 1
    return total


def tree_ticks(pid):
    ticks = {}
    for p in descendants(pid):
        try:
            with open("/proc/%d/stat" % p) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks[p] = int(fields[11]) + int(fields[12])  # utime + stime
        except (OSError, IndexError):
            pass
    return ticks


def web_engine_cpu(pid, seconds):
    """Percent of one core the web engine's processes of `pid`'s tree use over `seconds`."""
    def ticks():
        return sum(t for p, t in tree_ticks(pid).items() if is_web_engine(p))
    before = ticks()
    start = time.monotonic()
    time.sleep(seconds)
    return 100.0 * (ticks() - before) / os.sysconf("SC_CLK_TCK") / (time.monotonic() - start)


def main_window_geometry(env):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % TITLE],
                         capture_output=True, text=True, env=env).stdout.split()
    if not out:
        return None
    shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", out[0]], capture_output=True, text=True,
                           env=env).stdout
    g = dict(line.split("=", 1) for line in shell.split() if "=" in line)
    try:
        return {k: int(g[k]) for k in ("X", "Y", "WIDTH", "HEIGHT")}
    except KeyError:
        return None


def entry_point(geometry, index):
    return (geometry["X"] + geometry["WIDTH"] - LIST_X_FROM_RIGHT,
            geometry["Y"] + FIRST_ENTRY_Y + ENTRY_HEIGHT * index)


class XTest:
    """Pointer and keys sent straight through the X server's XTEST extension: no helper process
    starts between this script's clock and the event, so a change is timed from the event."""
    _open = {}

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError("cannot open display %s" % display)

    @classmethod
    def of(cls, env):
        display = env["DISPLAY"]
        if display not in cls._open:
            cls._open[display] = cls(display)
        return cls._open[display]

    @classmethod
    def close(cls, display):
        """Before the server goes: a connection to a server that went ends this script."""
        xtest = cls._open.pop(display, None)
        if xtest is not None:
            xtest.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
            xtest.x11.XCloseDisplay(xtest.display)

    def sync(self):
        self.x11.XSync(self.display, 0)

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.sync()

    def click(self):
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.sync()

    def key(self, name):
        code = self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(name.encode()))
        self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.sync()


def double_click(env, x, y):
    """Moves the pointer, clicks, and 10 ms later clicks again; returns the wall clock just before
    the second click, which is when the double-click is made."""
    xtest = XTest.of(env)
    xtest.move(x, y)
    xtest.click()
    time.sleep(0.010)
    before = now_ms()
    xtest.click()
    return before


def start_zelq(xvfb, trace=True, extra_env=None):
    return Process([ZELQ], xvfb.display, trace=trace, extra_env=extra_env)


# ---- cold start ------------------------------------------------------------------------------

def bench_start(args, results):
    print("\n== cold start: process start to first paint, %d runs each, ZELQ and a minimal Qt window alternating" % args.starts)
    opsim = Opsim()
    config_for(opsim)
    splash, main, peer, listed = [], [], [], []
    entered, to_splash, to_main = [], [], []  # where ZELQ's start time goes
    start_stalls = []
    try:
        for _ in range(args.starts):
            with Xvfb() as x:
                z = start_zelq(x)
                m = z.first("main", 60)
                s = z.lines("splash")
                if m and s:
                    splash.append(s[0]["ms"] - z.spawn_ms)
                    main.append(m["ms"] - z.spawn_ms)
                    listed.append(m.get("listed", -1))
                    t = z.lines("trace")[0]["ms"]
                    entered.append(t - z.spawn_ms)
                    to_splash.append(s[0]["ms"] - t)
                    to_main.append(m["ms"] - s[0]["ms"])
                z.terminate()
                for st in z.lines("stall"):
                    if st["phase"] == "start":
                        start_stalls.append(st["longest_ms"])
            with Xvfb() as x:
                p = Process([PEER], x.display)
                first = p.first("paint", 30)
                if first:
                    peer.append(first["ms"] - p.spawn_ms)
                p.terminate()
    finally:
        opsim.stop()
    print("  minimal Qt window, first paint       %s" % fmt(peer))
    print("  ZELQ splash, first paint             %s" % fmt(splash))
    print("  ZELQ main window with channels       %s  (entries listed: %s)" % (fmt(main), sorted(set(listed))))
    if peer and splash and main:
        r_splash = median(splash) / median(peer)
        r_main = median(main) / median(peer)
        print("  splash / minimal window (medians)    %.2fx   p95s %.2fx   %s" % (
            r_splash, percentile(splash, 95) / percentile(peer, 95), goal(r_splash <= 2.0, "within 2x")))
        print("  main / minimal window (medians)      %.2fx   p95s %.2fx   %s" % (
            r_main, percentile(main, 95) / percentile(peer, 95), goal(r_main <= 5.0, "within 5x")))
    print("  ZELQ's start by step: spawn to its start code (libraries, static set-up, QApplication) %s" % fmt(entered))
    print("                        start code to splash painted (lock, folders, window made)   %s" % fmt(to_splash))
    print("                        splash painted to main window painted (start sequence)      %s" % fmt(to_main))
    print("  longest GUI-thread stall, start phase %s" % fmt(start_stalls))
    results["start_ok"] = bool(main and peer)


# ---- channel changes and stalls --------------------------------------------------------------

def double_click_change(z, env, geometry, entry, result):
    """Double-clicks channel list entry `entry` in ZELQ and waits for its first frame; adds the
    times from the click and from the played hook to `result` ("click", "play"), or counts a
    failed change. True when the change played."""
    seen = len(z.lines("frame"))
    clicked = double_click(env, *entry_point(geometry, entry))
    # The times come from the trace, not from when this script sees them: looking every 50 ms
    # rather than every 5 ms keeps this script off the processor while ZELQ changes, as it is
    # while zelq-player does.
    frame = wait_for(lambda: (z.lines("frame")[seen:] or [None])[0], 20, 0.05)
    plays = [p for p in z.lines("play") if p["ms"] >= clicked - 1]
    if not frame or frame.get("first_frame_ms", -1) < 0 or not plays:
        result["changes_failed"] += 1
        return False
    result["click"].append(frame["ms"] - clicked)
    result["play"].append(frame["ms"] - plays[0]["ms"])
    return True


def run_changes(opsim_args, changes, config=None, label=""):
    """Starts ZELQ, waits for the start phase to end, makes `changes` channel changes (when the
    list has channels) and closes it. Returns a dict of figures."""
    opsim = Opsim(*opsim_args)
    refused = RefusedPort()
    result = {"label": label, "click": [], "play": [], "start_stall": None, "run_stall": None,
              "main_ms": None, "listed": 0, "changes_failed": 0, "exit_ms": None}
    try:
        if config == "dead":
            dead = "http://127.0.0.1:%d" % refused.port
            write_config(dead, dead, dead)
        elif config == "dead-stats":
            write_config(opsim.base(), "http://127.0.0.1:%d" % refused.port, opsim.base())
        else:
            config_for(opsim)
        with Xvfb() as x:
            env = dict(os.environ, DISPLAY=x.display)
            z = start_zelq(x)
            m = z.first("main", 90)
            if not m:
                print("  %s: the main window did not show (see %s)" % (label, z.folder))
                z.terminate()
                return result
            result["main_ms"] = m["ms"] - z.spawn_ms
            result["listed"] = m.get("listed", 0)
            wait_for(lambda: any(s["phase"] == "start" for s in z.lines("stall")), 10)
            geometry = wait_for(lambda: main_window_geometry(env), 5)
            if geometry and result["listed"] > max(CHANGE_ENTRIES):
                for i in range(changes):
                    if double_click_change(z, env, geometry, CHANGE_ENTRIES[i % len(CHANGE_ENTRIES)], result):
                        time.sleep(0.3)  # the dwell zelq-player --zap keeps too
            # A close the harness did not ask for (the stand-in's answers, or something outside).
            result["closed_early"] = not z.alive() or any(s["phase"] == "run" for s in z.lines("stall"))
            result["exit_ms"] = z.terminate()
            for s in z.lines("stall"):
                if s["phase"] in ("start", "run"):
                    result[s["phase"] + "_stall"] = s["longest_ms"]
                    result[s["phase"] + "_cpu"] = s.get("longest_cpu_ms")
                    result[s["phase"] + "_after_main"] = s["longest_at"] - m["ms"]
            result["folder"] = z.folder
    finally:
        opsim.stop()
        refused.socket.close()
    return result


class OnInputPlayer:
    """zelq-player --on-input under the X server `display`, switching between the stand-in's two
    live streams when told."""

    def __init__(self, opsim, display, size):
        env = dict(os.environ, DISPLAY=display)
        env.pop("ZELQ_TRACE", None)
        self.process = subprocess.Popen(
            [PLAYER, "--zap", "--on-input", "--size", size,
             opsim.base() + "/live/news.ts", opsim.base() + "/live/sports.ts"],
            env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.pending = b""

    def line(self, event, timeout):
        """The player's next line of `event`, or None at its end or after `timeout` s."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            while b"\n" in self.pending:
                line, self.pending = self.pending.split(b"\n", 1)
                if b'"%s"' % event.encode() in line:
                    return json.loads(line)
            ready, _, _ = select.select([self.process.stdout], [], [], 0.5)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 65536)
                if not chunk:
                    return None
                self.pending += chunk
        return None

    def ready(self):
        """Waits until the player reads its input; a change asked before would count its start."""
        self.line("ready", 20)

    def zap(self, index):
        """The change's time from this script's write, as a click is timed from its send, and from
        the player's read of the number; -1 each when it did not play."""
        written = time.monotonic() * 1000.0
        self.process.stdin.write(b"%d\n" % index)
        self.process.stdin.flush()
        zap = self.line("zap", 20)
        if not zap or zap.get("change_ms", -1) < 0:
            return -1, -1
        return zap["frame_at"] - written, zap["change_ms"]

    def close(self):
        self.process.stdin.close()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()


def run_turns(changes):
    """ZELQ and zelq-player --on-input, each under its own X server against one stand-in, take
    turns: a change in zelq-player, then one in ZELQ, each followed by the same dwell. Returns a
    dict of figures."""
    opsim = Opsim()
    result = {"zap": [], "zap_read": [], "click": [], "play": [], "changes_failed": 0}
    try:
        config_for(opsim)
        with Xvfb() as x, Xvfb() as y:
            env = dict(os.environ, DISPLAY=x.display)
            # zelq-player runs without a trace: ZELQ's trace leaves out its 5 ms stall timer.
            z = start_zelq(x, extra_env={"ZELQ_TRACE_WATCH": "0"})
            if not z.first("main", 90):
                print("  the main window did not show (see %s)" % z.folder)
                z.terminate()
                return result
            wait_for(lambda: any(s["phase"] == "start" for s in z.lines("stall")), 10)
            geometry = wait_for(lambda: main_window_geometry(env), 5)
            # The same picture size as ZELQ's video: the first frame's scaling and drawing grow
            # with it.
            controls = wait_for(lambda: z.lines("controls"), 5) or [{}]
            video = controls[0].get("controls", {}).get("videohost", [0, 0, 640, 360])
            result["size"] = "%dx%d" % (video[2], video[3])
            player = OnInputPlayer(opsim, y.display, result["size"])
            # As ZELQ's first change comes well after its start, so does the player's.
            player.ready()
            time.sleep(0.5)
            try:
                for i in range(changes if geometry else 0):
                    entry = CHANGE_ENTRIES[i % len(CHANGE_ENTRIES)]
                    took, inside = player.zap(i % 2)
                    if took >= 0:
                        result["zap"].append(took)
                        result["zap_read"].append(inside)
                    time.sleep(0.3)
                    double_click_change(z, env, geometry, entry, result)
                    time.sleep(0.3)
            finally:
                player.close()
                z.terminate()
    finally:
        opsim.stop()
    return result


def run_player_pair(changes, size):
    """Two zelq-players taking turns as ZELQ and zelq-player do in run_turns: the spread of their
    ratio from run to run is what the machine alone puts into one run's figure. Returns the two
    lists of change times."""
    opsim = Opsim()
    times = ([], [])
    try:
        with Xvfb() as x, Xvfb() as y:
            players = [OnInputPlayer(opsim, x.display, size), OnInputPlayer(opsim, y.display, size)]
            try:
                for player in players:
                    player.ready()
                time.sleep(0.5)
                for i in range(changes):
                    for player, out in zip(players, times):
                        took, _ = player.zap(i % 2)
                        if took >= 0:
                            out.append(took)
                        time.sleep(0.3)
            finally:
                for player in players:
                    player.close()
    finally:
        opsim.stop()
    return times


def bench_change(args, results):
    print("\n== channel change: double-click in the channel list to first frame against zelq-player, %d changes each,"
          " taking turns" % args.changes)
    print("   (the click is timed from the second of two clicks 10 ms apart, sent through XTEST, and zelq-player's change from")
    print("    the write of its channel's number to its standard input; 'play' from the list's played hook and 'read' from the")
    print("    player's read of the number, both inside the programs; each program's change is made while the other plays its channel)")
    # The machine's speed drifted by more than the goal's 10 % between runs a minute apart; taking
    # turns change by change puts both under the same conditions.
    r = run_turns(args.changes)
    zap, reads, clicks, plays = r["zap"], r["zap_read"], r["click"], r["play"]
    print("  zelq-player, number to first frame   %s%s" % (fmt(zap), "  (window %s, as ZELQ's video)" % r["size"] if "size" in r else ""))
    print("  zelq-player, read to first frame     %s" % fmt(reads))
    print("  ZELQ double-click to first frame     %s%s" % (fmt(clicks), "  (%d changes failed)" % r["changes_failed"] if r["changes_failed"] else ""))
    print("  ZELQ played hook to first frame      %s" % fmt(plays))
    if zap and clicks:
        ratio = median(clicks) / median(zap)
        print("  ZELQ click / zelq-player (medians)   %.2fx   p95s %.2fx   %s" % (
            ratio, percentile(clicks, 95) / percentile(zap, 95), goal(ratio <= 1.1, "within 1.1x")))
        print("  ZELQ play / zelq-player read         %.2fx" % (median(plays) / median(reads)))
    # The same race between two copies of zelq-player, for scale: the programs are the same, so
    # any distance of these ratios from 1.00 is the machine's.
    ratios = []
    for _ in range(args.pair_runs):
        a, b = run_player_pair(args.changes, r.get("size", "640x360"))
        if a and b:
            ratios.append(median(b) / median(a))
    if ratios:
        print("  for scale, zelq-player against itself in the same race, %d runs: %s" % (
            len(ratios), ", ".join("%.2fx" % q for q in ratios)))


def press(env, keys, delay_ms=12):
    """Presses and releases `keys` in the focused window, `delay_ms` apart; returns the wall clock
    just before the first."""
    xtest = XTest.of(env)
    before = now_ms()
    for i, name in enumerate(keys):
        if i:
            time.sleep(delay_ms / 1000.0)
        xtest.key(name)
    return before


def bench_zap(args, results):
    n = args.presses
    print("\n== keyboard zapping: a key press to first frame against a double-click, %d of each, in one run;"
          " then %d bursts of five presses 40 ms apart" % (n, max(5, n // 5)))
    print("   (each change goes between the first two channels of the list; the same dwell of 300 ms after each)")
    opsim = Opsim()
    clicks, keys, bursts, burst_opens, burst_last = [], [], 0, [], []
    failed = 0
    try:
        config_for(opsim)
        with Xvfb() as x:
            env = dict(os.environ, DISPLAY=x.display)
            z = start_zelq(x)
            if not z.first("main", 90):
                print("  the main window did not show (see %s)" % z.folder)
                z.terminate()
                return
            wait_for(lambda: any(s["phase"] == "start" for s in z.lines("stall")), 10)
            geometry = wait_for(lambda: main_window_geometry(env), 5)

            def change(act):
                seen = len(z.lines("frame"))
                before = act()
                frame = wait_for(lambda: (z.lines("frame")[seen:] or [None])[0], 20, 0.005)
                time.sleep(0.3)
                if not frame or frame.get("first_frame_ms", -1) < 0:
                    return None
                return frame["ms"] - before

            entry = 0
            for i in range(2 * n):
                if i % 2 == 0:
                    # The double-click path; it also leaves the keyboard focus in the window.
                    entry = 1 - entry
                    took = change(lambda: double_click(env, *entry_point(geometry, entry)))
                    if took is not None:
                        clicks.append(took)
                else:
                    entry = 1 - entry
                    took = change(lambda: press(env, ["Down" if entry == 1 else "Up"]))
                    if took is not None:
                        keys.append(took)
                failed += took is None
            for _ in range(max(5, n // 5)):
                plays_before = len(z.lines("play"))
                frames_before = len(z.lines("frame"))
                press(env, ["Down"] * 5, 40)
                last_key = now_ms()
                # The run ends 300 ms after its last press; its last channel then opens.
                wait_for(lambda: len(z.lines("play")) >= plays_before + 2 and
                         len(z.lines("frame")) >= frames_before + 2, 5, 0.01)
                time.sleep(0.5)
                plays = z.lines("play")[plays_before:]
                frames = z.lines("frame")[frames_before:]
                bursts += 1
                burst_opens.append(len(plays))
                if frames:
                    burst_last.append(frames[-1]["ms"] - last_key)
            z.terminate()
    finally:
        opsim.stop()
    print("  double-click to first frame          %s" % fmt(clicks))
    print("  key press to first frame             %s%s" % (fmt(keys), "  (%d changes failed)" % failed if failed else ""))
    if clicks and keys:
        ratio = median(keys) / median(clicks)
        print("  key / double-click (medians)         %.2fx   p95s %.2fx   %s" % (
            ratio, percentile(keys, 95) / percentile(clicks, 95), goal(ratio <= 1.05, "within 1.05x")))
    if bursts:
        print("  streams opened per burst of five     %s (the first press at once, the last where the run ends)" %
              ", ".join(str(o) for o in burst_opens))
        print("  burst's last press to its last frame %s" % fmt(burst_last))
    results["zap"] = {"clicks": clicks, "keys": keys, "burst_opens": burst_opens}


def bench_stall(args, results):
    print("\n== longest GUI-thread stall (lateness of a 5 ms timer), start-up and %d channel changes" % args.changes)
    slow = ["--fault", "auth=delay:2000", "--fault", "tv=delay:2000", "--fault", "tvitem=delay:2000",
            "--fault", "getTime=delay:2000", "--fault", "collected=delay:2000"]
    stalled_side = ["--fault", "tvitem=stall", "--fault", "getTime=stall", "--fault", "collected=stall"]
    stalled_all = stalled_side + ["--fault", "auth=stall", "--fault", "tv=stall"]
    cases = [
        ("normal", [], None),
        ("slow: delay 2000 ms on directory, guide, statistics", slow, None),
        ("stalled guide and statistics", stalled_side, None),
        ("stalled directory, guide and statistics", stalled_all, None),
        ("dead statistics server (refused port)", [], "dead-stats"),
        ("dead: every server a refused port", [], "dead"),
    ]
    rows = []
    for label, opsim_args, config in cases:
        r = run_changes(opsim_args, args.changes, config=config, label=label)
        rows.append(r)
        def ms(v):
            return "%7.1f ms" % v if v is not None else "     n/a"
        changes = "%2d changes" % len(r["click"]) if r["click"] else "no changes (%d entries listed)" % r["listed"]
        if r.get("closed_early"):
            changes += ", ZELQ CLOSED before the harness ended it"
        worst = max([v for v in (r["start_stall"], r["run_stall"]) if v is not None] or [float("nan")])
        print("  %-52s start %s  run %s  main shown %s  %s  %s" % (
            label, ms(r["start_stall"]), ms(r["run_stall"]), ms(r["main_ms"]), changes,
            goal(worst < 50, "under 50 ms")))
        for phase in ("start", "run"):
            if r.get(phase + "_cpu") is not None:
                print("  %-52s   %-5s: the GUI thread worked %.1f ms of it; it ended %d ms after the main window's first paint" % (
                    "", phase, r[phase + "_cpu"], r[phase + "_after_main"]))
        if r["click"] and label != "normal":
            print("  %-52s   double-click to first frame %s" % ("", fmt(r["click"])))
    results["stall_rows"] = rows


# ---- exit ------------------------------------------------------------------------------------

def bench_exit(args, results):
    print("\n== exit: %d start-and-close runs (SIGTERM once the main window shows)" % args.exits)
    variants = [
        ("normal", []),
        ("update reply silent", ["--update-reply", "silent"]),
        ("pcad stalled", ["--fault", "pcad=stall"]),
        ("files trickle", ["--fault", "files=trickle"]),
    ]
    opsims = {label: Opsim(*a) for label, a in variants}
    times, missing, leftovers, failures = [], [], 0, 0
    leftover_names = set()
    tree_gone = []  # SIGTERM to the last process of the tree gone (web engine helpers included)
    per_variant = {label: [] for label, _ in variants}
    try:
        for i in range(args.exits):
            label = variants[i % len(variants)][0]
            opsim = opsims[label]
            config_for(opsim)
            log_before = len(opsim.entries())
            with Xvfb() as x:
                z = start_zelq(x)
                m = z.first("main", 60)
                if not m:
                    failures += 1
                    z.terminate()
                    continue
                # Let the update and advertising workers get their request out.
                def mid_request():
                    new = opsim.entries()[log_before:]
                    if label == "update reply silent":
                        return any(e.get("endpoint") == "update" for e in new)
                    if label == "pcad stalled":
                        return any(e.get("endpoint") == "pcad" for e in new)
                    if label == "files trickle":
                        return any(e.get("endpoint") == "files" for e in new)
                    return True
                wait_for(mid_request, 5)
                tree = descendants(z.pid)
                term_at = time.monotonic()
                took = z.terminate()
                left = [p for p in tree if p != z.pid and running(p)]
                leftover_names.update(comm(p) for p in left)
                if left:
                    leftovers += 1
                    wait_for(lambda: not any(running(p) for p in left), 5, 0.005)
                tree_gone.append((time.monotonic() - term_at) * 1000.0)
            if took is None:
                took = 10000.0
            times.append(took)
            per_variant[label].append(took)
            # Every record is in the stand-in's log or in bi.dat.
            wait_for(lambda: False, 0.3)  # the stand-in logs an upload as it reads it
            logged = [e.get("body", "") for e in opsim.entries()[log_before:] if e.get("endpoint") == "record"]
            stored = []
            bi = os.path.join(z.data, "ZELQ", "bi.dat")
            if os.path.exists(bi):
                with open(bi, encoding="utf-8", errors="replace") as f:
                    stored = f.read().splitlines()
            for code in STATS_CODES:
                if not any('"%s"' % code in r for r in logged + stored):
                    missing.append((i, label, code))
    finally:
        for o in opsims.values():
            o.stop()
    print("  all runs                             %s  %s" % (fmt(times), goal(bool(times) and max(times) < 2000, "each within 2 s")))
    for label, v in per_variant.items():
        print("    %-34s %s" % (label, fmt(v)))
    print("  whole process tree gone (helpers too)  %s" % fmt(tree_gone))
    print("  runs whose window never showed: %d; runs with helpers still running when ZELQ had ended: %d %s" % (
        failures, leftovers, sorted(leftover_names) if leftover_names else ""))
    if missing:
        print("  records in neither the stand-in's log nor bi.dat: %d, e.g. %s" % (len(missing), missing[:5]))
    else:
        print("  every run's records (%s) reached the stand-in or bi.dat" % ", ".join(STATS_CODES))


# ---- exit under a stalled worker ----------------------------------------------------------------

class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


_X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, event: 0)


def window_viewable(xtest, window):
    """Whether the X window is mapped and viewable; a window that no longer exists is not."""
    x11 = xtest.x11
    x11.XSetErrorHandler(_X_ERROR_HANDLER)
    x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
    attributes = XWindowAttributes()
    if not x11.XGetWindowAttributes(xtest.display, window, ctypes.byref(attributes)):
        return False
    return attributes.map_state == 2  # IsViewable


def control_fault(opsim, endpoint, mode):
    url = "%s/control/fault?endpoint=%s&mode=%s" % (opsim.base(), urllib.parse.quote(endpoint, safe=""), mode)
    urllib.request.urlopen(url, timeout=5).read()


def click_control(z, env, name):
    """Clicks the main window's control NAME where the trace last saw it; False when not shown."""
    places = [c["controls"].get(name) for c in z.lines("controls") if name in c.get("controls", {})]
    if not places:
        return False
    x, y, w, h = places[-1]
    xtest = XTest.of(env)
    xtest.move(x + w // 2, y + h // 2)
    xtest.click()
    return True


# Each: what stalls, the stand-in's arguments, what the run does once the window shows, and
# which request must be out (hanging) before the close.
STALLED_EXITS = [
    ("statistics upload", ["--fault", "collected=stall"], None, "collected"),
    ("guide fetch", ["--fault", "tvitem=delay:5000"], None, "tvitem"),
    ("directory reload", ["--fault", "tv=close"], "reload", "tv"),
    ("advertising manifest", ["--fault", "pcad=stall"], None, "pcad"),
    ("package", ["--fault", "/ads/Fix.zip=stall"], None, "/ads/Fix.zip"),
]


def bench_stalled_exit(args, results):
    print("\n== exit while a worker waits on a stalled server: %d runs each (SIGTERM)" % args.stalled_exits)
    print("   window gone = until the main window is no longer viewable on the X server")
    rows = []
    wanted = args.stalled_exit_cases.split(",") if args.stalled_exit_cases else None
    for label, opsim_args, action, endpoint in STALLED_EXITS:
        if wanted and label.split()[0] not in wanted:
            continue
        gone, stalls, ended, failures, missing = [], [], [], 0, 0
        opsim = Opsim(*opsim_args)
        try:
            for _ in range(args.stalled_exits):
                config_for(opsim)
                if action == "reload":
                    control_fault(opsim, "tv", "close")  # the last run left the reload's stall
                with Xvfb() as x:
                    z = start_zelq(x)
                    env = dict(os.environ, DISPLAY=x.display)
                    if not z.first("main", 60):
                        failures += 1
                        z.terminate()
                        continue
                    seen = len([e for e in opsim.entries() if e.get("endpoint") == endpoint])
                    if action == "reload":
                        # The list failed at the start; its reload now hangs.
                        control_fault(opsim, "tv", "stall")
                        wait_for(lambda: click_control(z, env, "listloadbtn"), 10)
                        out = wait_for(lambda: len([e for e in opsim.entries() if e.get("endpoint") == endpoint]) > seen, 10)
                    else:
                        out = wait_for(lambda: any(e.get("endpoint") == endpoint for e in opsim.entries()), 20)
                    if not out:
                        failures += 1
                        z.terminate()
                        continue
                    # The close comes while the request waits, not as it goes out (libcurl looks
                    # at a transfer often while it starts, then once a second while it waits).
                    time.sleep(0.3)
                    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(z.pid), "--name",
                                          "^%s$" % TITLE], capture_output=True, text=True, env=env).stdout.split()
                    window = int(ids[0]) if ids else 0
                    xtest = XTest.of(env)
                    start = time.monotonic()
                    os.kill(z.pid, signal.SIGTERM)
                    gone_ms = end_ms = None
                    while time.monotonic() - start < 10:
                        if gone_ms is None and (not window or not window_viewable(xtest, window)):
                            gone_ms = (time.monotonic() - start) * 1000.0
                        if select.select([z.pidfd], [], [], 0)[0]:
                            end_ms = (time.monotonic() - start) * 1000.0
                            if gone_ms is None:
                                gone_ms = end_ms
                            break
                        time.sleep(0.002)
                    if end_ms is None:
                        z.process.kill()
                        end_ms = 10000.0
                    z.process.wait()
                    os.close(z.pidfd)
                    z.out.close()
                    gone.append(gone_ms)
                    ended.append(end_ms)
                    exit_stalls = [st["longest_ms"] for st in z.lines("stall") if st.get("phase") == "exit"]
                    if exit_stalls:
                        stalls.append(exit_stalls[0])
                    stored = ""
                    bi = os.path.join(z.data, "ZELQ", "bi.dat")
                    if os.path.exists(bi):
                        with open(bi, encoding="utf-8", errors="replace") as f:
                            stored = f.read()
                    logged = " ".join(e.get("body", "") for e in opsim.entries() if e.get("endpoint") == "record")
                    if '"00007"' not in stored and '"00007"' not in logged:
                        missing += 1
        finally:
            opsim.stop()
        print("  %-22s window gone %s" % (label, fmt(gone)))
        print("  %-22s longest GUI stall in the exit %s" % ("", fmt(stalls)))
        print("  %-22s process ended %s   %s" % ("", fmt(ended), goal(bool(ended) and max(ended) < 2000, "each within 2 s")))
        if failures or missing:
            print("  %-22s runs not made: %d; runs whose end record is in neither the stand-in's log nor bi.dat: %d" % (
                "", failures, missing))
        rows.append((label, gone, stalls, ended))
    results["stalled_exit_rows"] = rows


# ---- memory and idle processor time -----------------------------------------------------------

def bench_memory(args, results):
    print("\n== memory of the process tree (PSS from smaps_rollup, and RSS) and idle processor time (no trace)")
    opsim = Opsim()
    config_for(opsim)
    try:
        with Xvfb() as x:
            env = dict(os.environ, DISPLAY=x.display)
            z = start_zelq(x, trace=False)
            geometry = wait_for(lambda: main_window_geometry(env), 60, 0.05)
            if not geometry:
                print("  the main window did not show")
                z.terminate()
                return
            # The web pane loads after the window shows: let it settle.
            wait_for(lambda: any(comm(p).startswith("QtWebEngine") for p in descendants(z.pid)), 10)
            time.sleep(8)
            idle = tree_memory(z.pid)
            idle_mappings = largest_mappings(z.pid)
            before = tree_ticks(z.pid)
            start = time.monotonic()
            time.sleep(args.idle_seconds)
            after = tree_ticks(z.pid)
            seconds = time.monotonic() - start
            used = sum(after[p] - before.get(p, 0) for p in after)
            hz = os.sysconf("SC_CLK_TCK")
            cpu = 100.0 * used / hz / seconds
            main_only = 100.0 * (after.get(z.pid, 0) - before.get(z.pid, 0)) / hz / seconds
            log_before = len(opsim.entries())
            asked = None
            for _ in range(2):  # the place again, in case the window moved or was hidden meanwhile
                geometry = wait_for(lambda: main_window_geometry(env), 5)
                if not geometry:
                    print("  the main window was not visible after the idle minute (ZELQ %s)" % ("running" if z.alive() else "ended"))
                    break
                double_click(env, *entry_point(geometry, HD_ENTRY))
                asked = wait_for(lambda: any("/live/hd720" in e.get("path", "") for e in opsim.entries()[log_before:]), 10)
                if asked:
                    break
            time.sleep(6)
            playing = tree_memory(z.pid)
            playing_mappings = largest_mappings(z.pid)
            # The web engine's processor time while the video plays, in the window and in full
            # screen, where the pane is out of sight and its page should stop drawing.
            web_cpu = {}
            if asked:
                for state, key in (("windowed", None), ("full screen", "F11")):
                    if key:
                        press(env, [key])
                        time.sleep(2)
                    web_cpu[state] = web_engine_cpu(z.pid, args.idle_seconds / 4)
                press(env, ["Escape"])
            z.terminate()
    finally:
        opsim.stop()

    def show(what, m, limit):
        print("  %-20s PSS %7.1f MB (web engine %6.1f MB in %d of %d processes; ZELQ alone %6.1f MB)  RSS %7.1f MB (web engine %6.1f MB)  %s" % (
            what, m["pss"] / 1024, m["web_pss"] / 1024, m["web_processes"], m["processes"], (m["pss"] - m["web_pss"]) / 1024,
            m["rss"] / 1024, m["web_rss"] / 1024, goal(m["pss"] / 1024 < limit, "under %d MB PSS" % limit)))
        # Pages of mapped files (code and data of libraries, fonts) against the processes' own
        # memory. The kernel maps up to 64 KB of a file around each page a process touches (60 KB
        # a touch measured on the web engine's library), so a library shows more than the code that runs.
        print("  %-20s of which file-backed: %.1f MB (web engine %.1f MB, ZELQ %.1f MB)" % (
            "", m["file_pss"] / 1024, m["web_file_pss"] / 1024, (m["file_pss"] - m["web_file_pss"]) / 1024))
    def where(mappings):
        print("  %-20s ZELQ's largest PSS: %s" % ("", ", ".join("%s %.1f MB" % (n, kb / 1024) for n, kb in mappings)))
    show("idle, channels shown", idle, 125)
    where(idle_mappings)
    if asked:
        show("playing hd720", playing, 165)
        where(playing_mappings)
    else:
        print("  playing hd720: the 720p stream was never asked for (the click missed its entry)")
    print("  processor time at idle over %.0f s: %.2f %% of one core for the tree (ZELQ itself %.2f %%)  %s" % (
        seconds, cpu, main_only, goal(cpu < 1.0, "under 1 %")))
    if web_cpu:
        print("  the web engine's processor time while playing hd720: %s" % ", ".join(
            "%s %.2f %%" % (state, value) for state, value in web_cpu.items()))


def bench_first_click(args, results):
    """A viewer who double-clicks a channel as soon as the window shows: the first change against
    the later ones of the same runs (the difference is what the first one waits for: the playback
    engine's library), with the main window's first paint from the spawn beside it, as the
    engine's load must not delay the channel list."""
    print("\n== first click: a double-click the moment the main window shows against later ones, %d runs"
          % args.first_clicks)
    print("   (click to first frame; the later ones 2 s after the first played, on other channels)")
    first, later, mains, failed = [], [], [], 0
    for _ in range(args.first_clicks):
        opsim = Opsim()
        try:
            config_for(opsim)
            with Xvfb() as x:
                env = dict(os.environ, DISPLAY=x.display)
                z = start_zelq(x)
                m = z.first("main", 90)
                geometry = m and wait_for(lambda: main_window_geometry(env), 5, 0.005)
                if not m or not geometry or m.get("listed", 0) <= max(CHANGE_ENTRIES):
                    failed += 1
                    z.terminate()
                    continue
                mains.append(m["ms"] - z.spawn_ms)
                result = {"click": [], "play": [], "changes_failed": 0}
                if double_click_change(z, env, geometry, CHANGE_ENTRIES[0], result):
                    first.append(result["click"][0])
                    for i in range(1, 3):
                        time.sleep(2 if i == 1 else 0.3)
                        result = {"click": [], "play": [], "changes_failed": 0}
                        if double_click_change(z, env, geometry, CHANGE_ENTRIES[i % len(CHANGE_ENTRIES)], result):
                            later.append(result["click"][0])
                else:
                    failed += 1
                z.terminate()
        finally:
            opsim.stop()
    print("  main window first paint from spawn   %s" % fmt(mains))
    print("  first double-click to first frame    %s%s" % (fmt(first), "  (%d runs failed)" % failed if failed else ""))
    print("  later double-clicks to first frame   %s" % fmt(later))
    if first and later:
        print("  first - later (medians)              %.0f ms" % (median(first) - median(later)))
    results["firstclick"] = {"first": first, "later": later, "main": mains}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--starts", type=int, default=10)
    parser.add_argument("--changes", type=int, default=20)
    parser.add_argument("--pair-runs", type=int, default=3,
                        help="runs of zelq-player against itself after the change race, for scale")
    parser.add_argument("--exits", type=int, default=50)
    parser.add_argument("--stalled-exits", type=int, default=20)
    parser.add_argument("--stalled-exit-cases", default="",
                        help="first words of the stalled-exit cases to run (statistics,guide,directory,advertising,package)")
    parser.add_argument("--presses", type=int, default=50)
    parser.add_argument("--first-clicks", type=int, default=8)
    parser.add_argument("--idle-seconds", type=float, default=60)
    parser.add_argument("--only", default="start,change,stall,exit,stalledexit,memory,zap,firstclick")
    args = parser.parse_args()
    for tool in ("Xvfb", "xdotool"):
        if not shutil.which(tool):
            print("zelq_bench: %s is missing (./run deps)" % tool)
            return 1
    for program in (ZELQ, OPSIM, CONFIG, PLAYER, PEER):
        if not os.access(program, os.X_OK):
            print("zelq_bench: %s is not built" % program)
            return 1
    print("zelq_bench: load average %s; scratch folder %s" % (" ".join(open("/proc/loadavg").read().split()[:3]), WORK))
    parts = {"start": bench_start, "change": bench_change, "stall": bench_stall, "exit": bench_exit, "stalledexit": bench_stalled_exit, "memory": bench_memory,
             "zap": bench_zap, "firstclick": bench_first_click}
    results = {}
    saved_config = None
    if os.path.exists(CONFIG_INI):
        with open(CONFIG_INI, "rb") as f:
            saved_config = f.read()
    try:
        for name in args.only.split(","):
            parts[name](args, results)
            sys.stdout.flush()
    finally:
        if saved_config is not None:
            with open(CONFIG_INI, "wb") as f:
                f.write(saved_config)
        elif os.path.exists(CONFIG_INI):
            os.remove(CONFIG_INI)
    print("\nzelq_bench: scratch folder kept for inspection: %s" % WORK)
    return 0


if __name__ == "__main__":
    sys.exit(main())
