#include "Log.h"

#include "AppPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>

Q_LOGGING_CATEGORY(lcPlatform, "velmora.platform")

namespace {
std::atomic<bool> verboseOn { false };
}

namespace Log {

bool verbose()
{
    return verboseOn.load(std::memory_order_relaxed);
}

void initialize()
{
    const QString marker = QDir(AppPaths::applicationSupportPath()).filePath(QStringLiteral("debug"));
    setVerbose(QFileInfo::exists(marker));
}

void setVerbose(bool on)
{
    verboseOn.store(on, std::memory_order_relaxed);
}

QString redact(const QString& secret, Secret kind)
{
    if (secret.isEmpty())
        return QStringLiteral("(empty)");
    // Below 16 characters a prefix would give away too large a share of the secret; of a password
    // even a few characters narrow the search.
    const QString prefix = kind == Secret::Token && secret.size() >= 16 ? secret.left(4) : QString();
    return QStringLiteral("%1…(%2 chars)").arg(prefix).arg(secret.size());
}

QString redactUrl(const QString& text)
{
    // The user part of an address ("scheme://user:password@host"), also where the address is itself
    // percent-encoded as a query value: from the "//" to the last "@" (or "%40") before the host ends.
    // Whatever it holds is dropped; the rest of the address is kept.
    static const QRegularExpression userInfo(QStringLiteral("(//)[^/?#\\s]*@"));
    static const QRegularExpression encodedUserInfo(QStringLiteral("(%2F%2F)(?:(?!%2F|%3F|%23)[^/?#&\\s])*%40"),
                                                    QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression secretPair(QStringLiteral("\\b(ticket|secret)=([^&#\\s]*)"),
                                               QRegularExpression::CaseInsensitiveOption);
    QString withoutUsers = text;
    withoutUsers.replace(userInfo, QStringLiteral("\\1")).replace(encodedUserInfo, QStringLiteral("\\1"));
    QString result;
    qsizetype copied = 0;
    QRegularExpressionMatchIterator matches = secretPair.globalMatch(withoutUsers);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        result += QStringView(withoutUsers).mid(copied, match.capturedStart(2) - copied);
        result += redact(match.captured(2));
        copied = match.capturedEnd(2);
    }
    result += QStringView(withoutUsers).mid(copied);
    return result;
}

} // namespace Log
