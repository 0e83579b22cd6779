#pragma once

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>

// The parts of a "velmora-extensions" command and of a "velmora" deep link that need no state:
// query parsing, the service address of a new site, the origin of a command and the browser URL of
// a deep link. Stateless; callable from any thread.
namespace UrlCommand {

// Where a web address points: scheme, host (lower case) and port (the scheme's default when the
// address has none).
struct Origin {
    QString scheme;
    QString host;
    int port = -1;

    bool operator==(const Origin&) const = default;
    // "scheme://host[:port]", the port only when it is not the scheme's default.
    QString toString() const;
};

// The origin of an http or https URL with a host; nullopt for anything else.
std::optional<Origin> webOrigin(const QUrl& url);
// The same for a URL text, which must begin with its scheme, in any case ("HTTPS://..." is https).
std::optional<Origin> webOrigin(const QString& text);

// Task attributes of a command's query: the query split at "&", each piece at "="; only pieces of
// exactly two parts count, a later key replaces an earlier one. Only the "Ticket" value is
// percent-decoded. An empty query gives an empty map.
QVariantMap dictionaryForQueryString(const QString& query);

// "scheme://host[:port]path": the port only when the URL has one other than 80, the path as sent,
// an IPv6 host in brackets, no query. Null for an empty URL.
QString serviceURLStringForURL(const QUrl& url);

// The browser URL of a deep link for a site: the site name, "?", the link without "/", "?" and "&"
// at its ends, then "&Secret=" and the ticket when the link holds a "?", else "?Secret=" and the
// ticket. Characters not allowed in a URL are percent-encoded. An invalid URL when the site is not
// an http or https address or the result would point anywhere but at the site.
QUrl deepLinkBrowserUrl(const QString& siteName, const QString& link, const QString& ticket);

// What a command does, in words for the question that asks the user about an unknown site.
QString effectOfModule(const QString& module);

} // namespace UrlCommand
