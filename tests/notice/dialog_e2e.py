#!/usr/bin/env python3
"""End-to-end test of the notice dialog under Wine on a private Xvfb display,
driven with xdotool.

The real Korvella32.exe runs when this machine's Wine can start 32-bit
programs; otherwise its x86-64 twin (the same sources) runs instead.

What the dialog does is observed two ways:
- a stand-in browser: Wine hands http(s) addresses to winebrowser, which runs
  the programs listed in HKCU\\Software\\Wine\\WineBrowser "Browsers"; ours is a
  script that appends the address it receives to a log;
- Wine's message trace (WINEDEBUG=+message) of the program, which shows which
  control has the focus and which commands reach the dialog.

Usage: dialog_e2e.py --exe32 EXE --twin EXE --wine-run SCRIPT --work DIR --artifacts DIR --address URL
"""
import argparse
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import time
import zlib

TOTAL_SECONDS = 150  # the whole test, prefix creation included; clean-up comes on top
DEADLINE = time.monotonic() + TOTAL_SECONDS

SCREEN = (1024, 768)
DIALOG_DLU = (191, 79)
OK_CENTER_DLU = (67 + 50 / 2, 57 + 14 / 2)
LINK_BOX_DLU = (13, 14, 158, 31)  # x, y, cx, cy
IDOK, IDCANCEL, SC_CLOSE, HTCLOSE = 1, 2, 0xF060, 0x14
WINE_FONTS = "/usr/share/wine/fonts"


class Failure(Exception):
    pass


def log(message):
    print(message, flush=True)


def remaining():
    return DEADLINE - time.monotonic()


def wait_for(what, probe, timeout):
    """Polls probe() until it returns something truthy; fails after timeout seconds."""
    end = time.monotonic() + min(timeout, max(remaining(), 0))
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() >= end:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(0.2)


def run(cmd, env, timeout=30, check=True):
    try:
        done = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              timeout=min(timeout, max(remaining(), 1)))
    except subprocess.TimeoutExpired:
        raise Failure(f"timed out: {' '.join(cmd)}")
    if check and done.returncode != 0:
        raise Failure(f"{' '.join(cmd)} failed ({done.returncode}): {done.stdout.strip()}")
    return done


# --- X server -------------------------------------------------------------------------------------

def start_xvfb(work):
    """Starts Xvfb on a display number it picks itself (-displayfd), so parallel runs never collide."""
    read_end, write_end = os.pipe()
    errors = open(os.path.join(work, "xvfb.log"), "w")
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
         "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=errors, stderr=errors, start_new_session=True)
    os.close(write_end)
    number = b""
    end = time.monotonic() + 30
    while not number.endswith(b"\n"):
        ready, _, _ = select.select([read_end], [], [], max(end - time.monotonic(), 0))
        chunk = os.read(read_end, 16) if ready else b""
        if not chunk:
            os.close(read_end)
            stop_process(server)
            raise Failure("Xvfb did not report a display number")
        number += chunk
    os.close(read_end)
    return server, ":" + number.decode().strip()


def stop_process(process):
    if process is None or process.poll() is not None:
        return
    try:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait(timeout=10)
    except (subprocess.TimeoutExpired, ProcessLookupError):
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait(timeout=10)


# --- xdotool --------------------------------------------------------------------------------------

class Screen:
    def __init__(self, env):
        self.env = env

    def xdo(self, *args, check=True):
        return run(["xdotool", *map(str, args)], self.env, timeout=15, check=check).stdout.strip()

    def find_dialog(self):
        found = self.xdo("search", "--name", "^Korvella$", check=False)
        ids = found.split()
        return ids[0] if len(ids) == 1 else None

    def geometry(self, window):
        shell = dict(line.split("=", 1) for line in self.xdo("getwindowgeometry", "--shell", window).splitlines())
        return int(shell["X"]), int(shell["Y"]), int(shell["WIDTH"]), int(shell["HEIGHT"])

    def focus(self, window):
        def focused():
            self.xdo("windowfocus", window, check=False)
            return self.xdo("getwindowfocus", check=False) == window
        wait_for("keyboard focus on the dialog's X window", focused, 15)

    def key(self, window, keys):
        self.focus(window)
        self.xdo("key", "--delay", "50", keys)

    def hover(self, x, y):
        self.xdo("mousemove", "--sync", x, y)

    def click(self):
        self.xdo("click", "1")

    def capture(self, path):
        """The whole screen as (width, height, rgb bytes), via ImageMagick's import."""
        run(["import", "-window", "root", "-depth", "8", path], self.env, timeout=30)
        with open(path, "rb") as f:
            data = f.read()
        match = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
        if not match or match.group(3) != b"255":
            raise Failure("screenshot is not an 8-bit PPM")
        width, height = int(match.group(1)), int(match.group(2))
        return width, height, data[match.end():match.end() + width * height * 3]


