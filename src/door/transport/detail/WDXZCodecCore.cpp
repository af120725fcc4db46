/*
 * Drives one z_stream for both codecs and reads files in chunks. A codec starts the stream; each
 * runAppending call then lends it the input and the tail of the caller's buffer, runs zcall, and
 * lets onResult decide whether to go on, repeat or fail. zlib's own state carries over between
 * calls, but the buffer pointers are cleared before returning. Errors come back as platform::Error
 * values beside a false result.
 */
#include "door/transport/detail/WDXZCodecCore.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>

namespace wdx::detail {

WDXZCodecCore::WDXZCodecCore(const char* failureName, const char* codeKey)
    : failureName_(failureName), codeKey_(codeKey) {
    // Null allocators select zlib's own. deflateInit and inflateInit read these fields, so they
    // must be set before a codec starts the stream.
    stream_.zalloc = Z_NULL;
    stream_.zfree = Z_NULL;
    stream_.opaque = Z_NULL;
    stream_.next_in = Z_NULL;
    stream_.avail_in = 0;
}

// Frees nothing that zlib allocated: the codec that initialised stream() has to call deflateEnd or
// inflateEnd first.
WDXZCodecCore::~WDXZCodecCore() = default;

platform::ErrorPtr WDXZCodecCore::makeFailure(const char* failureName, const char* codeKey, int code,
                                              const char* message) {
    platform::Dictionary info;
    info.set(codeKey, platform::Value(code));
    // zlib's msg may be null, and a std::string cannot be built from null.
    info.set(platform::kLocalizedDescriptionKey, platform::Value(std::string(message ? message : "")));
    return platform::Error::make(failureName, code, platform::Value(std::move(info)));
}

platform::ErrorPtr WDXZCodecCore::failure(int code, const char* message) const {
    return makeFailure(failureName_, codeKey_, code, message);
}

bool WDXZCodecCore::runAppending(std::optional<std::span<const std::uint8_t>> input, int flush, const ZCall& zcall,
                                 const ResultHandler& onResult, std::optional<std::size_t> outputLimit,
                                 platform::ErrorPtr* failureOut, platform::Bytes& out, std::size_t firstBufferSize) {
    const std::size_t base = out.size();
    auto fail = [&](int code, const char* message) {
        stream_.next_in = Z_NULL;
        stream_.avail_in = 0;
        stream_.next_out = Z_NULL;
        stream_.avail_out = 0;
        if (failureOut) *failureOut = failure(code, message);
        return false;
    };
    // avail_in is a uInt, so a longer span would be cut short silently. Checked before the resize,
    // which leaves out untouched.
    if (input && input->size() > std::numeric_limits<uInt>::max()) {
        char text[64];
        std::snprintf(text, sizeof text, "data length exceeds UINT_MAX: %lu",
                      static_cast<unsigned long>(input->size()));
        return fail(Z_STREAM_ERROR, text);
    }

    // With a limit this call never holds more than limit + 1 bytes: the one
    // extra byte tells "exactly the limit" from "more than the limit".
    const std::size_t capacityCap = outputLimit ? *outputLimit + 1 : std::numeric_limits<std::size_t>::max();
    std::size_t first = firstBufferSize ? std::min<std::size_t>(firstBufferSize, chunkSize_) : chunkSize_;
    out.resize(base + std::min<std::size_t>(first, capacityCap));
    std::size_t produced = 0;

    if (input) {
        stream_.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(input->data()));
        stream_.avail_in = static_cast<uInt>(input->size());
    } else {
        stream_.next_in = Z_NULL;
        stream_.avail_in = 0;
    }
    stream_.next_out = out.data() + base;
    stream_.avail_out = static_cast<uInt>(out.size() - base);

    for (;;) {
        if (stream_.avail_out == 0) {
            if (produced >= capacityCap) return fail(Z_MEM_ERROR, "inflated data exceeds the output limit");
            // resize() grows the capacity geometrically, so a large result costs
            // amortised linear time even though zlib is fed chunk-sized windows.
            std::size_t grown = std::min<std::size_t>(produced + chunkSize_, capacityCap);
            // With a 2048 chunk and a limit of 3000 the room goes from 2048 to 3001 bytes, not
            // 4096. The storage may move, so next_out is rebuilt from base and produced.
            out.resize(base + grown);
            stream_.next_out = out.data() + base + produced;
            stream_.avail_out = static_cast<uInt>(grown - produced);
        }
        const uInt before = stream_.avail_out;
        int result = zcall(stream_, flush);
        // Counted before onResult and from avail_out, since resetting the stream for another gzip
        // member also zeroes zlib's total_out.
        produced += before - stream_.avail_out;
        Step step = onResult(result);
        if (step == Step::Fail) {
            out.resize(base + produced);
            return fail(result, stream_.msg);
        }
        if (step == Step::Again) continue;
        // A full buffer may hide output zlib still holds, so only spare room ends the loop. When
        // the output fits exactly, the extra call may return Z_BUF_ERROR, which onResult has to
        // judge.
        if (stream_.avail_out != 0) break;
    }
    stream_.next_in = Z_NULL;
    stream_.avail_in = 0;
    stream_.next_out = Z_NULL;
    stream_.avail_out = 0;
    out.resize(base + produced);
    if (outputLimit && produced > *outputLimit) return fail(Z_MEM_ERROR, "inflated data exceeds the output limit");
    return true;
}

bool readFileInChunks(const std::string& path, const std::function<bool(std::span<const std::uint8_t>)>& consume,
                      platform::ErrorPtr* error) {
    auto posixError = [&](int code) {
        platform::Dictionary info;
        info.set(platform::kLocalizedDescriptionKey, platform::Value(std::string(std::strerror(code))));
        info.set("NSFilePath", platform::Value(path));
        platform::setError(error, platform::Error::make("NSPOSIXErrorDomain", code, platform::Value(std::move(info))));
        return false;
    };
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return posixError(errno);
    std::uint8_t chunk[4096];
    bool ok = true;
    for (;;) {
        // A short count means end of file or an error: 10000 bytes arrive as 4096, 4096 and 1808.
        // An empty file never reaches consume and still succeeds.
        std::size_t n = std::fread(chunk, 1, sizeof chunk, file);
        // A refusal returns false without touching error, so consume must record its own reason.
        if (n > 0 && !consume(std::span<const std::uint8_t>(chunk, n))) {
            ok = false;
            break;
        }
        if (n < sizeof chunk) {
            if (std::ferror(file)) {
                // Saved before fclose, which may change errno.
                int code = errno ? errno : EIO;
                std::fclose(file);
                return posixError(code);
            }
            break;
        }
    }
    std::fclose(file);
    return ok;
}

}  // namespace wdx::detail
