/*
 * Keeps a coprocessor's registers in two forms, 64 packed words and an unpacked GTEState, and
 * converts between them. The word accessors work on the arrays directly; gte_state_load and
 * gte_state_store translate whole register sets, and the four transfers on a GTEState follow the
 * same register rules. Derived registers (SXYP, IRGB, ORGB, LZCR) are refreshed whenever their
 * source is written, or computed from it on reading. The same width rules must therefore hold in
 * the classification helpers, in the store and in the per-register switches: changing one alone
 * makes the two forms disagree.
 */
#include "runtime/gte/gte_registers.h"

#include <initializer_list>

using Morvex::GTE::GTEState;

namespace {

// The narrowing to int16_t drops the upper half first, so whatever the caller left there is
// replaced by copies of bit 15: 0x12348000 becomes 0xFFFF8000.
inline uint32_t sext16(uint32_t v) { return (uint32_t)(int32_t)(int16_t)(uint16_t)v; }
inline uint32_t zext16(uint32_t v) { return v & 0xFFFFu; }
// Each half passes through uint16_t before widening. Without that a negative low half would spread
// its sign over the high one; pair(-1, 2) has to give 0x0002FFFF.
inline uint32_t pair(int16_t lo, int16_t hi) { return (uint16_t)lo | ((uint32_t)(uint16_t)hi << 16); }
inline int16_t lo16(uint32_t w) { return (int16_t)(uint16_t)w; }
inline int16_t hi16(uint32_t w) { return (int16_t)(uint16_t)(w >> 16); }

// Registers holding a lone signed 16-bit value. The range test relies on IR0 to IR3 having
// consecutive numbers.
inline bool sign_extended_data(uint32_t reg) {
    return reg == GTE_D_VZ0 || reg == GTE_D_VZ1 || reg == GTE_D_VZ2 || (reg >= GTE_D_IR0 && reg <= GTE_D_IR3);
}
inline bool zero_extended_data(uint32_t reg) { return reg == GTE_D_OTZ || (reg >= GTE_D_SZ0 && reg <= GTE_D_SZ3); }
// The third matrix entries 33 stand alone in their word, hence the extension. H is listed too,
// although GTEState keeps it unsigned; FLAG has its own rule in the writers.
inline bool sign_extended_ctrl(uint32_t reg) {
    return reg == GTE_C_RT33 || reg == GTE_C_L33 || reg == GTE_C_LB3 || reg == GTE_C_H || reg == GTE_C_DQA ||
           reg == GTE_C_ZSF3 || reg == GTE_C_ZSF4;
}

// Inline forms of the colour pack and the leading-bit count: the transfers and every command's
// write-back use them.
inline uint32_t pack5(int16_t v) {
    // Negative input gives 0 and large input saturates at 31: 0x0F80 >> 7 is 31, while 0x1000 >> 7
    // is 32 and gets clamped.
    const int32_t x = v < 0 ? 0 : v >> 7;
    return (uint32_t)(x > 31 ? 31 : x);
}
inline uint32_t pack15(int16_t ir1, int16_t ir2, int16_t ir3) {
    return pack5(ir1) | (pack5(ir2) << 5) | (pack5(ir3) << 10);
}
inline uint32_t leading(uint32_t lzcs) {
    // Inverting a negative word turns its leading ones into leading zeros, so one count serves
    // both signs: 0xFFFF0000 becomes 0x0000FFFF and yields 16.
    const uint32_t x = (lzcs & 0x80000000u) ? ~lzcs : lzcs;
    // __builtin_clz is undefined for 0, which both 0 and 0xFFFFFFFF reach here, so that case is
    // answered separately.
    return x == 0 ? 32u : (uint32_t)__builtin_clz(x);
}

// Takes the low halves alone, so the result is the same whether or not the IR words have been
// sign-extended yet.
inline uint32_t pack_words(const uint32_t* data) {
    return pack15(lo16(data[GTE_D_IR1]), lo16(data[GTE_D_IR2]), lo16(data[GTE_D_IR3]));
}

// Nine matrix entries from five control words, first entry of each pair in the low half.
void unpack_matrix(int16_t* m, const uint32_t* w) {
    m[0] = lo16(w[0]);
    m[1] = hi16(w[0]);
    m[2] = lo16(w[1]);
    m[3] = hi16(w[1]);
    m[4] = lo16(w[2]);
    m[5] = hi16(w[2]);
    m[6] = lo16(w[3]);
    m[7] = hi16(w[3]);
    m[8] = lo16(w[4]);
}
// Inverse of unpack_matrix. The ninth entry has no partner and fills its word sign-extended,
// matching what sign_extended_ctrl demands of words 4, 12 and 20.
void pack_matrix(const int16_t* m, uint32_t* w) {
    w[0] = pair(m[0], m[1]);
    w[1] = pair(m[2], m[3]);
    w[2] = pair(m[4], m[5]);
    w[3] = pair(m[6], m[7]);
    w[4] = (uint32_t)(int32_t)m[8];
}

}  // namespace

