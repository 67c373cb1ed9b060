#!/usr/bin/env python3
"""The real program with its window, run under xvfb-run on the demo disc the build makes.

picture   the window shows the demo: its title picture (sky, sun, hills) and then the round's
          background, compared with the colours the demo's own art and clear colour define;
          the report lines of a window asking for OpenGL; the window's title and its icon.
screens   the title picture presented through OpenGL at 1x and at 2x equals, pixel for pixel on
          the top five bits of each channel, the software renderer's picture of the same screen
          (apart from the spinning cube and the blinking prompt, which differ between the two runs).
keyboard  arrow keys held through the X server steer the player away from every gem: the round
          ends with score 0, where the attract mode alone collects gems.
keybinds  the program copied to a folder of its own, the demo's game.toml in another: keybinds.ini
          is written beside the program, and keys bound there in place of the arrows steer.
hidden    --hidden-window leaves the window unmapped; SIGTERM ends the run with 143.
opengl    --headless-opengl validates the renderer on a hidden context and plays headless.
returns   a disc program that returns ends the window run with status 0 after the host teardown.
dynres    dynamic resolution at a 2x internal resolution, forced to 1x at start: the window still
          shows the title picture, and the set-up lines name the levels.
menu      the save-state menu opened by F7 over the title: the OpenGL window's grab equals the
          software presenter's at 1x, and both differ from the title without the menu.
reports   the frame report of an OpenGL window with the render thread gives its busy share above 0,
          the cadence report its OpenGL uploads.
renderthread  the render thread on (with and without the present thread): the window shows the
          same title picture and round background; the hidden OpenGL run plays through it; a
          plain headless run, which has no OpenGL, says the thread was not started and plays on.
nodisplay without an X display: the window start and the hidden OpenGL start fail with status 1.
options   a window with --window-title and --renderer software, the settings asking for 8x: the
          title is the one given, the scale is held at the software maximum of 4x.
postshader  a post-effect chain named by game.toml's [video] post_shader that turns every colour
          into 255 minus itself: its line names the chain's absolute path, and the title's static
          points show 255 minus the plain run's colours, also through the render and present
          threads; a chain that is not "pfx 1" is reported
          and leaves the title as the art paints it.
hdpack    a Hashes.ini pack replacing the floor tile with a red image: the pack's counts and the
          renderer line, a red floor in the round; without the pack the tile's own colours.
tessel    a Tessel-format pack replacing the floor tile, named by the XXH3-64 of the tile's texels
          and of its colour table (libxxhash through ctypes): one red image gives a red floor; two
          images for the tile's halves, red and blue, give a floor of red and blue only, and the
          pack's config.yaml line the program does not take is counted and reported.
tesselload  the Tessel pack's red floor, saved and loaded through a debug client: the floor is red
          again after the load, though the game does not upload its textures again.
badimages a Tessel pack whose parts of the tile are each a kind of image the program cannot use
          (not an image, cut, empty, a folder, too wide, too many pixels, a file above 64 MiB)
          beside one good part: one line per image with its reason, the round plays with the good
          part drawn, the debug report counts them by reason, and the peak RSS stays bounded.
overbudget  two halves of the tile of 2,048 x 4,096 pixels each, with a decode budget of 32 MiB
          that holds one of them at a time: the floor shows both (composed once and kept: the
          builds and decodes stop), and one line says the pack exceeds its budget.
blending  temporal blending at 120 presents/s asked through PSX_FRAME_INTERPOLATION and its _FPS,
          with the render thread off and on: the enabled line names 120 presents from the guest's
          59.940 frames; the cadence line of PSX_GL_INTERP_DIAG counts more presents than captures;
          the demo's TTY over 480 frames is the plain run's.
framegen  smooth motion (frame generation) on, with the render thread, on a 60 Hz display: the program
          says so, every frame report counts no generated frame (the guest already fills every
          refresh), and the demo's TTY over 480 frames is the plain run's; forced at 144 Hz, with the
          present thread off and on, and with the reprojection method, in-between frames are shown, every report from the first real frame on counts real frames,
          and the TTY is still the same.
framegenround  forced smooth motion at 144 Hz, with the present thread off and on and by reprojection: grabs in the round
          show the round's scene as the render-thread case samples it, and SIGTERM ends with 143.
framegensurplus  smooth motion without forcing, with the render thread, on a 144 Hz display: every frame report
          from the first real frame on counts in-between frames, the surplus the real frames leave at 60 a
          second (skipped, saying so, when the render thread alone cannot hold 60 frames a second there or is
          busy more than a quarter of the time).
reprojection  smooth motion by reprojection, forced on a 144 Hz display: in the demo's round a debug
          client sees the statistics' "reprojected" rise with the method still reprojection, and the
          frame reports count in-between frames.
presentshot  a debug client asks the presenter of a hidden window for a shot: the completion
          counter passes the staged one with the shot written, and the PNG has the size of the
          window's picture.
padscript a pad script in a window run: its save line writes the slot file as the save-state menu
          would, its load line loads it back, and its quit line ends the run with status 0.
overlay   the demo's overlay through the overlay cache, in a software-presented window held to about
          10 frames a second by stopping and continuing the program: captured, compiled and called
          natively within the first run, and natively from the start of the second.
fastloading  the demo's first overlay load in a hidden window, with and without a package naming
          "psx.fast-loading": with it the acceleration line comes at start and far fewer frames
          are shown before the overlay is loaded.
badfiles  the files only a window run reads (keybinds.ini, input.ini, a post-effect chain and a
          shader it names), each in turn a named pipe nobody writes to, a link to /dev/zero and a
          sparse file past the bound of its kind: refused with one line naming the file, before the
          title, and the run goes on and ends on SIGTERM.
glfail    a window asking for OpenGL whose context cannot be made (Mesa told to offer OpenGL 3.0,
          below the 3.3 core profile asked for): the OpenGL report lines still come, the demo's
          title picture reaches the window through the software present, and a disc program that
          returns passes with status 0.
"""
import argparse
import ctypes
import math
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from run_morvex import Fail, Install, check, expect_in_order  # noqa: E402
from tessel_dump_morvex import xxh3  # noqa: E402

from PIL import Image, ImageGrab  # noqa: E402

TITLE = "Morvex Demo"  # the window_title of the demo's game.toml
ARGS = None


