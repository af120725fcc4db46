#include "platform/storage/Keychain.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <map>

#include "platform/core/ErrorReporter.h"
#include "platform/core/Hex.h"
#include "platform/core/OpenSSLHandles.h"
#include "platform/core/SecretBytes.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/PropertyList.h"
#include "platform/storage/detail/KeychainBackends.h"

namespace platform {

namespace {

constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// The magic and the format version begin each sealed file and are also part of its authenticated
// data, so changing either makes the existing files undecryptable.
constexpr char kMagic[4] = {'C', 'S', 'K', 'C'};
constexpr std::uint8_t kFormatVersion = 1;
// 4 magic bytes, 1 version byte and 12 nonce bytes make 17. With the 16-byte tag at the end, a
// sealed file is 33 bytes longer than its plaintext.
constexpr std::size_t kHeaderBytes = sizeof kMagic + 1 + kNonceBytes;
// 64 MiB (67,108,864 bytes), the limit for the sealed file when it is read.
// FileKeychainStorage::update takes the header and the tag off it before writing, so that what it
// writes can be read back.
constexpr std::size_t kMaxFileBytes = 64u << 20;
constexpr const char* kKeyFileName = "device.key";
constexpr const char* kLockFileName = ".lock";

ErrorPtr keychainError(KeychainStatus status, const std::string& text) {
    return Error::withDescription(Keychain::kErrorDomain, static_cast<long>(status), text);
}

// Recovers the status that keychainError packed into the error's code. A null error or one from
// another domain carries no keychain status, so it counts as NotAvailable.
KeychainStatus statusOf(const ErrorPtr& e) {
    if (e && e->domain() == Keychain::kErrorDomain) return static_cast<KeychainStatus>(e->code());
    return KeychainStatus::NotAvailable;
}

void wipe(Bytes& bytes) { secureWipe(bytes); }

// The length is counted in bytes, not characters, so a name in a multi-byte encoding reaches the
// limit with fewer characters.
bool validName(const std::string& s) { return !s.empty() && s.size() <= Keychain::kMaxNameBytes; }

KeychainStatus checkNames(const std::string& service, const std::string& account, ErrorPtr* error) {
    if (!validName(service) || !validName(account)) {
        setError(error, keychainError(KeychainStatus::Param, "The service and the account must each be 1 to " +
                                                                 std::to_string(Keychain::kMaxNameBytes) + " bytes."));
        return KeychainStatus::Param;
    }
    return KeychainStatus::Success;
}

KeychainStatus checkDataSize(std::size_t size, ErrorPtr* error) {
    if (size > Keychain::kMaxDataBytes) {
        setError(error, keychainError(KeychainStatus::Param, "Keychain item data larger than " +
                                                                 std::to_string(Keychain::kMaxDataBytes) + " bytes."));
        return KeychainStatus::Param;
    }
    return KeychainStatus::Success;
}

// Adds the item to a service's items unless the service is full (then Param).
bool appendItem(std::vector<KeychainItem>& items, const KeychainItem& item, KeychainStatus& status) {
    // decodeKeychainItems refuses a list with more items than this, so one item too many would
    // make the service's whole file unreadable. The check comes before the push, so a full service
    // is left as it was.
    if (items.size() >= Keychain::kMaxItemsPerService) {
        status = KeychainStatus::Param;
        return false;
    }
    items.push_back(item);
    return true;
}

// Applies the change to a service's items. When the storage fails, its error
// is set, `failure` gets its status and the result is false.
bool changeItems(KeychainStorage& storage, const std::string& service,
                 const std::function<bool(std::vector<KeychainItem>&)>& change, ErrorPtr* error,
                 KeychainStatus& failure) {
    // The storage's error is caught in a local because its status is needed for `failure`,
    // whatever the caller passed as `error`.
    ErrorPtr e;
    // True means that the storage did not fail. It says nothing about whether the callback found
    // or changed anything; the callback reports that through a status of its own.
    if (storage.update(service, change, &e)) return true;
    setError(error, e);
    failure = statusOf(e);
    return false;
}

// The checks and the locked change shared by add, set and update: the names
// and the data size are checked, then `change` edits the service's items
// with the account's item (null when it has none) and sets the status,
// which starts as `initial`. A failing status other than the storage's own
// gets its error.
KeychainStatus changeAccountItem(
    platform::Mutex& mutex, KeychainStorage& storage, const std::string& service, const std::string& account,
    std::size_t dataSize, KeychainStatus initial,
    const std::function<bool(std::vector<KeychainItem>&, KeychainItem*, KeychainStatus&)>& change, ErrorPtr* error) {
    // Both checks come before the lock and the storage, so bad parameters cost no file access and
    // cannot cause a damaged file to be moved aside.
    if (auto s = checkNames(service, account, error); s != KeychainStatus::Success) return s;
    if (auto s = checkDataSize(dataSize, error); s != KeychainStatus::Success) return s;
    platform::MutexLock lock(mutex);
    KeychainStatus status = initial;
    KeychainStatus failure = KeychainStatus::Success;
    bool ok = changeItems(
        storage, service,
        [&](std::vector<KeychainItem>& items) {
            auto it = std::find_if(items.begin(), items.end(),
                                   [&](const KeychainItem& existing) { return existing.account == account; });
            // The pointer leads into the vector itself, so an edit through it changes the list to
            // be stored. It holds only until the vector grows or shrinks: a callback may edit the
            // item or append, but must not use the pointer after appending.
            return change(items, it == items.end() ? nullptr : &*it, status);
        },
        error, failure);
    // The storage's failure goes first: the callback may already have set Success before the write
    // failed, and returning `status` would then report an item that was not stored.
    if (!ok) return failure;
    // The names and the size have passed by now, so Param can only come from appendItem finding
    // the service full. A new callback that sets Param for another reason would get this text too.
    if (status == KeychainStatus::Param) {
        setError(error, keychainError(status, "The service holds too many items."));
    } else if (status != KeychainStatus::Success) {
        setError(error, keychainError(status, keychainStatusDescription(status)));
    }
    return status;
}

// ---------------------------------------------------------------------------
// The plaintext form of one service's items. Written as "CSKI", a version
// byte, then the service and each item as length-prefixed fields (big-endian
// 32-bit lengths), so that the secrets pass only through wiping buffers;
// files of the earlier form, a binary property list, are still read.

constexpr char kItemsMagic[4] = {'C', 'S', 'K', 'I'};
constexpr std::uint8_t kItemsVersion = 2;

void putLength(SecretBytes& out, std::size_t& at, std::size_t length) {
    // Takes the top byte first: a length of 300 (0x0000012C) is written as 00 00 01 2C. There is
    // no bounds check here; encodeKeychainItems has sized the buffer beforehand.
    for (int shift = 24; shift >= 0; shift -= 8) out.data()[at++] = static_cast<std::uint8_t>(length >> shift);
}

void putField(SecretBytes& out, std::size_t& at, const std::uint8_t* data, std::size_t length) {
    putLength(out, at, length);
    // An empty field is its four zero length bytes alone. The copy is skipped because an empty
    // vector's data() may be null, which memcpy does not allow even for zero bytes.
    if (length) std::memcpy(out.data() + at, data, length);
    at += length;
}

// Reads a length-prefixed field; false when it runs past the end.
bool takeField(const SecretBytes& in, std::size_t& at, const std::uint8_t*& data, std::size_t& length) {
    // `at` never passes the end, so the subtraction cannot wrap. Comparing with the bytes that
    // remain, rather than adding the length to `at`, also keeps a huge damaged length from
    // overflowing.
    if (in.size() - at < 4) return false;
    length = 0;
    for (int i = 0; i < 4; ++i) length = (length << 8) | in[at++];
    if (length > in.size() - at) return false;
    // The field is not copied: `data` points into `in` and is valid only as long as that buffer
    // is.
    data = in.data() + at;
    at += length;
    return true;
}

// Reads the earlier property-list form. Nothing here writes it, so a service's file changes to the
// current form the next time its items are stored.
std::optional<std::vector<KeychainItem>> decodePropertyListItems(const std::string& service, const Bytes& plain) {
    PropertyList::ReadOptions options;
    options.maxBytes = kMaxFileBytes;
    options.maxDepth = 4;
    Value root = PropertyList::read(plain, options);
    if (!root.isDictionary() || root["service"] != Value(service) || !root["items"].isArray()) return std::nullopt;
    std::vector<KeychainItem> out;
    for (const Value& v : root["items"].arrayRef()) {
        auto* account = v["account"].asString();
        auto* data = v["data"].asData();
        auto* accessibility = v["accessibility"].asString();
        auto presence = v["userPresence"].asBool();
        // One malformed item refuses the whole list. Skipping it would give a shortened list that
        // the next write would store as if it were complete.
        if (!account || !data || !accessibility || !presence) return std::nullopt;
        auto a = keychainAccessibilityFromName(*accessibility);
        if (!a || !validName(*account)) return std::nullopt;
        out.push_back(KeychainItem{service, *account, *data, *a, *presence});
    }
    return out;
}

// The position in this table is the byte stored in the file: WhenUnlockedThisDeviceOnly, the third
// entry, is stored as 2. New values may only be added at the end; reordering would change the
// meaning of items already stored.
constexpr KeychainAccessibility kAccessibilities[] = {
    KeychainAccessibility::WhenUnlocked, KeychainAccessibility::AfterFirstUnlock,
    KeychainAccessibility::WhenUnlockedThisDeviceOnly, KeychainAccessibility::AfterFirstUnlockThisDeviceOnly,
    KeychainAccessibility::WhenPasscodeSetThisDeviceOnly};

std::uint8_t accessibilityIndex(KeychainAccessibility accessibility) {
    for (std::uint8_t i = 0; i < std::size(kAccessibilities); ++i) {
        if (kAccessibilities[i] == accessibility) return i;
    }
    // Reached only for a value that is not in the table. It is then stored as WhenUnlocked, the
    // same fallback that keychainAccessibilityName uses.
    return 0;
}

}  // namespace

namespace detail {

// Wipes the data alone; the items stay in the vector with their account names, so callers may
// still count or list them.
void wipeKeychainItems(std::vector<KeychainItem>& items) {
    for (auto& item : items) secureWipe(item.data);
}

SecretBytes encodeKeychainItems(const std::string& service, const std::vector<KeychainItem>& items) {
    // The size must match the writes below byte for byte, since they do not check bounds. For the
    // service "app" the fixed part is 4 + 1 + 4 + 3 + 4 = 16 bytes; an item with the account "bob"
    // and 5 data bytes adds 4 + 3 + 2 + 4 + 5 = 18, which makes 34. A field added to the format
    // has to be added here as well.
    std::size_t size = sizeof kItemsMagic + 1 + 4 + service.size() + 4;
    for (const auto& item : items) size += 4 + item.account.size() + 2 + 4 + item.data.size();
    // An empty buffer is the sign for "too large". It cannot be mistaken for a real result,
    // because even a list without items encodes to a magic, a version, the service and a count.
    if (size > kMaxFileBytes) return SecretBytes();
    SecretBytes out(size);
    std::size_t at = 0;
    std::memcpy(out.data(), kItemsMagic, sizeof kItemsMagic);
    at += sizeof kItemsMagic;
    out.data()[at++] = kItemsVersion;
    putField(out, at, reinterpret_cast<const std::uint8_t*>(service.data()), service.size());
    putLength(out, at, items.size());
    for (const auto& item : items) {
        putField(out, at, reinterpret_cast<const std::uint8_t*>(item.account.data()), item.account.size());
        out.data()[at++] = accessibilityIndex(item.accessibility);
        out.data()[at++] = item.requiresUserPresence ? 1 : 0;
        putField(out, at, item.data.data(), item.data.size());
    }
    return out;
}

std::optional<std::vector<KeychainItem>> decodeKeychainItems(const std::string& service, const SecretBytes& plain) {
    // Whatever does not start with the magic, even a few stray bytes, is tried as the earlier
    // form. The size is checked first so that memcmp stays within the buffer.
    if (plain.size() < sizeof kItemsMagic + 1 || std::memcmp(plain.data(), kItemsMagic, sizeof kItemsMagic) != 0)
        return decodePropertyListItems(service, plain.bytes());
    std::size_t at = sizeof kItemsMagic;
    // The magic has matched, so another version number is a refusal and not a reason to try the
    // property-list reader.
    if (plain[at++] != kItemsVersion) return std::nullopt;
    const std::uint8_t* field = nullptr;
    std::size_t length = 0;
    // The plaintext names its own service, so a list that belongs to another service is refused
    // even when it decodes well.
    if (!takeField(plain, at, field, length) ||
        std::string_view(reinterpret_cast<const char*>(field), length) != service)
        return std::nullopt;
    if (plain.size() - at < 4) return std::nullopt;
    std::size_t count = 0;
    for (int i = 0; i < 4; ++i) count = (count << 8) | plain[at++];
    // The count is checked before reserve, so a damaged one, which could be as large as
    // 4,294,967,295, does not lead to a huge allocation.
    if (count > Keychain::kMaxItemsPerService) return std::nullopt;
    std::vector<KeychainItem> out;
    out.reserve(count);
    for (std::size_t n = 0; n < count; ++n) {
        KeychainItem item;
        item.service = service;
        // A bad item leaves the loop instead of returning. The list is then shorter than `count`,
        // and the check after the loop wipes the secrets already decoded before it refuses.
        if (!takeField(plain, at, field, length)) break;
        item.account.assign(reinterpret_cast<const char*>(field), length);
        if (plain.size() - at < 2) break;
        const std::uint8_t accessibility = plain[at++];
        const std::uint8_t presence = plain[at++];
        // An accessibility byte past the table would index out of bounds, and a presence byte
        // other than 0 or 1 is something encodeKeychainItems does not write. Both count as damage.
        if (accessibility >= std::size(kAccessibilities) || presence > 1 || !validName(item.account)) break;
        item.accessibility = kAccessibilities[accessibility];
        item.requiresUserPresence = presence == 1;
        // The secret is copied last, after everything else in the item has passed, so an item
        // dropped by one of the breaks holds no secret that would need wiping.
        if (!takeField(plain, at, field, length) || length > Keychain::kMaxDataBytes) break;
        item.data.assign(field, field + length);
        out.push_back(std::move(item));
    }
    // Catches a list that ended early and also bytes left over after the last item: the buffer has
    // to be used up exactly, as the encoder fills it.
    if (out.size() != count || at != plain.size()) {
        wipeKeychainItems(out);
        return std::nullopt;
    }
    return out;
}

}  // namespace detail

namespace {

// ---------------------------------------------------------------------------

// Wipes the items' data when it leaves scope.
struct WipedItems {
    // It cannot be copied, since a copy would be one more set of secrets in memory. Resetting
    // `items` first keeps the destructor from touching them.
    std::optional<std::vector<KeychainItem>> items;
    WipedItems() = default;
    WipedItems(const WipedItems&) = delete;
    WipedItems& operator=(const WipedItems&) = delete;
    ~WipedItems() {
        if (items) detail::wipeKeychainItems(*items);
    }
};

// Keeps the lists in a map for the life of the object. It follows the same contract as the file
// storage: an unknown service loads as an empty list, a change that returns false stores nothing,
// and a service left without items has no entry.
class MemoryKeychainStorage : public KeychainStorage {
public:
    std::optional<std::vector<KeychainItem>> load(const std::string& service, ErrorPtr*) override {
        platform::MutexLock lock(mutex_);
        auto it = services_.find(service);
        // Gives out a copy, which the caller has to wipe; the stored list stays as it is.
        return it == services_.end() ? std::vector<KeychainItem>{} : it->second;
    }
    bool update(const std::string& service, const std::function<bool(std::vector<KeychainItem>&)>& change,
                ErrorPtr*) override {
        platform::MutexLock lock(mutex_);
        auto it = services_.find(service);
        WipedItems changed;
        // The callback works on a copy, so if it returns false, or throws, the stored list is
        // unchanged and the copy is wiped on the way out.
        changed.items = it == services_.end() ? std::vector<KeychainItem>{} : it->second;
        auto& items = *changed.items;
        if (!change(items)) return true;
        // The old list is wiped while it can still be reached. Erasing the entry or assigning over
        // it would free its buffers with the secrets still in them.
        if (it != services_.end()) detail::wipeKeychainItems(it->second);
        if (items.empty())
            services_.erase(service);
        else
            services_[service] = std::move(items);
        // The buffers belong to the map now, or the list was empty, so there is nothing left for
        // the destructor to wipe.
        changed.items.reset();
        return true;
    }
    bool isAvailable(ErrorPtr*) override { return true; }

private:
    platform::Mutex mutex_;
    std::map<std::string, std::vector<KeychainItem>> services_ CS_GUARDED_BY(mutex_);
};

// Every operation fails with the reason the real storage could not be opened.
class UnavailableKeychainStorage : public KeychainStorage {
public:
    explicit UnavailableKeychainStorage(ErrorPtr reason) : reason_(std::move(reason)) {}
    std::optional<std::vector<KeychainItem>> load(const std::string&, ErrorPtr* error) override {
        setError(error, reason_);
        return std::nullopt;
    }
    bool update(const std::string&, const std::function<bool(std::vector<KeychainItem>&)>&, ErrorPtr* error) override {
        setError(error, reason_);
        return false;
    }
    bool isAvailable(ErrorPtr* error) override {
        setError(error, reason_);
        return false;
    }

private:
    ErrorPtr reason_;
};

std::string octalMode(mode_t mode) {
    char buf[8];
    // Keeps the permission bits with setuid, setgid and sticky, at most four octal digits: a
    // folder's st_mode of 040755 gives "0755". Four digits and the terminator fit in the buffer.
    std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
    return buf;
}

// Keeps one encrypted file per service in a private folder, beside the device key and a lock file.
// Each load or update checks the folder and takes the file lock first, so several processes can
// share a folder. Apart from the folder and the key, both fixed once make returns, nothing is
// cached: each call reads the file again.
class FileKeychainStorage : public KeychainStorage {
public:
    static std::shared_ptr<FileKeychainStorage> make(const std::filesystem::path& folder, std::optional<Bytes> key,
                                                     ErrorPtr* error) {
        // A relative path would follow the process's working directory, and a later change of
        // directory would lead to a different keychain.
        if (folder.empty() || !folder.is_absolute()) {
            setError(error,
                     keychainError(KeychainStatus::NotAvailable, "The keychain folder must be an absolute path."));
            return nullptr;
        }
        std::error_code ec;
        // symlink_status looks at the path itself, so a link counts as existing even when it leads
        // nowhere. It is not created over, and checkFolder then refuses it.
        if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) {
            ErrorPtr e;
            if (!AppFolders::createFolder(folder, &e, 0700)) {
                setError(error, keychainError(KeychainStatus::NotAvailable,
                                              "Could not create the keychain folder: " + e->localizedDescription()));
                return nullptr;
            }
        }
        auto storage = std::shared_ptr<FileKeychainStorage>(new FileKeychainStorage(folder));
        // The folder has to pass before the next steps, which delete files in it and read or
        // create a key there.
        if (!storage->checkFolder(error)) return nullptr;
        storage->removeStaleTemporaryFiles();
        // With a key from the caller, the device key file is neither read nor made. Each opener of
        // the folder then has to bring the same key, because both the file names and the
        // encryption depend on it.
        if (key) {
            if (key->size() != Keychain::kKeyBytes) {
                setError(error, keychainError(KeychainStatus::Param, "The keychain key must be 32 bytes."));
                return nullptr;
            }
            storage->key_ = SecretBytes(std::move(*key));
        } else if (!storage->loadDeviceKey(error)) {
            return nullptr;
        }
        return storage;
    }