uint32_t gte_pack_ir(int16_t ir1, int16_t ir2, int16_t ir3) { return pack15(ir1, ir2, ir3); }

uint32_t gte_leading_count(uint32_t lzcs) { return leading(lzcs); }

uint32_t gte_flag_from_write(uint32_t v) {
    // Bits 0-11 and bit 31 of the written value are discarded; bit 31 is then derived from the
    // error bits. Writing 0x80000000 stores 0, 0x00002000 stores 0x80002000, and 0x00001000 stays
    // as it is because bit 12 is outside the error mask.
    uint32_t f = v & 0x7FFFF000u;
    if (f & GTE_FLAG_ERROR_MASK) f |= 0x80000000u;
    return f;
}

uint32_t gte_words_read_data(const uint32_t* data, uint32_t reg) {
    // Only the low 8 bits count, so 0x109 addresses register 9 while 0x20 is out of range and
    // reads 0.
    reg &= 0xFFu;
    if (reg >= 32) return 0;
    if (sign_extended_data(reg)) return sext16(data[reg]);
    if (zero_extended_data(reg)) return zext16(data[reg]);
    switch (reg) {
    case GTE_D_SXYP:
        return data[GTE_D_SXY2];
    case GTE_D_IRGB:
    case GTE_D_ORGB:
        return pack_words(data);
    case GTE_D_LZCR:
        return gte_leading_count(data[GTE_D_LZCS]);
    default:
        return data[reg];
    }
}

uint32_t gte_words_read_ctrl(const uint32_t* ctrl, uint32_t reg) {
    reg &= 0xFFu;
    if (reg >= 32) return 0;
    return sign_extended_ctrl(reg) ? sext16(ctrl[reg]) : ctrl[reg];
}

// The words are nearly always in read-back form already: each is tested and rewritten only when
// it is not, one word at a time, so that no wide load meets the narrow stores just made.
inline void settle(uint32_t* w, uint32_t value) {
    if (*w != value) *w = value;
}

// Works in place and may be repeated without further change. Words not mentioned here are
// full-width or paired halves and already equal their read-back.
void gte_cpu_canonicalize_backing(uint32_t* data, uint32_t* ctrl) {
    settle(&data[GTE_D_OTZ], zext16(data[GTE_D_OTZ]));
    for (uint32_t r = GTE_D_SZ0; r <= GTE_D_SZ3; ++r) settle(&data[r], zext16(data[r]));
    settle(&data[GTE_D_VZ0], sext16(data[GTE_D_VZ0]));
    settle(&data[GTE_D_VZ1], sext16(data[GTE_D_VZ1]));
    settle(&data[GTE_D_VZ2], sext16(data[GTE_D_VZ2]));
    for (uint32_t r = GTE_D_IR0; r <= GTE_D_IR3; ++r) settle(&data[r], sext16(data[r]));
    // SXY2 is the source and SXYP its mirror; copying the other way would let a stale mirror
    // overwrite the real coordinate.
    settle(&data[GTE_D_SXYP], data[GTE_D_SXY2]);
    const uint32_t packed = pack_words(data);
    settle(&data[GTE_D_IRGB], packed);
    settle(&data[GTE_D_ORGB], packed);
    settle(&data[GTE_D_LZCR], leading(data[GTE_D_LZCS]));
    for (uint32_t r : {GTE_C_RT33, GTE_C_L33, GTE_C_LB3, GTE_C_H, GTE_C_DQA, GTE_C_ZSF3, GTE_C_ZSF4})
        settle(&ctrl[r], sext16(ctrl[r]));
}

