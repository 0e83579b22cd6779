#pragma once

#include <QWidget>

struct LoginPanelContent;

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The form of the login panels: user name, password, "remember password", the organisation and the
// site it signs in to, and the Login and Cancel buttons. Every control's objectName is its outlet
// name. The window floats above others; closing it by the window system reports closeRequested()
// before it hides.
class LoginPanelWindow : public QWidget {
    Q_OBJECT
public:
    // `cancelButtonName`: the objectName of the Cancel button ("cancelButton" on the site login panel).
    LoginPanelWindow(const QString& title, const QString& prompt, const QString& cancelButtonName,
                     QWidget* parent = nullptr);

    QLineEdit* usernameField() const { return m_usernameField; }
    QLineEdit* passwordField() const { return m_passwordField; }
    QLabel* organizationNameLabel() const { return m_organizationNameLabel; }
    QCheckBox* rememberPasswordCheckbox() const { return m_rememberPasswordCheckbox; }
    QLineEdit* serviceURL() const { return m_serviceURL; }
    QPushButton* loginButton() const { return m_loginButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }

    // Shows what the panel's logic filled in; every field is set, empty where the site has no value.
    void fill(const LoginPanelContent& content);
    // Centres the window on the screen it is on (the primary screen before it is shown).
    void centre();
    // Shows the window in front and gives it the keyboard.
    void present();
    // Hides the window without reporting closeRequested() (after Login or Cancel).
    void closeQuietly();

Q_SIGNALS:
    void loginClicked();
    void cancelClicked();
    void closeRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Drops the auto-repeated Return of a held key before any control takes it.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* m_usernameField;
    QLineEdit* m_passwordField;
    QLabel* m_organizationNameLabel;
    QCheckBox* m_rememberPasswordCheckbox;
    QLineEdit* m_serviceURL;
    QPushButton* m_loginButton;
    QPushButton* m_cancelButton;
    bool m_closingQuietly = false;
};
