/*
 * Builds a message toaster's body: the plain-text, word-wrapped label over a row of buttons. The
 * returned content widget has no parent, so the caller must place it; the label and button row
 * belong to it through its layout.
 */
#include "MessageToasterContent.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

MessageToasterContent MessageToasterContent::make()
{
    MessageToasterContent parts;
    parts.content = new QWidget;
    parts.content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(parts.content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    parts.message = new QLabel;
    parts.message->setObjectName(QStringLiteral("messageTextField"));
    parts.message->setTextFormat(Qt::PlainText);
    parts.message->setWordWrap(true);
    parts.message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(parts.message, 1);
    parts.buttons = new QHBoxLayout;
    // The stretch goes in first, so every button added later sits to its right, right-aligned.
    parts.buttons->addStretch(1);
    layout->addLayout(parts.buttons);
    return parts;
}