void gte_words_write_data(uint32_t* data, uint32_t* ctrl, uint32_t reg, uint32_t value) {
    reg &= 0xFFu;
    if (reg >= 32) return;
    if (sign_extended_data(reg)) {
        data[reg] = sext16(value);
        // IR1 to IR3 feed the packed colour, so both mirrors are renewed at once. IR0 takes no
        // part in it and is excluded by the comparison.
        if (reg >= GTE_D_IR1) data[GTE_D_IRGB] = data[GTE_D_ORGB] = pack_words(data);
        return;
    }
    if (zero_extended_data(reg)) {
        data[reg] = zext16(value);
        return;
    }
    switch (reg) {
    case GTE_D_SXY2:
        // Writing SXY2 replaces the newest entry without moving the queue; a write to SXYP is what
        // pushes.
        data[GTE_D_SXY2] = data[GTE_D_SXYP] = value;
        break;
    case GTE_D_SXYP:
        // The shift runs from the oldest entry to the newest. Reversing these lines would copy the
        // new value through all three entries.
        data[GTE_D_SXY0] = data[GTE_D_SXY1];
        data[GTE_D_SXY1] = data[GTE_D_SXY2];
        data[GTE_D_SXY2] = data[GTE_D_SXYP] = value;
        break;
    case GTE_D_IRGB:
        // Each 5-bit field lands in bits 7-11 of its IR word, so 0x7FFF sets all three to 0xF80.
        data[GTE_D_IR1] = (value & 0x1Fu) << 7;
        data[GTE_D_IR2] = (value << 2) & 0xF80u;
        data[GTE_D_IR3] = (value >> 3) & 0xF80u;
        // Packing shifts those IR values right by 7 and recovers the same fields, so the masked
        // input can be stored without calling pack_words.
        data[GTE_D_IRGB] = data[GTE_D_ORGB] = value & 0x7FFFu;
        break;
    case GTE_D_ORGB:  // read-only: the canonical rewrite already recomputed it
        break;
    case GTE_D_LZCS:
        data[GTE_D_LZCS] = value;
        data[GTE_D_LZCR] = gte_leading_count(value);
        break;
    case GTE_D_LZCR:  // read-only
        break;
    default:
        data[reg] = value;
        break;
    }
}

void gte_words_write_ctrl(uint32_t* data, uint32_t* ctrl, uint32_t reg, uint32_t value) {
    reg &= 0xFFu;
    if (reg >= 32) return;
    if (reg == GTE_C_FLAG)
        ctrl[reg] = gte_flag_from_write(value);
    else
        ctrl[reg] = sign_extended_ctrl(reg) ? sext16(value) : value;
}