    std::optional<std::vector<KeychainItem>> load(const std::string& service, ErrorPtr* error) override {
        // Checked again on each call, since the folder's mode, owner or very existence may have
        // changed after the storage was opened.
        if (!checkFolder(error)) return std::nullopt;
        Lock lock;
        // The shared lock lets readers run side by side and keeps a writer's exclusive lock out
        // until the file has been read.
        if (!lock.acquire(folder_ / kLockFileName, LOCK_SH, error)) return std::nullopt;
        return loadLocked(service, error);
    }

    bool update(const std::string& service, const std::function<bool(std::vector<KeychainItem>&)>& change,
                ErrorPtr* error) override {
        if (!checkFolder(error)) return false;
        Lock lock;
        // Held from the load to the write, so that no other process's change can fall between them
        // and be lost. `change` runs under this lock and must not use the same folder's storage:
        // flock would treat the second open as a rival and wait for ever.
        if (!lock.acquire(folder_ / kLockFileName, LOCK_EX, error)) return false;
        WipedItems loaded;
        ErrorPtr loadError;
        loaded.items = loadLocked(service, &loadError);
        // Only Decode, meaning content that cannot be used, lets the file be moved. A read that
        // failed with NotAvailable may work next time, so the file stays in place and the update
        // fails.
        if (!loaded.items && loadError && loadError->code() == static_cast<long>(KeychainStatus::Decode)) {
            // A file that no longer decrypts or decodes would refuse every
            // write, logout and re-enrolment of its service for good: it is
            // moved aside, and the service starts again empty.
            ErrorPtr asideError;
            auto aside = AppFolders::moveAside(fileFor(service), ".damaged", &asideError);
            if (!aside) {
                setError(error, loadError);
                return false;
            }
            reportError("FileKeychainStorage::update", __LINE__,
                        "A keychain file that could not be read was moved aside to " + aside->filename().string());
            // The operation then sees a service without items: an add stores its item in a new
            // file, while an update or a remove finds nothing and ends with ItemNotFound.
            loaded.items = std::vector<KeychainItem>{};
        }
        auto& items = loaded.items;
        if (!items) {
            setError(error, loadError);
            return false;
        }
        // The callback declined to store anything, for example on a duplicate. That is no storage
        // failure, so the result is true and the file is not rewritten.
        if (!change(*items)) return true;
        std::filesystem::path file = fileFor(service);
        if (file.empty()) {
            setError(error, keychainError(KeychainStatus::NotAvailable, "Could not name a keychain file."));
            return false;
        }
        // An empty list is stored as no file at all, which loadLocked reads back as an empty list.
        // ENOENT is fine, as the service may not have had a file.
        if (items->empty()) {
            if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
                setError(error, keychainError(KeychainStatus::NotAvailable, "Could not remove a keychain file: " +
                                                                                std::string(std::strerror(errno))));
                return false;
            }
            return true;
        }
        SecretBytes plain = detail::encodeKeychainItems(service, *items);
        // An empty buffer is the encoder's sign for "too large". The upper bound is 67,108,864 -
        // 17 - 16 = 67,108,831 bytes, so that the sealed file still passes the read limit; a
        // larger one could be written but not loaded again.
        if (plain.empty() || plain.size() > kMaxFileBytes - kHeaderBytes - kTagBytes) {
            setError(error, keychainError(KeychainStatus::Param, "The service's items are too large to store."));
            return false;
        }
        auto sealed = seal(service, plain.bytes(), error);
        if (!sealed) return false;
        ErrorPtr writeError;
        // The file is replaced as a whole, so a failure before that point leaves the earlier list
        // in place.
        if (!AppFolders::writeFileAtomically(file, *sealed, 0600, &writeError)) {
            setError(error, keychainError(KeychainStatus::NotAvailable,
                                          "Could not write a keychain file: " + writeError->localizedDescription()));
            return false;
        }
        return true;
    }

