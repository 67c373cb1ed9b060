/*
 * Turns one compressed hunk back into CD frames, each 2352 sector bytes followed by 96 subcode
 * bytes. Sector data and subcode are compressed as two separate streams, so both are first
 * unpacked into a scratch buffer owned by the codec object and then interleaved into the
 * destination. Deflate, LZMA and Zstandard hunks share one path that reads a small header and
 * rebuilds dropped sync and parity; FLAC hunks have no such header and take their own path. The
 * scratch buffer and library contexts are reused between calls, so one codec object serves one
 * call at a time.
 */
#include "runtime/cdrom/chd_codec.h"

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "runtime/cdrom/cd_sector.h"
#include "runtime/cdrom/chd.h"

namespace {

constexpr uint32_t k_frame = 2448;
constexpr uint32_t k_sector = 2352;
constexpr uint32_t k_sub = 96;

// Raw deflate stream (no zlib header) that must fill dest exactly.
bool inflate_exact(const uint8_t* src, uint32_t n, uint8_t* dest, uint32_t dest_len) {
    // Zeroed fields select zlib's default allocator; the negative window size below is what tells
    // zlib to expect no header or checksum.
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(src);
    z.avail_in = n;
    z.next_out = dest;
    z.avail_out = dest_len;
    int r = inflate(&z, Z_FINISH);
    // Z_OK and Z_BUF_ERROR are accepted because the output can fill before the end marker is read.
    // The byte count decides, so a stream that stops short still fails.
    bool ok = (r == Z_STREAM_END || r == Z_OK || r == Z_BUF_ERROR) && z.total_out == dest_len;
    inflateEnd(&z);
    return ok;
}

// Raw LZMA1 (lc 3, lp 0, pb 2), no end marker: decode until dest is full.
bool lzma_exact(const uint8_t* src, uint32_t n, uint8_t* dest, uint32_t dest_len, uint32_t dict_size) {
    lzma_options_lzma opt{};
    // Unlike most liblzma calls, this one returns true on failure.
    if (lzma_lzma_preset(&opt, 6)) return false;
    opt.dict_size = dict_size;
    opt.lc = 3;
    opt.lp = 0;
    opt.pb = 2;
    // The filter list must end with LZMA_VLI_UNKNOWN, as liblzma walks it until that entry.
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&s, filters) != LZMA_OK) return false;
    s.next_in = src;
    s.avail_in = n;
    s.next_out = dest;
    s.avail_out = dest_len;
    lzma_ret r = LZMA_OK;
    // Filling dest ends the loop, since the stream carries no end marker. Input that runs out
    // early gets a single LZMA_FINISH call and then leaves, so truncated data cannot spin here.
    while (s.avail_out > 0) {
        r = lzma_code(&s, LZMA_RUN);
        if (r != LZMA_OK) break;
        if (s.avail_in == 0 && s.avail_out > 0) {
            // Feed the end; the decoder may still have output pending.
            r = lzma_code(&s, LZMA_FINISH);
            break;
        }
    }
    bool ok = s.avail_out == 0 && (r == LZMA_OK || r == LZMA_STREAM_END);
    lzma_end(&s);
    return ok;
}

bool zstd_exact(ZSTD_DCtx* dctx, const uint8_t* src, uint32_t n, uint8_t* dest, uint32_t dest_len) {
    size_t r = ZSTD_decompressDCtx(dctx, dest, dest_len, src, n);
    // A frame too large for dest is reported as an error; the size comparison catches one that is
    // too small.
    return !ZSTD_isError(r) && r == dest_len;
}

// FLAC frames without a stream header: the decoder is given a made-up STREAMINFO for
// 44.1 kHz stereo 16-bit audio, then the frames. Samples come out big-endian, the way the
// CHD stores CD audio.
struct FlacRun {
    const uint8_t* data;
    uint32_t size;
    uint8_t header[42];
    uint64_t pos = 0;  // in header + data
    uint8_t* out;
    // One stereo sample is a left and right pair, 4 output bytes.
    uint32_t out_samples;  // stereo samples wanted
    uint32_t got = 0;
    bool failed = false;

    // Summed in 64 bits so that a size near the 32-bit limit cannot wrap.
    uint64_t total() const { return sizeof(header) + uint64_t(size); }
};

