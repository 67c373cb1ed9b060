/*
 * Keeps both text slots callable from start-up: the table begins as do-nothing stubs, and an
 * install puts them back wherever a slot is null.
 */
#include "runtime/links/content_links.h"

#include "runtime/links/links_table.h"

namespace {

void no_dispatch(CPUState*, uint32_t) {}
void no_upload(int, int, int, int) {}

constexpr ContentLinks kAbsent = {
    .text_xlate_on_dispatch = no_dispatch,
    .text_xlate_vram_upload = no_upload,
};

}  // namespace

ContentLinks g_content_links = kAbsent;

void content_set_links(const ContentLinks* links) { g_content_links = links_complete(links, kAbsent); }
