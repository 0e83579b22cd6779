/*
 * Paints the toaster card as a rounded path: the surface colour first, the diagonal wash over it,
 * the 1-pixel border last, inside a translucent widget that a Qt graphics effect surrounds with a
 * drop shadow.
 */
#include "BrandedToasterCard.h"

#include "BrandLayout.h"
#include "BrandPalette.h"

#include <QGraphicsDropShadowEffect>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

BrandedToasterCard::BrandedToasterCard(QWidget* content, QWidget* parent)
    : QWidget(parent)
    , m_content(content)
{
    setAttribute(Qt::WA_TranslucentBackground);
    BrandLayout::placeContent(this, content, kPadding);

    // The shadow falls into whatever room the card's host leaves around it.
    auto* shadow = new QGraphicsDropShadowEffect(this);
    // Black at 10% opacity: qRound(25.5) gives an alpha of 26.
    shadow->setColor(QColor(0, 0, 0, qRound(0.1 * 255)));
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 10);
    setGraphicsEffect(shadow);
}

void BrandedToasterCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on every side puts the 1-pixel border on pixel centres, so the stroke stays
    // inside the widget.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath card;
    card.addRoundedRect(area, kCornerRadius, kCornerRadius);

    painter.fillPath(card, BrandPalette::surface());
    QLinearGradient wash(area.topLeft(), area.bottomRight());
    QColor bottom = BrandPalette::backgroundBottom();
    bottom.setAlphaF(0.15f);
    wash.setColorAt(0.0, BrandPalette::backgroundTop());
    wash.setColorAt(1.0, bottom);
    painter.fillPath(card, wash);

    painter.setPen(QPen(BrandPalette::border(), 1.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(card);
}