// Presents header and data as one continuous stream, with pos running across both: positions 0 to
// 41 come from the header, and 42 is the first byte of data.
FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* ud) {
    FlacRun* r = static_cast<FlacRun*>(ud);
    size_t n = 0;
    while (n < *bytes && r->pos < r->total()) {
        if (r->pos < sizeof(r->header))
            buffer[n++] = r->header[r->pos++];
        else {
            size_t avail = size_t(r->total() - r->pos);
            size_t take = std::min(avail, *bytes - n);
            std::memcpy(buffer + n, r->data + (r->pos - sizeof(r->header)), take);
            n += take;
            r->pos += take;
        }
    }
    *bytes = n;
    // libFLAC takes zero bytes only together with end of stream or abort, so an exhausted source
    // must not answer CONTINUE.
    return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// Needed by FLAC__stream_decoder_get_decode_position, which fails without a tell callback.
// decompress_flac relies on that position to find the subcode.
FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* ud) {
    *offset = static_cast<FlacRun*>(ud)->pos;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* ud) {
    FlacRun* r = static_cast<FlacRun*>(ud);
    uint32_t n = frame->header.blocksize;
    // got never exceeds out_samples, so the subtraction cannot wrap, and a block larger than the
    // space left is refused before anything is written.
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16 || n > r->out_samples - r->got) {
        r->failed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    uint8_t* o = r->out + size_t(r->got) * 4;
    for (uint32_t i = 0; i < n; ++i) {
        for (int ch = 0; ch < 2; ++ch) {
            // Keeps the two's complement bits: -2 becomes 0xFFFE and is stored as FF FE.
            uint16_t s = uint16_t(int16_t(buffer[ch][i]));
            *o++ = uint8_t(s >> 8);
            *o++ = uint8_t(s);
        }
    }
    r->got += n;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// libFLAC may resynchronise and carry on after an error, so the flag is kept to fail the whole
// hunk.
void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* ud) {
    static_cast<FlacRun*>(ud)->failed = true;
}

// Block size the encoder used for a hunk of this many audio bytes.
uint32_t flac_block_size(uint32_t bytes) {
    // For 8 frames, 18816 bytes are 4704 samples, halved to 2352 and then to 1176, the first value
    // not above 2048.
    uint32_t b = bytes / 4;
    while (b > 2048) b /= 2;
    return b;
}

}  // namespace

struct ChdCodec {
    uint32_t tag = 0;
    uint32_t hunk_bytes = 0;
    uint32_t frames = 0;
    std::vector<uint8_t> buffer;  // sector data of all frames, then their subcode
    // Set only for cdzs, as flac below is only for cdfl; otherwise both stay null and the
    // destructor skips them.
    ZSTD_DCtx* zstd = nullptr;
    FLAC__StreamDecoder* flac = nullptr;

    ~ChdCodec() {
        if (zstd) ZSTD_freeDCtx(zstd);
        if (flac) FLAC__stream_decoder_delete(flac);
    }
};

ChdCodec* chd_codec_create(uint32_t tag, uint32_t hunk_bytes) {
    if (tag != CHD_CODEC_CDZL && tag != CHD_CODEC_CDLZ && tag != CHD_CODEC_CDFL && tag != CHD_CODEC_CDZS)
        return nullptr;
    // Whole frames only, so that sector data and subcode together fill the scratch buffer exactly.
    if (hunk_bytes == 0 || hunk_bytes % k_frame != 0) return nullptr;
    ChdCodec* c = new (std::nothrow) ChdCodec;
    if (!c) return nullptr;
    c->tag = tag;
    c->hunk_bytes = hunk_bytes;
    c->frames = hunk_bytes / k_frame;
    c->buffer.resize(hunk_bytes);
    if (tag == CHD_CODEC_CDZS) c->zstd = ZSTD_createDCtx();
    if (tag == CHD_CODEC_CDFL) c->flac = FLAC__stream_decoder_new();
    if ((tag == CHD_CODEC_CDZS && !c->zstd) || (tag == CHD_CODEC_CDFL && !c->flac)) {
        delete c;
        return nullptr;
    }
    return c;
}

void chd_codec_destroy(ChdCodec* codec) { delete codec; }

