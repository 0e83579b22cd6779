#pragma once

#include <QColor>

// The brand colours shared by the branded windows and toasters, in sRGB. Each colour is made once, on
// first use, and may be read from any thread.
class BrandPalette {
public:
    BrandPalette() = delete;

    static const QColor& primary();          // 10, 94, 88
    static const QColor& link();             // 96, 166, 221
    static const QColor& surface();          // 250, 250, 250
    static const QColor& border();           // 232, 232, 232
    static const QColor& backgroundTop();    // primary at opacity 0.16
    static const QColor& backgroundBottom(); // white
};
