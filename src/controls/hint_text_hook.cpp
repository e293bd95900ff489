/*
 * Defines the hint text hook, which starts out null.
 */
#include "controls/hint_text_hook.h"

THintTextPainter HintTextPainter = nullptr;
