/*
 * Stores, reads and removes secrets in the desktop's Secret Service through libsecret's blocking
 * calls, keyed by a service and an account attribute under one generic schema. Each public call
 * opens its own connection; the single-item calls wrap connection and attribute table in ItemQuery
 * so both are released on every return, while the service-wide calls release them by hand. GLib
 * errors become Error values of Keychain's domain, are logged and freed. Finding nothing is not an
 * error: a lookup returns nothing and a removal reports success.
 */
#include "Keychain.h"

#include "Log.h"

#include <libsecret/secret.h>

namespace {

const SecretSchema* genericSchema()
{
    // The attribute list ends at the entry with a null name; the trailing zeros fill the schema's
    // reserved fields.
    static const SecretSchema schema = {
        "org.freedesktop.Secret.Generic",
        // Match by service and account alone, so that items stored by other tools (secret-tool
        // stores without a schema name) are found too.
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr
    };
    return &schema;
}

GHashTable* attributesFor(const QByteArray& service, const QByteArray& account)
{
    // The table keeps the given pointers without copying and frees nothing on unref, so both byte
    // arrays must outlive it.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.constData()));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.constData()));
    return attributes;
}

// Takes ownership of gerror and frees it after copying its code and message into the returned
// Error; the caller must not use it afterwards.
Error fromGError(GError* gerror, const char* operation)
{
    const QString message = QStringLiteral("Keychain %1 failed: %2")
                                .arg(QString::fromLatin1(operation), QString::fromUtf8(gerror->message));
    Error error(QString::fromLatin1(Keychain::kErrorDomain), gerror->code, message);
    qCWarning(lcPlatform).noquote() << message;
    g_error_free(gerror);
    return error;
}

SecretService* connectService(Error* error)
{
    GError* gerror = nullptr;
    // No collections are loaded up front: loading them reads every item, and fails when another
    // program deletes an item meanwhile. Lookups, stores and removals do not need them.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &gerror);
    // On failure the caller gets a null service with the error set; on success it gets a reference
    // it must release with g_object_unref.
    if (!service) {
        Error e = gerror ? fromGError(gerror, "connection")
                         : Error(QString::fromLatin1(Keychain::kErrorDomain), Keychain::ServiceUnavailable,
                                 QStringLiteral("The Secret Service is not available."));
        // Whatever code the GError carried, a failed connection is reported as ServiceUnavailable;
        // its message is kept.
        e.code = Keychain::ServiceUnavailable;
        setError(error, e);
    }
    return service;
}

// One call into the Secret Service: the connection and the item's attributes, released on exit.
class ItemQuery {
public:
    // The attribute table is built even when the connection fails, so the destructor can release
    // it unconditionally; callers check service() before using either.
    ItemQuery(const QString& service, const QString& account, Error* error)
        : m_serviceUtf8(service.toUtf8())
        , m_accountUtf8(account.toUtf8())
        , m_service(connectService(error))
        , m_attributes(attributesFor(m_serviceUtf8, m_accountUtf8))
    {
    }
    ~ItemQuery()
    {
        g_hash_table_unref(m_attributes);
        if (m_service)
            g_object_unref(m_service);
    }
    ItemQuery(const ItemQuery&) = delete;
    ItemQuery& operator=(const ItemQuery&) = delete;

    SecretService* service() const { return m_service; }
    GHashTable* attributes() const { return m_attributes; }

private:
    // Declared before m_attributes, so these arrays are constructed first and destroyed last: the
    // attribute table points into their bytes.
    const QByteArray m_serviceUtf8;
    const QByteArray m_accountUtf8;
    SecretService* m_service;
    GHashTable* m_attributes;
};

} // namespace

std::optional<QByteArray> Keychain::get(const QString& service, const QString& account, Error* error)
{
    ItemQuery query(service, account, error);
    if (!query.service())
        return std::nullopt;
    GError* gerror = nullptr;
    SecretValue* value = secret_service_lookup_sync(query.service(), genericSchema(), query.attributes(), nullptr,
                                                    &gerror);
    if (gerror) {
        setError(error, fromGError(gerror, "lookup"));
        return std::nullopt;
    }
    // No value and no GError means no item matched: the result is empty and no error is set, which
    // lets a caller tell a missing item from a failed lookup.
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // The bytes belong to the value, so they are copied before it is released.
    QByteArray secret(bytes, static_cast<qsizetype>(length));
    secret_value_unref(value);
    return secret;
}

