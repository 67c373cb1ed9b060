#include "diag/frontend_links.h"

namespace {

uint32_t no_count(void) { return 0; }
int32_t no_flag(void) { return 0; }

constexpr DiagFrontendLinks kNoLinks = {
    .present_slow_count = no_count,
    .present_vsync_disabled = no_flag,
};

DiagFrontendLinks s_links = kNoLinks;

}  // namespace

void diag_set_frontend_links(const DiagFrontendLinks* links) {
    s_links = links ? *links : kNoLinks;
    if (!s_links.present_slow_count) s_links.present_slow_count = kNoLinks.present_slow_count;
    if (!s_links.present_vsync_disabled) s_links.present_vsync_disabled = kNoLinks.present_vsync_disabled;
}

const DiagFrontendLinks* diag_frontend_links(void) { return &s_links; }
