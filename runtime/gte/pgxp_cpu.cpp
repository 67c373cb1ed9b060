// The five CPU hooks: loads, stores, ALU results, multiply/divide and COP2 moves carry the
// shadows (and in CPU mode the scalars) along with the guest values.
#include <cmath>
#include <cstring>

#include "runtime/gte/pgxp_internal.h"

using namespace pgxp;

namespace {

// Replays guest MIPS instructions on two kinds of side value: 16.16 shadows of a word's two halves
// and, in CPU mode, one double per register. A load brings a shadow from its memory slot into
// g_gpr or g_gte, the ALU and multiply/divide hooks rework it, and a store puts it back into a
// slot. Entries 32 and 33 of the g_gpr arrays stand for HI and LO. Before use, a side value is
// checked against the guest value the instruction worked on, and what no longer matches gives way
// to the plain integer.
inline uint32_t f_op(uint32_t w) { return w >> 26; }
inline uint32_t f_rs(uint32_t w) { return (w >> 21) & 31u; }
inline uint32_t f_rt(uint32_t w) { return (w >> 16) & 31u; }
inline uint32_t f_rd(uint32_t w) { return (w >> 11) & 31u; }
inline uint32_t f_fn(uint32_t w) { return w & 63u; }
inline int32_t f_simm(uint32_t w) { return (int16_t)(w & 0xFFFFu); }

// The halves are compared separately, so x stays usable when only the upper half of the word
// differs.
inline bool low_eq(const PGXPValue& s, uint32_t v) { return ((s.raw ^ v) & 0xFFFFu) == 0; }
inline bool high_eq(const PGXPValue& s, uint32_t v) { return ((s.raw ^ v) & 0xFFFF0000u) == 0; }
// Accepts null, and treats z == 0 as having no depth even when the valid bit is set.
inline bool carries_depth(const PGXPValue* s) { return s && current(*s) && (s->flags & PGXP_Z_VALID) && s->z != 0; }
// True when v is the sign extension of its own low half: 0xFFFFFFFE passes, 0x0000FFFE does not.
inline bool is_s16(uint32_t v) { return (int32_t)v == (int16_t)(v & 0xFFFFu); }
// Floor instead of truncation keeps the upper 16 bits equal to the floor of m: -0.00001 becomes
// -1, whose integer part is -1, where truncation would give 0.
inline int32_t floor16(double m) { return (int32_t)(int64_t)std::floor(m * 65536.0); }

// Marks the scalar stale by its generation alone, which relies on the live generation never being
// 0.
inline void kill(PGXPScalar& s) { s.gen = 0; }
inline void set_scalar(PGXPScalar& s, double v, uint32_t guest) { s = PGXPScalar{v, guest, g_gen}; }

// Register 0 cannot hold a value of its own, so it reads as the empty shadow whatever g_gpr[0]
// contains.
const PGXPValue& reg(uint32_t r) { return r == 0 ? kNoShadow : g_gpr[r]; }

// Scalar of register r holding v; false when unknown.
bool gpr_scalar(uint32_t r, uint32_t v, double* out) {
    if (r == 0) return false;
    const PGXPScalar& s = g_gpr_s[r];
    // The guest copy must equal v, or the scalar belongs to an earlier content of the register.
    if (current(s) && s.guest == v) {
        *out = s.value;
        return true;
    }
    const PGXPValue& p = g_gpr[r];
    const uint16_t xy = PGXP_X_VALID | PGXP_Y_VALID;
    // The shadow serves as a single number only when the upper half is pure sign or zero extension
    // without a fraction; a packed x/y pair must not be read as one value.
    if (current(p) && p.raw == v && (p.flags & xy) == xy && (v <= 0xFFFFu || is_s16(v)) &&
        p.y == (int32_t)(v & 0xFFFF0000u)) {
        *out = p.x / 65536.0 + (v >= 0x8000u && v <= 0xFFFFu ? 65536.0 : 0.0);
        return true;
    }
    return false;
}

// Copy of a current source validated against the destination's value, else plain.
void move_from(PGXPValue& d, const PGXPValue& src, uint32_t result) {
    // The copy takes depth and projection along too; validating after the copy tests it against
    // the destination's value and leaves the source as it was.
    if (current(src)) {
        d = src;
        validate(d, result);
    } else {
        plain(d, result);
    }
}

// A half of source S moved through a bit operation; false when it cannot be trusted.
bool carry_field(const PGXPValue* S, uint32_t s, uint32_t r, int half, int32_t* out, uint16_t* rounded) {
    if (!S || !current(*S)) return false;
    const uint16_t valid = half ? PGXP_Y_VALID : PGXP_X_VALID;
    const uint16_t rnd = half ? PGXP_Y_ROUNDED : PGXP_X_ROUNDED;
    const uint32_t g = half ? s >> 16 : s & 0xFFFFu;
    if (!(S->flags & valid) || ((half ? S->raw >> 16 : S->raw & 0xFFFFu) != g)) return false;
    const int32_t f = half ? S->y : S->x;
    const int32_t h = (int16_t)g;
    // Distance of the precise half from its integer in 16.16 units, held in 64 bits so that the
    // subtraction cannot overflow.
    const int64_t d = (int64_t)f - (int64_t)h * 65536;
    bool ok;
    if (S->flags & rnd) {
        // A rounded half may lie less than 1 below or less than 2 above its integer. The store
        // hook uses the same window for scalars.
        ok = d > -65536 && d < 131072;
    } else {
        // Sign-extends the low 11 bits: 0x7FF becomes -1 and 0x400 becomes -1024. The wider window
        // below leaves out the end values -1024 and 1023 and needs bits 11 and 12 to repeat the
        // sign.
        const int32_t c11 = (int32_t)((g & 0x7FFu) ^ 0x400u) - 0x400;
        const uint32_t sign_bits = c11 < 0 ? 3u : 0u;
        if (g_preserve_projection && c11 >= -1023 && c11 <= 1022 && ((g >> 11) & 3u) == sign_bits)
            ok = d > -262144 && d < 327680;
        else
            ok = (f >> 16) == h;
    }
    if (!ok) return false;
    // A change in the low 11 bits alters the coordinate itself, so the fraction no longer belongs
    // to the result. Changes above them only move the value by whole steps.
    if (((s ^ r) & (half ? 0x07FF0000u : 0x7FFu)) != 0) return false;
    const uint32_t rh = half ? r >> 16 : r & 0xFFFFu;
    *out = (int32_t)((uint32_t)f + (rh - g) * 65536u);
    *rounded = S->flags & rnd;
    return true;
}

// Serves AND, OR, XOR, NOR and the immediate forms, which pass a null Q. P and Q must not point at
// D, because D is overwritten before they are read; the caller passes copies.
void alu_bitwise(PGXPValue& D, const PGXPValue* P, uint32_t p, const PGXPValue* Q, uint32_t q, uint32_t r) {
    plain(D, r);
    // Puts the operand with depth first, so it wins when both could supply a half.
    if (!carries_depth(P) && Q && carries_depth(Q)) {
        std::swap(P, Q);
        std::swap(p, q);
    }
    const PGXPValue* from[2] = {nullptr, nullptr};
    int32_t v;
    uint16_t rnd;
    for (int half = 0; half < 2; ++half) {
        const uint16_t valid = half ? PGXP_Y_VALID : PGXP_X_VALID;
        if (carry_field(P, p, r, half, &v, &rnd))
            from[half] = P;
        else if (Q && carry_field(Q, q, r, half, &v, &rnd))
            from[half] = Q;
        // A half that no operand supplies is still exact when the result there is zero. After ANDI
        // with 0xFFFF, x is carried and y becomes a valid 0.
        if (from[half]) {
            (half ? D.y : D.x) = v;
            D.flags |= valid | rnd;
        } else if (half == 0 ? (r & 0xFFFFu) == 0 : r <= 0xFFFFu) {
            (half ? D.y : D.x) = 0;
            D.flags |= valid;
        }
    }
    const PGXPValue* S = from[0];
    // Depth describes one point, so both halves must come from the same operand and the other must
    // have no depth to compete with it. Packing x from one register with y from another yields no
    // depth.
    if (S && S == from[1] && (D.flags & 3) == 3 && carries_depth(S) && !carries_depth(S == P ? Q : P)) {
        D.z = S->z;
        D.flags |= PGXP_Z_VALID;
    }
}

void add_imm(PGXPValue& D, const PGXPValue& S, uint32_t a, int32_t k, uint32_t result) {
    const int32_t lo = (int32_t)(a & 0xFFFFu) + k;
    // A carry or borrow out of the low half would change y as well, so it ends the tracking. With
    // a low half of 5, adding -6 gives -1 and is refused.
    if (lo < 0 || lo > 0xFFFF || a + (uint32_t)k != result || !current(S)) return plain(D, result);
    const bool xok = (S.flags & PGXP_X_VALID) && low_eq(S, a);
    const bool yok = (S.flags & PGXP_Y_VALID) && high_eq(S, a);
    if (!xok && !yok) return plain(D, result);
    const PGXPValue src = S;
    plain(D, result);
    // An unknown x starts from the integer half; a known one keeps its fraction, so 10.25 plus 3
    // gives 13.25. Unsigned arithmetic wraps the way the guest halfword does.
    D.x = (int32_t)((xok ? (uint32_t)src.x : (a & 0xFFFFu) << 16) + ((uint32_t)k << 16));
    D.y = yok ? src.y : (int32_t)(a & 0xFFFF0000u);
    D.flags = PGXP_X_VALID | PGXP_Y_VALID;
    if (xok && (src.flags & PGXP_X_ROUNDED)) D.flags |= PGXP_X_ROUNDED;
    if (yok && (src.flags & PGXP_Y_ROUNDED)) D.flags |= PGXP_Y_ROUNDED;
    // Depth survives the offset only if the whole word was tracked, meaning both halves and z are
    // valid and the raw word equals a.
    if ((src.flags & 7) == 7 && src.raw == a && src.z != 0) {
        D.z = src.z;
        D.flags |= PGXP_Z_VALID;
    }
}

// Returns the rounded marks of the halves add_reg really takes from this shadow. A half replaced
// by its integer adds none.
uint16_t derived_bits(const PGXPValue& s, uint32_t v) {
    if (!current(s)) return 0;
    uint16_t f = 0;
    if ((s.flags & (PGXP_X_VALID | PGXP_X_ROUNDED)) == (PGXP_X_VALID | PGXP_X_ROUNDED) && low_eq(s, v))
        f |= PGXP_X_ROUNDED;
    if ((s.flags & (PGXP_Y_VALID | PGXP_Y_ROUNDED)) == (PGXP_Y_VALID | PGXP_Y_ROUNDED) && high_eq(s, v))
        f |= PGXP_Y_ROUNDED;
    return f;
}

void add_reg(PGXPValue& D, const PGXPValue& A, uint32_t a, const PGXPValue& B, uint32_t b, bool sub, uint32_t result) {
    const int32_t lo =
        sub ? (int32_t)(a & 0xFFFFu) - (int32_t)(b & 0xFFFFu) : (int32_t)(a & 0xFFFFu) + (int32_t)(b & 0xFFFFu);
    const uint32_t full = sub ? a - b : a + b;
    // The halves can be added separately only when nothing crosses between them. Adding a low half
    // of 0xFFFF to 5 makes 0x10004, so the result becomes plain even though the guest x is a valid
    // 4.
    if (lo < 0 || lo > 0xFFFF || (uint32_t)lo != (result & 0xFFFFu) || full != result) return plain(D, result);
    auto xok = [](const PGXPValue& s, uint32_t v) { return current(s) && (s.flags & PGXP_X_VALID) && low_eq(s, v); };
    auto yok = [](const PGXPValue& s, uint32_t v) { return current(s) && (s.flags & PGXP_Y_VALID) && high_eq(s, v); };
    if (!(xok(A, a) || yok(A, a) || xok(B, b) || yok(B, b))) return plain(D, result);
    // Copied before D is written, since D may be one of the operands.
    const PGXPValue sa = A, sb = B;
    const uint32_t xa = xok(sa, a) ? (uint32_t)sa.x : (a & 0xFFFFu) << 16;
    const uint32_t xb = xok(sb, b) ? (uint32_t)sb.x : (b & 0xFFFFu) << 16;
    const uint32_t ya = yok(sa, a) ? (uint32_t)sa.y : a & 0xFFFF0000u;
    const uint32_t yb = yok(sb, b) ? (uint32_t)sb.y : b & 0xFFFF0000u;
    plain(D, result);
    D.x = (int32_t)(sub ? xa - xb : xa + xb);
    D.y = (int32_t)(sub ? ya - yb : ya + yb);
    D.flags = PGXP_X_VALID | PGXP_Y_VALID | derived_bits(sa, a) | derived_bits(sb, b);
    auto whole = [](const PGXPValue& s, uint32_t v) { return current(s) && (s.flags & 3) == 3 && s.raw == v; };
    const PGXPValue* depth = nullptr;
    // Depth passes from one fully matched operand when the other has none. The first operand is
    // asked first: if it matches but lacks depth, the second is not consulted. In a subtraction
    // the second operand never supplies depth.
    if (whole(sa, a)) {
        if (carries_depth(&sa) && !carries_depth(&sb)) depth = &sa;
    } else if (!sub && whole(sb, b)) {
        if (carries_depth(&sb) && !carries_depth(&sa)) depth = &sb;
    }
    if (depth) {
        D.z = depth->z;
        D.flags |= PGXP_Z_VALID;
    }
}

void shift16(PGXPValue& D, const PGXPValue& T, uint32_t t, bool right, uint32_t result) {
    plain(D, result);
    if (!current(T)) return;
    if (right) {
        // The upper half is now only zero or sign fill, so it is exact whether or not the old y
        // was known.
        D.y = (int32_t)(result & 0xFFFF0000u);
        D.flags = PGXP_Y_VALID;
        if ((T.flags & PGXP_Y_VALID) && high_eq(T, t)) {
            D.x = T.y;
            D.flags = PGXP_X_VALID | PGXP_Y_VALID | ((T.flags & PGXP_Y_ROUNDED) ? PGXP_X_ROUNDED : 0);
        }
    } else {
        // The vacated low half is exactly zero, even when the old x is unknown and y has to stay
        // invalid.
        D.x = 0;
        D.flags = PGXP_X_VALID;
        if ((T.flags & PGXP_X_VALID) && low_eq(T, t)) {
            D.y = T.x;
            D.flags = PGXP_X_VALID | PGXP_Y_VALID | ((T.flags & PGXP_X_ROUNDED) ? PGXP_Y_ROUNDED : 0);
        }
    }
}

// Computes the result in doubles and keeps it only if at least one input scalar was known and the
// guest result did not wrap. Operations without a case here end with the destination's scalar
// killed.
void alu_scalar(uint32_t w, uint32_t result, uint32_t a, uint32_t b) {
    const uint32_t op = f_op(w), fn = f_fn(w), rs = f_rs(w), rt = f_rt(w);
    uint32_t dst = op != 0 ? rt : fn == 0x11 ? 32u : fn == 0x13 ? 33u : f_rd(w);
    if (dst < 1 || dst > 33) return;
    double v = 0, sa = 0, sb = 0;
    bool known = false;
    const int64_t r64 = (int32_t)result;
    if (op == 0x08 || op == 0x09) {
        const int32_t k = f_simm(w);
        // The 64-bit sum exposes wraparound: 0x7FFFFFFF + 1 is 2147483648, but the guest result
        // reads as -2147483648, so the scalar is dropped.
        known = gpr_scalar(rs, a, &sa) && (int64_t)(int32_t)a + k == r64;
        v = sa + k;
    } else if (op == 0) {
        switch (fn) {
        case 0x00:
        case 0x04:
        case 0x02:
        case 0x06:
        case 0x03:
        case 0x07: {
            const uint32_t n = b & 31u;  // the shift amount, or the rs value of a variable shift
            if (!gpr_scalar(rt, a, &sa)) break;
            if (fn == 0x00 || fn == 0x04) {
                // A left shift counts only while no significant bit is lost, again tested in 64
                // bits.
                known = (int64_t)((uint64_t)(int64_t)(int32_t)a << n) == r64;
                v = std::ldexp(sa, (int)n);
            } else if (fn == 0x02 || fn == 0x06) {
                // A logical shift fills with zeros, which equals division by a power of two only
                // for non-negative values.
                known = (int32_t)a >= 0;
                v = std::ldexp(sa, -(int)n);
            } else {
                known = true;
                // The double keeps what the guest shift drops: 5 >> 1 is 2 for the guest and 2.5
                // here.
                v = std::ldexp(sa, -(int)n);
            }
            break;
        }
        case 0x10:
        case 0x12: {
            const PGXPScalar& s = g_gpr_s[fn == 0x10 ? 32 : 33];
            known = current(s) && s.guest == result;
            v = s.value;
            break;
        }
        case 0x11:
        case 0x13:
            known = gpr_scalar(rs, result, &v);
            break;
        case 0x20:
        case 0x21:
        case 0x22:
        case 0x23: {
            const bool ka = gpr_scalar(rs, a, &sa), kb = gpr_scalar(rt, b, &sb);
            if (!ka) sa = (int32_t)a;
            if (!kb) sb = (int32_t)b;
            const bool sub = fn >= 0x22;
            const int64_t exact = sub ? (int64_t)(int32_t)a - (int32_t)b : (int64_t)(int32_t)a + (int32_t)b;
            known = (ka || kb) && exact == r64;
            v = sub ? sa - sb : sa + sb;
            break;
        }
        case 0x25:
            // OR with register 0 is a register move; any other OR has no arithmetic meaning for
            // the scalar.
            if (rs == 0 && rt != 0)
                known = gpr_scalar(rt, result, &v);
            else if (rt == 0 && rs != 0)
                known = gpr_scalar(rs, result, &v);
            break;
        default:
            break;
        }
    }
    if (known)
        set_scalar(g_gpr_s[dst], v, result);
    else
        kill(g_gpr_s[dst]);
}

void alu_shadow(uint32_t w, uint32_t result, uint32_t a, uint32_t b) {
    const uint32_t op = f_op(w), fn = f_fn(w), rs = f_rs(w), rt = f_rt(w);
    const uint32_t dst = op != 0 ? rt : fn == 0x11 ? 32u : fn == 0x13 ? 33u : f_rd(w);
    // Register 0 discards writes, so it must not gain a shadow.
    if (dst == 0) return;
    const PGXPValue S = reg(rs), T = reg(rt);  // copies: the destination may be a source
    PGXPValue& D = g_gpr[dst];
    if (op != 0) {
        switch (op) {
        case 0x0F:
            // A loaded constant has no fraction, so both halves are exact and later ORs or
            // additions can build on them.
            plain(D, result);
            D.y = (int32_t)(result & 0xFFFF0000u);
            D.flags = PGXP_X_VALID | PGXP_Y_VALID;
            return;
        case 0x08:
        case 0x09: {
            const int32_t k = f_simm(w);
            // Adding 0 is a move and keeps the full shadow in either mode; a real offset is
            // followed only in CPU mode.
            if (k == 0) return move_from(D, S, result);
            if (g_cpu_mode) return add_imm(D, S, a, k, result);
            return plain(D, result);
        }
        case 0x0C:
        case 0x0D:
        case 0x0E: {
            const uint32_t imm = w & 0xFFFFu;
            alu_bitwise(D, &S, a, nullptr, 0, result);
            // ORI into an empty low half places the immediate there exactly. This completes a
            // LUI/ORI constant, whose low bits changed and were therefore refused by carry_field.
            if (op == 0x0D && (a & 0xFFFFu) == 0 && !(D.flags & PGXP_X_VALID)) {
                D.x = (int32_t)(imm << 16);
                D.flags |= PGXP_X_VALID;
            }
            return;
        }
        default:
            return plain(D, result);
        }
    }
    switch (fn) {
    case 0x00:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x06:
    case 0x07: {
        const uint32_t n = b & 31u;
        if (g_cpu_mode && n == 16) return shift16(D, T, a, fn != 0x00 && fn != 0x04, result);
        return plain(D, result);
    }
    case 0x10:
    case 0x12:
        if (g_cpu_mode) return move_from(D, g_gpr[fn == 0x10 ? 32 : 33], result);
        return plain(D, result);
    case 0x11:
    case 0x13:
        if (g_cpu_mode && rs != 0) return move_from(D, S, result);
        return plain(D, result);
    case 0x20:
    case 0x21:
        // Addition with register 0 is a move, so it keeps the shadow without needing CPU mode.
        if (rt == 0 || rs == 0) return move_from(D, rs ? S : T, result);
        if (g_cpu_mode) return add_reg(D, S, a, T, b, false, result);
        return plain(D, result);
    case 0x22:
    case 0x23:
        if (rt == 0) return move_from(D, S, result);
        if (g_cpu_mode) return add_reg(D, S, a, T, b, true, result);
        return plain(D, result);
    case 0x25:
        if (rs == 0 || rt == 0) return move_from(D, rs ? S : T, result);
        return alu_bitwise(D, &S, a, &T, b, result);
    case 0x24:
    case 0x26:
    case 0x27:
        return alu_bitwise(D, &S, a, &T, b, result);
    default:
        return plain(D, result);
    }
}

// GTE data registers 14 and 15 both read as the newest screen point, so a shadow written to one
// must appear in the other.
void mirror_sxy(uint32_t n) {
    if (n == 15) g_gte[14] = g_gte[15];
    if (n == 14) g_gte[15] = g_gte[14];
}

}  // namespace