class Run:
    """morvex started in the background; its standard error is read line by line."""

    def __init__(self, inst, args, env=None, display=True):
        e = inst.env(env)
        if display:
            e["DISPLAY"] = os.environ["DISPLAY"]
        e.setdefault("SDL_AUDIODRIVER", "dummy")
        self.p = subprocess.Popen([inst.exe, *args], cwd=inst.work, env=e, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        self.err = ""

    def wait_for(self, rx, deadline_s=240):
        deadline = time.monotonic() + deadline_s
        while time.monotonic() < deadline:
            line = self.p.stderr.readline().decode(errors="replace")
            if not line:
                break
            self.err += line
            if re.search(rx, line):
                return line
        raise Fail(f"no line matching {rx!r}:\n{self.err[-3000:]}")

    def stop(self):
        self.p.send_signal(signal.SIGTERM)
        out = self.p.stdout.read().decode(errors="replace")
        self.err += self.p.stderr.read().decode(errors="replace")
        status = self.p.wait(timeout=60)
        return status, out

    def kill(self):
        if self.p.poll() is None:
            self.p.kill()
            self.p.wait()


def play_until(inst, args, rx, display=True, on_match=None, env=None):
    """Runs morvex until a standard-error line matches rx (then on_match(line), while it runs),
    ends it with SIGTERM and expects 143. Returns standard output."""
    run = Run(inst, args, env=env, display=display)
    try:
        line = run.wait_for(rx)
        if on_match:
            on_match(line)
        status, out = run.stop()
    finally:
        run.kill()
    check(status == 143, f"exit status {status} after SIGTERM")
    return out


def window_info(name=TITLE):
    """Geometry and map state of the named top-level window, from xwininfo."""
    deadline = time.monotonic() + 30
    while True:
        r = subprocess.run(["xwininfo", "-name", name], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if r.returncode == 0:
            break
        check(time.monotonic() < deadline, f"no window named {name!r}: {r.stderr}")
        time.sleep(0.2)
    num = lambda key: int(re.search(rf"{key}:\s+(-?\d+)", r.stdout).group(1))  # noqa: E731
    return {"id": int(re.search(r"Window id: (0x[0-9a-f]+)", r.stdout).group(1), 16), "x": num("Absolute upper-left X"),
            "y": num("Absolute upper-left Y"), "w": num("Width"), "h": num("Height"),
            "mapped": "IsViewable" in r.stdout}


def grab(win):
    return ImageGrab.grab(bbox=(win["x"], win["y"], win["x"] + win["w"], win["y"] + win["h"]))


def sample(img, px, py, pic_w=320, pic_h=240):
    """Mean colour of a 5 x 5 patch around picture pixel (px, py), the picture filling the window
    (4:3 window, 4:3 picture)."""
    cx, cy = (px + 0.5) * img.width / pic_w, (py + 0.5) * img.height / pic_h
    acc = [0, 0, 0]
    for dy in range(-2, 3):
        for dx in range(-2, 3):
            c = img.getpixel((int(cx) + dx, int(cy) + dy))
            for i in range(3):
                acc[i] += c[i]
    return tuple(round(v / 25) for v in acc)


def near(got, want, tol):
    return all(abs(g - w) <= tol for g, w in zip(got, want))


def title_colour(x, y):
    """The demo's title picture at (x, y), as guest/demo/make_art.py paints it."""
    t = y / 240
    c = [int(30 + 150 * t), int(20 + 60 * t), int(90 - 40 * t)]
    d = math.hypot(x - 230, y - 120)
    if d < 38:
        c = [255, int(200 - d * 2), 90]
    for i, (base, amp, freq, col) in enumerate(((150, 18, 0.03, (70, 40, 90)), (175, 14, 0.05, (45, 30, 70)),
                                                (200, 10, 0.08, (25, 20, 45)))):
        if y > base + amp * math.sin(x * freq + i * 1.7):
            c = list(col)
    return tuple(max(0, min(255, v)) for v in c)


# Points of the title clear of the text, the spinning cube and the band edges: the sky near the
# top, the sun, the nearest row of hills.
TITLE_POINTS = ((20, 20), (300, 20), (232, 112), (20, 232), (300, 232))


def title_misses(shot_prefix):
    """The title points whose colour misses the art, on the best of three grabs: a loaded machine
    may catch one picture mid-change. Each grab is saved as <shot_prefix>_<i>.png."""
    misses = []
    for i in range(3):
        title = grab(window_info())
        title.save(f"{shot_prefix}_{i}.png")
        misses = [(px, py, sample(title, px, py)) for px, py in TITLE_POINTS
                  if not near(sample(title, px, py), title_colour(px, py), 28)]
        if not misses:
            break
        time.sleep(0.3)
    return misses


def round_scene(shot_prefix, points):
    """The round's picture, the best of three grabs: the first whose points all show the round's
    clear colour (GP0 fill 0x100804: red 4, green 8, blue 16, through 15-bit pixels)."""
    want = rgb15(0x04, 0x08, 0x10)
    for i in range(3):
        scene = grab(window_info())
        scene.save(f"{shot_prefix}_{i}.png")
        if all(near(sample(scene, px, py), want, 3) for px, py in points):
            break
        time.sleep(0.3)
    return scene, want


def title_then_stop(inst, args, env, shot_prefix, how):
    """Runs morvex in a window until the title shows, checks the title picture against the art,
    then stops it with SIGTERM; returns its output."""
    run = Run(inst, args, env=env)
    try:
        run.wait_for(r"^tty: DEMO: title hi 0$")
        time.sleep(0.5)
        check(window_info()["mapped"], "the window is not mapped")
        misses = title_misses(shot_prefix)
        check(not misses, f"title picture {how} differs from the art at {misses}")
        status, out = run.stop()
    finally:
        run.kill()
    check(status == 143, f"exit status {status} after SIGTERM")
    return out


def rgb15(r, g, b):
    """An 8-bit colour through the console's 15-bit pixels, widened back to 8 bits."""
    return tuple(((v >> 3) << 3) | ((v >> 3) >> 2) for v in (r, g, b))


def case_picture(inst, cards, shots):
    icons = os.path.join(inst.dir, "assets")
    os.makedirs(icons)
    Image.new("RGBA", (24, 16), (255, 0, 0, 255)).save(os.path.join(icons, "morvex.png"))
    Image.new("RGBA", (32, 32), (0, 0, 255, 255)).save(os.path.join(inst.dir, "morvex.png"))
    run = Run(inst, ["--memcard-dir", cards])
    try:
        run.wait_for(r"^tty: DEMO: title hi 0$")
        time.sleep(0.5)  # a few frames of the title (it lasts 90)
        win = window_info()
        check(win["mapped"], "the window is not mapped")
        misses = title_misses(os.path.join(shots, "title"))
        check(not misses, f"title picture differs from the art at {misses}")

        run.wait_for(r"^tty: DEMO: scene round 1$")
        time.sleep(1.0)
        # Above the floor the round's frame is its clear colour.
        scene, want = round_scene(os.path.join(shots, "scene"), ((40, 40), (280, 50)))
        for px, py in ((40, 40), (280, 50)):
            got = sample(scene, px, py)
            check(near(got, want, 3), f"round background at ({px}, {py}): {got}, want {want}")
        check(not near(sample(scene, 232, 112), title_colour(232, 112), 28), "the title is still shown in the round")

        tree = subprocess.run(["xwininfo", "-root", "-tree"], stdout=subprocess.PIPE, text=True).stdout
        check(f'"{TITLE}"' in tree, f"{TITLE} not in the window tree")
        prop = subprocess.run(["xprop", "-id", hex(win["id"]), "_NET_WM_ICON"], stdout=subprocess.PIPE,
                              text=True).stdout
        check("Icon (24 x 16)" in prop, f"the icon from assets/ is not the window's: {prop[:200]}")
        status, out = run.stop()
    finally:
        run.kill()
    check(status == 143, f"exit status {status} after SIGTERM")
    expect_in_order(out, [r"^morvex: renderer backend requested: opengl$",
                          r"^BRINDLE_DISPLAY renderer=opengl requested_scale=\d+ effective_scale=\d+ drawable=\d+x\d+ "
                          r"max_scale=\d+ clamp_reason=\d+$",
                          r"^BRINDLE_RENDERER geometry=0 perspective=0 cpu_tracking=0 color=0 lod=0 aniso=1 hd_active=0 "
                          r"replacements=0 dump=0 replacement_count=0$",
                          r"^morvex: present cadence: "])
    check("headless frontend enabled" not in out, "a window run printed the headless line")
    check("BRINDLE_PRESENT path=0 source=320x240 drawable=640x480 image_rect=0,0,640,480" in out,
          f"the picture was not presented from video memory through OpenGL:\n{out[-2000:]}")


def title_grabs(inst, cards, renderer, env=None, count=3):
    """Pictures of the window from half a second into the title, 0.3 s apart, and the run's
    standard output."""
    run = Run(inst, ["--memcard-dir", cards, "--renderer", renderer], env=env)
    try:
        run.wait_for(r"^tty: DEMO: title hi 0$")
        time.sleep(0.5)
        imgs = []
        for _ in range(count):
            imgs.append(grab(window_info()).convert("RGB"))
            time.sleep(0.3)
        status, out = run.stop()
    finally:
        run.kill()
    check(status == 143, f"{renderer}: exit status {status} after SIGTERM")
    return imgs, out


def agreeing_share(a, b):
    """The share of pixels whose channels agree on their top five bits."""
    a, b = a.tobytes(), b.tobytes()
    same = sum(1 for i in range(0, len(a), 3)
               if (a[i] >> 3, a[i + 1] >> 3, a[i + 2] >> 3) == (b[i] >> 3, b[i + 1] >> 3, b[i + 2] >> 3))
    return same / (len(a) // 3)


def case_screens(inst, cards, shots):
    for scale, lines in ((1, None), (2, "480")):
        env = {"PSX_INTERNAL_RESOLUTION": lines} if lines else None
        gls, out = title_grabs(inst, cards, "opengl", env)
        check(re.search(rf"^BRINDLE_DISPLAY renderer=opengl requested_scale=\d+ effective_scale={scale} ", out, re.M),
              f"the OpenGL run is not at {scale}x:\n{out[-2000:]}")
        check("BRINDLE_PRESENT path=0 source=320x240 drawable=640x480 image_rect=0,0,640,480" in out,
              f"the OpenGL run did not present video memory into the window:\n{out[-2000:]}")
        sws, _ = title_grabs(inst, cards, "software", env, count=1)
        sw = sws[0]
        sw.save(os.path.join(shots, f"screens_sw_{scale}x.png"))
        shares = []
        for i, gl in enumerate(gls):
            gl.save(os.path.join(shots, f"screens_gl_{scale}x_{i}.png"))
            check(gl.size == sw.size, f"{scale}x: window sizes differ: {gl.size} {sw.size}")
            shares.append(agreeing_share(gl, sw))
        print(f"{scale}x: shares of agreeing pixels {', '.join(f'{v:.4f}' for v in shares)}")
        # The cube and the blinking prompt cover about 2 percent of the picture; a slow machine may
        # catch one picture mid-change, so the best of three counts. Anything more is a fault.
        check(max(shares) >= 0.95, f"{scale}x: at best {max(shares):.3f} of the pixels agree")


class XTest:
    """Key presses through the X server's test extension, as a keyboard would send them."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.dpy = self.x11.XOpenDisplay(None)
        check(self.dpy, "cannot open the X display")

    def focus(self, win):
        self.xtst.XTestFakeMotionEvent(self.dpy, -1, win["x"] + win["w"] // 2, win["y"] + win["h"] // 2, 0)
        self.x11.XSetInputFocus(self.dpy, win["id"], 2, 0)  # RevertToParent, CurrentTime
        self.x11.XFlush(self.dpy)

    def key(self, name, down):
        code = self.x11.XKeysymToKeycode(self.dpy, self.x11.XStringToKeysym(name.encode()))
        check(code, f"no key code for {name}")
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 1 if down else 0, 0)
        self.x11.XFlush(self.dpy)

    def close(self):
        self.x11.XCloseDisplay(self.dpy)


def steer_to_corner(run, x, up, left, what):
    """Holds the keys for up and left from the round's start: the player runs to the far corner,
    where the overlay never places a gem (the attract mode picks its first gem up at frame 95)."""
    x.focus(window_info())
    run.wait_for(r"^tty: DEMO: scene round 1$")
    x.key(up, True)
    x.key(left, True)
    line = run.wait_for(r"^tty: DEMO: (gem \d+|round 1 over score \d+)")
    x.key(up, False)
    x.key(left, False)
    check(line.strip() == "tty: DEMO: round 1 over score 0", f"{what} did not steer the player: {line}")


def case_keyboard(inst, cards, shots):
    x = XTest()
    run = Run(inst, ["--memcard-dir", cards])
    try:
        run.wait_for(r"^tty: DEMO: title hi 0$")
        steer_to_corner(run, x, "Up", "Left", "the held keys")
        run.stop()
    finally:
        run.kill()
        x.close()


def case_keybinds(inst, cards, shots):
    # The program copied to a folder of its own and started with the demo's game.toml from
    # another: keybinds.ini is written beside the program copy, and a binding changed there
    # steers the player (I and J in place of the arrows for up and left).
    project = os.path.join(inst.root, "project dir")
    os.makedirs(project)
    toml = os.path.join(project, "game.toml")
    shutil.move(os.path.join(inst.dir, "game.toml"), toml)
    beside = os.path.join(inst.dir, "keybinds.ini")
    out = play_until(inst, ["--game", toml, "--memcard-dir", cards], r"^tty: DEMO: title hi 0$")
    check(f"[Keybinds] Wrote {beside}" in out.splitlines(), f"keybinds.ini not written beside the program:\n{out}")
    check(not os.path.exists(os.path.join(project, "keybinds.ini")), "keybinds.ini written beside game.toml")
    with open(beside) as f:
        text = f.read()
    head, rest = text.split("[player2]", 1)
    # A key name the file does not know is named on one line, and its control keeps its key.
    for name, key in (("up", "I"), ("left", "J"), ("ls_up", "I"), ("ls_left", "J"), ("circle", "Blorp")):
        head, n = re.subn(rf"^{name}\s*=.*$", f"{name} = {key}", head, count=1, flags=re.M)
        check(n == 1, f"no {name} line in player 1's bindings")
    with open(beside, "w") as f:
        f.write(head + "[player2]" + rest)
    x = XTest()
    run = Run(inst, ["--game", toml, "--memcard-dir", cards])
    try:
        run.wait_for(r"^tty: DEMO: title hi 0$")
        steer_to_corner(run, x, "i", "j", "the rebound keys")
        status, out = run.stop()
        check(f"[Keybinds] Loaded {beside}" in out.splitlines(), f"the changed file was not read:\n{out}")
        named = [line for line in run.err.splitlines() if "Blorp" in line]
        check(named == [f'morvex: {beside}: [player1] circle = Blorp: no key is named "Blorp"; circle stays S'],
              f"the line naming the unknown key:\n{run.err[-3000:]}")
    finally:
        run.kill()
        x.close()


def menu_grabs(inst, cards, renderer, shot_prefix):
    """The title before and while the save-state menu is open (F7), grabbed from the window."""
    x = XTest()
    run = Run(inst, ["--memcard-dir", cards, "--renderer", renderer])
    try:
        run.wait_for(r"^tty: DEMO: title hi 0$")
        time.sleep(0.5)
        win = window_info()
        x.focus(win)
        before = grab(win)
        x.key("F7", True)
        x.key("F7", False)
        time.sleep(1.0)  # the menu's pause loop presents every 8 ms
        during = [grab(window_info())]
        time.sleep(0.3)
        during.append(grab(window_info()))
        status, out = run.stop()
    finally:
        run.kill()
        x.close()
    check(status == 143, f"{renderer}: exit status {status} after SIGTERM")
    before.save(f"{shot_prefix}_before.png")
    during[0].save(f"{shot_prefix}_menu.png")
    check(agreeing_share(during[0], during[1]) == 1.0, f"{renderer}: the paused picture changes")
    return before, during[0]


def case_menu(inst, cards, shots):
    # The save-state menu's pause loop presents the held frame with the menu over it in an OpenGL
    # window as the software presenter does: the two grabs agree at 1x, and both show the menu.
    gl_before, gl_menu = menu_grabs(inst, cards, "opengl", os.path.join(shots, "menu_gl"))
    sw_before, sw_menu = menu_grabs(inst, cards, "software", os.path.join(shots, "menu_sw"))
    check(gl_menu.size == sw_menu.size, f"window sizes differ: {gl_menu.size} {sw_menu.size}")
    share = agreeing_share(gl_menu, sw_menu)
    print(f"menu: share of agreeing pixels {share:.4f}")
    check(share >= 0.95, f"only {share:.3f} of the menu's pixels agree between OpenGL and software")
    for name, before, menu in (("opengl", gl_before, gl_menu), ("software", sw_before, sw_menu)):
        changed = 1.0 - agreeing_share(before, menu)
        check(changed >= 0.05, f"{name}: the menu changed only {changed:.3f} of the window")


def case_hidden(inst, cards, shots):
    # A zero-length icon file keeps the default icon, without a word.
    os.makedirs(os.path.join(inst.dir, "assets"))
    open(os.path.join(inst.dir, "assets", "morvex.png"), "wb").close()

    def unmapped_then_stop(line):
        win = window_info()
        check(not win["mapped"], "--hidden-window mapped the window")
        prop = subprocess.run(["xprop", "-id", hex(win["id"]), "_NET_WM_ICON"], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True).stdout
        check("not found" in prop, f"an empty icon file set an icon: {prop[:200]}")
    out = play_until(inst, ["--memcard-dir", cards, "--hidden-window", "--renderer", "software"],
                     r"^tty: DEMO: title hi 0$", on_match=unmapped_then_stop)
    expect_in_order(out, [r"^morvex: renderer backend requested: software$", r"^BRINDLE_DISPLAY renderer=0 requested_scale=1$"])
    check("icon" not in out.lower(), "the empty icon file was reported")


def case_opengl(inst, cards, shots):
    out = play_until(inst, ["--memcard-dir", cards, "--headless-opengl"], r"^tty: DEMO: scene round 1$")
    expect_in_order(out, [r"^morvex: renderer backend requested: opengl \(hidden context\)$",
                          r"^morvex: hidden OpenGL headless enabled \(backend=opengl hidden=1 audio=0 controllers=0\)$"])
    check("headless frontend enabled" not in out and "BRINDLE_DISPLAY" not in out,
          "the hidden OpenGL run printed the headless or window lines")


def case_nodisplay(inst, cards, shots):
    toml = open(os.path.join(inst.dir, "game.toml")).read()
    disc = re.search(r'^discs\s*=\s*\["([^"]+)"', toml, re.M)
    check(disc, "no disc in game.toml")
    for args, want in ((["--disc", disc.group(1), "--memcard-dir", cards], r"^SDL_Init failed: "),
                       (["--memcard-dir", cards, "--headless-opengl"], r"^morvex: hidden OpenGL SDL init failed: ")):
        status, out, err = inst.run(args)  # Install.run unsets DISPLAY
        check(status == 1, f"{args}: status {status}")
        check(re.search(want, err, re.M), f"{args}: no line {want!r}:\n{err[-2000:]}")
    # With no argument at all and no display the program plays headless instead of failing.
    out = play_until(inst, [], r"^tty: DEMO: title hi \d+$", display=False)
    check(re.search(r"^morvex: headless frontend enabled$", out, re.M), "no headless line without a display")


def case_returns(inst, cards, shots):
    status, out, err = inst.run(["--disc", ARGS.startup_cue, "--memcard-dir", cards], env={"DISPLAY": os.environ["DISPLAY"],
                                                                                          "SDL_AUDIODRIVER": "dummy"})
    check(status == 0, f"status {status}:\n{err[-2000:]}")
    check(re.search(r"^tty: PASS ", err, re.M), f"the disc program did not pass:\n{err[-2000:]}")
    expect_in_order(out, [r"^BRINDLE_DISPLAY renderer=opengl ", r"^morvex runtime: execution completed, PC=0x[0-9A-F]{8}$"])


def case_renderthread(inst, cards, shots):
    for present_thread in ("0", "1"):
        env = {"PSX_RENDER_THREAD": "1", "PSX_RENDER_THREAD_FRAMES": "2", "PSX_PRESENT_THREAD": present_thread}
        run = Run(inst, ["--memcard-dir", cards, "--renderer", "opengl"], env=env)
        try:
            run.wait_for(r"^tty: DEMO: title hi 0$")
            time.sleep(0.5)
            misses = title_misses(os.path.join(shots, f"rth_title_{present_thread}"))
            check(not misses, f"present thread {present_thread}: title picture differs from the art at {misses}")
            run.wait_for(r"^tty: DEMO: scene round 1$")
            time.sleep(1.0)
            scene, want = round_scene(os.path.join(shots, f"rth_scene_{present_thread}"), ((40, 40),))
            got = sample(scene, 40, 40)
            check(near(got, want, 3), f"present thread {present_thread}: round background {got}, want {want}")
            status, out = run.stop()
        finally:
            run.kill()
        check(status == 143, f"present thread {present_thread}: exit status {status} after SIGTERM")
        lines = [r"^morvex: render thread on \(OpenGL, 2 frame\(s\) in flight\)$"]
        if present_thread == "1":
            lines.insert(0, r"^morvex: present thread on \(3 slots\)$")
        expect_in_order(out, lines)
        check("BRINDLE_PRESENT path=0 source=320x240 drawable=640x480" in out,
              f"present thread {present_thread}: video memory was not presented:\n{out[-2000:]}")

    env = {"PSX_RENDER_THREAD": "1"}
    out = play_until(inst, ["--memcard-dir", cards, "--headless-opengl"], r"^tty: DEMO: scene round 1$", env=env)
    expect_in_order(out, [r"^morvex: hidden OpenGL headless enabled ",
                          r"^morvex: render thread on \(OpenGL, 2 frame\(s\) in flight\)$"])
    out = play_until(inst, ["--headless", "--memcard-dir", cards], r"^tty: DEMO: scene round 1$", display=False,
                     env=env)
    expect_in_order(out, [r"^morvex: headless frontend enabled$",
                          r"^morvex: render thread requested but not started \(needs the OpenGL backend"])


def case_reports(inst, cards, shots):
    # The frame and cadence reports of an OpenGL window with the render thread: the frame report
    # gives the render thread's busy share, above 0 while it draws, and the cadence report the
    # OpenGL uploads of the frames it covers.
    env = {"PSX_RENDER_THREAD": "1", "PSX_FRAME_REPORT_MS": "400", "PSX_RUNTIME_PERF_DIAG": "1",
           "PSX_RUNTIME_PERF_DIAG_MS": "250"}
    out = play_until(inst, ["--memcard-dir", cards, "--renderer", "opengl"], r"^tty: DEMO: scene round 1$", env=env)
    expect_in_order(out, [r"^morvex: frame report every 400 ms$",
                          r"^morvex: runtime perf diagnostics enabled: interval=250 ms$",
                          r"^morvex: render thread on \(OpenGL, 2 frame\(s\) in flight\)$"])
    busy = [float(v) for v in re.findall(r"^morvex: frames=\d+ .* render_busy=([\d.]+)% ", out, re.M)]
    check(len(busy) >= 2, f"{len(busy)} frame reports:\n{out[-3000:]}")
    check(max(busy) > 0.0 and all(0.0 <= b <= 100.0 for b in busy), f"render_busy {busy}")
    uploads = [(float(c), float(r), float(m)) for c, r, m in re.findall(
        r"^morvex: runtime cadence: .*; GL upload=([\d.]+) calls/s ([\d.]+) rect/s ([\d.]+) Mpix/s", out, re.M)]
    check(len(uploads) >= 2, f"{len(uploads)} cadence reports:\n{out[-3000:]}")
    check(any(c > 0 and r >= c and m > 0 for c, r, m in uploads), f"no OpenGL upload in any report: {uploads}")


def case_presentshot(inst, cards, shots):
    from debug_server_morvex import free_port, reply
    port = free_port()

    def shoot(line):
        r = reply(port, {"cmd": "present_shot", "path": "p.png", "id": 2})
        check(r["staged"] is True and r["path"] == "p.png", f"present_shot {r}")
        deadline = time.monotonic() + 60
        while True:
            s = reply(port, {"cmd": "present_shot_seq"})
            if s["seq"] > r["seq"]:
                break
            check(time.monotonic() < deadline, f"the shot was not taken: {s}, staged {r}")
            time.sleep(0.05)
        check(s["wrote"] == 1, f"present_shot_seq {s}")
        info = reply(port, {"cmd": "video_info"})
        with open(os.path.join(inst.work, "morvex-diag", "p.png"), "rb") as f:
            head = f.read(24)
        check(head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", "not a PNG")
        size = struct.unpack(">II", head[16:24])
        check(size == (info["drawable_w"], info["drawable_h"]) and size[0] > 0,
              f"the shot is {size}, the window's picture {info['drawable_w']} x {info['drawable_h']}")
    play_until(inst, ["--memcard-dir", cards, "--hidden-window", "--renderer", "software", "--debug-port", str(port)],
               r"^tty: DEMO: title hi 0$", on_match=shoot)


def case_badfiles(inst, cards, shots):
    import threading
    os.makedirs(os.path.join(inst.dir, "licenses"))
    open(os.path.join(inst.dir, "licenses", "morvex-LICENSE"), "w").close()
    with open(os.path.join(inst.dir, "ok.pfx"), "w") as f:
        f.write("pfx 1\npass a\n  shader bad.glsl\n  input u_tex source\n")
    toml = os.path.join(inst.dir, "game.toml")
    original = open(toml).read()
    mib = 1 << 20
    # (the file, its bound, the chain game.toml names, the line's pattern around "<path>: <reason>")
    cases = [
        ("keybinds.ini", mib, None, "^morvex: {msg}; the key bindings keep their defaults$"),
        ("input.ini", mib, None, "^morvex: {msg}; the pad mapping keeps its defaults$"),
        ("bad.pfx", mib, "bad.pfx", "^morvex: post effect '.*' not loaded: {msg}$"),
        ("bad.glsl", mib, "ok.pfx", "^morvex: post effect '.*' not loaded: line 3: {msg}$"),
    ]
    for name, bound, chain, pattern in cases:
        with open(toml, "w") as f:
            f.write(original + (f'\n[video]\npost_shader = "{chain}"\n' if chain else ""))
        path = os.path.join(inst.dir, name)
        for kind in ("pipe", "zero", "big"):
            if os.path.lexists(path):
                os.remove(path)
            if kind == "pipe":
                os.mkfifo(path)
            elif kind == "zero":
                os.symlink("/dev/zero", path)
            else:
                with open(path, "wb") as f:
                    f.truncate(5 << 30)
            reason = "is not a regular file" if kind != "big" else f"is larger than {bound} bytes"
            rx = pattern.format(msg=re.escape(f"{path}: {reason}"))
            e = inst.env(None)
            e["DISPLAY"] = os.environ["DISPLAY"]
            e.setdefault("SDL_AUDIODRIVER", "dummy")
            p = subprocess.Popen([inst.exe, "--memcard-dir", cards, "--renderer", "opengl"], cwd=inst.work, env=e,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            lines = []
            pump = threading.Thread(target=lambda: [lines.append(r.decode(errors="replace").rstrip("\n"))
                                                    for r in p.stdout], daemon=True)
            pump.start()
            what = f"{name} as {kind}"
            try:
                deadline = time.monotonic() + 120
                while time.monotonic() < deadline and p.poll() is None:
                    if any(line == "tty: DEMO: title hi 0" for line in lines):
                        break
                    time.sleep(0.1)
                refused = [i for i, line in enumerate(lines) if re.search(rx, line)]
                titled = [i for i, line in enumerate(lines) if line == "tty: DEMO: title hi 0"]
                check(titled, f"{what}: the title never came\n" + "\n".join(lines[-40:]))
                check(len(refused) == 1 and refused[0] < titled[0],
                      f"{what}: no single line {rx!r} before the title\n" + "\n".join(lines[-40:]))
                p.send_signal(signal.SIGTERM)
                status = p.wait(timeout=60)
                check(status == 143, f"{what}: exit status {status} after SIGTERM")
            finally:
                if p.poll() is None:
                    p.kill()
                    p.wait()
            os.remove(path)


def case_fastloading(inst, cards, shots):
    """The demo's first overlay load with and without a package naming "psx.fast-loading": the window
    shows fewer frames before the overlay is loaded when the package is on."""
    from debug_server_morvex import free_port, reply
    folder = os.path.join(inst.dir, "mods", "installed", "psx.enhancement.fast-loading", "1.0.0")
    os.makedirs(folder)
    with open(os.path.join(folder, "manifest.toml"), "w") as f:
        f.write('format_version = 7\nid = "psx.enhancement.fast-loading"\nversion = "1.0.0"\nname = "Fast"\n\n'
                '[[target]]\ngame_id = "*"\n\n[[feature]]\nid = "fast-loading"\nname = "Fast loading"\n\n'
                '[[option]]\nfeature = "fast-loading"\nid = "multiplier"\nlabel = "Multiplier"\ntype = "integer"\n'
                'min = 1\nmax = 1024\ndefault = 4\n\n'
                '[[plugin]]\nfeature = "fast-loading"\nid = "psx.fast-loading"\n')
    presents = {}
    for on in (False, True):
        with open(os.path.join(inst.dir, "mods", "state.toml"), "w") as f:
            f.write('format_version = 2\n\n[[feature]]\npackage_id = "psx.enhancement.fast-loading"\n'
                    f'id = "fast-loading"\nenabled = {"true" if on else "false"}\n')
        port = free_port()

        def count(line):
            presents[on] = reply(port, {"cmd": "present_ring", "n": 1})["total"]
        out = play_until(inst, ["--memcard-dir", cards, "--hidden-window", "--renderer", "software", "--debug-port",
                                str(port)], r"^tty: DEMO: overlay loaded \d+ bytes$", on_match=count)
        line = "morvex: mod selected 4x load acceleration (0 release frames)"
        check((line in out.splitlines()) == on, f"fast loading {on}: the acceleration line:\n{out[-2000:]}")
    # The load takes some 70 guest frames; accelerated, one in 30 of them after the third is shown.
    print(f"frames shown before the overlay was loaded: {presents[False]} plain, {presents[True]} with fast loading")
    check(presents[True] + 40 < presents[False],
          f"{presents[True]} frames to the overlay with fast loading, {presents[False]} without")


def case_dynres(inst, cards, shots):
    env = {"PSX_DYNRES": "1", "PSX_DYNRES_MIN": "native", "PSX_INTERNAL_RESOLUTION": "480", "PSX_DYNRES_FORCE": "1",
           "PSX_DYNRES_TIMING": "1"}
    out = title_then_stop(inst, ["--memcard-dir", cards, "--renderer", "opengl"], env,
                          os.path.join(shots, "dynres_title"), "after the forced step")
    expect_in_order(out, [r"^morvex: GL dynamic resolution: levels 1x\.\.2x \(surfaces allocated at the level, "
                          r"ceiling 2x\)$",
                          r"^morvex: dynamic resolution 2x -> 1x in [0-9.]+ ms \(drain ",
                          r"^morvex: dynamic resolution on: 1x\.\.2x \(240\.\.480 lines\)$"])


def title_samples(inst, cards, shot_prefix, env=None):
    """Runs the demo through OpenGL until the title shows; the title points' colours on the first of
    four grabs that the next one agrees with (a loaded machine may catch a picture mid-change), and
    standard output."""
    imgs, out = title_grabs(inst, cards, "opengl", env, count=4)
    samples = [[sample(img, px, py) for px, py in TITLE_POINTS] for img in imgs]
    for i, img in enumerate(imgs):
        img.save(f"{shot_prefix}_{i}.png")
    for a, b in zip(samples, samples[1:]):
        if all(near(x, y, 2) for x, y in zip(a, b)):
            return a, out
    return samples[-1], out


def with_post_shader(inst, name):
    with open(os.path.join(inst.dir, "game.toml"), "a") as f:
        f.write(f'\n[video]\npost_shader = "{name}"\n')


def case_postshader(inst, cards, shots):
    # A release folder's marker makes it the project root that relative paths resolve against.
    os.makedirs(os.path.join(inst.dir, "licenses"))
    open(os.path.join(inst.dir, "licenses", "morvex-LICENSE"), "w").close()
    plain, _ = title_samples(inst, cards, os.path.join(shots, "post_plain"))
    with open(os.path.join(inst.dir, "invert.glsl"), "w") as f:
        f.write("void main() { o = vec4(1.0 - texture(u_tex, v_uv).rgb, 1.0); }\n")
    with open(os.path.join(inst.dir, "invert.pfx"), "w") as f:
        f.write("pfx 1\n# every colour turned into 255 minus itself\npass invert\n  shader invert.glsl\n"
                "  input u_tex source\n")
    toml = os.path.join(inst.dir, "game.toml")
    original = open(toml).read()
    with_post_shader(inst, "invert.pfx")
    inverted, out = title_samples(inst, cards, os.path.join(shots, "post_invert"))
    chain = os.path.join(os.path.realpath(inst.dir), "invert.pfx")
    lines = re.findall(r"^morvex: post shader '([^']*)' \(1 passes\)$", out, re.M)
    check(len(lines) == 1, f"no single post shader line:\n{out[-3000:]}")
    check(os.path.isabs(lines[0]) and os.path.realpath(lines[0]) == chain, f"the line names {lines[0]}, not {chain}")
    for (px, py), p, q in zip(TITLE_POINTS, plain, inverted):
        want = tuple(255 - v for v in p)
        check(near(q, want, 3), f"title point ({px}, {py}): {q} with the chain, {p} without, want {want}")
    # Through the render thread and the present thread, where the window is a swap slot.
    threaded, _ = title_samples(inst, cards, os.path.join(shots, "post_invert_pt"),
                                env={"PSX_RENDER_THREAD": "1", "PSX_PRESENT_THREAD": "1"})
    for (px, py), p, q in zip(TITLE_POINTS, plain, threaded):
        want = tuple(255 - v for v in p)
        check(near(q, want, 3), f"present thread, title point ({px}, {py}): {q}, want {want}")

    with open(toml, "w") as f:
        f.write(original)
    with open(os.path.join(inst.dir, "v2.pfx"), "w") as f:
        f.write("pfx 2\npass invert\n  shader invert.glsl\n")
    with_post_shader(inst, "v2.pfx")
    unchanged, out = title_samples(inst, cards, os.path.join(shots, "post_v2"))
    bad = os.path.join(os.path.realpath(inst.dir), "v2.pfx")
    m = re.search(r"^morvex: post effect '([^']*)' not loaded: line 1: expected 'pfx 1' first$", out, re.M)
    check(m and os.path.realpath(m.group(1)) == bad, f"no refusal line for {bad}:\n{out[-3000:]}")
    for (px, py), p, q in zip(TITLE_POINTS, plain, unchanged):
        check(near(q, p, 3), f"title point ({px}, {py}): {q} under the refused chain, {p} without")


def tty_lines(err):
    return [line for line in err.splitlines() if line.startswith("tty: ")]


def play_480(inst, name, env):
    """480 frames of the demo in a window with OpenGL: its exit checked, standard output and error."""
    args = ["--memcard-dir", os.path.join(inst.root, f"{name} cards"), "--renderer", "opengl", "--frames", "480"]
    e = {"DISPLAY": os.environ["DISPLAY"], "SDL_AUDIODRIVER": "dummy", **env}
    status, out, err = inst.run(args, env=e)
    check(status == 0, f"{name}: exit status {status}:\n{err[-2000:]}")
    return out, err


def case_blending(inst, cards, shots):
    def play(name, env):
        return play_480(inst, name, env)

    _, plain_err = play("plain", {})
    plain = tty_lines(plain_err)
    check(any(line.startswith("tty: DEMO: scene round 1") for line in plain), f"the plain run did not reach the round")
    for rth in ("0", "1"):
        env = {"PSX_FRAME_INTERPOLATION": "1", "PSX_FRAME_INTERPOLATION_FPS": "120", "PSX_GL_INTERP_DIAG": "1",
               "PSX_RENDER_THREAD": rth}
        out, err = play(f"blend rth {rth}", env)
        check(re.search(r"^morvex: GL temporal frame blending enabled: 120\.0 presents/s from 59\.940 guest frames/s "
                        r"on the render thread \(linear blend; no motion vectors\)$", out, re.M),
              f"render thread {rth}: no enabled line:\n{out[-3000:]}")
        if rth == "1":
            check(re.search(r"^morvex: render thread on ", out, re.M), "the render thread did not start")
        cadence = re.findall(r"^morvex: GL temporal-blend cadence: ([0-9.]+) captures/s, ([0-9.]+) presents/s "
                             r"\(single context\)$", out, re.M)
        check(cadence, f"render thread {rth}: no cadence line:\n{out[-3000:]}")
        # A guest frame is presented at least once; where the guest kept its speed (a loaded
        # machine slows it) the in-between presents come on top.
        for captures, presents in cadence:
            check(float(presents) >= float(captures) > 0.0,
                  f"render thread {rth}: {presents} presents/s against {captures} captures/s")
        full = [(float(c), float(p)) for c, p in cadence if float(c) >= 50.0]
        for captures, presents in full:
            check(presents > captures, f"render thread {rth}: {presents} presents/s against {captures} captures/s")
        print(f"render thread {rth}: cadence {cadence}" + ("" if full else " (the guest ran slow here)"))
        check(tty_lines(err) == plain, f"render thread {rth}: the TTY differs from the plain run's:\n"
                                       f"{tty_lines(err)}\n{plain}")


def case_framegen(inst, cards, shots):
    def play(name, env):
        return play_480(inst, name, env)

    _, plain_err = play("plain", {"PSX_RENDER_THREAD": "1"})
    plain = tty_lines(plain_err)
    check(any(line.startswith("tty: DEMO: scene round 1") for line in plain), "the plain run did not reach the round")
    env = {"PSX_RENDER_THREAD": "1", "PSX_FRAME_GEN": "1", "PSX_HOST_REFRESH_HZ": "60", "PSX_FRAME_REPORT_MS": "1000"}
    out, err = play("smooth motion", env)
    check(re.search(r"^morvex: Smooth motion \(frame generation\) on \(render thread, from surplus only\)$", out, re.M),
          f"no smooth-motion line:\n{out[-3000:]}")
    reports = re.findall(r"^morvex: frames=\d+ .* gen_fps=([0-9.]+) real_fps=[0-9.]+$", out, re.M)
    check(reports, f"no frame reports:\n{out[-3000:]}")
    check(all(r == "0.0" for r in reports), f"a display no faster than the guest got generated frames: {reports}")
    check(tty_lines(err) == plain, f"the TTY differs from the plain run's:\n{tty_lines(err)}\n{plain}")
    # Forced on a fast display every flip is paired and planned, with the present thread off and on,
    # and by reprojection.
    for pt, method in (("0", "redraw"), ("1", "redraw"), ("0", "reprojection")):
        env = {"PSX_RENDER_THREAD": "1", "PSX_PRESENT_THREAD": pt, "PSX_FRAME_GEN": "1", "PSX_FRAME_GEN_FORCE": "1",
               "PSX_FRAME_GEN_METHOD": method, "PSX_HOST_REFRESH_HZ": "144", "PSX_FRAME_REPORT_MS": "1000"}
        pt = f"{pt} ({method})"
        out, err = play(f"forced pt {pt}", env)
        check(re.search(r"^morvex: Smooth motion \(frame generation\) on ", out, re.M),
              f"present thread {pt}: no smooth-motion line:\n{out[-3000:]}")
        reports = re.findall(r"^morvex: frames=\d+ .* gen_fps=([0-9.]+) real_fps=([0-9.]+)$", out, re.M)
        print(f"present thread {pt}: gen_fps, real_fps {reports}")
        check(len(reports) > 1, f"present thread {pt}: no frame reports:\n{out[-3000:]}")
        # Reports before the first real frame cover the start-up. In-between frames are shown only
        # while their moment has not passed, which a loaded machine's slow frames often miss: some
        # must show.
        first = next((i for i, (_, r) in enumerate(reports) if float(r) > 0), None)
        check(first is not None and all(float(r) > 0 for _, r in reports[first:]),
              f"present thread {pt}: a report without real frames: {reports}")
        check(sum(float(g) for g, _ in reports) > 0, f"present thread {pt}: no in-between frame: {reports}")
        check(tty_lines(err) == plain, f"present thread {pt}: the TTY differs from the plain run's:\n"
                                       f"{tty_lines(err)}\n{plain}")


class Skip(Exception):
    pass


BUSY_RX = r"^morvex: frames=\d+ elapsed_ms=\d+ fps=([0-9.]+) .* render_busy=([0-9.]+)%"
REPORT_RX = r"^morvex: frames=\d+ elapsed_ms=\d+ fps=([0-9.]+) .* gen_fps=([0-9.]+) real_fps=([0-9.]+)$"


def case_framegensurplus(inst, cards, shots):
    # The machine first measures itself: the render thread alone must hold the guest's 60 frames
    # a second in every report after the start-up, busy at most a quarter of the time, or there is
    # no surplus to find. An in-between frame costs about a real frame, and the planner backs off
    # while its frames come late: at 40-50% busy (Mesa on two threads, or a machine busy with other
    # work) the surplus comes and goes, and whole reports pass without an in-between frame.
    out, _ = play_480(inst, "plain", {"PSX_RENDER_THREAD": "1", "PSX_FRAME_REPORT_MS": "1000"})
    plain = [(float(f), float(b)) for f, b in re.findall(BUSY_RX, out, re.M)][2:-1]
    check(plain, f"no frame reports:\n{out[-3000:]}")
    print(f"plain fps, render_busy {plain}")
    slowest = min(f for f, _ in plain)
    if slowest < 57.0:
        raise Skip(f"the render thread alone showed {slowest:.1f} frames a second on this machine, below the "
                   f"guest's 60 (reports {plain}): too slow to leave a surplus")
    busiest = max(b for _, b in plain)
    if busiest > 25.0:
        raise Skip(f"the render thread alone was busy {busiest:.1f}% of the time on this machine (reports {plain}): "
                   f"no room for in-between frames")
    env = {"PSX_RENDER_THREAD": "1", "PSX_FRAME_GEN": "1", "PSX_HOST_REFRESH_HZ": "144",
           "PSX_FRAME_REPORT_MS": "1000"}
    out, _ = play_480(inst, "surplus", env)
    check(re.search(r"^morvex: Smooth motion \(frame generation\) on \(render thread, from surplus only\)$", out, re.M),
          f"no smooth-motion line:\n{out[-3000:]}")
    reports = [(float(f), float(g), float(r)) for f, g, r in re.findall(REPORT_RX, out, re.M)]
    print(f"fps, gen_fps, real_fps {reports}")
    # Reports before the first real frame cover the start-up; the last one covers the exit.
    first = next((i for i, (_, _, r) in enumerate(reports) if r > 0), None)
    check(first is not None, f"no report counts a real frame: {reports}")
    rounds = reports[first:-1]
    check(rounds, f"no whole report after the first real frame: {reports}")
    check(all(g > 0 for _, g, _ in rounds), f"a report round without in-between frames: {reports}")


def case_framegenround(inst, cards, shots):
    for pt, method in (("0", "redraw"), ("1", "redraw"), ("0", "reprojection")):
        env = {"PSX_RENDER_THREAD": "1", "PSX_PRESENT_THREAD": pt, "PSX_FRAME_GEN": "1", "PSX_FRAME_GEN_FORCE": "1",
               "PSX_FRAME_GEN_METHOD": method, "PSX_HOST_REFRESH_HZ": "144", "PSX_FRAME_REPORT_MS": "1000"}
        pt = f"{pt}_{method}"
        run = Run(inst, ["--memcard-dir", cards, "--renderer", "opengl"], env=env)
        try:
            run.wait_for(r"^tty: DEMO: scene round 1$")
            time.sleep(1.0)
            scene, want = round_scene(os.path.join(shots, f"fg_scene_{pt}"), ((40, 40),))
            got = sample(scene, 40, 40)
            check(near(got, want, 3), f"present thread {pt}: round background {got}, want {want}")
            status, out = run.stop()
        finally:
            run.kill()
        check(status == 143, f"present thread {pt}: exit status {status} after SIGTERM")
        check(re.search(r"^morvex: Smooth motion \(frame generation\) on ", out, re.M),
              f"present thread {pt}: no smooth-motion line:\n{out[-3000:]}")


def case_reprojection(inst, cards, shots):
    from debug_server_morvex import free_port, reply
    port = free_port()
    seen = {}

    def watch(line):
        first = reply(port, {"cmd": "frame_gen"})
        deadline = time.monotonic() + 60
        while True:
            time.sleep(1.0)
            later = reply(port, {"cmd": "frame_gen"})
            if later["reprojected"] > first["reprojected"] or time.monotonic() > deadline:
                break
        seen.update(first=first, later=later)

    env = {"PSX_RENDER_THREAD": "1", "PSX_FRAME_GEN": "1", "PSX_FRAME_GEN_METHOD": "reprojection",
           "PSX_FRAME_GEN_FORCE": "1", "PSX_HOST_REFRESH_HZ": "144", "PSX_FRAME_REPORT_MS": "1000"}
    out = play_until(inst, ["--memcard-dir", cards, "--renderer", "opengl", "--debug-port", str(port)],
                     r"^tty: DEMO: scene round 1", on_match=watch, env=env)
    first, later = seen["first"], seen["later"]
    print(f"reprojected {first['reprojected']} -> {later['reprojected']}, fallbacks {later['reproject_fallback']}, "
          f"rp_ms {later['rp_ms']}, rp_zn {later['rp_zn']}")
    check(later["reproject"] == 1, f"the method fell back to redraw: {later}")
    check(later["reprojected"] > first["reprojected"], f"no frame reprojected in the round: {first} then {later}")
    reports = re.findall(r"^morvex: frames=\d+ .* gen_fps=([0-9.]+) real_fps=([0-9.]+)$", out, re.M)
    print(f"gen_fps, real_fps {reports}")
    check(sum(float(g) for g, _ in reports) > 0, f"no in-between frame: {reports}")


# Mesa then refuses every OpenGL 3.3 core context, as a driver without it would.
NO_GL33 = {"MESA_GL_VERSION_OVERRIDE": "3.0"}
GL_FAIL_LINES = [r"^morvex: renderer backend requested: opengl$",
                 r"^morvex: GL context creation failed \(",
                 r"^BRINDLE_DISPLAY renderer=opengl requested_scale=1 effective_scale=\d+ drawable=\d+x\d+ "
                 r"max_scale=\d+ clamp_reason=\d+$",
                 r"^BRINDLE_RENDERER geometry=0 perspective=0 cpu_tracking=0 color=0 lod=0 aniso=1 hd_active=0 "
                 r"replacements=0 dump=0 replacement_count=0$",
                 r"^morvex: present cadence: "]


def case_glfail(inst, cards, shots):
    out = title_then_stop(inst, ["--memcard-dir", cards, "--renderer", "opengl"], NO_GL33,
                          os.path.join(shots, "glfail_title"), "through the software present")
    expect_in_order(out, GL_FAIL_LINES)
    check("BRINDLE_PRESENT" not in out, f"the failed context presented through OpenGL:\n{out[-2000:]}")

    env = {"DISPLAY": os.environ["DISPLAY"], "SDL_AUDIODRIVER": "dummy", **NO_GL33}
    status, out, err = inst.run(["--disc", ARGS.startup_cue, "--memcard-dir", cards], env=env)
    check(status == 0, f"status {status}:\n{err[-2000:]}")
    check(re.search(r"^tty: PASS ", err, re.M), f"the disc program did not pass:\n{err[-2000:]}")
    expect_in_order(out, GL_FAIL_LINES + [r"^morvex runtime: execution completed, PC=0x[0-9A-F]{8}$"])


def case_options(inst, cards, shots):
    with open(os.path.join(inst.dir, "settings.toml"), "w") as f:
        f.write("[video]\nsupersampling = 8\n")
    title = "Gem Run (window test)"

    def titled(line):
        tree = subprocess.run(["xwininfo", "-root", "-tree"], stdout=subprocess.PIPE, text=True).stdout
        check(f'"{title}"' in tree, f"{title!r} not in the window tree")
        check(f'"{TITLE}"' not in tree, f"the default title {TITLE!r} is still used")
        check(window_info(title)["mapped"], "the window is not mapped")
    out = play_until(inst, ["--memcard-dir", cards, "--renderer", "software", "--window-title", title],
                     r"^tty: DEMO: title hi 0$", on_match=titled)
    expect_in_order(out, [r"^morvex: renderer backend requested: software$",
                          r"^morvex: supersampling 8x clamped to 4x \(software maximum\)$",
                          r"^BRINDLE_DISPLAY renderer=0 requested_scale=4$"])


def tile_texture():
    """The demo's floor tile as the build made it (tools/mktexture.py's MVTX file): its colour
    table and its texel halfwords, exactly the words the game uploads."""
    with open(os.path.join(ARGS.art_dir, "tile.tex"), "rb") as f:
        data = f.read()
    magic, bpp, w, h, table_len = struct.unpack_from("<IHHHH", data)
    check(magic == 0x5854564D and bpp == 4 and (w, h) == (32, 32), f"unexpected tile.tex header {magic:#x} {bpp} {w}x{h}")
    table = data[12:12 + 2 * table_len]
    texels = data[12 + 2 * table_len:12 + 2 * table_len + (w * bpp // 16) * h * 2]
    return table, texels


def make_red_pack(folder):
    """A Hashes.ini pack whose one replacement, a solid red 64 x 64 image, is keyed by the CRC-32 of
    the tile's 8 x 32 texel halfwords (uploaded at 672, 0) and that of its 16-entry table (at 656,
    480)."""
    table, texels = tile_texture()
    key = f"{zlib.crc32(texels):08X}-{zlib.crc32(table):08X}"
    os.makedirs(folder)
    Image.new("RGBA", (64, 64), (255, 0, 0, 255)).save(os.path.join(folder, key + ".png"))
    with open(os.path.join(folder, "Hashes.ini"), "w") as f:
        f.write(f"[textures]\n{key}=floor\n")
    return key


# Points of the round's picture on the floor, away from the HUD. The player and the gem move over
# the floor, so they may hide two of them at a time.
FLOOR_POINTS = ((100, 80), (160, 80), (220, 80), (80, 130), (160, 130), (240, 130), (40, 190), (160, 190),
                (280, 190))


def is_red(c):
    return c[0] >= 160 and c[1] <= 40 and c[2] <= 40


def floor_grab(shot_prefix, red):
    """The floor points of the round's picture, the best of five grabs a second apart: the first in
    which all but two are red (with the pack), or none is (without)."""
    for i in range(5):
        scene = grab(window_info())
        scene.save(f"{shot_prefix}_{i}.png")
        got = [sample(scene, px, py) for px, py in FLOOR_POINTS]
        reds = sum(is_red(c) for c in got)
        if (red and reds >= len(got) - 2) or (not red and reds == 0):
            return got
        time.sleep(1.0)
    return got


def case_hdpack(inst, cards, shots):
    pack = os.path.join(inst.root, "red pack")
    make_red_pack(pack)
    env = {"PS1_BRINDLE_HD_TEXTURE_ROOT": pack, "PS1_BRINDLE_HD_REPLACEMENTS": "1"}
    for with_pack in (True, False):
        run = Run(inst, ["--memcard-dir", cards, "--renderer", "opengl"], env=env if with_pack else None)
        try:
            run.wait_for(r"^tty: DEMO: scene round 1$")
            time.sleep(1.5)
            got = floor_grab(os.path.join(shots, f"hdpack_{int(with_pack)}"), with_pack)
            status, out = run.stop()
        finally:
            run.kill()
        check(status == 143, f"exit status {status} after SIGTERM")
        if with_pack:
            check(sum(is_red(c) for c in got) >= len(got) - 2, f"the floor is not red with the pack: {got}")
            expect_in_order(out, [rf"^morvex: texture pack '{re.escape(pack)}': 1 replacements, 0 ambiguous, 0 ignored$",
                                  r"^BRINDLE_RENDERER .* hd_active=1 replacements=1 dump=0 replacement_count=1$"])
        else:
            check(not any(is_red(c) for c in got), f"the floor is red without the pack: {got}")
            check("texture pack" not in out, "a run without a pack reported one")


def is_blue(c):
    return c[2] >= 160 and c[0] <= 40 and c[1] <= 40


def make_tessel_pack(folder, parts, config=None):
    """A Tessel pack whose replacements cover parts of the tile (8 x 32 halfwords uploaded at 672, 0,
    its 16-word palette): (texel x, texel width, colour) each, 64 texels of image per 32 of tile."""
    table, texels = tile_texture()
    replacements = os.path.join(folder, "replacements")
    os.makedirs(replacements)
    for x, w, colour in parts:
        name = f"texupload-P4-{xxh3(texels):016X}-{xxh3(table):016X}-8x32-{x}-0-{w}x32-P0-15.png"
        Image.new("RGBA", (2 * w, 64), colour + (255,)).save(os.path.join(replacements, name))
    if config is not None:
        with open(os.path.join(folder, "config.yaml"), "w") as f:
            f.write(config)


def floor_pixels(shot_prefix, ok, want):
    """The pixels of the floor's points (no patch means, which would blend two parts), the best of
    five grabs a second apart: the first in which all but two points are `ok`."""
    for i in range(5):
        scene = grab(window_info())
        scene.save(f"{shot_prefix}_{i}.png")
        got = []
        for px, py in FLOOR_POINTS:
            cx, cy = int((px + 0.5) * scene.width / 320), int((py + 0.5) * scene.height / 240)
            got.append(scene.getpixel((cx, cy))[:3])
        if sum(ok(c) for c in got) >= len(got) - 2 and want(got):
            return got
        time.sleep(1.0)
    return got


def case_tessel(inst, cards, shots):
    red, blue = (255, 0, 0), (0, 0, 255)
    whole = os.path.join(inst.root, "tessel red")
    make_tessel_pack(whole, [(0, 32, red)])
    halves = os.path.join(inst.root, "tessel halves")
    make_tessel_pack(halves, [(0, 16, red), (16, 16, blue)], config="MaxVRAMWriteSplits: 70000\n")
    runs = (
        (whole, "1 replacements, 0 ambiguous, 0 ignored", is_red, lambda got: True),
        (halves, "2 replacements, 0 ambiguous, 1 ignored", lambda c: is_red(c) or is_blue(c),
         lambda got: any(map(is_red, got)) and any(map(is_blue, got))),
    )
    for pack, counts, ok, want in runs:
        env = {"PS1_BRINDLE_HD_TEXTURE_ROOT": pack, "PS1_BRINDLE_HD_REPLACEMENTS": "1"}
        run = Run(inst, ["--memcard-dir", cards, "--renderer", "opengl"], env=env)
        try:
            run.wait_for(r"^tty: DEMO: scene round 1$")
            time.sleep(1.5)
            got = floor_pixels(os.path.join(shots, f"tessel_{os.path.basename(pack).split()[-1]}"), ok, want)
            status, out = run.stop()
        finally:
            run.kill()
        check(status == 143, f"exit status {status} after SIGTERM")
        check(sum(ok(c) for c in got) >= len(got) - 2 and want(got), f"the floor with {pack!r}: {got}")
        expect_in_order(out, [rf"^morvex: texture pack '{re.escape(pack)}': {counts}$",
                              r"^BRINDLE_RENDERER .* hd_active=1 replacements=1 dump=0 replacement_count="])
        notes = [ln for ln in run.err.splitlines() if ln.startswith("morvex: texture pack: ")]
        if pack == halves:
            check(notes == ["morvex: texture pack: invalid config.yaml integer: MaxVRAMWriteSplits"],
                  f"the note of config.yaml: {notes}")
        else:
            check(not notes, f"notes of a pack without config.yaml: {notes}")


def tessel_run(inst, cards, pack, port):
    env = {"PS1_BRINDLE_HD_TEXTURE_ROOT": pack, "PS1_BRINDLE_HD_REPLACEMENTS": "1"}
    return Run(inst, ["--memcard-dir", cards, "--renderer", "opengl", "--debug-port", str(port)], env=env)


def case_tesselload(inst, cards, shots):
    from debug_server_morvex import free_port, reply
    pack = os.path.join(inst.root, "tessel red")
    make_tessel_pack(pack, [(0, 32, (255, 0, 0))])
    port = free_port()
    run = tessel_run(inst, cards, pack, port)
    try:
        run.wait_for(r"^tty: DEMO: scene round 1$")
        time.sleep(1.5)
        before = floor_pixels(os.path.join(shots, "tesselload_before"), is_red, lambda got: True)
        reply(port, {"cmd": "savestate", "slot": 0, "op": "save"})
        run.wait_for(r"^savestate: SAVED slot 0 ")
        reply(port, {"cmd": "savestate", "slot": 0, "op": "load"})
        run.wait_for(r"^savestate: LOADED slot 0 ")
        time.sleep(1.5)
        after = floor_pixels(os.path.join(shots, "tesselload_after"), is_red, lambda got: True)
        status, out = run.stop()
    finally:
        run.kill()
    check(status == 143, f"exit status {status} after SIGTERM")
    check(sum(map(is_red, before)) >= len(before) - 2, f"the floor before the save: {before}")
    check(sum(map(is_red, after)) >= len(after) - 2, f"the floor after the load: {after}")


def png_header_only(w, h):
    """A PNG of w x h RGBA pixels whose header is all there is: refused before its pixels."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) + chunk(b"IEND", b"")


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def case_badimages(inst, cards, shots):
    from debug_server_morvex import free_port, reply
    pack = os.path.join(inst.root, "tessel bad")
    make_tessel_pack(pack, [(0, 16, (255, 0, 0))])  # the good left half
    table, texels = tile_texture()
    folder = os.path.join(pack, "replacements")

    def name(x, y=0):  # a part 4 x 16 texels of the right half
        return os.path.join(folder, f"texupload-P4-{xxh3(texels):016X}-{xxh3(table):016X}-8x32-{x}-{y}-4x16-P0-15.png")
    with open(os.path.join(folder, f"texupload-P4-{xxh3(texels):016X}-{xxh3(table):016X}-8x32-0-0-16x32-P0-15.png"),
              "rb") as f:
        good = f.read()
    bad = {  # texel x of the part: (what the file holds, the reason's key, the line's reason)
        16: (b"not an image at all", "not_image", "texture image must be PNG, JPEG, or WebP"),
        20: (good[:len(good) // 2], "cut", None),
        24: (b"", "empty", "is empty"),
        28: (png_header_only(8193, 1), "too_large", "texture image dimensions exceed 8192 pixels per side"),
    }
    for x, (data, _, _) in bad.items():
        with open(name(x), "wb") as f:
            f.write(data)
    with open(name(16, 16), "wb") as f:
        f.write(png_header_only(4097, 4096))
    os.makedirs(name(20, 16))
    with open(name(24, 16), "wb") as f:
        f.truncate(64 * 1024 * 1024 + 1)  # sparse: its size alone refuses it
    port = free_port()
    run = tessel_run(inst, cards, pack, port)
    try:
        run.wait_for(r"^tty: DEMO: scene round 1$")
        time.sleep(3.0)
        got = floor_pixels(os.path.join(shots, "badimages"), lambda c: True, lambda got: any(map(is_red, got)))
        report = reply(port, {"cmd": "hd_textures"})
        peak = peak_rss_kib(run.p.pid)
        status, out = run.stop()
    finally:
        run.kill()
    check(status == 143, f"exit status {status} after SIGTERM")
    check(any(map(is_red, got)), f"the good part is not drawn: {got}")
    lines = sorted(ln for ln in run.err.splitlines() if ln.startswith("morvex: texture pack: left out "))
    want = {name(x): reason for x, (_, _, reason) in bad.items()}
    want[name(16, 16)] = "texture image exceeds decoded RGBA budget (maximum 64 MiB)"
    want[name(20, 16)] = "is a folder, not an image file"
    want[name(24, 16)] = "is larger than 64 MiB"
    check(len(lines) == len(want), "one line per image left out:\n" + "\n".join(lines))
    for path, reason in want.items():
        mine = [ln for ln in lines if ln.startswith(f"morvex: texture pack: left out {path}: ")]
        check(len(mine) == 1 and (reason is None or mine[0].endswith(": " + reason)), f"{path}: {mine}")
    counts = report["left_out"]
    check((counts["not_image"], counts["cut"], counts["empty"], counts["not_file"], counts["too_large"],
           counts["total"]) == (1, 1, 1, 1, 3, 7), f"the report's counts: {counts}")
    print(f"peak RSS {peak // 1024} MiB")
    check(0 < peak < 1024 * 1024, f"peak RSS {peak} KiB")


def case_overbudget(inst, cards, shots):
    from debug_server_morvex import free_port, reply
    red, blue = (255, 0, 0), (0, 0, 255)
    pack = os.path.join(inst.root, "tessel large")
    table, texels = tile_texture()
    replacements = os.path.join(pack, "replacements")
    os.makedirs(replacements)
    for x, colour in ((0, red), (16, blue)):
        name = f"texupload-P4-{xxh3(texels):016X}-{xxh3(table):016X}-8x32-{x}-0-16x32-P0-15.png"
        Image.new("RGBA", (2048, 4096), colour + (255,)).save(os.path.join(replacements, name))
    with open(os.path.join(pack, "config.yaml"), "w") as f:
        f.write("MaxReplacementCacheVRAMUsage: 32\n")
    port = free_port()
    run = tessel_run(inst, cards, pack, port)
    try:
        run.wait_for(r"^tty: DEMO: scene round 1$")
        both = lambda got: any(map(is_red, got)) and any(map(is_blue, got))  # noqa: E731
        deadline = time.monotonic() + 60
        while True:
            got = floor_pixels(os.path.join(shots, "overbudget"), lambda c: is_red(c) or is_blue(c), both)
            if both(got) or time.monotonic() > deadline:
                break
        first = reply(port, {"cmd": "hd_textures"})
        time.sleep(3.0)
        later = reply(port, {"cmd": "hd_textures"})
        status, out = run.stop()
    finally:
        run.kill()
    check(status == 143, f"exit status {status} after SIGTERM")
    check(both(got), f"the floor does not show both halves: {got}")
    print(f"builds {first['composition_builds']} -> {later['composition_builds']}, decoded {first['decoded_images']} "
          f"-> {later['decoded_images']}")
    check(later["composition_builds"] == first["composition_builds"] and first["composition_builds"] <= 4,
          f"compositions are built again: {first['composition_builds']} then {later['composition_builds']}")
    check(later["decoded_images"] == first["decoded_images"],
          f"images are decoded again: {first['decoded_images']} then {later['decoded_images']}")
    said = [ln for ln in run.err.splitlines() if "exceed the decode budget" in ln]
    check(said == [f"morvex: texture pack '{pack}': the images in use exceed the decode budget of 32 MiB"],
          f"the budget lines: {said}")


def case_padscript(inst, cards, shots):
    script = os.path.join(inst.root, "pad script.txt")
    with open(script, "w") as f:
        f.write("200 save 2\n260 load 2\n320 quit\n")
    run = Run(inst, ["--memcard-dir", cards, "--renderer", "software", "--pad-script", script])
    try:
        out = run.p.stdout.read().decode(errors="replace")
        run.err += run.p.stderr.read().decode(errors="replace")
        status = run.p.wait(timeout=120)
    finally:
        run.kill()
    check(status == 0, f"exit status {status}:\n{run.err[-3000:]}")
    saved = re.findall(r"^savestate: SAVED slot 2 @ pc=0x[0-9A-F]{8} -> (.*)$", run.err, re.M)
    check(len(saved) == 1 and os.path.isfile(saved[0]) and os.path.dirname(os.path.dirname(saved[0])) == cards,
          f"no slot file written by the script's save:\n{run.err[-3000:]}")
    check(re.search(r"^savestate: LOADED slot 2 -> resuming pc=", run.err, re.M),
          f"the script's load did not load:\n{run.err[-3000:]}")


class Throttle:
    """Holds a process near a frame rate by stopping and continuing it every 100 ms: the share of
    each 100 ms it runs follows the rate its frame reports give (read from its standard output)."""

    def __init__(self, p, fps):
        import threading
        self.p, self.want, self.share, self.stop_flag = p, fps, 0.2, False
        self.out, self.rates = [], []
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def read(self):
        for raw in self.p.stdout:
            line = raw.decode(errors="replace")
            self.out.append(line)
            m = re.match(r"^morvex: frames=\d+ elapsed_ms=\d+ fps=([\d.]+) ", line)
            if m:
                fps = float(m.group(1))
                self.rates.append(fps)
                if fps > 0:
                    self.share = min(1.0, max(0.01, self.share * self.want / fps))

    def loop(self):
        try:
            while not self.stop_flag:
                os.kill(self.p.pid, signal.SIGCONT)
                time.sleep(0.1 * self.share)
                if self.stop_flag:
                    break
                os.kill(self.p.pid, signal.SIGSTOP)
                time.sleep(0.1 * (1 - self.share))
        except ProcessLookupError:
            return
        try:
            os.kill(self.p.pid, signal.SIGCONT)
        except ProcessLookupError:
            pass

    def end(self):
        self.stop_flag = True
        self.thread.join()
        self.reader.join(timeout=30)
        return "".join(self.out)


def case_overlay(inst, cards, shots):
    os.symlink(os.path.join(os.path.dirname(os.path.abspath(ARGS.morvex)), "overlay_toolchain"),
               os.path.join(inst.dir, "overlay_toolchain"))
    env = {"PSX_FRAME_REPORT_MS": "500"}
    results, rates = [], []
    # The round starts near frame 210: the first run plays about 290 of its frames at about 10 a
    # second, the second about 190 at full speed.
    for n, frames in ((1, 500), (2, 400)):
        run = Run(inst, ["--memcard-dir", cards, "--renderer", "software", "--frames", str(frames)], env=env)
        throttle = Throttle(run.p, 10.0) if n == 1 else None
        try:
            if throttle:
                status = run.p.wait(timeout=240)
                out = throttle.end()
                rates = throttle.rates
            else:
                out = run.p.stdout.read().decode(errors="replace")
                status = run.p.wait(timeout=240)
            run.err += run.p.stderr.read().decode(errors="replace")
        finally:
            if throttle:
                throttle.stop_flag = True
            run.kill()
        check(status == 0, f"run {n}: exit status {status}:\n{out[-2000:]}\n{run.err[-2000:]}")
        results.append(out)
    # Held near 10 frames a second once the share has settled: the middle of the later reports.
    later = sorted(rates[len(rates) // 3:])
    check(len(later) >= 10 and 5.0 <= later[len(later) // 2] <= 15.0,
          f"the throttled run was not held near 10 frames a second: {rates}")
    for n, out in enumerate(results, 1):
        m = re.search(r"^morvex: overlay cache: (\d+) overlay calls ran natively, from \d+ compiled librar", out, re.M)
        check(m and int(m.group(1)) > 0, f"run {n} made no native overlay call:\n{out[-3000:]}")
    # The second run ran the round natively from its first frames: 18 calls a frame.
    m = re.search(r"^morvex: overlay cache: (\d+) overlay calls", results[1], re.M)
    check(m and int(m.group(1)) >= 18 * 150, f"the second run's native calls: {m and m.group(1)}")
    print(f"throttled run: median {later[len(later) // 2]} frames a second; native calls "
          + ", ".join(re.search(r"overlay cache: (\d+)", o).group(1) for o in results))


CASES = {"padscript": case_padscript, "overlay": case_overlay, "tesselload": case_tesselload, "badimages": case_badimages, "overbudget": case_overbudget,
         "framegen": case_framegen, "framegensurplus": case_framegensurplus, "reprojection": case_reprojection, "framegenround": case_framegenround, "blending": case_blending, "tessel": case_tessel, "hdpack": case_hdpack, "postshader": case_postshader, "options": case_options, "glfail": case_glfail, "dynres": case_dynres, "renderthread": case_renderthread, "returns": case_returns, "picture": case_picture, "screens": case_screens, "keyboard": case_keyboard, "keybinds": case_keybinds, "reports": case_reports, "menu": case_menu, "hidden": case_hidden, "opengl": case_opengl, "presentshot": case_presentshot,
         "nodisplay": case_nodisplay, "fastloading": case_fastloading, "badfiles": case_badfiles}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--case", required=True, choices=sorted(CASES))
    ap.add_argument("--morvex", required=True)
    ap.add_argument("--bios-dir", required=True)
    ap.add_argument("--game-toml", required=True)
    ap.add_argument("--shots", default=None, help="folder kept for the screenshots")
    ap.add_argument("--startup-cue", default=None, help="a disc whose program returns")
    ap.add_argument("--art-dir", default=None, help="the demo's art as the build made it")
    a = ap.parse_args()
    global ARGS
    ARGS = a
    inst = Install(a)
    try:
        shutil.copy2(a.game_toml, os.path.join(inst.dir, "game.toml"))
        shots = a.shots or inst.root
        os.makedirs(shots, exist_ok=True)
        CASES[a.case](inst, os.path.join(inst.root, "cards"), shots)
    except Fail as e:
        print("FAIL", e)
        return 1
    except Skip as e:
        print(f"SKIP window {a.case}: {e}")
        return 77
    finally:
        inst.cleanup()
    print(f"PASS window {a.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
