/*
 * Builds a ToasterPanelWindow on construction and deletes it on destruction, since the panel has
 * no parent. Callers swap its single root view, then show, hide or query it. The QPointer turns
 * null if the panel is destroyed elsewhere, and each method then does nothing or returns null.
 */
#include "SwiftUIToasterPanelController.h"

#include "ToasterPanelWindow.h"

#include <QVBoxLayout>

SwiftUIToasterPanelController::SwiftUIToasterPanelController(QSize contentSize, QObject* parent)
    : QObject(parent)
    , m_minimumContentSize(contentSize)
{
    configurePanel();
}

SwiftUIToasterPanelController::SwiftUIToasterPanelController(QWidget* window, QObject* parent)
    : QObject(parent)
    , m_minimumContentSize(window ? window->frameGeometry().size() : kDefaultSize)
{
    configurePanel();
}

SwiftUIToasterPanelController::~SwiftUIToasterPanelController()
{
    delete m_panel;
}

void SwiftUIToasterPanelController::configurePanel()
{
    m_panel = new ToasterPanelWindow;
    auto* layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // A placeholder view, so rootView() is non-null from the start.
    setRootView(new QWidget);
    m_panel->setMinimumSize(m_minimumContentSize);
    m_panel->resize(m_minimumContentSize);
}

void SwiftUIToasterPanelController::setRootView(QWidget* view)
{
    if (!m_panel || !view)
        return;
    QLayout* layout = m_panel->layout();
    // Deletes every widget the layout held, the previous root view among them.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    view->setParent(m_panel);
    layout->addWidget(view);
    // A child added to a panel that is already visible stays hidden until it is shown.
    view->show();
}

QWidget* SwiftUIToasterPanelController::rootView() const
{
    if (!m_panel || m_panel->layout()->count() == 0)
        return nullptr;
    return m_panel->layout()->itemAt(0)->widget();
}

void SwiftUIToasterPanelController::showPanel()
{
    if (!m_panel)
        return;
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
}

void SwiftUIToasterPanelController::hidePanel()
{
    if (m_panel)
        m_panel->close();
}

QWidget* SwiftUIToasterPanelController::window() const
{
    return m_panel;
}
