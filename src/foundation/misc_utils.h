#pragma once

#include <cstdint>

// Small value helpers of the request code, the options, the store and the hot keys.

// Delay before a failed request is queued again: first for attempt 0, second for attempts 1 to
// 60 (only up to 5 when strict, which callers pass for HTTP statuses), later afterwards.
int32_t RetryDelay(uint32_t attempt, int32_t first, int32_t second, int32_t later, bool strict);
// An HTTP status (100..899) rather than a transport error code.
bool IsHttpStatus(int32_t code);
// The corner of the own notification windows: 0..3, anything else 0.
int32_t ValidToastAlign(int32_t value);
uint32_t SwapBytes32(uint32_t value);

// Messages are picked by their flag bits: every AllSet bit set, at least one AnySet bit set
// (when AnySet is not 0), no AllClear bit set.
struct TFlagsFilter {
    int32_t AllSet = 0;
    int32_t AnySet = 0;
    int32_t AllClear = 0;

    bool operator==(const TFlagsFilter &) const = default;
};

TFlagsFilter MakeFlagsFilter(int32_t allSet, int32_t anySet, int32_t allClear);

// Shortcuts are stored as a virtual key in the low 13 bits and modifier bits above it.
inline constexpr uint16_t scShift = 0x2000;
inline constexpr uint16_t scCtrl = 0x4000;
inline constexpr uint16_t scAlt = 0x8000;

// Modifier flags of a global hot key.
inline constexpr uint32_t MOD_ALT = 0x0001;
inline constexpr uint32_t MOD_CONTROL = 0x0002;
inline constexpr uint32_t MOD_SHIFT = 0x0004;
inline constexpr uint32_t MOD_NOREPEAT = 0x4000;

// Key: the low 13 bits; Shift: 1 for Shift, 4 for Ctrl, 2 for Alt (the hot key edit's bits).
void ShortCutToHotKey(uint16_t shortCut, uint16_t &key, uint16_t &shift);
// Key and MOD_* flags; true when both are non-zero, and then MOD_NOREPEAT is added, so that a
// held key does not fire again and again.
bool ShortCutToModifiers(uint16_t shortCut, uint16_t &key, uint32_t &modifiers);
