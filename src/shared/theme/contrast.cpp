/*
 * Computes contrast ratios: ratio flattens the ink onto its ground with over, then compares the
 * luminances that linear helps to weigh.
 */
#include "contrast.h"

#include <algorithm>
#include <cmath>

namespace Contrast {

namespace {
double linear(double channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}
} // namespace

double relativeLuminance(const QColor &colour)
{
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

QColor over(const QColor &top, const QColor &ground)
{
    const QColor t = top.toRgb();
    const QColor g = ground.toRgb();
    const double a = t.alphaF();
    // Black at alpha 0.5 over white gives 0 * 0.5 + 1 * 0.5 = 0.5 in each channel.
    const auto mix = [a](double front, double back) { return front * a + back * (1.0 - a); };
    return QColor::fromRgbF(float(mix(t.redF(), g.redF())), float(mix(t.greenF(), g.greenF())),
                            float(mix(t.blueF(), g.blueF())));
}

double ratio(const QColor &ink, const QColor &ground)
{
    const double a = relativeLuminance(over(ink, ground));
    const double b = relativeLuminance(ground);
    // The lighter one is always divided by the darker, so white on black also gives 1.05 / 0.05 =
    // 21.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

} // namespace Contrast
