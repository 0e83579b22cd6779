#pragma once

#include <QWidget>

// A full-window branded background around one content widget: the surface colour, a soft wash of the
// primary colour fading out towards the middle, a hairline along the top and a 1-pixel border. The
// content sits 24 pixels in from every edge, at the top-left corner unless its size policy lets it
// grow. The panel takes the size its window gives it.
class BrandPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPadding = 24;

    // Takes ownership of `content`.
    explicit BrandPanel(QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_content;
};