extern "C" {

void psx_pgxp_load(CPUState*, uint32_t w, uint32_t address, uint32_t value) {
    if (!g_pgxp_active) return;
    const uint32_t rt = f_rt(w), op = f_op(w);
    if (rt == 0) return;
    // Memory slots hold no scalars, so the old one must go whatever is loaded.
    kill(g_gpr_s[rt]);
    PGXPValue& D = g_gpr[rt];
    // On this little-endian CPU, LWL at byte offset 3 and LWR at offset 0 transfer all four bytes,
    // just as LW does.
    const bool whole = op == 0x23 || (op == 0x22 && (address & 3u) == 3) || (op == 0x26 && (address & 3u) == 0);
    if (whole) {
        PGXPValue* s = slot_logged(address);
        if (!s || !current(*s)) return plain(D, value);
        // Validation works on the slot itself before the copy, so slot and register end up with
        // the same verdict.
        validate(*s, value);
        D = *s;
        return;
    }
    if (op == 0x21 || op == 0x25) {
        const PGXPValue* s = slot(address);
        plain(D, value);
        // The extension bits above a loaded halfword are exact, so y is valid even when the slot
        // knows nothing.
        D.y = (int32_t)(value & 0xFFFF0000u);
        D.flags = PGXP_Y_VALID;
        if (!s || !current(*s)) return;
        const int h = (address >> 1) & 1;
        const uint16_t valid = h ? PGXP_Y_VALID : PGXP_X_VALID;
        const uint32_t half = h ? s->raw >> 16 : s->raw & 0xFFFFu;
        // Either slot half lands in the register's x, and its rounded mark moves along. A halfword
        // at offset 2 with y = 20.5 gives x = 20.5, without depth.
        if ((s->flags & valid) && half == (value & 0xFFFFu)) {
            D.x = h ? s->y : s->x;
            D.flags =
                PGXP_X_VALID | PGXP_Y_VALID | ((s->flags & (h ? PGXP_Y_ROUNDED : PGXP_X_ROUNDED)) ? PGXP_X_ROUNDED : 0);
        }
        return;
    }
    // Byte loads and partial LWL/LWR merges keep the integer only.
    plain(D, value);
}

void psx_pgxp_store(CPUState*, uint32_t w, uint32_t address, uint32_t v) {
    if (!g_pgxp_active) return;
    PGXPValue* s = slot_logged(address);
    if (!s) return;
    const uint32_t op = f_op(w), rt = f_rt(w);
    const bool whole = op == 0x2B || (op == 0x2A && (address & 3u) == 3) || (op == 0x2E && (address & 3u) == 0);
    if (whole) {
        if (rt != 0 && current(g_gpr[rt])) {
            validate(g_gpr[rt], v);
            *s = g_gpr[rt];
        } else {
            plain(*s, v);
        }
        const PGXPScalar& m = g_gpr_s[rt];
        // In CPU mode a matching scalar replaces the copied shadow, because it also follows shifts
        // and divisions that the 16.16 halves do not. Depth and projection are dropped with it.
        if (g_cpu_mode && rt != 0 && current(m) && m.guest == v && is_s16(v)) {
            const double d = m.value - (int32_t)v;
            // Allows for guest rounding. If LO is -3 and the scalar is -3.5, d is -0.5: x becomes
            // -3.5 and is marked rounded, because its floor is -4.
            if (d > -1.0 && d < 2.0) {
                s->x = floor16(m.value);
                s->y = (int32_t)(v & 0xFFFF0000u);
                s->z = 0;
                s->flags =
                    PGXP_X_VALID | PGXP_Y_VALID | (std::floor(m.value) != (double)(int32_t)v ? PGXP_X_ROUNDED : 0);
                s->raw = v;
            }
        }
        store_trace(43, address, v, rt, rt ? &g_gpr[rt] : nullptr, s);
        return;
    }
    if (op == 0x29) {
        const int h = (address >> 1) & 1;
        const uint32_t wv = v & 0xFFFFu;
        // Starts a stale slot from zero so that the half not being written stays invalid and
        // cannot revive old data.
        if (!current(*s)) {
            std::memset(static_cast<void*>(s), 0, sizeof *s);
            s->raw = wv << (16 * h);
            s->gen = g_gen;
        }
        const uint16_t valid = h ? PGXP_Y_VALID : PGXP_X_VALID;
        const uint16_t rnd = h ? PGXP_Y_ROUNDED : PGXP_X_ROUNDED;
        s->raw = h ? (s->raw & 0xFFFFu) | (wv << 16) : (s->raw & 0xFFFF0000u) | wv;
        // Depth and projection described the old pair, so replacing one half ends them. The other
        // half keeps its shadow, and two halfword stores can therefore rebuild a precise pair.
        s->flags &= (uint16_t) ~(valid | rnd | PGXP_Z_VALID | PGXP_HAS_PROJECTION);
        s->z = 0;
        int32_t& half = h ? s->y : s->x;
        const PGXPScalar& m = g_gpr_s[rt];
        bool done = false;
        if (g_cpu_mode && rt != 0 && current(m) && (m.guest & 0xFFFFu) == wv) {
            const double d = m.value - (int16_t)wv;
            // A scalar for a zero-extended halfword fails here: 65534.5 against 0xFFFE, read as
            // -2, differs by 65536.5. The register's x is then tried.
            if (d > -1.0 && d < 2.0) {
                half = floor16(m.value);
                s->flags |= valid | (std::floor(m.value) != (double)(int16_t)wv ? rnd : 0);
                done = true;
            }
        }
        const PGXPValue& R = g_gpr[rt];
        // If this fails too, the old coordinate stays in the slot, but its valid bit is already
        // cleared.
        if (!done && rt != 0 && current(R) && (R.flags & PGXP_X_VALID) && (R.raw & 0xFFFFu) == wv) {
            half = R.x;
            s->flags |= valid | ((R.flags & PGXP_X_ROUNDED) ? rnd : 0);
        }
        store_trace(41, address, wv, rt, rt ? &g_gpr[rt] : nullptr, s);
        return;
    }
    if (op == 0x28) {
        if (!current(*s)) return;
        const uint32_t sh = (address & 3u) * 8;
        // The raw word is patched so the half not touched by the byte still matches later reads;
        // the touched half loses its validity.
        s->raw = (s->raw & ~(0xFFu << sh)) | ((v & 0xFFu) << sh);
        const bool high = (address & 3u) >= 2;
        s->flags &= (uint16_t) ~((high ? PGXP_Y_VALID | PGXP_Y_ROUNDED : PGXP_X_VALID | PGXP_X_ROUNDED) | PGXP_Z_VALID |
                                 PGXP_HAS_PROJECTION);
        s->z = 0;
        return;
    }
    // A partial SWL or SWR can touch both halves, so the whole slot goes stale.
    if (op == 0x2A || op == 0x2E) s->gen = 0;
}

void psx_pgxp_alu(CPUState*, uint32_t w, uint32_t result, uint32_t a, uint32_t b) {
    if (!g_pgxp_active) return;
    alu_shadow(w, result, a, b);
    if (g_cpu_mode) alu_scalar(w, result, a, b);
}

void psx_pgxp_muldiv(CPUState*, uint32_t w, uint32_t hi, uint32_t lo, uint32_t a, uint32_t b) {
    if (!g_pgxp_active) return;
    // HI and LO lose their old precision first, so every early return below leaves plain integers.
    // Only LO can regain a scalar.
    plain(g_gpr[32], hi);
    plain(g_gpr[33], lo);
    kill(g_gpr_s[32]);
    kill(g_gpr_s[33]);
    if (!g_cpu_mode) return;
    const uint32_t fn = f_fn(w);
    const bool unsigned_op = fn == 0x19 || fn == 0x1B;
    // Scalars follow the signed reading of a register, which differs from the unsigned one once
    // the top bit is set.
    if (unsigned_op && ((a | b) & 0x80000000u)) return;
    double sa, sb;
    const bool ka = gpr_scalar(f_rs(w), a, &sa), kb = gpr_scalar(f_rt(w), b, &sb);
    if (!ka && !kb) return;
    if (!ka) sa = (int32_t)a;
    if (!kb) sb = (int32_t)b;
    double v;
    if (fn == 0x18 || fn == 0x19) {
        // The full product must fit LO as a signed value: 0x10000 * 0x10000 leaves 0 in LO and is
        // refused.
        if ((int64_t)(int32_t)a * (int64_t)(int32_t)b != (int64_t)(int32_t)lo) return;
        v = sa * sb;
    } else {
        // The scalar divisor is tested as well as the guest one, since the two may differ by a
        // fraction. The most negative value divided by -1 overflows and is left out.
        if (b == 0 || sb == 0.0 || (a == 0x80000000u && b == 0xFFFFFFFFu)) return;
        v = sa / sb;
    }
    set_scalar(g_gpr_s[33], v, lo);
}

void psx_pgxp_cop2(CPUState*, uint32_t w, uint32_t value, uint32_t address) {
    if (!g_pgxp_active) return;
    const uint32_t op = f_op(w), rt = f_rt(w);
    if (op == 0x32) {
        PGXPValue* s = slot_logged(address);
        if (s && current(*s)) {
            validate(*s, value);
            g_gte[rt] = *s;
        } else {
            plain(g_gte[rt], value);
        }
        kill(g_gte_s[rt]);
        mirror_sxy(rt);
        return;
    }
    if (op == 0x3A) {
        PGXPValue* s = slot_logged(address);
        if (!s) return;
        if (current(g_gte[rt])) {
            validate(g_gte[rt], value);
            *s = g_gte[rt];
        } else {
            plain(*s, value);
        }
        store_trace(58, address, value, rt, &g_gte[rt], s);
        return;
    }
    if (op != 0x12) return;
    const uint32_t rd = f_rd(w);
    switch (f_rs(w)) {
    case 0:
    case 2: {
        if (rt == 0) return;
        const bool ctrl = f_rs(w) == 2;
        // Outside CPU mode CTC2 records only plain control values, so there is no precision to
        // read back.
        if (ctrl && !g_cpu_mode) {
            plain(g_gpr[rt], value);
            kill(g_gpr_s[rt]);
            return;
        }
        move_from(g_gpr[rt], ctrl ? g_gtc[rd] : g_gte[rd], value);
        const PGXPScalar& s = ctrl ? g_gtc_s[rd] : g_gte_s[rd];
        if (g_cpu_mode && current(s) && s.guest == value)
            g_gpr_s[rt] = s;
        else
            kill(g_gpr_s[rt]);
        return;
    }
    case 4: {
        move_from(g_gte[rd], reg(rt), value);
        kill(g_gte_s[rd]);
        const PGXPScalar& m = g_gpr_s[rt];
        // Registers 8 to 11 are IR0 to IR3, which hold 16-bit signed values, so the scalar is kept
        // only when the moved value already fits that range.
        if (rd >= 8 && rd <= 11 && g_cpu_mode && rt != 0 && current(m) && is_s16(value) && m.guest == value)
            set_scalar(g_gte_s[rd], m.value, value);
        mirror_sxy(rd);
        return;
    }
    case 6: {
        // Control registers take precision only in CPU mode; otherwise the old shadow and scalar
        // are replaced so they cannot outlive the write.
        if (g_cpu_mode && rt != 0) {
            move_from(g_gtc[rd], g_gpr[rt], value);
            const PGXPScalar& m = g_gpr_s[rt];
            if (current(m) && m.guest == value)
                g_gtc_s[rd] = m;
            else
                kill(g_gtc_s[rd]);
        } else {
            plain(g_gtc[rd], value);
            kill(g_gtc_s[rd]);
        }
        return;
    }
    default:
        return;
    }
}

}  // extern "C"
