// The value of one hexadecimal digit, for every reader of hexadecimal text in the program. Kept
// here, below every other layer, so that the lowest reader can use it; safe in a signal handler.
#pragma once

// 0..15 for '0'-'9', 'a'-'f' and 'A'-'F'; -1 for any other character.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
