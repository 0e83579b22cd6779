/*
 * Installs a padded, zero-spacing vertical layout on host and adds content with stretch 1, aligned
 * top-left in each direction where its size policy lacks ExpandFlag, so non-expanding content
 * keeps its size.
 */
#include "BrandLayout.h"

#include <QVBoxLayout>
#include <QWidget>

namespace BrandLayout {

void placeContent(QWidget* host, QWidget* content, int padding)
{
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(0);
    const QSizePolicy policy = content->sizePolicy();
    Qt::Alignment alignment;
    if (!(policy.horizontalPolicy() & QSizePolicy::ExpandFlag))
        alignment |= Qt::AlignLeft;
    if (!(policy.verticalPolicy() & QSizePolicy::ExpandFlag))
        alignment |= Qt::AlignTop;
    layout->addWidget(content, 1, alignment);
}

} // namespace BrandLayout
