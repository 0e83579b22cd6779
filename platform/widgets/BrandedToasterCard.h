#pragma once

#include <QWidget>

// A floating rounded card for toasters around one content widget: the surface colour under a diagonal
// wash of the primary colour, corner radius 20, a 1-pixel border and a soft shadow. The content sits 20
// pixels in from the card's edges, at the top-left corner unless its size policy lets it grow. Outside
// the rounded corners the card is transparent, so its window must be translucent.
class BrandedToasterCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPadding = 20;
    static constexpr qreal kCornerRadius = 20.0;

    // Takes ownership of `content`.
    explicit BrandedToasterCard(QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_content;
};
