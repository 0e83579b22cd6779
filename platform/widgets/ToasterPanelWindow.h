#pragma once

#include <QWidget>

// The top-level window of a toaster: frameless, floating, translucent, moved by dragging its
// background (any press that no child takes). It takes no key until the user clicked into it
// (HeldKeyFilter::protectUntilClicked()).
class ToasterPanelWindow : public QWidget {
    Q_OBJECT
public:
    explicit ToasterPanelWindow(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPoint m_dragOffset;
    bool m_dragging = false;
};
