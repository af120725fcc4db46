// The keychain storage on the Secret Service, through libsecret. Each
// keychain service is one secret item of the schema
// "org.cardservices.Keychain" in the default collection; its secret is the
// service's items in the keychain's plaintext form, its one attribute a
// SHA-256 digest of the service name, so names do not show in the clear.
// libsecret's blocking calls run one at a time under a lock. The update of a
// service reads, changes and writes back the whole secret, so it also holds
// an advisory lock on a file every process of the user opens (in the
// runtime folder, else in the application's Library/Keychains): two keychain
// objects or two processes never interleave their read-change-write.
#include <fcntl.h>
#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/storage/AppFolders.h"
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

constexpr const char* kLockFileName = "org.cardservices.Keychain.lock";

// A folder only this user may write, for the lock file: the session's
// runtime folder when it is one, else the Library's keychain folder.
std::filesystem::path lockFolder(ErrorPtr* error) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        struct stat st {};
        if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0)
            return runtime;
    }
    std::filesystem::path folder = AppFolders::library() / "Keychains";
    if (folder.is_relative()) folder = std::filesystem::absolute(folder);
    ErrorPtr e;
    if (!AppFolders::createFolder(folder, &e, 0700)) {
        if (error) *error = storageError("No folder for the keychain lock", nullptr);
        return {};
    }
    return folder;
}

// The exclusive advisory lock of the user's Secret Service keychain writes,
// released with the object (also when the process dies).
class SharedWriteLock {
public:
    bool acquire(ErrorPtr* error) {
        const std::filesystem::path folder = lockFolder(error);
        if (folder.empty()) return false;
        const std::filesystem::path path = folder / kLockFileName;
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            if (error)
                *error =
                    storageError("Could not open the keychain lock: " + std::string(std::strerror(errno)), nullptr);
            return false;
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            if (error)
                *error = storageError("Could not lock the keychain: " + std::string(std::strerror(errno)), nullptr);
            return false;
        }
        return true;
    }
    SharedWriteLock() = default;
    SharedWriteLock(const SharedWriteLock&) = delete;
    SharedWriteLock& operator=(const SharedWriteLock&) = delete;
    ~SharedWriteLock() {
        if (fd_ >= 0) ::close(fd_);
    }

private:
    int fd_ = -1;
};

class SecretServiceKeychainStorage : public KeychainStorage {
public:
    std::optional<std::vector<KeychainItem>> load(const std::string& service, ErrorPtr* error) override {
        std::lock_guard lock(mutex_);
        return loadLocked(service, error);
    }

    bool update(const std::string& service, const std::function<bool(std::vector<KeychainItem>&)>& change,
                ErrorPtr* error) override {
        std::lock_guard lock(mutex_);
        SharedWriteLock shared;
        if (!shared.acquire(error)) return false;
        auto items = loadLocked(service, error);
        if (!items) return false;
        bool ok = true;
        if (change(*items)) ok = storeLocked(service, *items, error);
        wipeKeychainItems(*items);
        return ok;
    }

    bool isAvailable(ErrorPtr* error) override {
        std::lock_guard lock(mutex_);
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
    std::optional<std::vector<KeychainItem>> loadLocked(const std::string& service, ErrorPtr* error) {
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

    bool storeLocked(const std::string& service, const std::vector<KeychainItem>& items, ErrorPtr* error) {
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

    std::mutex mutex_;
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
