#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>

class QWidget;
class ToasterPanelWindow;

// Hosts a toaster's view in a small floating panel without title bar or window buttons: always on
// top, translucent (the card's rounded corners show the desktop), dragged by its background, kept when
// closed so that it can be shown again. The host never positions the panel; its user sets the frame
// before showPanel(). Derived toaster controllers give it their size and root view.
//
// Main thread only.
class SwiftUIToasterPanelController : public QObject {
    Q_OBJECT
public:
    static constexpr QSize kDefaultSize{320, 180};

    // A panel of `contentSize`, which is also its minimum size.
    explicit SwiftUIToasterPanelController(QSize contentSize = kDefaultSize, QObject* parent = nullptr);
    // A panel of `window`'s size (the default size without one). The given window itself is not used.
    explicit SwiftUIToasterPanelController(QWidget* window, QObject* parent = nullptr);
    ~SwiftUIToasterPanelController() override;

    // Replaces the panel's content with `view` (ownership passes to the panel; the previous view is
    // deleted). May be called while the panel is visible.
    void setRootView(QWidget* view);
    QWidget* rootView() const;

    // Shows the panel, raises it and makes it the active window.
    void showPanel();
    // Closes (hides) the panel; it is kept for the next showPanel().
    virtual void hidePanel();

    QWidget* window() const;
    QSize minimumContentSize() const { return m_minimumContentSize; }

private:
    void configurePanel();

    QSize m_minimumContentSize;
    QPointer<ToasterPanelWindow> m_panel;
};
