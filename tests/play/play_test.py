#!/usr/bin/env python3
"""The play test: the program as players use it, in a window under Xvfb, for minutes, twice.

The program (the test build, which is morvex with the test plugins linked in) is copied with its
BIOS, toolchain, demo disc and project file into a fresh folder, with everything a player or
modder adds made here: mod packages (a guarded patch of the title's text, a derived disc whose
overlay prints "DERIVED:", a plugin hook on the overlay's entry, the HD-texture plugin with a
Tessel replacement of the floor and dumping on), a translation file (the title's "PRESS START"
rewritten in place, a font glyph replaced, a TTY line translated) and a post-effect chain (a
yellow band down the picture's left edge). A debug client talks to it on loopback.

Run 1 and run 2 each play for at least a minute of wall time at the window's own pace, the pad
playing rounds from a script, the save-state menu opened with its key, a state saved and loaded;
run 2 starts with every cache and file run 1 left. Run 3 is shorter and meets a hostile input in
every slot. What each run must show is the table CHECKS below, judged from the outside: window
grabs, the TTY, the files in the folders, the debug server's answers. A failure names the check
and the file or grab that shows it; the evidence stays in --out."""
import argparse
import ctypes
import json
import os
import re
import resource
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "window"))
from tessel_dump_morvex import xxh3  # noqa: E402
from run_morvex import Fail  # noqa: E402
from mods_runtime_morvex import manifest, put as put_package  # noqa: E402
from window_morvex import XTest, grab, window_info  # noqa: E402
from xlate_window import font_cell, halves_hex  # noqa: E402

from PIL import Image  # noqa: E402

TITLE = "Morvex Demo"
GAME_ID = "MVRX-00021"
PLAY_SECONDS = 62        # the least wall time of each play run
HOSTILE_SECONDS = 20
TITLE_TEXT = b"DEMO: title hi %u\n"
PRESS_START = b"PRESS START"
# "12" in full-width Shift-JIS as an in-place message writes it, each code low byte first, then
# full-width spaces up to the source's length and its terminator.
FULL_WIDTH_12 = bytes([0x50, 0x82, 0x51, 0x82, 0x40, 0x81, 0x40, 0x81, 0x40, 0x81, 0x00])
CARD_EMPTY = b"DEMO: card empty\n"
HI_FULL_WIDTH = bytes([0x82, 0x67, 0x82, 0x89, 0x81, 0x49])  # "Hi!"
SAVE_SLOT_KEY = "3"      # the menu's slot 2
SCRIPT_SLOT = 5
# Floor points of the round's 320 x 240 picture, away from the HUD and from the chain's band.
FLOOR_POINTS = ((100, 80), (160, 80), (220, 80), (80, 130), (160, 130), (240, 130), (40, 190), (160, 190),
                (280, 190))
BAND = 0.04              # the chain paints this share of the picture's width at its left edge
MAGENTA = (255, 0, 255)

# What the runs must show. Each row: name, the runs it applies to, what it means.
CHECKS = [
    ("exit_0_on_close", "123", "closing the window ends the program with status 0"),
    ("played_a_minute", "12", "the run played at least a minute of wall time, frames rising at the window's pace"),
    ("mod_patch_visible", "123", "the guarded patch shows: the TTY says 'MODS: title hi'"),
    ("derived_disc", "12", "the derived disc is mounted from the mods cache: the overlay prints 'DERIVED:'"),
    ("derived_disc_cached", "2", "the second run reuses the cached derived disc without rebuilding it"),
    ("plugin_hook_fires", "12", "the plugin's hook on the overlay's entry sets the round: 'DERIVED: round 7'"),
    ("overlay_native", "2", "the debug server counts native calls of the overlay captured and compiled by run 1"),
    ("translation_ram", "12", "the title's PRESS START reads as the full-width '12' in guest RAM"),
    ("translation_tty", "1", "the TTY shows the translated line of the empty card"),
    ("translation_glyph", "12", "the window shows the translated font glyph (a solid M in the title)"),
    ("chain_applied", "12", "the window shows the post-effect chain's yellow band at the left edge"),
    ("replacement_drawn", "12", "the window shows the Tessel replacement: a magenta floor in the round"),
    ("texture_dumps", "12", "the HD-texture plugin's dumping wrote the game's textures into the pack's dumps"),
    ("menu_shown", "12", "the save-state menu opened with its key changes the window"),
    ("state_saved", "12", "a state saved with the mods and the pack active"),
    ("state_loaded", "12", "a state loaded with the mods and the pack active"),
    ("replacement_after_load", "12", "after the load the replacement is drawn again"),
    ("no_freeze_dump", "123", "no freeze dump in the folder the program was started from"),
    ("no_fatal_report", "123", "no crash report: none, or one of a normal exit"),
    ("writes_confined", "123", "nothing written outside the program's folder and the folders the README names"),
    ("no_build_leftovers", "123", "no temporary compile folder outlives the run"),
    ("bounded_growth", "2", "peak RSS and the files in the program's folder bounded between the runs"),
    ("hostile_manifest_pipe", "3", "a pipe as a manifest is refused with its line"),
    ("hostile_cut_image", "3", "the tile's cut replacement is left out with its line; the floor is the game's own"),
    ("hostile_chain", "3", "a broken post-effect chain is reported and the picture stays as it was"),
    ("hostile_translation", "3", "a bad translation file is skipped with its line"),
    ("hostile_debug_limits", "3", "frame_range and frame_timeseries at the number limits answer at once"),
    ("hostile_game_plays", "3", "the game plays on: frames rise and a round starts"),
]
CHECK_NAMES = {c[0] for c in CHECKS}