// Fills every field of s, so its earlier contents do not matter. Words 15, 28, 29 and 31 are not
// read, since they derive from others.
void gte_state_load(GTEState& s, const uint32_t* d, const uint32_t* c) {
    s.V0[0] = lo16(d[0]);
    s.V0[1] = hi16(d[0]);
    s.V0[2] = lo16(d[1]);
    s.V1[0] = lo16(d[2]);
    s.V1[1] = hi16(d[2]);
    s.V1[2] = lo16(d[3]);
    s.V2[0] = lo16(d[4]);
    s.V2[1] = hi16(d[4]);
    s.V2[2] = lo16(d[5]);
    s.RGBC = d[6];
    s.OTZ = (uint16_t)d[7];
    s.IR0 = lo16(d[8]);
    s.IR1 = lo16(d[9]);
    s.IR2 = lo16(d[10]);
    s.IR3 = lo16(d[11]);
    s.SXY0 = d[12];
    s.SXY1 = d[13];
    s.SXY2 = d[14];
    s.SXYP = d[14];
    s.SZ0 = (uint16_t)d[16];
    s.SZ1 = (uint16_t)d[17];
    s.SZ2 = (uint16_t)d[18];
    s.SZ3 = (uint16_t)d[19];
    s.RGB0 = d[20];
    s.RGB1 = d[21];
    s.RGB2 = d[22];
    s.RES1 = d[23];
    s.MAC0 = (int32_t)d[24];
    s.MAC1 = (int32_t)d[25];
    s.MAC2 = (int32_t)d[26];
    s.MAC3 = (int32_t)d[27];
    s.LZCS = (int32_t)d[30];
    s.LZCR = leading(d[30]);

    unpack_matrix(s.RT, &c[0]);
    s.TRX = (int32_t)c[5];
    s.TRY = (int32_t)c[6];
    s.TRZ = (int32_t)c[7];
    unpack_matrix(s.LLM, &c[8]);
    s.RBK = (int32_t)c[13];
    s.GBK = (int32_t)c[14];
    s.BBK = (int32_t)c[15];
    unpack_matrix(s.LCM, &c[16]);
    s.RFC = (int32_t)c[21];
    s.GFC = (int32_t)c[22];
    s.BFC = (int32_t)c[23];
    s.OFX = (int32_t)c[24];
    s.OFY = (int32_t)c[25];
    s.H = (uint16_t)c[26];
    s.DQA = lo16(c[27]);
    s.DQB = (int32_t)c[28];
    s.ZSF3 = lo16(c[29]);
    s.ZSF4 = lo16(c[30]);
    // The summary bit is dropped here and gte_state_store writes FLAG as it stands, so whoever
    // loads and stores a state has to set bit 31 again in between.
    s.FLAG = c[31] & 0x7FFFF000u;
}

void gte_state_store(const GTEState& s, uint32_t* d, uint32_t* c) {
    d[0] = pair(s.V0[0], s.V0[1]);
    d[1] = (uint32_t)(int32_t)s.V0[2];
    d[2] = pair(s.V1[0], s.V1[1]);
    d[3] = (uint32_t)(int32_t)s.V1[2];
    d[4] = pair(s.V2[0], s.V2[1]);
    d[5] = (uint32_t)(int32_t)s.V2[2];
    d[6] = s.RGBC;
    d[7] = s.OTZ;
    d[8] = (uint32_t)(int32_t)s.IR0;
    d[9] = (uint32_t)(int32_t)s.IR1;
    d[10] = (uint32_t)(int32_t)s.IR2;
    d[11] = (uint32_t)(int32_t)s.IR3;
    d[12] = s.SXY0;
    d[13] = s.SXY1;
    d[14] = s.SXY2;
    // Taken from its own field, so code that changes SXY2 in a working copy must set SXYP to the
    // same value, as gte_mtc2 does.
    d[15] = s.SXYP;
    d[16] = s.SZ0;
    d[17] = s.SZ1;
    d[18] = s.SZ2;
    d[19] = s.SZ3;
    d[20] = s.RGB0;
    d[21] = s.RGB1;
    d[22] = s.RGB2;
    d[23] = s.RES1;
    d[24] = (uint32_t)s.MAC0;
    d[25] = (uint32_t)s.MAC1;
    d[26] = (uint32_t)s.MAC2;
    d[27] = (uint32_t)s.MAC3;
    d[28] = d[29] = pack15(s.IR1, s.IR2, s.IR3);
    d[30] = (uint32_t)s.LZCS;
    // Counted afresh from LZCS; the LZCR field of the working copy is not consulted.
    d[31] = leading((uint32_t)s.LZCS);

    pack_matrix(s.RT, &c[0]);
    c[5] = (uint32_t)s.TRX;
    c[6] = (uint32_t)s.TRY;
    c[7] = (uint32_t)s.TRZ;
    pack_matrix(s.LLM, &c[8]);
    c[13] = (uint32_t)s.RBK;
    c[14] = (uint32_t)s.GBK;
    c[15] = (uint32_t)s.BBK;
    pack_matrix(s.LCM, &c[16]);
    c[21] = (uint32_t)s.RFC;
    c[22] = (uint32_t)s.GFC;
    c[23] = (uint32_t)s.BFC;
    c[24] = (uint32_t)s.OFX;
    c[25] = (uint32_t)s.OFY;
    c[26] = (uint32_t)(int32_t)(int16_t)s.H;  // read back sign-extended
    c[27] = (uint32_t)(int32_t)s.DQA;
    c[28] = (uint32_t)s.DQB;
    c[29] = (uint32_t)(int32_t)s.ZSF3;
    c[30] = (uint32_t)(int32_t)s.ZSF4;
    c[31] = s.FLAG;
}

