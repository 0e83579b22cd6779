#pragma once

#include <QObject>

class QWidget;

// Keeps a held key from answering the program's alerts and questions. While a key is held down, the
// keyboard repeats it; those repeated presses (QKeyEvent::isAutoRepeat) and their releases never reach
// a window protected here nor anything in it. A key held since before the window appeared (Return
// held in the login window, whose failure the alert reports) therefore leaves the window open until
// the user lets go and presses again; the first press of a key still works as always.
//
// One filter on the application serves every protected window: key events go to the focused widget,
// not to its window, so a filter on the window alone would not see them. Main thread only.
class HeldKeyFilter : public QObject {
    Q_OBJECT
public:
    // Protects `window` (a top-level window) and everything in it for as long as it exists. Calling it
    // again for the same window does nothing more.
    static void protect(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit HeldKeyFilter(QObject* parent);
};
