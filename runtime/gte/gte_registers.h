// GTE (coprocessor 2) register file: the unpacked working copy and the four transfers.
//
// The 64 GTE words (32 data, 32 control) always hold their read-back form: every word equals
// what MFC2/CFC2 of that register returns, so code that stores a data word straight to memory
// (SWC2) needs no read function. Every write and every command keeps that form.
#pragma once

#include <cstdint>

namespace Morvex::GTE {

// Working copy on which one command runs; filled from the words and written back after.
struct GTEState {
    int16_t V0[3];
    int16_t V1[3];
    int16_t V2[3];
    uint32_t SXY0, SXY1, SXY2, SXYP;
    uint16_t SZ0, SZ1, SZ2, SZ3;
    uint32_t RGBC;
    uint32_t RGB0, RGB1, RGB2;
    uint32_t RES1;
    int16_t RT[9];
    int32_t TRX, TRY, TRZ;
    int16_t LLM[9];
    int32_t RBK, GBK, BBK;
    int16_t LCM[9];
    int32_t RFC, GFC, BFC;
    int32_t OFX, OFY;
    uint16_t H;
    int16_t DQA;
    int32_t DQB;
    int16_t ZSF3, ZSF4;
    int16_t IR0, IR1, IR2, IR3;
    int32_t MAC0, MAC1, MAC2, MAC3;
    uint16_t OTZ;
    int32_t LZCS;
    uint32_t LZCR;
    uint32_t FLAG;
};

}  // namespace Morvex::GTE

// Data register numbers with side effects.
enum : uint32_t {
    GTE_D_VZ0 = 1,
    GTE_D_VZ1 = 3,
    GTE_D_VZ2 = 5,
    GTE_D_RGBC = 6,
    GTE_D_OTZ = 7,
    GTE_D_IR0 = 8,
    GTE_D_IR1 = 9,
    GTE_D_IR2 = 10,
    GTE_D_IR3 = 11,
    GTE_D_SXY0 = 12,
    GTE_D_SXY1 = 13,
    GTE_D_SXY2 = 14,
    GTE_D_SXYP = 15,
    GTE_D_SZ0 = 16,
    GTE_D_SZ3 = 19,
    GTE_D_RGB0 = 20,
    GTE_D_RES1 = 23,
    GTE_D_MAC0 = 24,
    GTE_D_IRGB = 28,
    GTE_D_ORGB = 29,
    GTE_D_LZCS = 30,
    GTE_D_LZCR = 31,
};
// Control register numbers with side effects.
enum : uint32_t {
    GTE_C_RT33 = 4,
    GTE_C_L33 = 12,
    GTE_C_LB3 = 20,
    GTE_C_H = 26,
    GTE_C_DQA = 27,
    GTE_C_ZSF3 = 29,
    GTE_C_ZSF4 = 30,
    GTE_C_FLAG = 31,
};

// FLAG bits that set the error summary (bit 31).
constexpr uint32_t GTE_FLAG_ERROR_MASK = 0x7F87E000u;

// 15-bit colour of IR1-IR3 (the IRGB/ORGB read-back).
uint32_t gte_pack_ir(int16_t ir1, int16_t ir2, int16_t ir3);
// Leading-bit count of LZCS (the LZCR read-back): 32 for 0 and -1.
uint32_t gte_leading_count(uint32_t lzcs);
// The FLAG value a CTC2 of v stores.
uint32_t gte_flag_from_write(uint32_t v);

// Transfers on a bare pair of word arrays (32 data words, 32 control words). The register
// number is taken from its low 8 bits; 32 and above read 0 and ignore writes. The words are
// kept in read-back form: a write, like every command, leaves only read-back words and counts
// on finding them so, which is why words copied in from elsewhere (a restore) go through
// gte_cpu_canonicalize_backing first.
uint32_t gte_words_read_data(const uint32_t* data, uint32_t reg);
uint32_t gte_words_read_ctrl(const uint32_t* ctrl, uint32_t reg);
void gte_words_write_data(uint32_t* data, uint32_t* ctrl, uint32_t reg, uint32_t value);
void gte_words_write_ctrl(uint32_t* data, uint32_t* ctrl, uint32_t reg, uint32_t value);
// Rewrites every word into read-back form (FLAG untouched).
void gte_cpu_canonicalize_backing(uint32_t* data, uint32_t* ctrl);

// Unpack the words into a working copy (SXYP from the SXY2 word, LZCR recomputed, FLAG with
// bits 0-11 and 31 cleared) and pack it back in read-back form.
void gte_state_load(Morvex::GTE::GTEState& s, const uint32_t* data, const uint32_t* ctrl);
void gte_state_store(const Morvex::GTE::GTEState& s, uint32_t* data, uint32_t* ctrl);

// The same four transfers applied to a working copy.
void gte_mtc2(Morvex::GTE::GTEState& s, uint8_t reg, uint32_t value);
uint32_t gte_mfc2(const Morvex::GTE::GTEState& s, uint8_t reg);
void gte_ctc2(Morvex::GTE::GTEState& s, uint8_t reg, uint32_t value);
uint32_t gte_cfc2(const Morvex::GTE::GTEState& s, uint8_t reg);
