#pragma once

#include <QWidget>

#include <functional>

class AuthenticationPromptViewModel;
class QLabel;
class QPushButton;

// The browser sign-in prompt's content, 430 x 250: the "About" image, the title and the line under
// it, the organisation of the view model (plain text, never translated, at most two lines), the
// note about the browser, then "Cancel" (Escape) and "Continue in Browser" (Return).
class AskForAuthenticationPromptView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 430;
    static constexpr int kHeight = 250;

    // The view model is not owned and must outlive the view.
    AskForAuthenticationPromptView(AuthenticationPromptViewModel* viewModel, std::function<void()> onContinue,
                                   std::function<void()> onCancel, QWidget* parent = nullptr);

    QLabel* siteNameLabel() const { return m_siteName; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* continueButton() const { return m_continue; }

private:
    AuthenticationPromptViewModel* m_viewModel;
    std::function<void()> m_onContinue;
    std::function<void()> m_onCancel;
    QLabel* m_siteName = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_continue = nullptr;
};