    bool isAvailable(ErrorPtr* error) override { return checkFolder(error); }

private:
    explicit FileKeychainStorage(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // An advisory lock on the folder's lock file, released with the object.
    struct Lock {
        int fd = -1;
        bool acquire(const std::filesystem::path& path, int how, ErrorPtr* error) {
            // O_CLOEXEC keeps the descriptor out of programs started by exec, where it would go on
            // holding the lock. The lock file holds no data and is not removed: a process that
            // recreated it would lock a different file from one that still had the old one open.
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0) {
                setError(error, keychainError(KeychainStatus::NotAvailable, "Could not open the keychain lock: " +
                                                                                std::string(std::strerror(errno))));
                return false;
            }
            while (::flock(fd, how) != 0) {
                // A signal can interrupt the wait for the lock, and it is then taken up again.
                // Without this a harmless signal would fail the keychain call.
                if (errno == EINTR) continue;
                setError(error, keychainError(KeychainStatus::NotAvailable,
                                              "Could not lock the keychain: " + std::string(std::strerror(errno))));
                return false;
            }
            return true;
        }
        ~Lock() {
            // Closing the descriptor releases the lock, on the early returns of load and update
            // too.
            if (fd >= 0) ::close(fd);
        }
    };

    // Removes what writers that died midway left: the temporary files of
    // service files (".kc-<digest>.item.tmp-<hex>") and of the key file.
    void removeStaleTemporaryFiles() const {
        static constexpr std::string_view kItemTemporary = ".item.tmp-";
        std::error_code ec;
        // The names are collected first and made unique, since one service file may have left
        // several temporaries and one call clears them for that file.
        std::vector<std::filesystem::path> targets;
        for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            const auto at = name.find(kItemTemporary);
            if (name.rfind(".kc-", 0) != 0 || at == std::string::npos) continue;
            // Cuts the service file's name out of the temporary one. For ".kc-ab.item.tmp-12" the
            // match is at 6, so 6 + 5 - 1 = 10 characters from position 1 give "kc-ab.item"; the 5
            // is the length of ".item" and the 1 is the leading dot.
            targets.push_back(folder_ / name.substr(1, at + 5 - 1));
        }
        std::sort(targets.begin(), targets.end());
        targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
        for (const auto& target : targets) AppFolders::removeStaleTemporaryFiles(target);
        // The key file's temporary copies are named after the process that
        // made them (".device.key.new-<pid>-<hex>", formerly without the
        // random part); those of processes that are gone are removed, and so
        // is anything under such a name that no writer makes (a folder).
        const std::string keyPrefix = std::string(".") + kKeyFileName + ".new-";
        for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.rfind(keyPrefix, 0) != 0) continue;
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) != 0) continue;
            if (!S_ISREG(st.st_mode)) {
                std::error_code removeError;
                std::filesystem::remove_all(it->path(), removeError);
                continue;
            }
            const std::string rest = name.substr(keyPrefix.size());
            pid_t pid = 0;
            auto [stop, failure] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
            // A name without a valid process id is left alone. Ids of zero or less must not reach
            // kill below, where they stand for process groups rather than one process.
            if (failure != std::errc() || pid <= 0) continue;
            // The number has to end the name or be followed by "-": "4321" and "4321-9f" are both
            // taken as process 4321, while "4321x" is passed over.
            if (stop != rest.data() + rest.size() && *stop != '-') continue;
            // Signal 0 sends nothing and only asks whether the process exists. Just ESRCH means
            // that it is gone; EPERM means that it runs as another user, so its file stays. If the
            // number has been reused by a new process, the file stays as well.
            if (::kill(pid, 0) != 0 && errno == ESRCH) ::unlink(it->path().c_str());
        }
    }

    bool checkFolder(ErrorPtr* error) const {
        struct stat st {};
        // lstat does not follow a link, so a link in the folder's place fails the next test even
        // when it leads to a proper folder.
        if (::lstat(folder_.c_str(), &st) != 0) {
            setError(error,
                     keychainError(KeychainStatus::NotAvailable, "The keychain folder " + folder_.string() +
                                                                     " cannot be read: " + std::strerror(errno)));
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            setError(error, keychainError(KeychainStatus::NotAvailable,
                                          "The keychain folder " + folder_.string() + " is not a folder."));
            return false;
        }
        if (st.st_uid != ::geteuid()) {
            setError(error, keychainError(KeychainStatus::NotAvailable,
                                          "The keychain folder " + folder_.string() + " belongs to another user."));
            return false;
        }
        // The comparison is exact and takes in the special bits: 0755 is refused, and so is 02700.
        // The mode is reported, not corrected.
        if ((st.st_mode & 07777) != 0700) {
            setError(error, keychainError(KeychainStatus::NotAvailable, "The keychain folder " + folder_.string() +
                                                                            " has mode " + octalMode(st.st_mode) +
                                                                            "; it must be 0700."));
            return false;
        }
        return true;
    }

    // Reads the device key file, or makes it when there is none. Every
    // opener of a folder, in this process or another, ends with the key that
    // the file holds: the key is taken only from the file, or once the file
    // made here is in place.
    bool loadDeviceKey(ErrorPtr* error) {
        std::filesystem::path path = folder_ / kKeyFileName;
        // Each round reads the file or makes it; when another opener made it
        // first (or it went away again) it is looked for once more.
        for (int attempt = 0; attempt < 4; ++attempt) {
            int fd = openDeviceKeyFile(path);
            if (fd >= 0) return readDeviceKey(fd, path, error);
            // Only a file that does not exist may be made. A key file that is there but cannot be
            // opened must not be replaced, as the files sealed with its key could not be read with
            // a new one.
            if (errno != ENOENT) {
                setError(error,
                         keychainError(KeychainStatus::NotAvailable, "The keychain key file " + path.string() +
                                                                         " cannot be opened: " + std::strerror(errno)));
                return false;
            }
            switch (createDeviceKey(path, error)) {
                case KeyCreation::Made:
                    return true;
                case KeyCreation::Failed:
                    return false;
                // Another opener's file is in place now, so the next round opens it and takes that
                // key.
                case KeyCreation::AnotherWasFirst:
                    break;
            }
        }
        setError(error, keychainError(KeychainStatus::NotAvailable,
                                      "The keychain key file " + path.string() + " keeps disappearing."));
        return false;
    }

    // The key file opened for reading (-1 with errno when it cannot be).
    // O_NONBLOCK: a FIFO or device in the key's place must not block the
    // open; readDeviceKey refuses anything but a regular file.
    static int openDeviceKeyFile(const std::filesystem::path& path) {
        return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    }

    // Takes the key from the open key file (closed here) after checking it.
    bool readDeviceKey(int fd, const std::filesystem::path& path, ErrorPtr* error) {
        struct stat st {};
        // fstat looks at the file already open, so the checks apply to the very file the key is
        // read from, even if the name is given to another file meanwhile.
        bool ok = ::fstat(fd, &st) == 0;
        std::string problem;
        if (!ok || !S_ISREG(st.st_mode))
            problem = "is not a regular file";
        else if (st.st_uid != ::geteuid())
            problem = "belongs to another user";
        else if ((st.st_mode & 07777) != 0600)
            problem = "has mode " + octalMode(st.st_mode) + "; it must be 0600";
        else if (st.st_size != static_cast<off_t>(Keychain::kKeyBytes))
            problem = "does not hold a 32-byte key";
        // Read into a local, so that key_ stays as it was when a check or the read fails.
        SecretBytes key(Keychain::kKeyBytes);
        if (problem.empty()) {
            std::size_t got = 0;
            // read may return fewer bytes than asked for, so it continues until all have arrived.
            // An end of file before that leaves `got` short, which is reported as a problem.
            while (got < Keychain::kKeyBytes) {
                ssize_t n = ::read(fd, key.data() + got, Keychain::kKeyBytes - got);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            if (got != Keychain::kKeyBytes) problem = "could not be read";
        }
        ::close(fd);
        if (!problem.empty()) {
            setError(error, keychainError(KeychainStatus::NotAvailable,
                                          "The keychain key file " + path.string() + " " + problem + "."));
            return false;
        }
        key_ = std::move(key);
        return true;
    }

    // Made means that key_ holds the new key, and Failed that the error is set. AnotherWasFirst
    // sets neither: the caller is expected to read the file that won.
    enum class KeyCreation { Made, AnotherWasFirst, Failed };

    // Makes a fresh key and puts it in place under a temporary name of this
    // call alone (the process id, then random digits), linked to the key
    // file's name without replacing, so that a key file is always whole. The
    // key is this storage's only once the link is made; when another opener
    // linked first, its key is the folder's, to be read.
    KeyCreation createDeviceKey(const std::filesystem::path& path, ErrorPtr* error) {
        SecretBytes key(Keychain::kKeyBytes);
        if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
            setError(error, keychainError(KeychainStatus::NotAvailable, "No random bytes for the keychain key."));
            return KeyCreation::Failed;
        }
        const std::string prefix = std::string(".") + kKeyFileName + ".new-" + std::to_string(::getpid()) + "-";
        std::filesystem::path temp;
        int fd = -1;
        // Only a name that is already taken is worth another try, with new random digits. Other
        // errors would come back each time and end the loop at once.
        for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
            std::uint8_t nonce[8] = {};
            if (RAND_bytes(nonce, sizeof nonce) != 1) break;
            temp = folder_ / (prefix + hexString(std::span<const std::uint8_t>(nonce, sizeof nonce)));
            fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0 && errno != EEXIST) break;
        }
        // fchmod gives exactly 0600 whatever the umask took away, because readDeviceKey accepts no
        // other mode. The fsync comes before the link, so the final name does not appear for
        // contents that have not reached the disk.
        bool ok = fd >= 0 && ::fchmod(fd, 0600) == 0 &&
                  ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
        if (fd >= 0 && ::close(fd) != 0) ok = false;
        int linkErrno = 0;
        // link fails with EEXIST when the name is taken, where a rename would replace the other
        // opener's key, with which files may already be sealed.
        if (ok && ::link(temp.c_str(), path.c_str()) != 0) {
            // Kept here because the unlink below may change errno.
            linkErrno = errno;
            ok = false;
        }
        // Needed after success as well: the key file is reached through its own link, and the
        // temporary name would only be left over.
        if (fd >= 0) ::unlink(temp.c_str());
        // Tested before `ok`, which is false here too: losing the race is not a failure and sets
        // no error.
        if (linkErrno == EEXIST) return KeyCreation::AnotherWasFirst;
        if (!ok) {
            setError(error, keychainError(KeychainStatus::NotAvailable,
                                          "Could not create the keychain key file " + path.string() + "."));
            return KeyCreation::Failed;
        }
        // Syncs the folder so that the new name also survives a crash. The outcome is not checked,
        // as the key file is already in place and usable.
        int dfd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
        key_ = std::move(key);
        return KeyCreation::Made;
    }

    // The file of a service: a keyed digest of its name, so names do not show.
    std::filesystem::path fileFor(const std::string& service) const {
        // sizeof hashes the label together with its trailing zero bytes, so any edit to it renames
        // each service's file and the existing ones are no longer found.
        static constexpr char kLabel[] = "keychain-service-file-name\0";
        std::uint8_t digest[EVP_MAX_MD_SIZE] = {};
        unsigned int length = 0;
        EvpMdCtxPtr ctx(EVP_MD_CTX_new());
        if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
            EVP_DigestUpdate(ctx.get(), key_.data(), key_.size()) != 1 ||
            EVP_DigestUpdate(ctx.get(), kLabel, sizeof kLabel) != 1 ||
            EVP_DigestUpdate(ctx.get(), service.data(), service.size()) != 1 ||
            EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length < 20)
            return {};
        return folder_ / ("kc-" + hexString(std::span<const std::uint8_t>(digest, 20)) + ".item");
    }

    // Authenticated with the contents but not stored in clear. The service name in it binds a file
    // to its service: copied under another service's file name, it fails to decrypt.
    Bytes associatedData(const std::string& service) const {
        Bytes aad(kMagic, kMagic + sizeof kMagic);
        aad.push_back(kFormatVersion);
        aad.insert(aad.end(), service.begin(), service.end());
        return aad;
    }

    std::optional<Bytes> seal(const std::string& service, const Bytes& plain, ErrorPtr* error) const {
        const std::size_t start = kHeaderBytes;
        // The layout is header, ciphertext, tag. GCM output is as long as its input, so the buffer
        // has its final size from the start and each part is written in place.
        Bytes out(kHeaderBytes + plain.size() + kTagBytes, 0);
        std::memcpy(out.data(), kMagic, sizeof kMagic);
        out[sizeof kMagic] = kFormatVersion;
        std::uint8_t* nonce = out.data() + sizeof kMagic + 1;
        // GCM must not use a nonce twice with the same key, so each write draws a new one, even
        // for an unchanged list. It is kept in the header because decryption needs it.
        if (RAND_bytes(nonce, static_cast<int>(kNonceBytes)) != 1) {
            setError(error, keychainError(KeychainStatus::NotAvailable, "No random bytes for the keychain."));
            return std::nullopt;
        }
        Bytes aad = associatedData(service);
        EvpCipherCtxPtr owner(EVP_CIPHER_CTX_new());
        EVP_CIPHER_CTX* ctx = owner.get();
        int len = 0, total = 0;
        // The order matters: the cipher is chosen first, then the nonce length, and only then are
        // the key and the nonce set. The update without an output buffer feeds in the associated
        // data, which has to come before the plaintext.
        bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
                  EVP_EncryptInit_ex(ctx, nullptr, nullptr, key_.data(), nonce) == 1 &&
                  EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1 &&
                  EVP_EncryptUpdate(ctx, out.data() + start, &len, plain.data(), static_cast<int>(plain.size())) == 1;
        // The last update has overwritten `len`, so this counts the ciphertext alone and not the
        // associated data.
        total = len;
        ok = ok && EVP_EncryptFinal_ex(ctx, out.data() + start + total, &len) == 1;
        total += len;
        // GCM adds no padding, so the total must equal the plaintext's size. The tag exists only
        // after the final step and is fetched here to stand right behind the ciphertext.
        ok = ok && static_cast<std::size_t>(total) == plain.size() &&
             EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), out.data() + start + total) ==
                 1;
        if (!ok) {
            setError(error, keychainError(KeychainStatus::NotAvailable, "Keychain encryption failed."));
            return std::nullopt;
        }
        return out;
    }

    bool unseal(const std::string& service, const Bytes& sealed, SecretBytes& plain) const {
        // The size is checked first: below 17 + 16 = 33 bytes the length computed further down
        // would wrap round. At exactly 33 the ciphertext is empty.
        if (sealed.size() < kHeaderBytes + kTagBytes || std::memcmp(sealed.data(), kMagic, sizeof kMagic) != 0 ||
            sealed[sizeof kMagic] != kFormatVersion)
            return false;
        const std::uint8_t* nonce = sealed.data() + sizeof kMagic + 1;
        const std::uint8_t* cipher = sealed.data() + kHeaderBytes;
        // For a file of 67 bytes this gives 67 - 17 - 16 = 34 bytes of ciphertext, and a plaintext
        // of the same length.
        std::size_t cipherLength = sealed.size() - kHeaderBytes - kTagBytes;
        // A copy, because EVP_CIPHER_CTX_ctrl takes a pointer that is not const while `sealed` is.
        Bytes tag(sealed.end() - kTagBytes, sealed.end());
        Bytes aad = associatedData(service);
        plain = SecretBytes(cipherLength);
        EvpCipherCtxPtr owner(EVP_CIPHER_CTX_new());
        EVP_CIPHER_CTX* ctx = owner.get();
        int len = 0, total = 0;
        bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
                  EVP_DecryptInit_ex(ctx, nullptr, nullptr, key_.data(), nonce) == 1 &&
                  EVP_DecryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1 &&
                  EVP_DecryptUpdate(ctx, plain.data(), &len, cipher, static_cast<int>(cipherLength)) == 1;
        total = len;
        // The tag has to be set before the final step, which compares it. Until that returns 1,
        // `plain` holds output that has not been authenticated.
        ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) == 1 &&
             EVP_DecryptFinal_ex(ctx, plain.data() + total, &len) == 1;
        // Unauthenticated output must not reach the decoder, so it is dropped on failure.
        if (!ok) plain.clear();
        return ok;
    }

    // The caller holds the folder's lock, shared or exclusive. The status tells update what to do:
    // Decode stands for contents that cannot be used, which it moves aside, and NotAvailable for a
    // failure that leaves the file where it is.
    std::optional<std::vector<KeychainItem>> loadLocked(const std::string& service, ErrorPtr* error) const {
        std::filesystem::path file = fileFor(service);
        if (file.empty()) {
            setError(error, keychainError(KeychainStatus::NotAvailable, "Could not name a keychain file."));
            return std::nullopt;
        }
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0) {
            // A missing file is the normal state of a service that has no items, not an error.
            if (errno == ENOENT) return std::vector<KeychainItem>{};
            setError(error, keychainError(KeychainStatus::NotAvailable,
                                          "Could not read a keychain file: " + std::string(std::strerror(errno))));
            return std::nullopt;
        }
        if (!S_ISREG(st.st_mode)) {
            // A folder, link or other thing in a service file's place is
            // damage like an unreadable file: a write moves it aside.
            setError(error, keychainError(KeychainStatus::Decode, "A keychain file is not a regular file."));
            return std::nullopt;
        }
        ErrorPtr readError;
        auto sealed = AppFolders::readFile(file, kMaxFileBytes, &readError);
        if (!sealed) {
            setError(error, keychainError(KeychainStatus::NotAvailable,
                                          "Could not read a keychain file: " + readError->localizedDescription()));
            return std::nullopt;
        }
        SecretBytes plain;
        if (!unseal(service, *sealed, plain)) {
            setError(error, keychainError(KeychainStatus::Decode,
                                          "A keychain file could not be decrypted (wrong key or damaged file)."));
            return std::nullopt;
        }
        auto items = detail::decodeKeychainItems(service, plain);
        if (!items) {
            setError(error, keychainError(KeychainStatus::Decode, "A keychain file holds malformed items."));
            return std::nullopt;
        }
        return items;
    }

    std::filesystem::path folder_;
    // Set only while make is still building the storage and read-only from then on, which is why
    // the const methods use it without a lock of their own.
    SecretBytes key_;
};

