#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <functional>

class QLabel;
class QPushButton;
#include <QWidget>

// The check-in question ("AskForCheckinView"): asks whether the user is done editing a document, from
// its task's record. The document task that waits for the answer decides what it means (Yes: the
// document goes back and the copy goes; No: see EditingSession); No, Close and the window's own close
// button (or Alt+F4) are one answer. One question per task identifier is kept by the toaster
// presenter.
//
// A question whose task no longer waits checks the document in itself on Yes: it waits for the server
// (its buttons are disabled meanwhile); a failed check-in is reported and leaves the question open.
//
// Main thread only.
class AskForCheckinViewController : public QObject {
    Q_OBJECT
public:
    enum class CheckinResult {
        NotSent,   // no site, no ticketed record or no whole document number: nothing to send
        CheckedIn,
        Failed,    // the server refused or could not be reached
    };

    explicit AskForCheckinViewController(QObject* parent = nullptr);
    ~AskForCheckinViewController() override;

    QWidget* window() const { return m_window; }
    QLabel* dialogTextLabel() const { return m_label; }
    QPushButton* yesButton() const { return m_yesButton; }
    QPushButton* noButton() const { return m_noButton; }
    QPushButton* closeButton() const { return m_closeButton; }

    const QVariantMap& taskDict() const { return m_taskDict; }
    // Keeps the record and asks about its "Filename" (the label stays as it is without one).
    void setTaskDict(const QVariantMap& taskDict);
    QString taskId() const;

    void showPanel();
    void centre();

    void yesAction();
    void noAction();
    void closeAction();

    // Checks in the document the record names, through its site's binding and ticket.
    CheckinResult checkinDocument();

    // Called once the question is answered and closed; the owner forgets it.
    void setOnFinished(std::function<void(AskForCheckinViewController*)> finished);
    // Takes the question away unanswered (the user saved the document meanwhile).
    void withdraw();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void finish();
    // No, Close or the window's close button.
    void answerNo();

    QPointer<QWidget> m_window;
    QLabel* m_label = nullptr;
    QPushButton* m_yesButton = nullptr;
    QPushButton* m_noButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    QVariantMap m_taskDict;
    std::function<void(AskForCheckinViewController*)> m_finished;
    // Answered or withdrawn: the window's closing tells nobody anything more.
    bool m_done = false;
};