def write_png(path, width, height, rgb):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    rows = b"".join(b"\0" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows, 6)))
        f.write(chunk(b"IEND", b""))


# --- Wine's message trace -------------------------------------------------------------------------

class Trace:
    """The program's +message trace, read as it grows. Lines look like
    0024:trace:message:spy_enter_message (0x1004c) L"Korvella"  [0111] WM_COMMAND sent from self wp=00000002 lp=0
    (calls into DefWindowProc carry "DefWindowProc:" instead of the window name)."""

    def __init__(self, path):
        self.path = path
        self.lines = []
        self.offset = 0
        self.partial = b""

    def refresh(self):
        with open(self.path, "rb") as f:
            f.seek(self.offset)
            data = f.read()
        self.offset += len(data)
        data = self.partial + data
        complete, _, self.partial = data.rpartition(b"\n")
        if complete:
            self.lines.extend(complete.decode("utf-8", "replace").split("\n"))
        return self.lines

    def mark(self):
        return len(self.refresh())

    def matches(self, pattern, since=0):
        regex = re.compile(pattern)
        return [m for m in (regex.search(line) for line in self.refresh()[since:]) if m]

    def wait(self, what, pattern, since=0, timeout=30):
        return wait_for(what, lambda: self.matches(pattern, since), timeout)


def window_message(hwnd, name, code, text, how=r"(?:sent from self|dispatched)"):
    """A message entering a window's own procedure (not DefWindowProc)."""
    return rf"spy_enter_message\s+\({hwnd}\) {name}\s+\[{code}\] {text} {how}\s+wp=([0-9a-f]+) lp=([0-9a-f]+)"


def window_result(hwnd, name, code, text):
    return rf"spy_exit_message\s+\({hwnd}\) {name}\s+\[{code}\] {text} returned ([0-9a-f]+)"


HWND = r"0x[0-9a-f]+"
DIALOG_NAME = r'L"Korvella"'
LINK_NAME = r'L"Korvella requir[^"]*"'  # the SysLink's window text, cut short by the trace
OK_NAME = r'L"OK"'


# --- the program ----------------------------------------------------------------------------------

class Notice:
    """One run of the program with its dialog on screen."""

    def __init__(self, program, launcher, env, screen, trace_path, notices):
        self.screen = screen
        self.trace = Trace(trace_path)
        trace_env = dict(env, WINEDEBUG="+message")
        with open(trace_path, "wb") as stderr:
            self.process = subprocess.Popen([*launcher, program], env=trace_env, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=stderr, start_new_session=True)
        notices.append(self)  # stopped at the end whatever happens
        self.window = wait_for("the dialog window named \"Korvella\"", self.screen.find_dialog, 60)
        init = self.trace.wait("WM_INITDIALOG", window_message(f"({HWND})", DIALOG_NAME, "0110", "WM_INITDIALOG"))
        self.hwnd = init[0].group(1)
        # The client size arrives as WM_SIZE (lp = height << 16 | width).
        size = self.trace.wait("WM_SIZE of the dialog", window_message(self.hwnd, DIALOG_NAME, "0005", "WM_SIZE"))
        lp = int(size[-1].group(2), 16)
        self.client = (lp & 0xFFFF, lp >> 16)
        self.wait_focus("OK", OK_NAME)

    def alive(self):
        return self.process.poll() is None and self.screen.find_dialog() == self.window

    def expect_up(self, after):
        if not self.alive():
            raise Failure(f"the dialog ended after {after}")
        closing = self.trace.matches(window_message(self.hwnd, r'L"[^"]*"', "0002", "WM_DESTROY"))
        if closing:
            raise Failure(f"the dialog was destroyed after {after}")

    def wait_focus(self, what, name, since=0):
        setfocus = window_message(f"({HWND})", name, "0007", "WM_SETFOCUS", "sent from self")
        return self.trace.wait(f"focus on {what}", setfocus, since)

    def commands(self, since=0):
        """wParam of every WM_COMMAND that reached the dialog procedure."""
        return [int(m.group(1), 16) for m in self.trace.matches(
            window_message(self.hwnd, DIALOG_NAME, "0111", "WM_COMMAND"), since)]

    def frame(self):
        """Window rectangle on screen and the client area's offset inside it."""
        x, y, width, height = self.screen.geometry(self.window)
        border = (width - self.client[0]) // 2
        top = height - self.client[1] - border
        return (x, y, width, height), (border, top)

    def dlu_to_screen(self, dx, dy):
        (x, y, _, _), (left, top) = self.frame()
        return (x + left + round(dx * self.client[0] / DIALOG_DLU[0]),
                y + top + round(dy * self.client[1] / DIALOG_DLU[1]))

    def wait_exit(self, timeout=30):
        try:
            return self.process.wait(timeout=min(timeout, max(remaining(), 1)))
        except subprocess.TimeoutExpired:
            raise Failure("the program did not exit after OK")

    def kill(self):
        stop_process(self.process)


