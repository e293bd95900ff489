/*
 * Turns small integers into other values, such as retry delays, range checks, swapped bytes and
 * hot key bits, from the arguments alone, with no state kept between calls.
 */
#include "foundation/misc_utils.h"

int32_t RetryDelay(uint32_t attempt, int32_t first, int32_t second, int32_t later, bool strict)
{
    if (attempt == 0)
        return first;
    // Attempt 6 gives later when strict and second otherwise.
    if (attempt <= 60 && (!strict || attempt <= 5))
        return second;
    return later;
}

bool IsHttpStatus(int32_t code)
{
    return code >= 100 && code <= 899;
}

int32_t ValidToastAlign(int32_t value)
{
    return value >= 0 && value <= 3 ? value : 0;
}

uint32_t SwapBytes32(uint32_t value)
{
    // 0x11223344 becomes 0x44332211.
    return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) |
           (value << 24);
}

TFlagsFilter MakeFlagsFilter(int32_t allSet, int32_t anySet, int32_t allClear)
{
    return TFlagsFilter{allSet, anySet, allClear};
}

void ShortCutToHotKey(uint16_t shortCut, uint16_t &key, uint16_t &shift)
{
    key = shortCut & 0x1FFF;
    shift = 0;
    if (shortCut & scShift)
        shift |= 1;
    if (shortCut & scCtrl)
        shift |= 4;
    if (shortCut & scAlt)
        shift |= 2;
}

bool ShortCutToModifiers(uint16_t shortCut, uint16_t &key, uint32_t &modifiers)
{
    key = shortCut & 0x1FFF;
    modifiers = 0;
    if (shortCut & scShift)
        modifiers |= MOD_SHIFT;
    if (shortCut & scAlt)
        modifiers |= MOD_ALT;
    if (shortCut & scCtrl)
        modifiers |= MOD_CONTROL;
    // A rejected shortcut still leaves its parts in key and modifiers, without MOD_NOREPEAT.
    // 0x6041 passes with key 0x41 and modifiers 0x4006.
    if (key == 0 || modifiers == 0)
        return false;
    modifiers |= MOD_NOREPEAT;
    return true;
}
