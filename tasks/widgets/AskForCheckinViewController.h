#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QVariantMap>

#include <functional>

class QLabel;
class QPushButton;
#include <QWidget>

// The check-in question ("AskForCheckinView"), from its task's record, in one of two kinds that the
// record's "CheckinQuestion" names:
// - "AfterCertainEnd" (or none): the editor was seen to end; asks whether the user is done editing
//   the document, with Close, No and Yes. The document task that waits for the answer decides what
//   it means (Yes: the document goes back and the copy goes; No: see EditingSession); No, Close and
//   the window's own close button (or Alt+F4) are one answer.
// - "AfterUncertainEnd": the program cannot watch the editor; the notice, under a title of its own,
//   says so and offers Done editing (the user's word that the editing is over) and Still editing (as
//   is the window's own close).
// One question per task identifier is kept by the toaster presenter, which also places it.
//
// Nobody asked for it when it comes, so it never takes the keyboard: it is shown without being
// activated and does not accept the keyboard focus until the user clicks into it; no button is a
// default one, and no button answers Return. Where the window system activates it all the same (a
// Wayland compositor does), no key reaches anything in it and no button holds the focus until the
// user pressed the mouse in it (HeldKeyFilter::protectUntilClicked()). A key typed into the user's
// editor meanwhile answers nothing.
//
// Every answer goes to the document task (through the task manager), which alone gives the document
// back: the window never talks to the server. An answer to a question its task no longer asks (the
// document was opened again, the task ended) only closes the window.
//
// Main thread only.
class AskForCheckinViewController : public QObject {
    Q_OBJECT
public:
    enum class Kind {
        AfterCertainEnd,
        AfterUncertainEnd,
    };

    explicit AskForCheckinViewController(QObject* parent = nullptr);
    ~AskForCheckinViewController() override;

    QWidget* window() const { return m_window; }
    QLabel* dialogTextLabel() const { return m_label; }
    // Yes, or the notice's Done editing.
    QPushButton* yesButton() const { return m_yesButton; }
    // No, or the notice's Still editing.
    QPushButton* noButton() const { return m_noButton; }
    // Close (hidden in the notice).
    QPushButton* closeButton() const { return m_closeButton; }

    const QVariantMap& taskDict() const { return m_taskDict; }
    // Keeps the record, takes the kind it names and asks about its "Filename" (the label stays as it
    // is without one).
    void setTaskDict(const QVariantMap& taskDict);
    QString taskId() const;
    Kind kind() const { return m_kind; }

    // Shows the window where it was placed, without activating it (raised when it is up already).
    void showPanel();

    void yesAction();
    void noAction();
    void closeAction();

    // Called once the question is answered and closed; the owner forgets it.
    void setOnFinished(std::function<void(AskForCheckinViewController*)> finished);
    // Called when the size of the window with its frame changes (the window manager framed it, the
    // text changed): its owner places it again.
    void setOnFrameResized(std::function<void()> resized);
    // Takes the question away unanswered (the user saved the document meanwhile).
    void withdraw();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void finish();
    // No, Close, Still editing or the window's close button.
    void answerNo();
    // The user clicked into the window: from now on it takes the keyboard like any window.
    void acceptFocus();
    void applyKind();

    QPointer<QWidget> m_window;
    QLabel* m_label = nullptr;
    QPushButton* m_yesButton = nullptr;
    QPushButton* m_noButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    QVariantMap m_taskDict;
    Kind m_kind = Kind::AfterCertainEnd;
    std::function<void(AskForCheckinViewController*)> m_finished;
    std::function<void()> m_frameResized;
    QSize m_frameSize;
    // Answered or withdrawn: the window's closing tells nobody anything more.
    bool m_done = false;
};