def count_lines(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return f.read().splitlines()


def store_address(program, expected):
    """The one wide http(s) string in the image, which must be the configured address."""
    with open(program, "rb") as f:
        image = f.read()
    found = []
    for scheme in ("http://", "https://"):
        marker = scheme.encode("utf-16-le")
        start = image.find(marker)
        while start >= 0:
            end = start
            while image[end:end + 2] != b"\0\0":
                end += 2
            found.append(image[start:end].decode("utf-16-le"))
            start = image.find(marker, end)
    if found != [expected]:
        raise Failure(f"the program holds the web addresses {found}, expected only {expected!r}")
    return expected


def link_pixels(shot, notice):
    """Screen points of link-coloured text inside the link control's box."""
    width, _, rgb = shot
    left, top = notice.dlu_to_screen(LINK_BOX_DLU[0], LINK_BOX_DLU[1])
    right, bottom = notice.dlu_to_screen(LINK_BOX_DLU[0] + LINK_BOX_DLU[2], LINK_BOX_DLU[1] + LINK_BOX_DLU[3])
    links, text = [], 0
    for y in range(top, bottom):
        for x in range(left, right):
            r, g, b = rgb[(y * width + x) * 3:(y * width + x) * 3 + 3]
            if b >= 140 and b - r >= 60 and b - g >= 25:
                links.append((x, y))
            elif max(r, g, b) < 110:
                text += 1
    return links, text


def first_link_line(links):
    """A point in the middle of the first line of the link: rows of link pixels, first band."""
    rows = sorted({y for _, y in links})
    band = [rows[0]]
    for y in rows[1:]:
        if y != band[-1] + 1:
            break
        band.append(y)
    xs = sorted(x for x, y in links if y in band)
    return xs[len(xs) // 2], band[len(band) // 2]


# --- the test -------------------------------------------------------------------------------------

def prepare_prefix(launcher, env, work, url_log):
    prefix = env["WINEPREFIX"]
    ready = os.path.join(prefix, ".notice-e2e-ready")
    if not os.path.exists(ready):
        shutil.rmtree(prefix, ignore_errors=True)
        log("creating the Wine prefix")
        run([*launcher, "wineboot", "--init"], env, timeout=120)
        open(ready, "w").close()

    # Debian's Wine looks for its own fonts (fonts-wine) where they are not installed; in the
    # prefix's Fonts folder it finds them, so "MS Shell Dlg" maps to Tahoma and the caption
    # buttons get their Marlett glyphs, as on Windows.
    fonts = os.path.join(prefix, "drive_c", "windows", "Fonts")
    if os.path.isdir(WINE_FONTS) and os.path.isdir(fonts):
        for name in os.listdir(WINE_FONTS):
            if name.endswith(".ttf") and not os.path.exists(os.path.join(fonts, name)):
                shutil.copy(os.path.join(WINE_FONTS, name), fonts)

    browser = os.path.join(work, "record-url.sh")
    if "," in browser or '"' in browser or "\\" in browser:
        raise Failure(f"work directory unusable as a WineBrowser entry: {browser}")
    with open(browser, "w") as f:
        f.write("#!/bin/sh\n# Stands in for the browser: records the address it was asked to open.\n"
                f"printf '%s\\n' \"$1\" >> '{url_log}'\n")
    os.chmod(browser, 0o755)
    settings = os.path.join(work, "settings.reg")
    with open(settings, "w") as f:
        # Unmanaged windows: with no window manager on Xvfb, Wine draws the caption and close box itself.
        f.write("REGEDIT4\n\n"
                "[HKEY_CURRENT_USER\\Software\\Wine\\WineBrowser]\n"
                f"\"Browsers\"=\"{browser}\"\n\n"
                "[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\n"
                "\"Managed\"=\"N\"\n")
    run([*launcher, "regedit", "/S", settings], env, timeout=60)


def check_layout(notice, screen_size):
    (x, y, width, height), (left, top) = notice.frame()
    log(f"dialog window {width}x{height} at ({x}, {y}); client {notice.client[0]}x{notice.client[1]}")
    # DS_CENTER: centred on the (panel-less) screen.
    if abs(2 * x + width - screen_size[0]) > 1 or abs(2 * y + height - screen_size[1]) > 1:
        raise Failure(f"dialog not centred: {width}x{height} at ({x}, {y})")
    # Dialog units of an 8-point font at 96 dpi, not those of the system font.
    unit_x = notice.client[0] * 4 / DIALOG_DLU[0]
    unit_y = notice.client[1] * 8 / DIALOG_DLU[1]
    if not (5 <= unit_x <= 8 and 11 <= unit_y <= 15):
        raise Failure(f"dialog base units {unit_x:.2f} x {unit_y:.2f} do not match an 8-point dialog font")
    if not (0 < left < 10 and left < top < 40):
        raise Failure(f"unexpected frame: border {left}, caption bottom {top}")


def mouse_and_cancel_run(program, launcher, env, screen, work, artifacts, url_log, address, notices):
    notice = Notice(program, launcher, env, screen, os.path.join(work, "trace-mouse.log"), notices)
    name = screen.xdo("getwindowname", notice.window)
    if name != "Korvella":
        raise Failure(f"window name {name!r}")
    check_layout(notice, SCREEN)

    raw = os.path.join(work, "screen.ppm")
    shot = screen.capture(raw)
    os.remove(raw)
    os.makedirs(artifacts, exist_ok=True)
    png = os.path.join(artifacts, "korvella.png")
    write_png(png, *shot)
    log(f"screenshot: {png}")
    links, text = link_pixels(shot, notice)
    log(f"link control: {len(links)} link-coloured and {text} dark pixels")
    if len(links) < 30 or text < 100:
        raise Failure(f"link control shows too little: {len(links)} link pixels, {text} text pixels")

    def opened(count, after):
        wait_for(f"{count} store page open(s) after {after}", lambda: len(count_lines(url_log)) >= count, 30)
        urls = count_lines(url_log)
        if urls != [address] * count:
            raise Failure(f"browser received {urls}, expected {count} x {address}")
        notice.expect_up(after)
        log(f"{after}: store page opened ({address}), dialog still up")

    # Enter on the link: Tab moves the focus from OK (where the dialog manager put it) to the link.
    since = notice.trace.mark()
    screen.key(notice.window, "Tab")
    notice.wait_focus("the link", LINK_NAME, since)
    screen.key(notice.window, "Return")
    opened(1, "Enter on the link")

    x, y = first_link_line(links)
    screen.hover(x, y)
    screen.click()
    opened(2, "clicking the link")

    def cancelled(count, after, since):
        notice.trace.wait(f"IDCANCEL after {after}",
                          window_result(notice.hwnd, DIALOG_NAME, "0111", "WM_COMMAND"), since)
        commands = notice.commands()
        if commands != [IDCANCEL] * count:
            raise Failure(f"commands after {after}: {commands}, expected {count} x IDCANCEL")
        notice.expect_up(after)
        log(f"{after}: IDCANCEL ignored, dialog still up")

    since = notice.trace.mark()
    screen.key(notice.window, "Escape")
    cancelled(1, "Escape", since)

    since = notice.trace.mark()
    screen.key(notice.window, "alt+F4")
    notice.trace.wait("SC_CLOSE from Alt+F4", window_message(notice.hwnd, DIALOG_NAME, "0112", "WM_SYSCOMMAND"), since)
    cancelled(2, "Alt+F4", since)

    # The close box: the only caption button, at the right end of the caption.
    (wx, wy, width, _), (border, top) = notice.frame()
    caption = top - border
    box = (wx + width - border - caption // 2 - 1, wy + border + caption // 2)
    since = notice.trace.mark()
    screen.hover(*box)
    hit = window_result(notice.hwnd, DIALOG_NAME, "0084", "WM_NCHITTEST")
    notice.trace.wait(f"hit test of the pointer at {box}", hit, since)
    if int(notice.trace.matches(hit, since)[-1].group(1), 16) != HTCLOSE:
        raise Failure(f"no close box at {box}")
    since = notice.trace.mark()
    screen.click()
    syscommand = notice.trace.wait("SC_CLOSE from the close box",
                                   window_message(notice.hwnd, DIALOG_NAME, "0112", "WM_SYSCOMMAND"), since)
    if int(syscommand[0].group(1), 16) & 0xFFF0 != SC_CLOSE:
        raise Failure(f"close box sent WM_SYSCOMMAND {syscommand[0].group(1)}")
    cancelled(3, "the close box", since)

    # OK with the mouse ends the dialog.
    ok = notice.dlu_to_screen(*OK_CENTER_DLU)
    since = notice.trace.mark()
    screen.hover(*ok)
    notice.trace.wait(f"the pointer over OK at {ok}",
                      window_message(f"({HWND})", OK_NAME, "0200", "WM_MOUSEMOVE"), since)
    screen.click()
    finish(notice, "clicking OK", [IDCANCEL] * 3 + [IDOK])


def keyboard_ok_run(program, launcher, env, screen, work, tag, tabs, key, notices):
    notice = Notice(program, launcher, env, screen, os.path.join(work, f"trace-{tag}.log"), notices)
    for what, name in tabs:
        since = notice.trace.mark()
        screen.key(notice.window, "Tab")
        notice.wait_focus(what, name, since)
    screen.key(notice.window, key)
    finish(notice, f"{len(tabs)} x Tab, {key} (OK from the keyboard)", [IDOK])


def finish(notice, after, expected_commands):
    code = notice.wait_exit()
    commands = notice.commands()
    if commands != expected_commands:
        raise Failure(f"commands after {after}: {commands}, expected {expected_commands}")
    if code != 0:
        raise Failure(f"exit code {code} after {after}")
    wait_for("the dialog window to go away", lambda: notice.screen.find_dialog() is None, 15)
    log(f"{after}: dialog ended, exit code 0")


def wine32_works():
    """The same test as scripts/wine-run.sh: can the 32-bit Wine loader start at all?"""
    try:
        return subprocess.run(["/usr/lib/wine/wine", "--version"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=30).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe32", required=True, help="Korvella32.exe, driven when 32-bit Wine works")
    parser.add_argument("--twin", required=True, help="the x86-64 build of the same sources")
    parser.add_argument("--wine-run", required=True, help="scripts/wine-run.sh")
    parser.add_argument("--work", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--address", required=True, help="the configured store address (WN_STORE_ADDRESS)")
    args = parser.parse_args()

    if wine32_works():
        program = args.exe32
        log(f"32-bit Wine works: driving {program}")
        if not os.path.exists(program):
            log(f"FAIL: {program} is missing; build the win32 tree first")
            return 1
    else:
        program = args.twin
        log(f"32-bit Wine cannot run here: driving the x86-64 twin {program}")

    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    url_log = os.path.join(work, "opened-urls.log")
    if os.path.exists(url_log):
        os.remove(url_log)
    launcher = [os.path.abspath(args.wine_run)]

    xvfb = None
    env = None
    notices = []
    try:
        xvfb, display = start_xvfb(work)
        log(f"Xvfb on display {display}")
        env = dict(os.environ, DISPLAY=display, WINEPREFIX=os.path.join(work, "wineprefix"), WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=")
        env.pop("WAYLAND_DISPLAY", None)
        screen = Screen(env)
        address = store_address(program, args.address)
        prepare_prefix(launcher, env, work, url_log)

        mouse_and_cancel_run(program, launcher, env, screen, work, os.path.abspath(args.artifacts), url_log, address,
                             notices)
        # OK from the keyboard, with the focus where the dialog manager puts it and after a
        # full round of Tab (OK -> link -> OK).
        for tag, tabs, key in [("space", [], "space"),
                               ("enter", [("the link", LINK_NAME), ("OK", OK_NAME)], "Return")]:
            keyboard_ok_run(program, launcher, env, screen, work, tag, tabs, key, notices)

        # Every open has reached the browser by the time Wine's processes are gone.
        run(["wineserver", "-w"], env, timeout=30, check=False)
        urls = count_lines(url_log)
        if urls != [address] * 2:
            raise Failure(f"browser received {urls} in all, expected 2 x {address}")
        log(f"PASS ({TOTAL_SECONDS - remaining():.0f} s)")
        return 0
    except Failure as failure:
        log(f"FAIL: {failure}")
        log(f"traces and logs: {work}")
        return 1
    finally:
        for notice in notices:
            notice.kill()
        if env is not None:
            try:
                subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               timeout=30)
            except subprocess.TimeoutExpired:
                log("wineserver -k did not finish")
        stop_process(xvfb)


if __name__ == "__main__":
    sys.exit(main())