class Results:
    def __init__(self, out):
        self.out = out
        self.rows = []

    def record(self, run, name, ok, detail="", evidence=""):
        assert name in CHECK_NAMES, name
        self.rows.append((run, name, bool(ok), detail, evidence))
        mark = "ok  " if ok else "FAIL"
        line = f"[play] run {run} {mark} {name}"
        if not ok:
            line += f": {detail}" + (f" (see {evidence})" if evidence else "")
        print(line, flush=True)
        return ok

    def failed(self):
        return [r for r in self.rows if not r[2]]

    def missing(self, runs):
        """Checks of the table that a run never judged (a run that ended early)."""
        seen = {(r[0], r[1]) for r in self.rows}
        return [(run, name) for name, which, _ in CHECKS for run in runs if str(run) in which
                and (run, name) not in seen]


# --- the installed program --------------------------------------------------------------------

def copy_program(a, game):
    """The program's folder as the build makes it, dereferencing the toolchain's links, with
    the test build as morvex and a project file whose paths are its own."""
    src = a.program_dir
    os.makedirs(game)
    for name in os.listdir(src):
        path = os.path.join(src, name)
        if name in ("CMakeFiles", "cache", "mods", "overlay_captures.json", "overlay_captures.json.d") or \
                name.endswith((".a", ".cmake", ".stamp", ".mcd", ".ini")) or name == "morvex":
            continue
        if os.path.isdir(path):
            shutil.copytree(path, os.path.join(game, name), symlinks=False)
        else:
            shutil.copy2(path, os.path.join(game, name))
    shutil.copy2(a.morvex, os.path.join(game, "morvex"))
    toml = open(os.path.join(src, "game.toml"), encoding="utf-8").read()
    toml = toml.replace(os.path.join(os.path.realpath(src), ""), "").replace(os.path.join(src, ""), "")
    toml += '\n[video]\npost_shader = "effects/play.pfx"\n'
    with open(os.path.join(game, "game.toml"), "w", encoding="utf-8") as f:
        f.write(toml)


def demo_facts(game):
    exe = open(os.path.join(game, "DEMO.EXE"), "rb").read()
    load = struct.unpack_from("<I", exe, 0x18)[0]
    title_addr = load + exe.index(TITLE_TEXT) - 0x800
    press_addr = load + exe.index(PRESS_START + b"\0") - 0x800
    return title_addr, press_addr


def sha256(data):
    import hashlib
    return hashlib.sha256(data).hexdigest()


def make_mods(a, game, root):
    """Three packages: the disc package (a guarded patch of the title's text and a derived disc),
    the hook package (the test plugin on the overlay's entry, round 7) and the HD-texture package
    (the built-in plugin, dumping on, its pack in the folder the program gives it)."""
    mods = os.path.join(game, "mods")
    title_addr, _ = demo_facts(game)
    stock_path = os.path.join(game, "demo_disc.bin")
    stock = open(stock_path, "rb").read()
    assert stock.count(b"OVERLAY:") == 1
    derived = stock.replace(b"OVERLAY:", b"DERIVED:")
    derived_path = os.path.join(root, "derived.bin")
    with open(derived_path, "wb") as f:
        f.write(derived)
    patch_path = os.path.join(root, "demo.vcdiff")
    subprocess.run(["xdelta3", "-e", "-f", "-s", stock_path, derived_path, patch_path], check=True)
    patch = open(patch_path, "rb").read()
    os.remove(derived_path)
    os.remove(patch_path)
    put_package(mods, "play.disc", manifest("play.disc",
                f'[[patch]]\ntarget = "main_exe"\naddress = 0x{title_addr:08X}\nexpected = "{b"DEMO".hex()}"\n'
                f'replace = "{b"MODS".hex()}"\n\n[[derived_disc]]\npatch = "demo.vcdiff"\n'
                f'patch_sha256 = "{sha256(patch)}"\noutput_size = {len(derived)}\n'
                f'output_sha256 = "{sha256(derived)}"\n'), [("demo.vcdiff", patch)])
    put_package(mods, "play.hook", manifest("play.hook",
                '[[feature]]\nid = "f"\nname = "F"\ndefault_enabled = true\n\n'
                '[[option]]\nfeature = "f"\nid = "round"\nlabel = "round"\ntype = "integer"\nmin = 0\nmax = 99\n'
                'default = 7\n\n[[plugin]]\nfeature = "f"\nid = "test.entry-round"\n'))
    put_package(mods, "play.hd", manifest("play.hd",
                '[[feature]]\nid = "hd"\nname = "HD"\ndefault_enabled = true\n\n'
                '[[option]]\nfeature = "hd"\nid = "dump"\nlabel = "Dump"\ntype = "boolean"\ndefault = false\n\n'
                '[[resource]]\nfeature = "hd"\nid = "pack"\nlabel = "Pack"\nformat = "folder"\n\n'
                '[[plugin]]\nfeature = "hd"\nid = "psx.hd-textures"\n'))
    with open(os.path.join(mods, "state.toml"), "w") as f:
        f.write('format_version = 2\n\n[[package]]\nid = "play.disc"\nenabled = true\n\n'
                '[[package]]\nid = "play.hook"\n\n[[package]]\nid = "play.hd"\n\n'
                '[[feature]]\npackage_id = "play.hd"\nid = "hd"\nenabled = true\n[feature.values]\ndump = "true"\n')
    # The Tessel pack in the folder the plugin gives a package whose pack is not chosen.
    pack = os.path.join(mods, "texture-packs", GAME_ID)
    table, texels = tile_texture(a.art_dir)
    os.makedirs(os.path.join(pack, "replacements"))
    os.makedirs(os.path.join(pack, "dumps"))
    name = f"texupload-P4-{xxh3(texels):016X}-{xxh3(table):016X}-8x32-0-0-32x32-P0-15.png"
    Image.new("RGBA", (64, 64), MAGENTA + (255,)).save(os.path.join(pack, "replacements", name))
    return pack


