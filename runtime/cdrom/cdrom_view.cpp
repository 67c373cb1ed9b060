/*
 * Binds constant-initialised references to the live overwrite counters, so each read sees current
 * values.
 */
#include "runtime/cdrom/cdrom_view.h"

namespace {

constinit const CdromView kView = {
    .cd_overwrite_count = g_cd_overwrite_count,
    .cd_overwrite_first = g_cd_overwrite_first,
    .cd_overwrite_last = g_cd_overwrite_last,
};

}  // namespace

const CdromView& cdrom_view(void) { return kView; }
