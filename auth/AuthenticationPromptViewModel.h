#pragma once

#include <QObject>
#include <QString>

// What the browser sign-in prompt shows: the organisation the user is about to sign in to.
// Main thread.
class AuthenticationPromptViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString siteName READ siteName WRITE setSiteName NOTIFY siteNameChanged)

public:
    explicit AuthenticationPromptViewModel(QObject* parent = nullptr);

    const QString& siteName() const { return m_siteName; }
    void setSiteName(const QString& siteName);

signals:
    void siteNameChanged(const QString& siteName);

private:
    QString m_siteName = QStringLiteral("Velmora");
};