def tile_texture(art_dir):
    """The demo's floor tile as the build made it: its colour table and texel halfwords."""
    data = open(os.path.join(art_dir, "tile.tex"), "rb").read()
    magic, bpp, w, h, table_len = struct.unpack_from("<IHHHH", data)
    assert magic == 0x5854564D and bpp == 4 and (w, h) == (32, 32)
    table = data[12:12 + 2 * table_len]
    texels = data[12 + 2 * table_len:12 + 2 * table_len + (w * bpp // 16) * h * 2]
    return table, texels


def make_translation(a, game):
    """The title's PRESS START, in the game's own text, rewritten in place; the card line's text;
    the font's M replaced by a solid block."""
    _, press_addr = demo_facts(game)
    (x, y, w, h), src, white_half = font_cell(a.font, "M")
    folder = os.path.join(game, "translations")
    os.makedirs(folder)
    with open(os.path.join(folder, "play.toml"), "w") as f:
        f.write(f'[[entry]]\nsrc_hex = "{PRESS_START.hex()}"\nen = "12"\nram_addr = 0x{press_addr:08X}\n\n'
                f'[[entry]]\nsrc_hex = "{CARD_EMPTY.hex()}"\nen = "Hi!"\n\n'
                f'[[vram_patch]]\nx = {x}\ny = {y}\nw = {w}\nh = {h}\nsrc_hex = "{halves_hex(src)}"\n'
                f'en_hex = "{halves_hex([white_half] * len(src))}"\n')


def make_chain(game):
    folder = os.path.join(game, "effects")
    os.makedirs(folder)
    with open(os.path.join(folder, "band.glsl"), "w") as f:
        f.write(f"void main() {{\n  o = v_uv.x < {BAND} ? vec4(1.0, 1.0, 0.0, 1.0) : texture(u_src, v_uv);\n}}\n")
    with open(os.path.join(folder, "play.pfx"), "w") as f:
        f.write("pfx 1\n# a yellow band down the left edge, the picture elsewhere\npass band\n"
                "  shader band.glsl\n  input u_src source\n")


def pad_script(path, with_states):
    """The pad plays rounds: it sweeps the player across the floor in turn from the first round on;
    with_states also saves and loads a slot from the script, as the save and load keys would."""
    moves = ["right", "down", "left", "up+cross", "right+down", "left+up"]
    lines = ["0 -"]
    frame = 240
    while frame < 12000:
        lines.append(f"{frame} {moves[(frame // 90) % len(moves)]}")
        lines.append(f"{frame + 60} -")
        frame += 90
    if with_states:
        lines += [f"900 save {SCRIPT_SLOT}", f"1150 load {SCRIPT_SLOT}"]
    lines.sort(key=lambda s: int(s.split()[0]))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


# --- a run ------------------------------------------------------------------------------------

def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def ask(port, obj, timeout=10.0):
    """One request line; the whole answer until the server closes, as JSON (None if it is not)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall((json.dumps(obj) + "\n").encode())
        buf = b""
        while True:
            data = s.recv(65536)
            if not data:
                break
            buf += data
    try:
        return json.loads(buf.decode(errors="replace"))
    except ValueError:
        return {"raw": buf.decode(errors="replace")}


def ask_raw(port, line, timeout=10.0):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(line.encode() + b"\n")
        buf = b""
        while True:
            data = s.recv(65536)
            if not data:
                break
            buf += data
    return buf.decode(errors="replace")


class X11Close:
    """Asks a window to close as a window manager's close button does (WM_DELETE_WINDOW)."""

    class _Msg(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]

    class _Event(ctypes.Union):
        pass

    def __init__(self):
        X11Close._Event._fields_ = [("xclient", X11Close._Msg), ("pad", ctypes.c_long * 24)]
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                 ctypes.POINTER(X11Close._Event)]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x

    def close(self, win_id):
        dpy = self.x.XOpenDisplay(None)
        ev = X11Close._Event()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.window = win_id
        ev.xclient.message_type = self.x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        ev.xclient.format = 32
        ev.xclient.l[0] = self.x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        self.x.XSendEvent(dpy, win_id, 0, 0, ctypes.byref(ev))
        self.x.XFlush(dpy)
        self.x.XCloseDisplay(dpy)


class Game:
    """morvex in its window; standard output and error are read by threads, with arrival times."""

    def __init__(self, exe, args, cwd, env, log_prefix):
        self.out_f = open(log_prefix + ".stdout", "wb")
        self.err_f = open(log_prefix + ".stderr", "wb")
        self.lines = []          # (time, stream, text)
        self.lock = threading.Lock()
        self.start = time.monotonic()
        self.p = subprocess.Popen([exe, *args], cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.rusage = None
        self.status = None
        self.threads = [threading.Thread(target=self._pump, args=(self.p.stdout, "out", self.out_f), daemon=True),
                        threading.Thread(target=self._pump, args=(self.p.stderr, "err", self.err_f), daemon=True)]
        for t in self.threads:
            t.start()

    def _pump(self, stream, name, sink):
        for raw in iter(stream.readline, b""):
            sink.write(raw)
            sink.flush()
            with self.lock:
                self.lines.append((time.monotonic(), name, raw.decode(errors="replace").rstrip("\n")))

    def text(self, stream=None):
        with self.lock:
            return [t for _, s, t in self.lines if stream is None or s == stream]

    def wait_line(self, rx, timeout, after=0):
        """The first line matching rx that arrived after line index `after`; None at the timeout or
        when the program has ended without one."""
        deadline = time.monotonic() + timeout
        pattern = re.compile(rx)
        while True:
            running = self.alive()
            with self.lock:
                for i in range(after, len(self.lines)):
                    if pattern.search(self.lines[i][2]):
                        return i, self.lines[i][2]
            if not running or time.monotonic() >= deadline:
                return None
            time.sleep(0.05)

    def count(self):
        with self.lock:
            return len(self.lines)

    def elapsed(self):
        return time.monotonic() - self.start

    def alive(self):
        """Whether the program still runs; reaps it (with its resource use) once it has ended."""
        if self.status is not None:
            return False
        pid, status, usage = os.wait4(self.p.pid, os.WNOHANG)
        if not pid:
            return True
        self.status, self.rusage = os.waitstatus_to_exitcode(status), usage
        self.p.returncode = self.status
        for t in self.threads:
            t.join(10)
        self.out_f.close()
        self.err_f.close()
        return False

    def wait_exit(self, timeout):
        deadline = time.monotonic() + timeout
        while self.alive() and time.monotonic() < deadline:
            time.sleep(0.1)
        return self.status

    def kill(self):
        if self.alive():
            os.kill(self.p.pid, signal.SIGKILL)
            self.wait_exit(30)


def snapshot(root):
    """Every file below root with its size and modification time."""
    files = {}
    for base, dirs, names in os.walk(root):
        for n in names + [d for d in dirs if os.path.islink(os.path.join(base, d))]:
            p = os.path.join(base, n)
            try:
                st = os.lstat(p)
            except OSError:
                continue
            files[p] = (st.st_size, st.st_mtime_ns)
    return files


def count_files(folder):
    return sum(len(names) for _, _, names in os.walk(folder))


def is_magenta(c):
    """The replacement's magenta as the floor's shading leaves it (the demo lights the tiles from
    0x60 to 0xA0 of full, which scales the image's colour by 0.75 to 1.25)."""
    return c[0] >= 110 and c[2] >= 110 and c[1] <= 70 and abs(c[0] - c[2]) <= 40


def is_yellow(c):
    return c[0] >= 200 and c[1] >= 200 and c[2] <= 60


def picture_px(img, px, py):
    return img.getpixel((min(img.width - 1, int((px + 0.5) * img.width / 320)),
                         min(img.height - 1, int((py + 0.5) * img.height / 240))))[:3]


def band_share(img):
    """The share of rows whose leftmost pixels are the chain's yellow."""
    rows = range(8, img.height - 8, max(1, img.height // 40))
    cols = [int(img.width * BAND * f) for f in (0.2, 0.5, 0.8)]
    good = sum(all(is_yellow(img.getpixel((c, r))[:3]) for c in cols) for r in rows)
    return good / len(rows)


def glyph_solid(img):
    """The title's M (8 x 8 picture pixels from (116, 40)): every inner pixel white."""
    px = [picture_px(img, x, y) for y in range(41, 47) for x in range(117, 123)]
    return all(min(c) >= 220 for c in px), px


def differs(a, b):
    a, b = a.convert("RGB").resize((160, 120)), b.convert("RGB").resize((160, 120))
    pa, pb = a.load(), b.load()
    diff = sum(1 for y in range(120) for x in range(160)
               if max(abs(pa[x, y][i] - pb[x, y][i]) for i in range(3)) > 24)
    return diff / (160 * 120)


class Pace:
    """Samples the guest's frame count through the debug server every two seconds for the run."""

    def __init__(self, play, port):
        self.play, self.port = play, port
        self.samples = []
        self.done = threading.Event()
        self.t = threading.Thread(target=self._loop, daemon=True)
        self.t.start()

    def _loop(self):
        while not self.done.wait(2.0):
            f = self.play._frame(self.port)
            if f >= 0:
                self.samples.append((time.monotonic(), f))

    def stop(self):
        self.done.set()
        self.t.join(10)

    def summary(self):
        """(frames a second, whether the count kept rising, seconds sampled). The count stands still
        while the save-state menu holds the game and moves back with a loaded state, so it must
        rise over every ten seconds of samples rather than between every two."""
        s = self.samples
        if len(s) < 2:
            return 0.0, False, 0.0
        span = s[-1][0] - s[0][0]
        rising = all(any(b[1] > a[1] for a, b in zip(s[i:], s[i + 1:]) if b[0] - s[i][0] <= 10.0)
                     for i in range(len(s) - 1) if s[-1][0] - s[i][0] >= 10.0)
        moved = sum(max(0, b[1] - a[1]) for a, b in zip(s, s[1:]))
        return moved / max(span, 1e-3), rising, span


class Play:
    def __init__(self, a):
        self.a = a
        self.out = os.path.abspath(a.out)
        shutil.rmtree(self.out, ignore_errors=True)
        os.makedirs(self.out)
        # The player's folder lies outside any checkout: inside one, the program would take the
        # checkout for its project root, as it does for the build tree. It moves to the evidence
        # folder when a check fails.
        self.root = tempfile.mkdtemp(prefix="morvex-player-")
        self.game = os.path.join(self.root, "games", "morvex")
        self.home = os.path.join(self.root, "home")
        self.tmp = os.path.join(self.root, "tmp")
        self.data = os.path.join(self.home, ".local", "share")
        self.cache = os.path.join(self.home, ".cache")
        for d in (self.home, self.tmp):
            os.makedirs(d)
        copy_program(a, self.game)
        self.pack = make_mods(a, self.game, self.root)
        make_translation(a, self.game)
        self.press_addr = demo_facts(self.game)[1]
        make_chain(self.game)
        self.results = Results(self.out)
        self.rss = {}
        self.files = {}
        self.xtest = XTest()
        self.closer = X11Close()

    def env(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("PSX_", "PS1_", "MORVEX_", "XDG_"))}
        env.update({"HOME": self.home, "TMPDIR": self.tmp, "XDG_DATA_HOME": self.data,
                    "XDG_CACHE_HOME": self.cache, "SDL_AUDIODRIVER": "dummy", "LIBGL_ALWAYS_SOFTWARE": "1"})
        return env

    def shot(self, run, name):
        img = grab(window_info(TITLE)).convert("RGB")
        path = os.path.join(self.out, f"run{run}_{name}.png")
        img.save(path)
        return img, path

    def allowed(self, path, work):
        """The program's folder, the folder it was started from, and its per-user folders."""
        roots = [self.game, work, os.path.join(self.data, "morvex"), os.path.join(self.cache, "morvex"),
                 os.path.join(self.cache, "mesa_shader_cache")]  # the OpenGL driver's own cache
        return any(path == r or path.startswith(r + os.sep) for r in roots)

    def play(self, run, seconds, hostile=False):
        R = self.results
        work = os.path.join(self.root, f"work {run}")
        os.makedirs(work)
        before = snapshot(self.root)
        port = free_port()
        script = os.path.join(self.out, f"run{run}.pad")
        pad_script(script, with_states=(run == 2))
        args = ["--debug-port", str(port), "--pad-script", script]
        g = Game(os.path.join(self.game, "morvex"), args, work, self.env(), os.path.join(self.out, f"run{run}"))
        try:
            self._drive(run, g, port, seconds, hostile)
        except (Fail, OSError) as e:
            print(f"[play] run {run}: the run could not go on: {e}")
        finally:
            how = "closing the window"
            if g.alive():
                try:
                    self.closer.close(window_info(TITLE)["id"])
                    g.wait_exit(90)
                except Fail as e:
                    # No window to close: the program is stuck before it; a player's Ctrl-C or
                    # SIGTERM must still end it.
                    print(f"[play] run {run}: {e}")
                    how = "SIGTERM, with no window to close"
                    os.kill(g.p.pid, signal.SIGTERM)
                    g.wait_exit(20)
                if g.alive():
                    how += ", then SIGKILL"
                    g.kill()
            R.record(run, "exit_0_on_close", g.status == 0, f"exit status {g.status} after {how}",
                     f"{self.out}/run{run}.stderr")
        self._after(run, g, work, before)

    def _drive(self, run, g, port, seconds, hostile):
        R = self.results
        log = f"{self.out}/run{run}.stderr"
        pace = Pace(self, port)
        try:
            self._phases(run, g, port, seconds, log)
            while g.elapsed() < seconds and g.alive():
                time.sleep(1.0)
        finally:
            pace.stop()
        with open(os.path.join(self.out, f"run{run}.pace"), "w") as f:
            f.writelines(f"{t - g.start:.1f} {n}\n" for t, n in pace.samples)
        if run != 3:
            fps, rising, span = pace.summary()
            print(f"[play] run {run}: {fps:.1f} frames a second over {span:.0f} s")
            R.record(run, "played_a_minute", g.elapsed() >= seconds and span >= seconds - 20 and rising and fps >= 5,
                     f"{g.elapsed():.0f} s, {fps:.1f} frames/s over {span:.0f} s of samples, rising={rising}",
                     f"{self.out}/run{run}.pace")
            status = ask(port, {"cmd": "overlay_loader_status", "id": 3})
            native = status.get("dispatch_native", 0)
            print(f"[play] run {run}: overlay native calls {native}, interpreted "
                  f"{status.get('dispatch_interp_fallback')}")
            if run == 2:
                R.record(run, "overlay_native", native > 0, f"overlay_loader_status {json.dumps(status)[:300]}",
                         "debug overlay_loader_status")

    def _menu_state(self, run, g, key, kind, what):
        """Opens the save-state menu with its key, picks the slot, saves ('s') or loads ('l'), closes
        it; the line the program answers with, or None."""
        self.xtest.focus(window_info(TITLE))
        before, _ = self.shot(run, f"before_menu_{what}")
        self._key("F7")
        time.sleep(1.0)
        menu, mpath = self.shot(run, f"menu_{what}")
        shown = differs(before, menu)
        mark = g.count()
        self._key(SAVE_SLOT_KEY)
        self._key(key)
        rx = r"^savestate: (SAVED|SAVE FAILED) slot 2 " if kind == "save" else r"^savestate: (LOADED|LOAD FAILED) slot 2"
        hit = g.wait_line(rx, 30, mark)
        time.sleep(0.3)
        self._key("Escape")
        return shown, mpath, hit

    def _phases(self, run, g, port, seconds, log):
        R = self.results
        # The translated card line has no line feed, so the title's line follows it on its line.
        title = g.wait_line(r"^tty: .*(MODS|DEMO): title hi ", 120)
        R.record(run, "mod_patch_visible", title and "MODS: title hi" in title[1],
                 f"the first title line is {title[1] if title else None!r}", log)
        if not title:
            return
        time.sleep(0.6)
        img, path = self.shot(run, "title")
        solid, px = glyph_solid(img)
        if not solid:
            time.sleep(0.5)
            img, path = self.shot(run, "title_again")
            solid, px = glyph_solid(img)
        start_frame = self._frame(port)
        if run == 3:
            self._hostile_checks(g, port, img, path)
            round_line = g.wait_line(r"^tty: DEMO: scene round ", 120)
            R.record(run, "hostile_game_plays", round_line is not None and self._frame(port) > start_frame,
                     "no round started" if not round_line else "frames did not rise", log)
            cut = os.path.basename(self.cut_image)
            left_out = round_line and g.wait_line(r"^morvex: texture pack: left out .*" + re.escape(cut), 20)
            ok, fpath, got = self._floor(run, "cut_tile", tries=3) if left_out else (False, log, [])
            R.record(run, "hostile_cut_image", left_out and not ok,
                     f"no texture pack line naming {cut}" if not left_out else f"floor points {got}",
                     log if not left_out else fpath)
            return
        R.record(run, "translation_glyph", solid, f"the title's M is {px[:6]}...", path)
        R.record(run, "chain_applied", band_share(img) >= 0.9, f"yellow band on {band_share(img):.2f} of rows", path)
        ram = ask(port, {"cmd": "read_ram", "addr": f"0x{self.press_addr:08X}", "len": 12, "id": 1})
        got = bytes.fromhex(ram.get("hex", ""))
        R.record(run, "translation_ram", got.startswith(FULL_WIDTH_12),
                 f"RAM at 0x{self.press_addr:08X} reads {got!r}", "debug read_ram")
        if run == 2:
            # Run 1's state, loaded over the title from the menu: its round, with the pack's floor.
            shown, mpath, hit = self._menu_state(run, g, "l", "load", "title")
            R.record(run, "menu_shown", shown >= 0.05, f"the menu changed {shown:.3f} of the window", mpath)
            R.record(run, "state_loaded", hit and "LOADED" in hit[1], hit[1] if hit else "no load line", log)
            if hit and "LOADED" in hit[1]:
                time.sleep(2.0)
                ok, path, got = self._floor(run, "after_slot_load")
                R.record(run, "replacement_after_load", ok, f"floor points after loading run 1's state: {got}", path)
            else:
                R.record(run, "replacement_after_load", False, "no state was loaded", log)
            round_line = g.wait_line(r"^tty: DEMO: scene round ", 120, hit[0] if hit else 0)
            if round_line:
                time.sleep(2.0)
                ok, path, got = self._floor(run, "round")
                R.record(run, "replacement_drawn", ok, f"floor points {got}", path)
            # The script saves and loads a slot of its own, as the save and load keys would.
            hit = g.wait_line(rf"^savestate: LOADED slot {SCRIPT_SLOT} ", max(10.0, seconds + 60 - g.elapsed()))
            text = "\n".join(g.text())
            saved = re.search(rf"^savestate: SAVED slot {SCRIPT_SLOT} ", text, re.M)
            R.record(run, "state_saved", saved, f"no save line of the script's slot {SCRIPT_SLOT}", log)
            R.record(run, "state_loaded", hit, f"no load line of the script's slot {SCRIPT_SLOT}", log)
            return
        round_line = g.wait_line(r"^tty: DEMO: scene round ", 120)
        if not round_line:
            R.record(run, "replacement_drawn", False, "no round started", log)
            return
        time.sleep(2.0)
        ok, path, got = self._floor(run, "round")
        R.record(run, "replacement_drawn", ok, f"floor points {got}", path)
        # Save in the round from the menu, play on to the next title, load it from the menu.
        shown, mpath, hit = self._menu_state(run, g, "s", "save", "round")
        R.record(run, "menu_shown", shown >= 0.05, f"the menu changed {shown:.3f} of the window", mpath)
        R.record(run, "state_saved", hit and "SAVED" in hit[1], hit[1] if hit else "no save line", log)
        over = g.wait_line(r"^tty: DEMO: round \d+ over ", 120, hit[0] if hit else 0)
        if not over:
            R.record(run, "state_loaded", False, "the round did not end", log)
            return
        time.sleep(1.0)
        _, _, hit = self._menu_state(run, g, "l", "load", "title")
        R.record(run, "state_loaded", hit and "LOADED" in hit[1], hit[1] if hit else "no load line", log)
        if hit and "LOADED" in hit[1]:
            time.sleep(2.0)
            ok, path, got = self._floor(run, "after_load")
            R.record(run, "replacement_after_load", ok, f"floor points after the load: {got}", path)
        else:
            R.record(run, "replacement_after_load", False, "no state was loaded", log)

    def _hostile_checks(self, g, port, img, path):
        R = self.results
        out = "\n".join(g.text())
        pipe = os.path.join(self.game, "mods", "installed", "play.pipe", "1.0.0", "manifest.toml")
        R.record(3, "hostile_manifest_pipe", re.search(re.escape(pipe) + r".*is not a regular file", out),
                 "no line refusing the pipe as not a regular file", f"{self.out}/run3.stdout")
        R.record(3, "hostile_chain", re.search(r"^morvex: post effect '.*broken\.pfx' not loaded: ", out, re.M)
                 and band_share(img) < 0.1, f"chain line missing or the band shows ({band_share(img):.2f})", path)
        R.record(3, "hostile_translation", re.search(r"^\[xlate\] skipped .*zz_bad\.toml", out, re.M),
                 "no [xlate] skipped line for zz_bad.toml", f"{self.out}/run3.stderr")
        answers = []
        ok = True
        for cmd in ("frame_range", "frame_timeseries"):
            for start, end in ((9223372036854775807, 9223372036854775807), ("1e40", "1e40"),
                               (-9223372036854775808, 9223372036854775807), (5, -5)):
                line = json.dumps({"cmd": cmd, "id": 9}).rstrip("}") + f',"start":{start},"end":{end}}}'
                t0 = time.monotonic()
                try:
                    ans = ask_raw(port, line, timeout=5)
                except OSError as e:
                    ans = f"<{e}>"
                took = time.monotonic() - t0
                answers.append(f"{line} -> {ans.strip()[:120]} in {took:.2f} s")
                ok = ok and took < 3 and ans.startswith("{")
        f0 = self._frame(port)
        time.sleep(2.0)
        f1 = self._frame(port)
        R.record(3, "hostile_debug_limits", ok and f1 > f0, "; ".join(answers) + f"; frames {f0} -> {f1}",
                 "debug frame_range")

    def _floor(self, run, name, tries=5):
        got = []
        path = ""
        for i in range(tries):
            img, path = self.shot(run, f"{name}_{i}")
            got = [picture_px(img, x, y) for x, y in FLOOR_POINTS]
            if sum(is_magenta(c) for c in got) >= len(got) - 2:
                return True, path, got
            time.sleep(1.0)
        return False, path, got

    def _frame(self, port):
        try:
            return ask(port, {"cmd": "frame", "id": 2}, timeout=5).get("frame", -1)
        except OSError:
            return -1

    def _key(self, name):
        self.xtest.key(name, True)
        time.sleep(0.08)
        self.xtest.key(name, False)
        time.sleep(0.15)

    def _after(self, run, g, work, before):
        R = self.results
        names = os.listdir(work)
        dumps = [n for n in names if n.startswith("psx_freeze_dump")]
        R.record(run, "no_freeze_dump", not dumps, f"freeze dumps {dumps}", work)
        report = os.path.join(work, "psx_last_run_report.json")
        kind = None
        if os.path.exists(report):
            try:
                kind = json.load(open(report)).get("reason")
            except ValueError:
                kind = "unreadable"
        # A normal exit writes no report or one whose reason is "atexit"; every other reason is a
        # crash handler's (a host fault, a signal, a fatal halt).
        R.record(run, "no_fatal_report", kind in (None, "atexit"), f"the report's reason is {kind!r}", report)
        after = snapshot(self.root)
        stray = sorted(p for p, v in after.items() if before.get(p) != v and not self.allowed(p, work))
        R.record(run, "writes_confined", not stray, f"written outside: {stray[:10]}", self.root)
        leftovers = [os.path.join(b, d) for b, ds, _ in os.walk(self.game) for d in ds if d.startswith(".build-")]
        leftovers += [os.path.join(self.tmp, n) for n in os.listdir(self.tmp)]
        R.record(run, "no_build_leftovers", not leftovers, f"left behind: {leftovers[:10]}", self.game)
        if g.rusage:
            self.rss[run] = g.rusage.ru_maxrss * 1024
        self.files[run] = count_files(self.game)
        print(f"[play] run {run}: peak RSS {self.rss.get(run, 0) / 2**20:.0f} MiB, "
              f"{self.files[run]} files in the program's folder")
        text = g.text()
        if run == 1:
            err = open(f"{self.out}/run{run}.stderr", "rb").read()
            R.record(run, "translation_tty", HI_FULL_WIDTH in err and CARD_EMPTY not in err,
                     "the card line is not the full-width Hi!", f"{self.out}/run{run}.stderr")
        if run in (1, 2):
            derived = [t for t in text if t.startswith("tty: DERIVED: round ")]
            R.record(run, "derived_disc", derived, "no 'DERIVED:' line of the overlay", f"{self.out}/run{run}.stderr")
            R.record(run, "plugin_hook_fires", any(t.startswith("tty: DERIVED: round 7 ") for t in derived),
                     f"overlay lines {derived[:3]}", f"{self.out}/run{run}.stderr")
            dumped = os.listdir(os.path.join(self.pack, "dumps")) if os.path.isdir(os.path.join(self.pack, "dumps")) else []
            R.record(run, "texture_dumps", any(n.endswith(".png") for n in dumped), f"dumps: {dumped[:5]}",
                     os.path.join(self.pack, "dumps"))
        if run == 2:
            out = "\n".join(g.text("out"))
            R.record(run, "derived_disc_cached", "building derived disc" not in out and "mounting private mod cache" in out,
                     "the derived disc was built again or not mounted", f"{self.out}/run2.stdout")
            r1, r2 = self.rss.get(1, 0), self.rss.get(2, 0)
            f1, f2 = self.files.get(1, 0), self.files.get(2, 0)
            R.record(run, "bounded_growth", r1 and r2 <= 1.5 * r1 + 64 * 2**20 and f2 <= f1 + max(16, f1 // 10),
                     f"peak RSS {r1 / 2**20:.0f} -> {r2 / 2**20:.0f} MiB, files {f1} -> {f2}", self.game)

    def make_hostile(self):
        """A pipe as a manifest, a cut image in the pack, a broken chain, a bad translation file."""
        folder = os.path.join(self.game, "mods", "installed", "play.pipe", "1.0.0")
        os.makedirs(folder)
        os.mkfifo(os.path.join(folder, "manifest.toml"))
        # The floor tile's own replacement, cut in half: only an image the game asks for is decoded.
        tile = [n for n in os.listdir(os.path.join(self.pack, "replacements")) if n.endswith(".png")][0]
        self.cut_image = os.path.join(self.pack, "replacements", tile)
        data = open(self.cut_image, "rb").read()
        with open(self.cut_image, "wb") as f:
            f.write(data[:len(data) // 2])
        with open(os.path.join(self.game, "effects", "broken.pfx"), "w") as f:
            f.write("pfx 1\npass band\n  shader no-such-shader.glsl\n  input u_src source\n")
        toml = os.path.join(self.game, "game.toml")
        text = open(toml).read().replace('post_shader = "effects/play.pfx"', 'post_shader = "effects/broken.pfx"')
        open(toml, "w").write(text)
        with open(os.path.join(self.game, "translations", "zz_bad.toml"), "w") as f:
            f.write("[[entry]\nsrc_hex = \"41\"\n")

    def run_all(self):
        self.play(1, PLAY_SECONDS)
        self.play(2, PLAY_SECONDS)
        self.make_hostile()
        self.play(3, HOSTILE_SECONDS, hostile=True)
        os.remove(os.path.join(self.game, "mods", "installed", "play.pipe", "1.0.0", "manifest.toml"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program-dir", required=True, help="the program's folder as the build makes it")
    ap.add_argument("--morvex", required=True, help="the test build of the program")
    ap.add_argument("--art-dir", required=True)
    ap.add_argument("--font", required=True)
    ap.add_argument("--out", required=True, help="a folder for the player's files, the logs and the grabs")
    a = ap.parse_args()
    if not os.environ.get("DISPLAY"):
        print("[play] FAIL: no X display; run under xvfb-run")
        return 1
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    t0 = time.monotonic()
    p = Play(a)
    try:
        p.run_all()
    finally:
        p.xtest.close()
    failed = p.results.failed()
    missing = p.results.missing((1, 2, 3))
    print(f"[play] {len(p.results.rows)} checks judged in {time.monotonic() - t0:.0f} s; {len(failed)} failed, "
          f"{len(missing)} never judged")
    for run, name in missing:
        print(f"[play] run {run} FAIL {name}: never judged (the run ended before it)")
    kept = os.path.join(p.out, "player")
    if failed or missing:
        shutil.move(p.root, kept)
    for run, name, _, detail, evidence in failed:
        detail, evidence = (str(x).replace(p.root, kept) if x else x for x in (detail, evidence))
        print(f"[play] run {run} FAIL {name}: {detail}" + (f" (see {evidence})" if evidence else ""))
    if failed or missing:
        print(f"[play] FAIL; the evidence is in {p.out}")
        return 1
    shutil.rmtree(p.root, ignore_errors=True)
    print("[play] PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
