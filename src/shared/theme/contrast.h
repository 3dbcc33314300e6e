#pragma once

#include <QColor>

// Legibility of text on its ground, after WCAG 2: the contrast ratio of two colours,
// from 1 (the same) to 21 (black on white). Text needs 4.5 or more, the outline of a
// control (a focus ring) 3 or more.
namespace Contrast {

inline constexpr double textMinimum = 4.5;
inline constexpr double outlineMinimum = 3.0;

// The relative luminance of an opaque colour, 0 for black to 1 for white.
[[nodiscard]] double relativeLuminance(const QColor &colour);

// What shows where a colour that may be translucent is drawn over an opaque ground.
[[nodiscard]] QColor over(const QColor &top, const QColor &ground);

// The contrast ratio of ink drawn on an opaque ground; translucent ink is first laid
// over that ground.
[[nodiscard]] double ratio(const QColor &ink, const QColor &ground);

} // namespace Contrast
