#pragma once

#include <QWidget>

// A top-level window that closes (hides) on Escape and on Ctrl+. ; it is kept for the next showing.
class EscapeClosableWindow : public QWidget {
    Q_OBJECT
public:
    explicit EscapeClosableWindow(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