platform::Mutex gDefaultMutex;
std::shared_ptr<Keychain> gDefault CS_GUARDED_BY(gDefaultMutex);

}  // namespace

// The earlier property-list files store these strings, and keychainAccessibilityFromName compares
// against them, so a changed spelling would make such files undecodable.
const char* keychainAccessibilityName(KeychainAccessibility a) {
    switch (a) {
        case KeychainAccessibility::WhenUnlocked:
            return "AccessibleWhenUnlocked";
        case KeychainAccessibility::AfterFirstUnlock:
            return "AccessibleAfterFirstUnlock";
        case KeychainAccessibility::WhenUnlockedThisDeviceOnly:
            return "AccessibleWhenUnlockedThisDeviceOnly";
        case KeychainAccessibility::AfterFirstUnlockThisDeviceOnly:
            return "AccessibleAfterFirstUnlockThisDeviceOnly";
        case KeychainAccessibility::WhenPasscodeSetThisDeviceOnly:
            return "AccessibleWhenPasscodeSetThisDeviceOnly";
    }
    return "AccessibleWhenUnlocked";
}

// Tries each value's own name, so the two directions cannot drift apart. The whole string has to
// match: "AccessibleWhenUnlocked" is not taken for the longer name that begins with it. A new
// value must be added to this list too.
std::optional<KeychainAccessibility> keychainAccessibilityFromName(std::string_view name) {
    for (auto a :
         {KeychainAccessibility::WhenUnlocked, KeychainAccessibility::AfterFirstUnlock,
          KeychainAccessibility::WhenUnlockedThisDeviceOnly, KeychainAccessibility::AfterFirstUnlockThisDeviceOnly,
          KeychainAccessibility::WhenPasscodeSetThisDeviceOnly}) {
        if (name == keychainAccessibilityName(a)) return a;
    }
    return std::nullopt;
}

