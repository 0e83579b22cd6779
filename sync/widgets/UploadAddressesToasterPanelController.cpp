/*
 * Builds the upload toaster as a frameless, always-on-top tool window: a word-wrapped text label
 * that takes the spare width, next to a 60-pixel progress bar with no text. The constructor lays
 * it out and places it. showPanel() brings it to the front and starts the spinner. hidePanel()
 * closes it and then hands the stored task to the hidden handler, if one is set.
 */
#include "UploadAddressesToasterPanelController.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>

UploadAddressesToasterPanelController::UploadAddressesToasterPanelController(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("UploadAddressesToasterPanel"));
    m_taskDescriptionLabel = new QLabel(qtTrId("UPLOAD_ADDRESSES_TOASTER"), this);
    m_taskDescriptionLabel->setObjectName(QStringLiteral("taskDescriptionLabel"));
    m_taskDescriptionLabel->setWordWrap(true);
    m_taskProgressIndicator = new QProgressBar(this);
    m_taskProgressIndicator->setObjectName(QStringLiteral("taskProgressIndicator"));
    m_taskProgressIndicator->setTextVisible(false);
    // A 0–1 range keeps the bar still until showPanel() sets 0–0, which Qt draws as a busy bar.
    m_taskProgressIndicator->setRange(0, 1);
    m_taskProgressIndicator->setFixedWidth(60);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_taskDescriptionLabel, 1);
    layout->addWidget(m_taskProgressIndicator);
    setFixedSize(330, 64);
    setAutoFillBackground(true);
    windowDidLoad();
}

void UploadAddressesToasterPanelController::windowDidLoad()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int width = screen ? screen->availableGeometry().width() : 0;
    // The x position leaves a 20-pixel margin right of the 330-wide panel. For example, an
    // available width of 1920 gives x = 1570.
    move(width - 350, 100);
}

void UploadAddressesToasterPanelController::showPanel()
{
    show();
    raise();
    activateWindow();
    // Spinning: a bar without range.
    m_taskProgressIndicator->setRange(0, 0);
}

void UploadAddressesToasterPanelController::hidePanel()
{
    // The handler runs after close(), with whatever task setTask() last stored, which may be null.
    close();
    if (m_onHidden)
        m_onHidden(m_task);
}