namespace {

// The input is FLAC frames followed directly by deflated subcode, with no stored length between
// them. The boundary is therefore wherever the decoder stopped reading.
bool decompress_flac(ChdCodec* c, const uint8_t* src, uint32_t n, uint8_t* dest) {
    const uint32_t frames = c->frames;
    const uint32_t block = flac_block_size(frames * k_sector);
    FlacRun run{};
    run.data = src;
    run.size = n;
    run.out = c->buffer.data();
    run.out_samples = frames * k_sector / 4;
    static const uint8_t tmpl[42] = {
        'f',  'L',  'a',  'C',  0x80, 0x00, 0x00, 0x22,  // last metadata block: STREAMINFO, 34 bytes
        0,    0,    0,    0,                             // min / max block size (filled below)
        0,    0,    0,    0,    0,    0,                 // frame sizes unknown
        0x0A, 0xC4, 0x42, 0xF0, 0,    0,    0,    0,     // 44100 Hz, 2 channels, 16 bits, length unknown
        0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(run.header, tmpl, sizeof(tmpl));
    // Minimum and maximum are set equal, big-endian: a block of 1176 is written as 04 98 in both
    // places.
    run.header[8] = run.header[10] = uint8_t(block >> 8);
    run.header[9] = run.header[11] = uint8_t(block);

    FLAC__StreamDecoder* d = c->flac;
    if (FLAC__stream_decoder_init_stream(d, flac_read, nullptr, flac_tell, nullptr, nullptr, flac_write, nullptr,
                                         flac_error, &run) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return false;
    bool ok = FLAC__stream_decoder_process_until_end_of_metadata(d);
    // Decodes one frame at a time and stops at the wanted sample count, so the subcode behind the
    // last frame is not parsed as audio.
    while (ok && !run.failed && run.got < run.out_samples) {
        if (!FLAC__stream_decoder_process_single(d)) ok = false;
        FLAC__StreamDecoderState st = FLAC__stream_decoder_get_state(d);
        if (st == FLAC__STREAM_DECODER_END_OF_STREAM || st == FLAC__STREAM_DECODER_ABORTED) break;
    }
    FLAC__uint64 pos = 0;
    // The position counts the 42 header bytes too. It must lie between 42 and 42 + n, or the
    // subtractions for used and the remaining subcode length would wrap.
    ok = ok && !run.failed && run.got == run.out_samples && FLAC__stream_decoder_get_decode_position(d, &pos) &&
         pos >= sizeof(run.header) && pos - sizeof(run.header) <= n;
    // Returns the decoder to its uninitialised state so the next hunk can initialise it again; the
    // position has to be read before this.
    FLAC__stream_decoder_finish(d);
    if (!ok) return false;

    uint32_t used = uint32_t(pos - sizeof(run.header));
    uint8_t* sub = c->buffer.data() + size_t(frames) * k_sector;
    if (!inflate_exact(src + used, n - used, sub, frames * k_sub)) return false;
    for (uint32_t f = 0; f < frames; ++f) {
        std::memcpy(dest + size_t(f) * k_frame, c->buffer.data() + size_t(f) * k_sector, k_sector);
        std::memcpy(dest + size_t(f) * k_frame + k_sector, sub + size_t(f) * k_sub, k_sub);
    }
    return true;
}

}  // namespace

bool chd_codec_decompress(ChdCodec* c, const uint8_t* src, uint32_t n, uint8_t* dest, uint32_t dest_len) {
    if (!c || !src || !dest || dest_len != c->hunk_bytes) return false;
    const uint32_t frames = c->frames;
    if (c->tag == CHD_CODEC_CDFL) return decompress_flac(c, src, n, dest);

    // Header: one bit per frame whose sync and parity were dropped, then the length of
    // the sector-data stream (2 or 3 bytes); the subcode stream follows that.
    const uint32_t ecc_bytes = (frames + 7) / 8;
    // 8 frames make 19584 bytes and use 2 length bytes; 27 frames make 66096 and use 3.
    const uint32_t len_bytes = dest_len < 65536 ? 2 : 3;
    const uint32_t head = ecc_bytes + len_bytes;
    if (n < head) return false;
    uint32_t base_len = uint32_t(src[ecc_bytes]) << 8 | src[ecc_bytes + 1];
    if (len_bytes == 3) base_len = base_len << 8 | src[ecc_bytes + 2];
    // Compared by subtraction, as head + base_len could overflow; n is already known to be at
    // least head.
    if (base_len > n - head) return false;
    const uint8_t* base = src + head;
    const uint8_t* subs = base + base_len;
    const uint32_t sub_len = n - head - base_len;
    uint8_t* data_out = c->buffer.data();
    uint8_t* sub_out = c->buffer.data() + size_t(frames) * k_sector;
    const uint32_t data_bytes = frames * k_sector, sub_bytes = frames * k_sub;

    bool ok = false;
    if (c->tag == CHD_CODEC_CDZL) {
        ok = inflate_exact(base, base_len, data_out, data_bytes) && inflate_exact(subs, sub_len, sub_out, sub_bytes);
    } else if (c->tag == CHD_CODEC_CDLZ) {
        // The dictionary spans the whole output, with liblzma's minimum of 4096 as floor: a single
        // frame has only 2352 bytes.
        uint32_t dict = data_bytes < 4096 ? 4096 : data_bytes;
        ok = lzma_exact(base, base_len, data_out, data_bytes, dict) && inflate_exact(subs, sub_len, sub_out, sub_bytes);
    } else if (c->tag == CHD_CODEC_CDZS) {
        ok = zstd_exact(c->zstd, base, base_len, data_out, data_bytes) &&
             zstd_exact(c->zstd, subs, sub_len, sub_out, sub_bytes);
    }
    if (!ok) return false;

    for (uint32_t f = 0; f < frames; ++f) {
        uint8_t* sector = dest + size_t(f) * k_frame;
        std::memcpy(sector, data_out + size_t(f) * k_sector, k_sector);
        std::memcpy(sector + k_sector, sub_out + size_t(f) * k_sub, k_sub);
        // Bits run from the lowest up, so frame 10 is bit 2 of byte 1.
        if (src[f / 8] & (1u << (f % 8))) {
            // Mode 2 Form 1 parity leaves the header out, so it is computed as zeros.
            std::memcpy(sector, cd_sync_pattern, 12);
            uint8_t head[4];
            std::memcpy(head, sector + 12, 4);
            // Byte 15 of the sector is its mode. Other modes keep their header in place during the
            // parity calculation, and the copy afterwards puts a cleared one back.
            if (head[3] == 2) std::memset(sector + 12, 0, 4);
            cd_sector_ecc_generate(sector);
            std::memcpy(sector + 12, head, 4);
        }
    }
    return true;
}