const char* keychainStatusDescription(KeychainStatus status) {
    switch (status) {
        case KeychainStatus::Success:
            return "No error.";
        case KeychainStatus::Param:
            return "One or more parameters passed to a function were not valid.";
        case KeychainStatus::UserCanceled:
            return "User canceled the operation.";
        case KeychainStatus::NotAvailable:
            return "No keychain is available.";
        case KeychainStatus::AuthFailed:
            return "The user name or passphrase you entered is not correct.";
        case KeychainStatus::DuplicateItem:
            return "The specified item already exists in the keychain.";
        case KeychainStatus::ItemNotFound:
            return "The specified item could not be found in the keychain.";
        case KeychainStatus::InteractionNotAllowed:
            return "User interaction is not allowed.";
        case KeychainStatus::Decode:
            return "Unable to decode the provided data.";
    }
    // Reached for numbers outside the enumeration, which can occur because statusOf casts an
    // error's code without checking it.
    return "Unknown keychain status.";
}

// ---------------------------------------------------------------------------

Keychain::Keychain(std::shared_ptr<KeychainStorage> storage) : storage_(std::move(storage)) {}

std::shared_ptr<Keychain> Keychain::inMemory() {
    return std::make_shared<Keychain>(std::make_shared<MemoryKeychainStorage>());
}

