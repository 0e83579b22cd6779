#include "BrandPanel.h"

#include "BrandLayout.h"
#include "BrandPalette.h"

#include <QLinearGradient>
#include <QPainter>

BrandPanel::BrandPanel(QWidget* content, QWidget* parent)
    : QWidget(parent)
    , m_content(content)
{
    BrandLayout::placeContent(this, content, kPadding);
}

void BrandPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF area = rect();
    painter.fillRect(area, BrandPalette::surface());

    // The wash fades from the top edge to nothing at the middle; the lower half is the plain surface.
    QLinearGradient wash(area.topLeft(), QPointF(area.left(), area.center().y()));
    QColor fadedBottom = BrandPalette::backgroundBottom();
    fadedBottom.setAlphaF(0.0f);
    wash.setColorAt(0.0, BrandPalette::backgroundTop());
    wash.setColorAt(1.0, fadedBottom);
    painter.fillRect(QRectF(area.left(), area.top(), area.width(), area.height() / 2.0), wash);

    QColor hairline = BrandPalette::primary();
    hairline.setAlphaF(0.08f);
    painter.fillRect(QRectF(area.left(), area.top(), area.width(), 1.0), hairline);

    // A 1-pixel line drawn on the pixel centres keeps the whole border inside the panel.
    painter.setPen(QPen(BrandPalette::border(), 1.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(area.adjusted(0.5, 0.5, -0.5, -0.5));
}