void gte_mtc2(GTEState& s, uint8_t reg, uint32_t v) {
    switch (reg) {
    case 0:
        s.V0[0] = lo16(v);
        s.V0[1] = hi16(v);
        break;
    case 1:
        s.V0[2] = lo16(v);
        break;
    case 2:
        s.V1[0] = lo16(v);
        s.V1[1] = hi16(v);
        break;
    case 3:
        s.V1[2] = lo16(v);
        break;
    case 4:
        s.V2[0] = lo16(v);
        s.V2[1] = hi16(v);
        break;
    case 5:
        s.V2[2] = lo16(v);
        break;
    case 6:
        s.RGBC = v;
        break;
    case 7:
        s.OTZ = (uint16_t)v;
        break;
    case 8:
        s.IR0 = lo16(v);
        break;
    case 9:
        s.IR1 = lo16(v);
        break;
    case 10:
        s.IR2 = lo16(v);
        break;
    case 11:
        s.IR3 = lo16(v);
        break;
    case 12:
        s.SXY0 = v;
        break;
    case 13:
        s.SXY1 = v;
        break;
    case 14:
        s.SXY2 = s.SXYP = v;
        break;
    case 15:
        // Same push as in gte_words_write_data, with the same dependence on order.
        s.SXY0 = s.SXY1;
        s.SXY1 = s.SXY2;
        s.SXY2 = s.SXYP = v;
        break;
    case 16:
        s.SZ0 = (uint16_t)v;
        break;
    case 17:
        s.SZ1 = (uint16_t)v;
        break;
    case 18:
        s.SZ2 = (uint16_t)v;
        break;
    case 19:
        s.SZ3 = (uint16_t)v;
        break;
    case 20:
        s.RGB0 = v;
        break;
    case 21:
        s.RGB1 = v;
        break;
    case 22:
        s.RGB2 = v;
        break;
    case 23:
        s.RES1 = v;
        break;
    case 24:
        s.MAC0 = (int32_t)v;
        break;
    case 25:
        s.MAC1 = (int32_t)v;
        break;
    case 26:
        s.MAC2 = (int32_t)v;
        break;
    case 27:
        s.MAC3 = (int32_t)v;
        break;
    case 28:
        // The working copy has no field for the packed colour; gte_mfc2 builds it from IR1 to IR3
        // on each read.
        s.IR1 = (int16_t)((v & 0x1Fu) << 7);
        s.IR2 = (int16_t)((v << 2) & 0xF80u);
        s.IR3 = (int16_t)((v >> 3) & 0xF80u);
        break;
    case 30:
        s.LZCS = (int32_t)v;
        // gte_mfc2 returns this field directly, so it has to be updated together with LZCS.
        s.LZCR = gte_leading_count(v);
        break;
    default:
        break;  // 29 and 31 are read-only, 32 and above do not exist
    }
}