std::shared_ptr<Keychain> Keychain::openFolder(const std::filesystem::path& folder, ErrorPtr* error,
                                               std::optional<Bytes> key) {
    auto storage = FileKeychainStorage::make(folder, std::move(key), error);
    if (!storage) return nullptr;
    return std::make_shared<Keychain>(std::move(storage));
}

std::shared_ptr<Keychain> Keychain::openSecretService(ErrorPtr* error) {
    auto storage = detail::makeSecretServiceKeychainStorage(error);
    if (!storage) return nullptr;
    return std::make_shared<Keychain>(std::move(storage));
}

// Tries the Secret Service first, then a folder in the app's library, and keeps the first that
// opens. The mutex is held throughout, so threads that ask at the same time get the same keychain
// and the folder is not opened twice.
std::shared_ptr<Keychain> Keychain::defaultKeychain() {
    platform::MutexLock lock(gDefaultMutex);
    if (gDefault) return gDefault;
    if (auto keychain = openSecretService()) {
        gDefault = keychain;
        return keychain;
    }
    ErrorPtr error;
    std::filesystem::path folder = AppFolders::library() / "Keychains";
    // FileKeychainStorage::make refuses relative paths, so the path is fixed against the working
    // directory of this moment.
    if (folder.is_relative()) folder = std::filesystem::absolute(folder);
    if (auto keychain = openFolder(folder, &error)) {
        gDefault = keychain;
        return keychain;
    }
    // Not kept in gDefault: this caller gets a keychain whose operations report why the folder did
    // not open, and the next call tries both storages again.
    return std::make_shared<Keychain>(std::make_shared<UnavailableKeychainStorage>(error));
}

