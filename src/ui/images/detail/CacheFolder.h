// CacheFolder: one cache folder on disk. It is created 0700 (with its
// missing parents), files are written whole through a 0600 temporary file
// renamed into place, and the folder keeps at most a cap of bytes: every
// file in it counts, and after a write that takes it over the cap the least
// recently written cache files (those named by a 40-digit SHA-1) go until it
// is under 90% of the cap again; other files and sub-folders are never
// removed. Set-up sweeps the temporary files of writers that died midway.
// Safe to use from several threads and processes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/Error.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"

namespace orvo::images::detail {

class CacheFolder {
public:
    CacheFolder(std::filesystem::path path, std::size_t capBytes);

    const std::filesystem::path& path() const { return path_; }
    // Creates the folder when nothing is there, else removes the temporary
    // files that writers which died midway left in it (and anything else
    // under such a name); false with the error when it cannot be created.
    bool setup(platform::ErrorPtr* error);
    // Writes the file `name` (a single path component) atomically; false on failure.
    bool write(const std::string& name, const platform::Bytes& data);
    // The bytes of a file of at most maxBytes bytes; nothing when missing,
    // larger or unreadable.
    static std::optional<platform::Bytes> read(const std::filesystem::path& file, std::size_t maxBytes);
    // Bytes of the files the folder holds now (as last counted).
    std::size_t knownBytes();

private:
    void trimLocked() CS_REQUIRES(mutex_);

    const std::filesystem::path path_;
    const std::size_t capBytes_;
    platform::Mutex mutex_;
    bool counted_ CS_GUARDED_BY(mutex_) = false;
    std::size_t bytes_ CS_GUARDED_BY(mutex_) = 0;
};

// Writes a file atomically with mode 0600 (a temporary file in the same
// folder renamed over it); false on failure, leaving no temporary file.
bool writeFileAtomically(const std::filesystem::path& file, const platform::Bytes& data);

// The URL as log lines show it: scheme, host, port and path, without user
// information, query or fragment.
std::string redactedURL(const std::string& url);
// The same for an optional URL; a missing one shows as "(null)", as the log
// convention shows a missing object.
std::string redactedURL(const std::optional<platform::Url>& url);

// True for a nil URL or one whose text is blank after trimming.
bool isBlankURL(const std::optional<platform::Url>& url);
// The invalid-URL error (code 1) of a provider's domain: "URL" holds the
// URL's text, or "nil".
platform::ErrorPtr invalidURLError(const char* domain, const std::optional<platform::Url>& url);

// A single, safe file or resource name: not empty, not "." or "..", without
// "/", "\\" or NUL, and no ".." inside.
bool isSafeName(const std::string& name);

}  // namespace orvo::images::detail
