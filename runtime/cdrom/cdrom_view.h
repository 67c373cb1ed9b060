// A read-only view of the CD-ROM's sector-overwrite counters for the diagnostics above, so that
// they name none of its globals. Each field refers to the live global.
#pragma once

#include "runtime/cdrom/cdrom_diag.h"

struct CdromView {
  const decltype(::g_cd_overwrite_count)& cd_overwrite_count;
  const decltype(::g_cd_overwrite_first)& cd_overwrite_first;
  const decltype(::g_cd_overwrite_last)& cd_overwrite_last;
};

// The view; it never changes, so callers may keep the reference.
const CdromView& cdrom_view(void);
