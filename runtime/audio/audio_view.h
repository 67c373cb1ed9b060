// A read-only view of the host audio's counters for the diagnostics above, and the resync the
// shell asks for, so that neither names its globals. Each field refers to the live global.
#pragma once

#include "runtime/audio/host_audio.h"

struct AudioView {
  const decltype(::g_turbo_audio_sink_frames)& turbo_audio_sink_frames;
};

// The view; it never changes, so callers may keep the reference.
const AudioView& audio_view(void);

// After a savestate or rollback load the output realigns its clock to the guest's.
void host_audio_request_cycle_resync(void);