void Keychain::setDefaultKeychain(std::shared_ptr<Keychain> keychain) {
    platform::MutexLock lock(gDefaultMutex);
    // Callers that already hold the former keychain keep using it. Setting null makes the next
    // defaultKeychain call open one anew.
    gDefault = std::move(keychain);
}

void Keychain::setAuthenticator(Authenticator authenticator) {
    platform::MutexLock lock(mutex_);
    authenticator_ = std::move(authenticator);
}

KeychainStatus Keychain::add(const KeychainItem& item, ErrorPtr* error) {
    return changeAccountItem(
        mutex_, *storage_, item.service, item.account, item.data.size(), KeychainStatus::Success,
        [&](std::vector<KeychainItem>& items, KeychainItem* existing, KeychainStatus& status) {
            // The existing item is not touched, and false keeps the storage from writing. To
            // replace an item, use set.
            if (existing) {
                status = KeychainStatus::DuplicateItem;
                return false;
            }
            return appendItem(items, item, status);
        },
        error);
}

// Adds the item or replaces it whole, with its accessibility and user-presence flag, whereas
// update changes the data alone.
KeychainStatus Keychain::set(const KeychainItem& item, ErrorPtr* error) {
    return changeAccountItem(
        mutex_, *storage_, item.service, item.account, item.data.size(), KeychainStatus::Success,
        [&](std::vector<KeychainItem>& items, KeychainItem* existing, KeychainStatus& status) {
            if (!existing) return appendItem(items, item, status);
            // Wiped before the assignment, which may free the old buffer or overwrite only part of
            // it and leave the rest of the old secret in memory.
            wipe(existing->data);
            *existing = item;
            return true;
        },
        error);
}

KeychainStatus Keychain::update(const std::string& service, const std::string& account, const Bytes& data,
                                ErrorPtr* error) {
    // The status starts as ItemNotFound, so the callback has to set it only when it finds the
    // item.
    return changeAccountItem(
        mutex_, *storage_, service, account, data.size(), KeychainStatus::ItemNotFound,
        [&](std::vector<KeychainItem>&, KeychainItem* existing, KeychainStatus& status) {
            if (!existing) return false;
            wipe(existing->data);
            existing->data = data;
            status = KeychainStatus::Success;
            return true;
        },
        error);
}

