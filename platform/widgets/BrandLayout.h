#pragma once

class QWidget;

namespace BrandLayout {

// Puts `content` into `host` with `padding` on every side: at the top-left corner, or stretched in the
// directions its size policy lets it grow.
void placeContent(QWidget* host, QWidget* content, int padding);

} // namespace BrandLayout
