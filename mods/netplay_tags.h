// The domain tags of the title netplay hashes. Every peer of a session must hash with the same
// texts, so they never change.
#pragma once

namespace MorvexV4 {

// Begins the content identity's input (hashed with its NUL).
inline constexpr char kNetplayContentTag[] = "morvex-title-netplay-content-1";
// Begins the settings text.
inline constexpr char kNetplaySettingsTag[] = "morvex-title-settings-1\n";

static_assert(sizeof(kNetplayContentTag) == 31, "the content tag is 30 characters");
static_assert(sizeof(kNetplaySettingsTag) == 25, "the settings tag is 24 bytes");

}  // namespace MorvexV4