bool Keychain::set(const QString& service, const QString& account, const QByteArray& secret, Error* error)
{
    ItemQuery query(service, account, error);
    if (!query.service())
        return false;
    // The explicit size stores every byte of the secret, zeros included.
    SecretValue* value = secret_value_new(secret.constData(), secret.size(), "application/octet-stream");
    // The label reads "service (account)", for example "sync (token)" for service sync and account
    // token.
    const QByteArray label = QStringLiteral("%1 (%2)").arg(service, account).toUtf8();
    GError* gerror = nullptr;
    // Storing with the same attributes replaces the existing item.
    const gboolean stored = secret_service_store_sync(query.service(), genericSchema(), query.attributes(),
                                                      SECRET_COLLECTION_DEFAULT, label.constData(), value,
                                                      nullptr, &gerror);
    secret_value_unref(value);
    if (!stored) {
        // A failure without a GError still yields an error, reported as ServiceUnavailable.
        setError(error, gerror ? fromGError(gerror, "store")
                               : Error(QString::fromLatin1(kErrorDomain), ServiceUnavailable,
                                       QStringLiteral("The keychain item could not be stored.")));
        return false;
    }
    return true;
}

bool Keychain::remove(const QString& service, const QString& account, Error* error)
{
    ItemQuery query(service, account, error);
    if (!query.service())
        return false;
    GError* gerror = nullptr;
    // FALSE without an error only means that nothing matched, which counts as removed.
    secret_service_clear_sync(query.service(), genericSchema(), query.attributes(), nullptr, &gerror);
    if (gerror) {
        setError(error, fromGError(gerror, "removal"));
        return false;
    }
    return true;
}

namespace {

// The attributes that select every item of a service.
GHashTable* serviceAttributes(const QByteArray& service)
{
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.constData()));
    return attributes;
}

} // namespace

std::optional<QList<std::pair<QString, QByteArray>>> Keychain::itemsOfService(const QString& service, Error* error)
{
    SecretService* secretService = connectService(error);
    if (!secretService)
        return std::nullopt;
    const QByteArray serviceUtf8 = service.toUtf8();
    GHashTable* attributes = serviceAttributes(serviceUtf8);
    GError* gerror = nullptr;
    // SECRET_SEARCH_ALL returns every match rather than the first, UNLOCK unlocks locked items,
    // and LOAD_SECRETS fetches the secrets so that secret_item_get_secret below returns them.
    GList* found = secret_service_search_sync(
        secretService, genericSchema(), attributes,
        SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, &gerror);
    // Table and connection are released right after the search; serviceUtf8 stays alive until the
    // table is gone.
    g_hash_table_unref(attributes);
    g_object_unref(secretService);
    if (gerror) {
        setError(error, fromGError(gerror, "search"));
        return std::nullopt;
    }
    QList<std::pair<QString, QByteArray>> items;
    for (GList* entry = found; entry; entry = entry->next) {
        auto* item = static_cast<SecretItem*>(entry->data);
        GHashTable* itemAttributes = secret_item_get_attributes(item);
        const auto* account = static_cast<const char*>(g_hash_table_lookup(itemAttributes, "account"));
        SecretValue* value = secret_item_get_secret(item);
        // Items without an account attribute or a loaded secret are skipped, so the list may be
        // shorter than what the search found.
        if (account && value) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            items.append({ QString::fromUtf8(account), QByteArray(bytes, static_cast<qsizetype>(length)) });
        }
        if (value)
            secret_value_unref(value);
        // The attribute table and the secret value are new references owned here, released on each
        // iteration.
        g_hash_table_unref(itemAttributes);
    }
    // Frees the list and drops its reference to every item.
    g_list_free_full(found, g_object_unref);
    return items;
}

bool Keychain::removeService(const QString& service, Error* error)
{
    SecretService* secretService = connectService(error);
    if (!secretService)
        return false;
    const QByteArray serviceUtf8 = service.toUtf8();
    GHashTable* attributes = serviceAttributes(serviceUtf8);
    GError* gerror = nullptr;
    // Clears every matching item; FALSE without an error only means that nothing matched.
    secret_service_clear_sync(secretService, genericSchema(), attributes, nullptr, &gerror);
    g_hash_table_unref(attributes);
    g_object_unref(secretService);
    if (gerror) {
        setError(error, fromGError(gerror, "removal"));
        return false;
    }
    return true;
}
