// AppFolders: the application's own folders (Library, Library/Caches,
// Library/Preferences, Documents and a temporary folder) under one root that
// the host sets, and the small file operations the stores built on them share
// (bounded reads, atomic writes).
//
// The root defaults to "$XDG_DATA_HOME/<application identifier>" (or
// "~/.local/share/<application identifier>" when XDG_DATA_HOME is unset or not
// absolute). The application identifier is the one the host sets, else the
// main bundle's "CFBundleIdentifier", else the program's name. The folder
// getters only compute paths; createFolder makes a folder when a store needs
// it. All settings are process-wide and may be changed from any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

namespace platform {

class AppFolders {
public:
    // File errors use the platform's Cocoa domain and file codes.
    static constexpr const char* kErrorDomain = "NSCocoaErrorDomain";
    enum Code : long {
        FileNoSuchFile = 4,
        FileReadUnknown = 256,
        FileReadNoPermission = 257,
        FileReadInvalidFileName = 258,
        FileReadNoSuchFile = 260,
        FileReadTooLarge = 263,
        FileWriteUnknown = 512,
        FileWriteNoPermission = 513,
        FileWriteInvalidFileName = 514,
        FileWriteOutOfSpace = 640,
    };
    // The user-info key holding the path an error is about.
    static constexpr const char* kFilePathErrorKey = "NSFilePath";

    // Sets the root of every application folder; an empty path restores the default.
    static void setRoot(std::filesystem::path root);
    // Sets the application identifier used for the default root; it must be a
    // safe file name (see isSafeFileName). Returns false (and changes nothing)
    // otherwise. An empty text restores the default.
    static bool setApplicationIdentifier(std::string identifier);
    static std::string applicationIdentifier();

    static std::filesystem::path root();
    static std::filesystem::path library();      // <root>/Library
    static std::filesystem::path caches();       // <root>/Library/Caches
    static std::filesystem::path preferences();  // <root>/Library/Preferences
    static std::filesystem::path documents();    // <root>/Documents
    static std::filesystem::path temporary();    // <root>/tmp

    // Creates the folder and any missing parents; folders it creates get the
    // given mode. True when the folder exists afterwards.
    static bool createFolder(const std::filesystem::path& folder, ErrorPtr* error = nullptr, mode_t mode = 0700);

    // A name that may be used as one path component: 1 to 255 bytes of valid
    // UTF-8, no "/", no NUL or other control character, not "." or "..".
    static bool isSafeFileName(std::string_view name);

    // The whole content of a regular file of at most maxBytes bytes.
    static std::optional<Bytes> readFile(const std::filesystem::path& path, std::size_t maxBytes,
                                         ErrorPtr* error = nullptr);

    // Replaces the file with the bytes atomically: writes a temporary file in
    // the same folder with the given mode, flushes it to disk (unless `sync`
    // is false, for data that may lag behind a power loss), renames it over
    // the path and flushes the folder. The old content stays on any failure.
    static bool writeFileAtomically(const std::filesystem::path& path, const void* bytes, std::size_t length,
                                    mode_t mode = 0600, ErrorPtr* error = nullptr, bool sync = true);
    static bool writeFileAtomically(const std::filesystem::path& path, const Bytes& bytes, mode_t mode = 0600,
                                    ErrorPtr* error = nullptr, bool sync = true) {
        return writeFileAtomically(path, bytes.data(), bytes.size(), mode, error, sync);
    }

    // Removes the temporary files that writeFileAtomically left beside the
    // path when a writer died midway (they may hold stale plain copies of a
    // store). A temporary file whose writer is still at work is locked by it
    // and stays, and so does one changed in the last two seconds; a folder
    // or other non-file under such a name goes whole. Stores call this when
    // they open their file. Returns the number of entries removed.
    static std::size_t removeStaleTemporaryFiles(const std::filesystem::path& path);

    // Moves an unreadable file out of the way, to "<path><suffix>" or, when
    // that name is taken, "<path><suffix>.1" … ".<kMaxAsideCopies - 1>", never
    // replacing an earlier copy. The name used, or nullopt with *error set
    // (the file then stays where it is).
    static constexpr int kMaxAsideCopies = 100;
    static std::optional<std::filesystem::path> moveAside(const std::filesystem::path& path, std::string_view suffix,
                                                          ErrorPtr* error = nullptr);

    // An error of kErrorDomain for a failed system call on a path.
    static ErrorPtr fileError(long code, const std::filesystem::path& path, const std::string& what, int errnum);
};

}  // namespace platform

CARDSERVICES_API_END