uint32_t gte_mfc2(const GTEState& s, uint8_t reg) {
    switch (reg) {
    case 0:
        return pair(s.V0[0], s.V0[1]);
    case 1:
        return (uint32_t)(int32_t)s.V0[2];
    case 2:
        return pair(s.V1[0], s.V1[1]);
    case 3:
        return (uint32_t)(int32_t)s.V1[2];
    case 4:
        return pair(s.V2[0], s.V2[1]);
    case 5:
        return (uint32_t)(int32_t)s.V2[2];
    case 6:
        return s.RGBC;
    case 7:
        return s.OTZ;
    case 8:
        return (uint32_t)(int32_t)s.IR0;
    case 9:
        return (uint32_t)(int32_t)s.IR1;
    case 10:
        return (uint32_t)(int32_t)s.IR2;
    case 11:
        return (uint32_t)(int32_t)s.IR3;
    case 12:
        return s.SXY0;
    case 13:
        return s.SXY1;
    case 14:
        return s.SXY2;
    case 15:
        return s.SXYP;
    case 16:
        return s.SZ0;
    case 17:
        return s.SZ1;
    case 18:
        return s.SZ2;
    case 19:
        return s.SZ3;
    case 20:
        return s.RGB0;
    case 21:
        return s.RGB1;
    case 22:
        return s.RGB2;
    case 23:
        return s.RES1;
    case 24:
        return (uint32_t)s.MAC0;
    case 25:
        return (uint32_t)s.MAC1;
    case 26:
        return (uint32_t)s.MAC2;
    case 27:
        return (uint32_t)s.MAC3;
    case 28:
    case 29:
        return gte_pack_ir(s.IR1, s.IR2, s.IR3);
    case 30:
        return (uint32_t)s.LZCS;
    case 31:
        return s.LZCR;
    default:
        return 0;
    }
}

// Packs the state into words, replaces one, and unpacks the result, which leaves the matrix and
// half-word layout to gte_state_load and gte_state_store. A write of 0x12348000 to register 4 thus
// arrives as RT[8] = -32768.
void gte_ctc2(GTEState& s, uint8_t reg, uint32_t v) {
    if (reg >= 32) return;
    uint32_t c[32];
    uint32_t d[32];
    gte_state_store(s, d, c);
    // Held aside because the load below clears bit 31; a write to any other control register must
    // leave FLAG unchanged, summary included.
    uint32_t flag = s.FLAG;
    if (reg == GTE_C_FLAG)
        flag = gte_flag_from_write(v);
    else
        c[reg] = sign_extended_ctrl(reg) ? sext16(v) : v;
    GTEState t = s;
    gte_state_load(t, d, c);
    // Only control fields change; data fields keep their working values.
    for (int i = 0; i < 9; ++i) {
        s.RT[i] = t.RT[i];
        s.LLM[i] = t.LLM[i];
        s.LCM[i] = t.LCM[i];
    }
    s.TRX = t.TRX;
    s.TRY = t.TRY;
    s.TRZ = t.TRZ;
    s.RBK = t.RBK;
    s.GBK = t.GBK;
    s.BBK = t.BBK;
    s.RFC = t.RFC;
    s.GFC = t.GFC;
    s.BFC = t.BFC;
    s.OFX = t.OFX;
    s.OFY = t.OFY;
    s.H = t.H;
    s.DQA = t.DQA;
    s.DQB = t.DQB;
    s.ZSF3 = t.ZSF3;
    s.ZSF4 = t.ZSF4;
    s.FLAG = flag;
}

uint32_t gte_cfc2(const GTEState& s, uint8_t reg) {
    if (reg >= 32) return 0;
    if (reg == GTE_C_FLAG) return s.FLAG;
    uint32_t c[32];
    uint32_t d[32];
    gte_state_store(s, d, c);
    // Reading through the packed form applies the extension rules: an H of 0x8000 comes back as
    // 0xFFFF8000.
    return c[reg];
}
