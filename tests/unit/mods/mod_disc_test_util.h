// Disc images and committed plans for the mod disc tests: raw Mode 2 images written sector by
// sector (Form 1 or Form 2, user bytes that differ everywhere), sparse images of any length, and
// a plan installed on them with the runtime marked started.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "runtime/cdrom/iso_access.h"

namespace mod_disc_test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline uint8_t bcd(uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// One raw Mode 2 sector with its header; `form2` sets the Form 2 bit in both subheader copies.
inline Bytes mode2_sector(uint32_t lba, bool form2, const uint8_t* user, size_t user_len) {
    Bytes s(2352, 0);
    s[0] = 0x00;
    for (int i = 1; i <= 10; ++i) s[size_t(i)] = 0xFF;
    const uint32_t f = lba + 150;
    s[12] = bcd(f / 4500);
    s[13] = bcd(f / 75 % 60);
    s[14] = bcd(f % 75);
    s[15] = 2;
    s[18] = s[22] = form2 ? 0x20 : 0x08;
    std::memcpy(s.data() + 24, user, user_len);
    return s;
}

// User bytes of sector `lba` in patterned_image: different in every sector and position.
inline uint8_t pattern(uint32_t lba, uint32_t i) { return uint8_t(lba * 37 + i * 11 + i / 251); }

// A raw image of `count` Mode 2 sectors; those in `form2` are Form 2.
inline void patterned_image(const fs::path& path, uint32_t count, const std::set<uint32_t>& form2 = {}) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    uint8_t user[2328];
    for (uint32_t lba = 0; lba < count; ++lba) {
        for (uint32_t i = 0; i < sizeof user; ++i) user[i] = pattern(lba, i);
        const Bytes s = mode2_sector(lba, form2.count(lba) != 0, user, sizeof user);
        out.write(reinterpret_cast<const char*>(s.data()), std::streamsize(s.size()));
    }
}

// A raw image of `count` sectors of which only the first is written; the rest is a hole.
inline void sparse_image(const fs::path& path, uint32_t count) {
    uint8_t user[2048] = {};
    const Bytes first = mode2_sector(0, false, user, sizeof user);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(first.data()), std::streamsize(first.size()));
    }
    fs::resize_file(path, uint64_t(count) * 2352);
}

inline Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(b.data()),
                                                                 std::streamsize(b.size()));
}

inline MorvexV4::ModResolution::Write disc_write(MorvexV4::ModPatchTarget target, uint64_t address, Bytes expected,
                                                 Bytes replacement) {
    MorvexV4::ModResolution::Write w;
    w.target = target;
    w.address = address;
    w.expected = std::move(expected);
    w.replacement = std::move(replacement);
    w.package = "p";
    w.feature = "f";
    return w;
}

inline MorvexV4::ModResolution::Overlay disc_overlay(MorvexV4::ModPatchTarget target, uint64_t offset, Bytes payload) {
    MorvexV4::ModResolution::Overlay o;
    o.target = target;
    o.offset = offset;
    o.payload = std::move(payload);
    o.package = "p";
    o.feature = "f";
    return o;
}

inline const std::string kFingerprint(64, 'c');

// Starts the runtime on `disc` with an empty plan; each test begins from here.
inline void start_runtime(const fs::path& disc) {
    MorvexV4::RuntimeMods& s = MorvexV4::mod_state();
    s.initialized = true;
    s.disc_patches_enabled = s.disc_plan_rejected = s.append_window_open = false;
    s.disc_path = disc;
    s.effective_disc_path.clear();
    s.current_plugin = nullptr;
    iso_set_mod_hooks(nullptr);
}

// Installs `plan` (its guards checked against the disc) with the test's fingerprint.
inline void commit(MorvexV4::ModResolution plan) {
    plan.ok = true;
    plan.fingerprint = kFingerprint;
    std::string error;
    ASSERT_TRUE(MorvexV4::install_plan(std::move(plan), false, false, &error)) << error;
}

// Undoes what a test left in the one record and the disc reader.
struct RuntimeReset {
    ~RuntimeReset() {
        iso_set_mod_hooks(nullptr);
        MorvexV4::RuntimeMods& s = MorvexV4::mod_state();
        s.initialized = s.disc_patches_enabled = s.disc_plan_rejected = s.append_window_open = false;
        s.current_plugin = nullptr;
        s.disc_extents.clear();
        s.audio_tracks.clear();
        s.extent_base_lba = 0;
        s.plan = MorvexV4::ModResolution{};
        s.raw_write_index.clear();
        s.user_write_index.clear();
        s.raw_overlay_index.clear();
        s.user_overlay_index.clear();
        s.disc_path.clear();
        s.effective_disc_path.clear();
    }
};

}  // namespace mod_disc_test
