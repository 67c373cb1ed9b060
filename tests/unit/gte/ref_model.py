"""Independent model of the GTE (coprocessor 2), written in plain Python integers.

Registers are kept as the 64 guest-visible 32-bit words (32 data, 32 control). Every command
unpacks what it needs from the words, computes with unbounded integers and packs its results
back, so no fixed-width host arithmetic is shared with the implementation under test.
"""

M32 = 0xFFFFFFFF


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def s32(v):
    v &= M32
    return v - 0x100000000 if v & 0x80000000 else v


def lo(w):
    return s16(w)


def hi(w):
    return s16(w >> 16)


def sx16(v):
    """32-bit word holding v sign-extended from its low 16 bits."""
    return s16(v) & M32


def sext44(v):
    v &= (1 << 44) - 1
    return v - (1 << 44) if v & (1 << 43) else v


def asr(v, n):
    return v >> n  # Python's >> on ints is an arithmetic (flooring) shift


def trunc_div(a, b):
    """Integer division truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


# ----------------------------------------------------------------------------------------------
# Register file

def pack15(ir1, ir2, ir3):
    def c(v):
        if v <= 0:
            return 0
        return min(v >> 7, 31)
    return c(ir1) | (c(ir2) << 5) | (c(ir3) << 10)


def lzcr_of(lzcs):
    lzcs &= M32
    if lzcs in (0, M32):
        return 32
    x = (~lzcs & M32) if lzcs & 0x80000000 else lzcs
    n = 0
    bit = 31
    while not (x >> bit) & 1:
        n += 1
        bit -= 1
    return n


def flag_write(v):
    f = v & 0x7FFFF000
    if f & 0x7F87E000:
        f |= 0x80000000
    return f


DATA_SEXT = {1, 3, 5, 8, 9, 10, 11}
DATA_ZEXT = {7, 16, 17, 18, 19}
CTRL_SEXT = {4, 12, 20, 26, 27, 29, 30}


def canonicalize(d, c):
    for r in (7, 16, 17, 18, 19):
        d[r] &= 0xFFFF
    for r in (1, 3, 5, 8, 9, 10, 11):
        d[r] = sx16(d[r])
    d[15] = d[14]
    d[28] = d[29] = pack15(lo(d[9]), lo(d[10]), lo(d[11]))
    d[31] = lzcr_of(d[30])
    for r in (4, 12, 20, 26, 27, 29, 30):
        c[r] = sx16(c[r])


def read_data(d, reg):
    reg &= 0xFF
    if reg >= 32:
        return 0
    if reg in DATA_SEXT:
        return sx16(d[reg])
    if reg in DATA_ZEXT:
        return d[reg] & 0xFFFF
    if reg == 15:
        return d[14]
    if reg in (28, 29):
        return pack15(lo(d[9]), lo(d[10]), lo(d[11]))
    if reg == 31:
        return lzcr_of(d[30])
    return d[reg]


def read_ctrl(c, reg):
    reg &= 0xFF
    if reg >= 32:
        return 0
    if reg in CTRL_SEXT:
        return sx16(c[reg])
    return c[reg]


def write_data(d, c, reg, v):
    reg &= 0xFF
    if reg >= 32:
        return
    canonicalize(d, c)
    v &= M32
    if reg in DATA_SEXT:
        d[reg] = sx16(v)
        if reg in (9, 10, 11):
            d[28] = d[29] = pack15(lo(d[9]), lo(d[10]), lo(d[11]))
    elif reg in DATA_ZEXT:
        d[reg] = v & 0xFFFF
    elif reg == 14:
        d[14] = d[15] = v
    elif reg == 15:
        d[12] = d[13]
        d[13] = d[14]
        d[14] = d[15] = v
    elif reg == 28:
        d[9] = (v & 0x1F) << 7
        d[10] = (v << 2) & 0xF80
        d[11] = (v >> 3) & 0xF80
        d[28] = d[29] = v & 0x7FFF
    elif reg == 29:
        d[28] = d[29] = pack15(lo(d[9]), lo(d[10]), lo(d[11]))
    elif reg == 30:
        d[30] = v
        d[31] = lzcr_of(v)
    elif reg == 31:
        d[31] = lzcr_of(d[30])
    else:
        d[reg] = v


def write_ctrl(d, c, reg, v):
    reg &= 0xFF
    if reg >= 32:
        return
    canonicalize(d, c)
    v &= M32
    if reg == 31:
        c[31] = flag_write(v)
    elif reg in CTRL_SEXT:
        c[reg] = sx16(v)
    else:
        c[reg] = v


# ----------------------------------------------------------------------------------------------
# Projection controls (field-of-view fraction and widescreen horizontal factor; no dome)

class Controls:
    def __init__(self, fov_num=1, fov_den=1, asp_w=0, asp_h=0, dome_on=0, dome_w=0, dome_h=0,
                 suppress=0, threshold=900, dome_site=0):
        if fov_num <= 0 or fov_den <= 0:
            fov_num = fov_den = 1
        self.hn, self.hd = fov_num, fov_den
        if asp_w <= 0 or asp_h <= 0:
            self.xn = self.xd = 1
        else:
            a, b = 4 * asp_h, 3 * asp_w
            g = gcd(a, b)
            self.xn, self.xd = a // g, b // g
        self.dome_on = dome_on != 0
        if dome_w > 0 and dome_h > 0 and 3 * dome_w > 4 * dome_h:
            self.dn, self.dd = 3 * dome_w, 4 * dome_h
        else:
            self.dn = self.dd = 1
        self.suppress = suppress != 0
        self.threshold = threshold
        self.dome_site = dome_site != 0  # a configured site that every projection matches

    def dome(self, x, sz3):
        if not self.dome_on or self.dn == self.dd or sz3 < self.threshold:
            return x
        return trunc_div(x * self.dn, self.dd)

    def screen_x(self, x, sz3):
        """x = IR1 x q before OFX; the picture is never presented native 4:3."""
        wide = self.xn != self.xd
        if self.dome_site:
            return self.dome(x, sz3)
        if self.suppress and wide:
            if sz3 < self.threshold:
                return trunc_div(x * self.xn, self.xd)
            return self.dome(x, sz3)
        if wide:
            return trunc_div(x * self.xn, self.xd)
        return self.dome(x, sz3)

    def h_scaled(self, h):
        if self.hn == self.hd:
            return h
        if h == 0:
            return 0
        p = h * self.hn
        if p < self.hd:
            return 1
        return min(p // self.hd, 0xFFFF)


def gcd(a, b):
    while b:
        a, b = b, a % b
    return a


# ----------------------------------------------------------------------------------------------
# Commands

def div_table():
    t = [max(0, (0x40000 // (i + 0x100) + 1) // 2 - 0x101) for i in range(256)]
    t.append(t[255])
    return t


DIV_TABLE = div_table()


def divide(h, sz3):
    z = 0
    while not (sz3 << z) & 0x8000:
        z += 1
    n = h << z
    d = sz3 << z
    u = DIV_TABLE[((d & 0x7FC0) + 0x40) >> 7] + 0x101
    d1 = ((0x2000080 - d * u) & M32) >> 8
    d2 = ((0x80 + d1 * u) & M32) >> 8
    return min(0x1FFFF, (n * d2 + 0x8000) >> 16)


class Gte:
    """Registers unpacked from the words for one command."""

    def __init__(self, d, c, cmd, ctl):
        self.ctl = ctl
        self.sf = 12 if cmd & (1 << 19) else 0
        self.lm = bool(cmd & (1 << 10))
        self.cmd = cmd
        self.V = [[lo(d[0]), hi(d[0]), lo(d[1])], [lo(d[2]), hi(d[2]), lo(d[3])], [lo(d[4]), hi(d[4]), lo(d[5])]]
        self.RGBC = d[6]
        self.OTZ = d[7] & 0xFFFF
        self.IR = [lo(d[8]), lo(d[9]), lo(d[10]), lo(d[11])]
        self.SXY = [d[12], d[13], d[14]]
        self.SZ = [d[16] & 0xFFFF, d[17] & 0xFFFF, d[18] & 0xFFFF, d[19] & 0xFFFF]
        self.RGB = [d[20], d[21], d[22]]
        self.RES1 = d[23]
        self.MAC = [s32(d[24]), s32(d[25]), s32(d[26]), s32(d[27])]
        self.LZCS = d[30]

        def mat(base):
            w = c[base:base + 5]
            return [[lo(w[0]), hi(w[0]), lo(w[1])], [hi(w[1]), lo(w[2]), hi(w[2])], [lo(w[3]), hi(w[3]), lo(w[4])]]
        self.RT = mat(0)
        self.TR = [s32(c[5]), s32(c[6]), s32(c[7])]
        self.LLM = mat(8)
        self.BK = [s32(c[13]), s32(c[14]), s32(c[15])]
        self.LCM = mat(16)
        self.FC = [s32(c[21]), s32(c[22]), s32(c[23])]
        self.OFX, self.OFY = s32(c[24]), s32(c[25])
        self.H = c[26] & 0xFFFF
        self.DQA = lo(c[27])
        self.DQB = s32(c[28])
        self.ZSF3, self.ZSF4 = lo(c[29]), lo(c[30])
        self.FLAG = 0

    # -- shared rules
    def chk44(self, i, v):
        if v >= 1 << 43:
            self.FLAG |= 1 << (31 - i)
        elif v < -(1 << 43):
            self.FLAG |= 1 << (28 - i)

    def chk_mac0(self, v):
        if v > 0x7FFFFFFF:
            self.FLAG |= 1 << 16
        elif v < -0x80000000:
            self.FLAG |= 1 << 15

    def sat(self, i, m, lm):
        lower = 0 if lm else -0x8000
        if m < lower:
            self.IR[i] = lower
            self.FLAG |= 1 << (25 - i)
        elif m > 0x7FFF:
            self.IR[i] = 0x7FFF
            self.FLAG |= 1 << (25 - i)
        else:
            self.IR[i] = m

    def mac_ir(self, i, v):
        self.chk44(i, v)
        self.MAC[i] = s32(asr(sext44(v), self.sf))
        self.sat(i, self.MAC[i], self.lm)

    def push_colour(self):
        out = 0
        for i in (1, 2, 3):
            cc = asr(self.MAC[i], 4)
            if cc < 0 or cc > 255:
                cc = 0 if cc < 0 else 255
                self.FLAG |= 1 << (22 - i)
            out |= cc << (8 * (i - 1))
        self.RGB = [self.RGB[1], self.RGB[2], out | (self.RGBC & 0xFF000000)]

    def rgbc(self, k):
        return (self.RGBC >> (8 * k)) & 0xFF

    def light_transform(self, v):
        for i in (1, 2, 3):
            row = self.LLM[i - 1]
            self.mac_ir(i, row[0] * v[0] + row[1] * v[1] + row[2] * v[2])

    def light_colour(self):
        ir = self.IR[1:4]
        for i in (1, 2, 3):
            row = self.LCM[i - 1]
            s = self.BK[i - 1] * 4096 + row[0] * ir[0]
            self.chk44(i, s)
            s = sext44(s) + row[1] * ir[1]
            self.chk44(i, s)
            s = sext44(s) + row[2] * ir[2]
            self.mac_ir(i, s)

    def colour_multiply(self):
        ir = self.IR[1:4]
        for i in (1, 2, 3):
            self.MAC[i] = s32(asr(self.rgbc(i - 1) * ir[i - 1] * 16, self.sf))
            self.sat(i, self.MAC[i], self.lm)
        self.push_colour()

    def depth_cue(self, a):
        for i in (1, 2, 3):
            t = self.FC[i - 1] * 4096 - a[i - 1]
            self.chk44(i, t)
            self.MAC[i] = s32(asr(sext44(t), self.sf))
            self.sat(i, self.MAC[i], False)
        for i in (1, 2, 3):
            u = asr(sext44(a[i - 1] + self.IR[0] * self.IR[i]), self.sf)
            self.MAC[i] = s32(u)
            self.sat(i, self.MAC[i], self.lm)

    def depth_cue_light(self):
        self.depth_cue([self.rgbc(k) * self.IR[k + 1] * 16 for k in range(3)])

    def summary(self):
        if self.FLAG & 0x7F87E000:
            self.FLAG |= 0x80000000

    # -- projection of one vertex
    def project(self, v, tail):
        m = []
        for i in (1, 2, 3):
            row = self.RT[i - 1]
            s = self.TR[i - 1] * 4096 + row[0] * v[0]
            self.chk44(i, s)
            s = sext44(s) + row[1] * v[1]
            self.chk44(i, s)
            s = sext44(s) + row[2] * v[2]
            m.append(s)
        for i in (1, 2, 3):
            self.chk44(i, m[i - 1])
        for i in (1, 2, 3):
            self.MAC[i] = s32(asr(m[i - 1], self.sf))
        self.sat(1, self.MAC[1], self.lm)
        self.sat(2, self.MAC[2], self.lm)
        lower = 0 if self.lm else -0x8000
        self.IR[3] = max(lower, min(0x7FFF, self.MAC[3]))
        if not -0x8000 <= s32(asr(m[2], 12)) <= 0x7FFF:
            self.FLAG |= 1 << 22
        z = s32(asr(m[2], 12))
        self.SZ = self.SZ[1:] + [0]
        if z < 0:
            self.SZ[3] = 0
            self.FLAG |= 1 << 18
        elif z > 0xFFFF:
            self.SZ[3] = 0xFFFF
            self.FLAG |= 1 << 18
        else:
            self.SZ[3] = z
        h = self.ctl.h_scaled(self.H)
        if h < 2 * self.SZ[3]:
            q = divide(h, self.SZ[3])
        else:
            q = 0x1FFFF
            self.FLAG |= 1 << 17
        X = self.OFX + self.ctl.screen_x(self.IR[1] * q, self.SZ[3])
        Y = self.OFY + self.IR[2] * q
        self.chk_mac0(X)
        self.chk_mac0(Y)
        sx, sy = asr(X, 16), asr(Y, 16)
        if sx < -0x400 or sx > 0x3FF:
            sx = max(-0x400, min(0x3FF, sx))
            self.FLAG |= 1 << 14
        if sy < -0x400 or sy > 0x3FF:
            sy = max(-0x400, min(0x3FF, sy))
            self.FLAG |= 1 << 13
        self.SXY = [self.SXY[1], self.SXY[2], ((sy & 0xFFFF) << 16) | (sx & 0xFFFF)]
        if tail:
            p = self.DQB + self.DQA * q
            self.chk_mac0(p)
            self.MAC[0] = s32(p)
            ir0 = asr(p, 12)
            if ir0 < 0 or ir0 > 0x1000:
                ir0 = max(0, min(0x1000, ir0))
                self.FLAG |= 1 << 12
            self.IR[0] = ir0

    def mvmva(self):
        cmd = self.cmd
        cv, vs, mx = (cmd >> 13) & 3, (cmd >> 15) & 3, (cmd >> 17) & 3
        if mx == 0:
            M = self.RT
        elif mx == 1:
            M = self.LLM
        elif mx == 2:
            M = self.LCM
        else:
            r = self.rgbc(0)
            rt13, rt22 = self.RT[0][2], self.RT[1][1]
            M = [[-(r * 16), r * 16, self.IR[0]], [rt13] * 3, [rt22] * 3]
        W = self.V[vs] if vs < 3 else self.IR[1:4]
        T = [self.TR, self.BK, self.FC, [0, 0, 0]][cv]
        for i in (1, 2, 3):
            row = M[i - 1]
            if cv != 2:
                s = T[i - 1] * 4096 + row[0] * W[0]
                self.chk44(i, s)
                s = sext44(s) + row[1] * W[1]
                self.chk44(i, s)
                s = sext44(s) + row[2] * W[2]
                self.mac_ir(i, s)
            else:
                s = T[i - 1] * 4096 + row[0] * W[0]
                self.chk44(i, s)
                if not -0x8000 <= s32(asr(sext44(s), self.sf)) <= 0x7FFF:
                    self.FLAG |= 1 << (25 - i)
                self.mac_ir(i, row[1] * W[1] + row[2] * W[2])

    def run(self):
        f = self.cmd & 0x3F
        sf = self.sf
        if f == 0x01:
            self.project(self.V[0], True)
        elif f == 0x30:
            self.project(self.V[0], False)
            self.project(self.V[1], False)
            self.project(self.V[2], True)
        elif f == 0x06:
            xs = [lo(w) for w in self.SXY]
            ys = [hi(w) for w in self.SXY]
            s = xs[0] * (ys[1] - ys[2]) + xs[1] * (ys[2] - ys[0]) + xs[2] * (ys[0] - ys[1])
            self.chk_mac0(s)
            self.MAC[0] = s32(s)
        elif f == 0x0C:
            d1, d2, d3 = self.RT[0][0], self.RT[1][1], self.RT[2][2]
            i1, i2, i3 = self.IR[1], self.IR[2], self.IR[3]
            vals = [i3 * d2 - i2 * d3, i1 * d3 - i3 * d1, i2 * d1 - i1 * d2]
            for i in (1, 2, 3):
                self.MAC[i] = s32(asr(vals[i - 1], sf))
                self.sat(i, self.MAC[i], self.lm)
        elif f == 0x28:
            for i in (1, 2, 3):
                self.MAC[i] = s32(asr(self.IR[i] * self.IR[i], sf))
                self.sat(i, self.MAC[i], self.lm)
        elif f == 0x3D:
            for i in (1, 2, 3):
                self.MAC[i] = s32(asr(self.IR[0] * self.IR[i], sf))
                self.sat(i, self.MAC[i], self.lm)
            self.push_colour()
        elif f == 0x3E:
            for i in (1, 2, 3):
                self.MAC[i] = s32(asr((self.MAC[i] << sf) + self.IR[0] * self.IR[i], sf))
                self.sat(i, self.MAC[i], self.lm)
            self.push_colour()
        elif f == 0x10:
            self.depth_cue([self.rgbc(k) << 16 for k in range(3)])
            self.push_colour()
        elif f == 0x2A:
            for _ in range(3):
                w = self.RGB[0]
                self.depth_cue([((w >> (8 * k)) & 0xFF) << 16 for k in range(3)])
                self.push_colour()
        elif f == 0x11:
            self.depth_cue([self.IR[k] * 4096 for k in (1, 2, 3)])
            self.push_colour()
        elif f == 0x29:
            self.depth_cue_light()
            self.push_colour()
        elif f in (0x1E, 0x20):
            for n in range(1 if f == 0x1E else 3):
                self.light_transform(self.V[n])
                self.light_colour()
                self.push_colour()
        elif f in (0x1B, 0x3F):
            for n in range(1 if f == 0x1B else 3):
                self.light_transform(self.V[n])
                self.light_colour()
                self.colour_multiply()
        elif f in (0x13, 0x16):
            for n in range(1 if f == 0x13 else 3):
                self.light_transform(self.V[n])
                self.light_colour()
                self.depth_cue_light()
                self.push_colour()
        elif f == 0x1C:
            self.light_colour()
            self.colour_multiply()
        elif f == 0x14:
            self.light_colour()
            self.depth_cue_light()
            self.push_colour()
        elif f in (0x2D, 0x2E):
            if f == 0x2D:
                s = self.ZSF3 * (self.SZ[1] + self.SZ[2] + self.SZ[3])
            else:
                s = self.ZSF4 * (self.SZ[0] + self.SZ[1] + self.SZ[2] + self.SZ[3])
            self.chk_mac0(s)
            self.MAC[0] = s32(s)
            otz = asr(s, 12)
            if otz < 0 or otz > 0xFFFF:
                otz = max(0, min(0xFFFF, otz))
                self.FLAG |= 1 << 18
            self.OTZ = otz
        elif f == 0x12:
            self.mvmva()
        else:
            return False
        self.summary()
        return True

    def store(self, d, c):
        def pair(a, b):
            return (a & 0xFFFF) | ((b & 0xFFFF) << 16)
        d[6] = self.RGBC
        d[7] = self.OTZ
        for k in range(4):
            d[8 + k] = self.IR[k] & M32
        d[12], d[13], d[14] = self.SXY
        d[15] = self.SXY[2]
        for k in range(4):
            d[16 + k] = self.SZ[k]
        d[20], d[21], d[22] = self.RGB
        for k in range(4):
            d[24 + k] = self.MAC[k] & M32
        for n in range(3):
            d[2 * n] = pair(self.V[n][0], self.V[n][1])
            d[2 * n + 1] = self.V[n][2] & M32
        d[28] = d[29] = pack15(self.IR[1], self.IR[2], self.IR[3])
        d[31] = lzcr_of(d[30])
        for r in CTRL_SEXT:
            c[r] = sx16(c[r])
        c[31] = self.FLAG


def execute(d, c, cmd, ctl):
    """Runs a command on the words. Returns False (words untouched) for a non-command."""
    g = Gte(d, c, cmd, ctl)
    if not g.run():
        return False
    g.store(d, c)
    return True


def apply_case(d, c, kind, reg, value, ctl):
    """kind: 0 MTC2, 1 CTC2, 2 MFC2, 3 CFC2, 4 command. Returns the result word."""
    if kind == 0:
        write_data(d, c, reg, value)
        return 0
    if kind == 1:
        write_ctrl(d, c, reg, value)
        return 0
    if kind == 2:
        return read_data(d, reg)
    if kind == 3:
        return read_ctrl(c, reg)
    return 1 if execute(d, c, value, ctl) else 0
