/*
 * Supplies fixed colours as references to values built once each, taking 0–255 channels scaled to
 * 0–1 and always fully opaque.
 */
#include "BrandPalette.h"

namespace {
QColor rgb(int red, int green, int blue)
{
    // rgb(255, 255, 255) gives 1.0 in every channel.
    return QColor::fromRgbF(float(red / 255.0), float(green / 255.0), float(blue / 255.0), 1.0f);
}
} // namespace

// Function-local statics: built once, thread-safe on first use.
const QColor& BrandPalette::primary()
{
    static const QColor colour = rgb(10, 94, 88);
    return colour;
}

const QColor& BrandPalette::link()
{
    static const QColor colour = rgb(96, 166, 221);
    return colour;
}

const QColor& BrandPalette::surface()
{
    static const QColor colour = rgb(250, 250, 250);
    return colour;
}

const QColor& BrandPalette::border()
{
    static const QColor colour = rgb(232, 232, 232);
    return colour;
}

const QColor& BrandPalette::backgroundTop()
{
    // Derived from primary() at 0.16 alpha, so any change to primary carries over to this colour.
    static const QColor colour = [] {
        QColor c = primary();
        c.setAlphaF(0.16f);
        return c;
    }();
    return colour;
}

const QColor& BrandPalette::backgroundBottom()
{
    static const QColor colour = rgb(255, 255, 255);
    return colour;
}
