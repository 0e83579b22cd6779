#pragma once

#include <QColor>

// The two brand colours the sign-in prompt uses, until the shell's BrandPalette is shared with it.
namespace BrandColors {
inline QColor primary() { return QColor(10, 94, 88); }
inline QColor link() { return QColor(96, 166, 221); }
} // namespace BrandColors
