// The keychain storage on the Secret Service, through libsecret. Each
// keychain service is one secret item of the schema
// "org.cardservices.Keychain" in the default collection; its secret is the
// service's items in the keychain's plaintext form, its one attribute a
// SHA-256 digest of the service name, so names do not show in the clear.
// libsecret's blocking calls run one at a time under a lock. The update of a
// service reads, changes and writes back the whole secret, so it also owns a
// name on the session bus while it does (see BusWriteLock): two keychain
// objects or two processes never interleave their read-change-write.
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/core/ThreadAnnotations.h"
#include "platform/storage/detail/KeychainBackends.h"

namespace platform::detail {

namespace {

constexpr const char* kSchemaName = "org.cardservices.Keychain";
constexpr const char* kDigestAttribute = "service-digest";
constexpr const char* kLabel = "Card services keychain";
constexpr const char* kContentType = "application/octet-stream";

const SecretSchema* schema() {
    static const SecretSchema s = {kSchemaName,
                                   SECRET_SCHEMA_NONE,
                                   {
                                       {kDigestAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

ErrorPtr storageError(const std::string& text, GError* cause) {
    std::string description = text;
    if (cause && cause->message) description += ": " + std::string(cause->message);
    return Error::withDescription(Keychain::kErrorDomain, static_cast<long>(KeychainStatus::NotAvailable), description);
}

std::string serviceDigest(const std::string& service) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(service.data(), service.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0xF]);
    }
    return out;
}

// A one-entry attribute table owned by its holder.
struct Attributes {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    std::string digest;
    explicit Attributes(const std::string& service) : digest(serviceDigest(service)) {
        g_hash_table_insert(table, g_strdup(kDigestAttribute), g_strdup(digest.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error) g_error_free(error);
    }
};

// The bus name whose owner may update the keychain's secrets.
constexpr const char* kWriteLockName = "org.cardservices.Keychain.WriteLock";
constexpr guint kWriteLockWaitSeconds = 60;

// The lock of the user's Secret Service keychain updates: ownership of a
// name on the session bus, the bus through which the Secret Service is
// reached. Every process that writes the same collection uses that bus, so
// all of them take turns whatever their environment or application folder;
// the bus queues the waiters in order and hands the name on when its owner
// lets go or its connection closes (also when the process dies). Each lock
// has a connection of its own, so that two keychain objects of one process
// take turns too.
class BusWriteLock {
public:
    BusWriteLock() = default;
    BusWriteLock(const BusWriteLock&) = delete;
    BusWriteLock& operator=(const BusWriteLock&) = delete;
    ~BusWriteLock() { release(); }

    bool acquire(ErrorPtr* error) {
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        const bool ok = acquireOnContext(error);
        g_main_context_pop_thread_default(context_);
        if (!ok) release();
        return ok;
    }

private:
    struct Waiting {
        bool acquired = false;
        bool closed = false;
        bool timedOut = false;
    };

    bool acquireOnContext(ErrorPtr* error) {
        ErrorHolder failure;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &failure.error);
        if (!address) {
            if (error) *error = storageError("No session bus for the keychain lock", failure.error);
            return false;
        }
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &failure.error);
        g_free(address);
        if (!connection_) {
            if (error) *error = storageError("Could not reach the session bus for the keychain lock", failure.error);
            return false;
        }
        g_dbus_connection_set_exit_on_close(connection_, FALSE);
        // Callbacks run on this thread's own context, iterated below only.
        auto* waiting = new Waiting;  // freed when the subscription goes
        subscription_ = g_dbus_connection_signal_subscribe(
            connection_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameAcquired", "/org/freedesktop/DBus",
            kWriteLockName, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
                static_cast<Waiting*>(data)->acquired = true;
            },
            waiting, [](gpointer data) { delete static_cast<Waiting*>(data); });
        closedHandler_ =
            g_signal_connect(connection_, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer data) {
                                 static_cast<Waiting*>(data)->closed = true;
                             }),
                             waiting);
        GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", kWriteLockName, 0u), G_VARIANT_TYPE("(u)"),
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &failure.error);
        if (!reply) {
            if (error) *error = storageError("The session bus refused the keychain lock", failure.error);
            return false;
        }
        guint32 answer = 0;
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
        constexpr guint32 kPrimaryOwner = 1, kInQueue = 2;
        if (answer == kPrimaryOwner) return true;
        if (answer != kInQueue) {
            if (error) *error = storageError("The session bus refused the keychain lock", nullptr);
            return false;
        }
        GSource* timeout = g_timeout_source_new_seconds(kWriteLockWaitSeconds);
        g_source_set_callback(
            timeout,
            [](gpointer data) {
                static_cast<Waiting*>(data)->timedOut = true;
                return G_SOURCE_REMOVE;
            },
            waiting, nullptr);
        g_source_attach(timeout, context_);
        while (!waiting->acquired && !waiting->closed && !waiting->timedOut) g_main_context_iteration(context_, TRUE);
        g_source_destroy(timeout);
        g_source_unref(timeout);
        if (waiting->acquired) return true;
        if (error) {
            *error = storageError(waiting->closed ? "The session bus closed while waiting for the keychain lock"
                                                  : "Timed out waiting for the keychain lock",
                                  nullptr);
        }
        return false;
    }

    // Closing the connection gives the name up (or leaves the queue).
    void release() {
        if (connection_) {
            if (closedHandler_) g_signal_handler_disconnect(connection_, closedHandler_);
            if (subscription_) g_dbus_connection_signal_unsubscribe(connection_, subscription_);
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
            connection_ = nullptr;
        }
        if (context_) {
            // What the connection left queued here runs (and frees its data) now.
            while (g_main_context_iteration(context_, FALSE)) {
            }
            g_main_context_unref(context_);
            context_ = nullptr;
        }
        closedHandler_ = 0;
        subscription_ = 0;
    }

    GMainContext* context_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    guint subscription_ = 0;
    gulong closedHandler_ = 0;
};

