#pragma once

class QHBoxLayout;
class QLabel;
class QWidget;

// The body of a toaster that shows one message above a row of buttons: the message label
// ("messageTextField", plain text, since the text names server values; word-wrapped, top left) takes
// the room, the buttons sit right-aligned below it (add them to `buttons`). Main thread only.
struct MessageToasterContent {
    QWidget* content = nullptr;
    QLabel* message = nullptr;
    QHBoxLayout* buttons = nullptr;

    static MessageToasterContent make();
};
