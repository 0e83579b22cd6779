/*
 * Parses and builds the addresses that commands and deep links use, with QUrl doing the parsing.
 * webOrigin reduces an http or https address to its scheme, lower-case host and port.
 * deepLinkBrowserUrl uses it twice, once on the site and once on the built URL, and accepts only
 * results that stay on the site. The other functions are independent string transforms.
 */
#include "UrlCommand.h"

#include <QStringList>

namespace UrlCommand {

namespace {

const QString kTicket = QStringLiteral("Ticket");

int defaultPort(const QString& scheme)
{
    // Every scheme other than https, http included, defaults to 80.
    return scheme == QLatin1String("https") ? 443 : 80;
}

QString bracketedHost(const QUrl& url)
{
    const QString host = url.host(QUrl::FullyEncoded);
    // An IPv6 host such as "::1" comes back as "[::1]", so its colons are not read as a port
    // separator.
    return host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
}

} // namespace

QString Origin::toString() const
{
    const QString shownHost = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    if (port == defaultPort(scheme))
        return QStringLiteral("%1://%2").arg(scheme, shownHost);
    return QStringLiteral("%1://%2:%3").arg(scheme, shownHost).arg(port);
}

std::optional<Origin> webOrigin(const QUrl& url)
{
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    const QString host = url.host(QUrl::FullyEncoded).toLower();
    if (host.isEmpty())
        return std::nullopt;
    return Origin { scheme, host, url.port(defaultPort(scheme)) };
}

std::optional<Origin> webOrigin(const QString& text)
{
    // Schemes are case-insensitive ("HTTP://" is "http://", and QUrl lowers it); the text itself must
    // begin with one, so that nothing QUrl might read leniently in front of it passes.
    if (!text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        && !text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return std::nullopt;
    return webOrigin(QUrl(text, QUrl::StrictMode));
}

QVariantMap dictionaryForQueryString(const QString& query)
{
    QVariantMap attributes;
    for (const QString& piece : query.split(QLatin1Char('&'))) {
        // Example: "a=1&b&c=x=y" keeps only a, since "b" has one part and "c=x=y" has three.
        const QStringList parts = piece.split(QLatin1Char('='));
        if (parts.size() == 2)
            attributes.insert(parts[0], parts[1]);
    }
    const auto ticket = attributes.find(kTicket);
    if (ticket != attributes.end())
        *ticket = QUrl::fromPercentEncoding(ticket->toString().toUtf8());
    return attributes;
}

QString serviceURLStringForURL(const QUrl& url)
{
    if (url.isEmpty())
        return QString();
    const QString port = url.port() != -1 && url.port() != 80 ? QStringLiteral(":%1").arg(url.port()) : QString();
    return QStringLiteral("%1://%2%3%4").arg(url.scheme(), bracketedHost(url), port, url.path(QUrl::FullyEncoded));
}

QUrl deepLinkBrowserUrl(const QString& siteName, const QString& link, const QString& ticket)
{
    const std::optional<Origin> siteOrigin = webOrigin(siteName);
    if (!siteOrigin)
        return QUrl();
    static const QString edges = QStringLiteral("/?&");
    qsizetype start = 0;
    qsizetype end = link.size();
    // Example: "/?a/b?x=1&" trims to "a/b?x=1".
    while (start < end && edges.contains(link[start]))
        ++start;
    while (end > start && edges.contains(link[end - 1]))
        --end;
    const QString trimmed = link.mid(start, end - start);
    const QString format = link.contains(QLatin1Char('?')) ? QStringLiteral("%1?%2&Secret=%3")
                                                            : QStringLiteral("%1?%2?Secret=%3");
    // Tolerant parsing percent-encodes what a URL may not hold (spaces, quotes, ...).
    const QUrl url(format.arg(siteName, trimmed, ticket), QUrl::TolerantMode);
    // The URL is rejected when its scheme, host or port differs from the site's origin.
    if (!url.isValid() || webOrigin(url) != siteOrigin)
        return QUrl();
    return url;
}

QString effectOfModule(const QString& module)
{
    if (module == QLatin1String("VlDwa"))
        return QStringLiteral("open a document from it");
    if (module == QLatin1String("AddressImport"))
        return QStringLiteral("upload entries of your address book to it");
    if (module == QLatin1String("Alarm"))
        return QStringLiteral("show its alarms");
    // Any other module name gives a null string.
    return QString();
}

} // namespace UrlCommand
