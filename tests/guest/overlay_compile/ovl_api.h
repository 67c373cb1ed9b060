/* The contract between the compile test's main program and its overlay (OVL.BIN at OVL_ADDR). */
#ifndef OVL_API_H
#define OVL_API_H

#include <stdint.h>

#define OVL_ADDR 0x80100000u
#define OVL_MAX 8192u
#define OVL_WORDS 24u
#define OVL_BYTES 40u
#define OVL_HALVES 12u

typedef struct {
    uint32_t hash;
    uint32_t words[OVL_WORDS];
    uint8_t bytes[OVL_BYTES];
    int16_t halves[OVL_HALVES];
} OvlState;

typedef struct {
    uint32_t (*note)(uint32_t frame, uint32_t hash); /* main-program code called by the overlay */
} OvlApi;

typedef uint32_t (*OvlEntry)(const OvlApi* api, OvlState* st, uint32_t frame);

#endif
