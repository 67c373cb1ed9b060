/*
 * Binds one constant view to the live counter and raises the pump's resync flag.
 */
#include "runtime/audio/audio_view.h"

namespace {

constinit const AudioView kView = {
    .turbo_audio_sink_frames = g_turbo_audio_sink_frames,
};

}  // namespace

const AudioView& audio_view(void) { return kView; }

void host_audio_request_cycle_resync(void) { g_audio_cycle_resync = 1; }
