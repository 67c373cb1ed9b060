// Function discovery: which words are code, where functions and blocks start, which register
// jumps are jump tables, and how functions are grouped into ranges.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "tools/recomp/recomp_image.h"

namespace recomp {

struct Function {
    int region = 0;
    uint32_t start = 0, end = 0;    // run addresses [start, end)
    std::vector<uint32_t> entries;  // ascending; more than one makes a shared body
    uint32_t next_entry = 0;        // entry of the function that the code runs on into, or 0
    bool falls_off = false;         // the last instruction runs on to `end`
};

struct Program {
    const Image* image = nullptr;
    std::vector<std::vector<uint8_t>> code;                 // per region, one flag per word
    std::set<uint32_t> blocks;                              // every block start (run addresses)
    std::set<uint32_t> entries;                             // every function entry
    std::map<uint32_t, std::vector<uint32_t>> jump_tables;  // JR address -> targets
    std::vector<Function> functions;                        // ascending by start

    int region_of(uint32_t a) const;
    bool is_code(uint32_t a) const;
    uint32_t word(uint32_t a) const;
    const Function* function_at(uint32_t a) const;  // the function whose range holds a
};

struct AnalysisOptions {
    bool use_symbols = true;
    bool merge_shared = true;             // join functions that branch into each other
    bool pointer_entries = true;          // entries named by pointers in the image's data
    std::vector<uint32_t> extra_entries;  // entries the caller knows of
};

void analyse(const Image& image, const AnalysisOptions& opt, Program& out);

}  // namespace recomp
