#pragma once

#include <cstdint>

class QWidget;

// Forms are laid out for 96 pixels per inch and scaled once to the screen's.

// Scales a control's own bounds (a window keeps its position), its alignment margins and
// constraints and the padding of its children's alignment by M / D.
void ScaleControlBounds(QWidget *control, int32_t m, int32_t d);
// Scales the control and every control inside it by M / D: bounds as above and fonts given in
// pixels. Skinned controls scale themselves (TMirnControl::ChangeScale).
void ScaleWidgetTree(QWidget *root, int32_t m, int32_t d);