// Finds the item under the lock, then asks for user presence without it if the item wants that.
// `out` is written only on the last step, so a refusal or a failure leaves it untouched.
KeychainStatus Keychain::read(const std::string& service, const std::string& account, KeychainItem* out,
                              const std::string& prompt, ErrorPtr* error) {
    if (auto s = checkNames(service, account, error); s != KeychainStatus::Success) return s;
    std::optional<KeychainItem> found;
    Authenticator authenticator;
    {
        platform::MutexLock lock(mutex_);
        ErrorPtr e;
        auto items = storage_->load(service, &e);
        if (!items) {
            setError(error, e);
            return statusOf(e);
        }
        for (auto& item : *items) {
            if (item.account == account) {
                // Moved out rather than copied, so that no second copy of the secret is left in
                // the list. The loop below wipes what the other items hold.
                found = std::move(item);
                break;
            }
        }
        for (auto& item : *items) wipe(item.data);
        // Copied under the lock so that a setAuthenticator in another thread cannot change it
        // while it is being called.
        authenticator = authenticator_;
    }
    if (!found) {
        setError(error,
                 keychainError(KeychainStatus::ItemNotFound, keychainStatusDescription(KeychainStatus::ItemNotFound)));
        return KeychainStatus::ItemNotFound;
    }
    if (found->requiresUserPresence) {
        // The user may take a while: the check runs without holding the lock.
        KeychainStatus s = KeychainStatus::InteractionNotAllowed;
        if (authenticator) {
            switch (authenticator(prompt)) {
                case AuthenticationResult::Success:
                    s = KeychainStatus::Success;
                    break;
                case AuthenticationResult::Canceled:
                    s = KeychainStatus::UserCanceled;
                    break;
                case AuthenticationResult::Failed:
                    s = KeychainStatus::AuthFailed;
                    break;
            }
        }
        if (s != KeychainStatus::Success) {
            // The item was loaded before the user was asked, so its secret has to be wiped when
            // the answer is not Success.
            wipe(found->data);
            setError(error, keychainError(s, authenticator ? keychainStatusDescription(s)
                                                           : "No user-presence authenticator is set."));
            return s;
        }
    }
    if (out) *out = std::move(*found);
    return KeychainStatus::Success;
}

KeychainStatus Keychain::copyData(const std::string& service, const std::string& account, Bytes* data,
                                  const std::string& prompt, ErrorPtr* error) {
    KeychainItem item;
    KeychainStatus s = read(service, account, &item, prompt, error);
    if (s == KeychainStatus::Success && data) *data = std::move(item.data);
    return s;
}

KeychainStatus Keychain::copyItem(const std::string& service, const std::string& account, KeychainItem* item,
                                  const std::string& prompt, ErrorPtr* error) {
    return read(service, account, item, prompt, error);
}

// Does not ask for user presence, as only the item's existence is told. False can also mean bad
// names or a storage failure; `error` is what tells these apart from an absent item.
bool Keychain::contains(const std::string& service, const std::string& account, ErrorPtr* error) {
    if (checkNames(service, account, error) != KeychainStatus::Success) return false;
    platform::MutexLock lock(mutex_);
    auto items = storage_->load(service, error);
    if (!items) return false;
    bool found = false;
    for (auto& item : *items) {
        // Does not stop at the match, because the data of the items after it has to be wiped too.
        found = found || item.account == account;
        wipe(item.data);
    }
    return found;
}

KeychainStatus Keychain::remove(const std::string& service, const std::string& account, ErrorPtr* error) {
    if (auto s = checkNames(service, account, error); s != KeychainStatus::Success) return s;
    platform::MutexLock lock(mutex_);
    KeychainStatus status = KeychainStatus::ItemNotFound;
    KeychainStatus failure = KeychainStatus::Success;
    bool ok = changeItems(
        *storage_, service,
        [&](std::vector<KeychainItem>& items) {
            auto it =
                std::find_if(items.begin(), items.end(), [&](const KeychainItem& i) { return i.account == account; });
            if (it == items.end()) return false;
            // Wiped before the erase, which moves the later items down over this one and would
            // free its buffer with the secret still in it.
            wipe(it->data);
            items.erase(it);
            status = KeychainStatus::Success;
            return true;
        },
        error, failure);
    if (!ok) return failure;
    if (status != KeychainStatus::Success) setError(error, keychainError(status, keychainStatusDescription(status)));
    return status;
}

KeychainStatus Keychain::removeAll(const std::string& service, ErrorPtr* error) {
    if (!validName(service)) {
        setError(error, keychainError(KeychainStatus::Param, "The service must be 1 to 1024 bytes."));
        return KeychainStatus::Param;
    }
    platform::MutexLock lock(mutex_);
    KeychainStatus failure = KeychainStatus::Success;
    bool ok = changeItems(
        *storage_, service,
        [&](std::vector<KeychainItem>& items) {
            // A service without items counts as success, unlike in remove, and false avoids a
            // pointless write. Otherwise the cleared list makes the file storage delete the
            // service's file.
            if (items.empty()) return false;
            for (auto& item : items) wipe(item.data);
            items.clear();
            return true;
        },
        error, failure);
    if (!ok) return failure;
    return KeychainStatus::Success;
}

// Lists the names in stored order and asks for no user presence. The secrets have to be decoded
// along with the names, so they are wiped as the names are taken.
std::vector<std::string> Keychain::accounts(const std::string& service, ErrorPtr* error) {
    std::vector<std::string> out;
    if (!validName(service)) return out;
    platform::MutexLock lock(mutex_);
    auto items = storage_->load(service, error);
    if (!items) return out;
    for (auto& item : *items) {
        out.push_back(item.account);
        wipe(item.data);
    }
    return out;
}

// Asks for presence without reading an item. As in read, the authenticator is copied under the
// lock and called outside it, so a slow user does not block other threads and the authenticator
// may itself use this keychain.
KeychainStatus Keychain::checkUserPresence(const std::string& prompt, ErrorPtr* error) {
    Authenticator authenticator;
    {
        platform::MutexLock lock(mutex_);
        authenticator = authenticator_;
    }
    if (!authenticator) {
        setError(error, keychainError(KeychainStatus::InteractionNotAllowed, "No user-presence authenticator is set."));
        return KeychainStatus::InteractionNotAllowed;
    }
    switch (authenticator(prompt)) {
        case AuthenticationResult::Success:
            return KeychainStatus::Success;
        case AuthenticationResult::Canceled:
            setError(error, keychainError(KeychainStatus::UserCanceled, "User canceled the operation."));
            return KeychainStatus::UserCanceled;
        // Leaves the switch for the AuthFailed answer below, which also catches a result outside
        // the enumeration.
        case AuthenticationResult::Failed:
            break;
    }
    setError(error, keychainError(KeychainStatus::AuthFailed, "The user-presence check failed."));
    return KeychainStatus::AuthFailed;
}

bool Keychain::isAvailable(ErrorPtr* error) {
    platform::MutexLock lock(mutex_);
    return storage_->isAvailable(error);
}

}  // namespace platform