class SecretServiceKeychainStorage : public KeychainStorage {
public:
    std::optional<std::vector<KeychainItem>> load(const std::string& service, ErrorPtr* error) override {
        platform::MutexLock lock(mutex_);
        return loadLocked(service, error);
    }

    bool update(const std::string& service, const std::function<bool(std::vector<KeychainItem>&)>& change,
                ErrorPtr* error) override {
        platform::MutexLock lock(mutex_);
        BusWriteLock shared;
        if (!shared.acquire(error)) return false;
        auto items = loadLocked(service, error);
        if (!items) return false;
        bool ok = true;
        if (change(*items)) ok = storeLocked(service, *items, error);
        wipeKeychainItems(*items);
        return ok;
    }

    bool isAvailable(ErrorPtr* error) override {
        platform::MutexLock lock(mutex_);
        ErrorHolder failure;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &failure.error);
        if (!service) {
            if (error) *error = storageError("The Secret Service cannot be reached", failure.error);
            return false;
        }
        // Items go to the default collection: it must exist, unlocked, or
        // every write would wait for a prompt.
        SecretCollection* collection = secret_collection_for_alias_sync(
            service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &failure.error);
        g_object_unref(service);
        if (!collection) {
            if (error) *error = storageError("The Secret Service has no default collection", failure.error);
            return false;
        }
        const bool locked = secret_collection_get_locked(collection);
        g_object_unref(collection);
        if (locked) {
            if (error) *error = storageError("The Secret Service's default collection is locked", nullptr);
            return false;
        }
        return true;
    }

private:
    std::optional<std::vector<KeychainItem>> loadLocked(const std::string& service, ErrorPtr* error)
        CS_REQUIRES(mutex_) {
        Attributes attributes(service);
        ErrorHolder failure;
        SecretValue* value = secret_password_lookupv_binary_sync(schema(), attributes.table, nullptr, &failure.error);
        if (failure.error) {
            if (value) secret_value_unref(value);
            if (error) *error = storageError("The Secret Service refused a read", failure.error);
            return std::nullopt;
        }
        if (!value) return std::vector<KeychainItem>{};
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        SecretBytes plain(reinterpret_cast<const std::uint8_t*>(bytes), length);
        secret_value_unref(value);
        auto items = decodeKeychainItems(service, plain);
        if (!items && error) {
            *error = Error::withDescription(Keychain::kErrorDomain, static_cast<long>(KeychainStatus::Decode),
                                            "A Secret Service keychain item holds malformed items.");
        }
        return items;
    }

    bool storeLocked(const std::string& service, const std::vector<KeychainItem>& items, ErrorPtr* error)
        CS_REQUIRES(mutex_) {
        Attributes attributes(service);
        ErrorHolder failure;
        if (items.empty()) {
            secret_password_clearv_sync(schema(), attributes.table, nullptr, &failure.error);
            if (failure.error) {
                if (error) *error = storageError("The Secret Service refused a removal", failure.error);
                return false;
            }
            return true;
        }
        SecretBytes plain = encodeKeychainItems(service, items);
        if (plain.empty()) {
            if (error)
                *error = Error::withDescription(Keychain::kErrorDomain, static_cast<long>(KeychainStatus::Param),
                                                "The service's items cannot be encoded.");
            return false;
        }
        // libsecret copies the bytes into its own secure memory.
        SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(plain.data()),
                                              static_cast<gssize>(plain.size()), kContentType);
        const gboolean stored = secret_password_storev_binary_sync(
            schema(), attributes.table, SECRET_COLLECTION_DEFAULT, kLabel, value, nullptr, &failure.error);
        secret_value_unref(value);
        if (!stored) {
            if (error) *error = storageError("The Secret Service refused a write", failure.error);
            return false;
        }
        return true;
    }

    // Orders this storage's Secret Service exchanges: a read-change-write
    // of one service runs whole (other processes are kept out by the
    // shared write lock).
    platform::Mutex mutex_;
};

}  // namespace

std::shared_ptr<KeychainStorage> makeSecretServiceKeychainStorage(ErrorPtr* error) {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus) {
        if (error) *error = storageError("No session bus", nullptr);
        return nullptr;
    }
    auto storage = std::make_shared<SecretServiceKeychainStorage>();
    if (!storage->isAvailable(error)) return nullptr;
    return storage;
}

}  // namespace platform::detail
