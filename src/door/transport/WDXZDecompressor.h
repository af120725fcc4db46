// WDXZDecompressor: one inflate stream, fed chunk by chunk, with the zlib
// wrapper (format 0) or the gzip wrapper (any other format); it accepts only
// the wrapper of its format.
//
// The zlib stream starts at the first call. Every call consumes all of its
// input and returns everything zlib can emit. A gzip stream of several
// members is decoded whole, as gunzip does; bytes after the last member that
// do not start another member are ignored, as gunzip ignores trailing
// garbage. finishData fails on a stream that stops before its end. An
// output limit (off by default) bounds what one call (one file, for
// decompressFile) may produce; more is a failure raised before the output
// buffer grows past the limit. Failures are values: a platform::Error whose
// domain is WDXZDecompressorException, whose code is the zlib result and
// whose user info holds that result under WDXZDecompressorExceptionCodeKey
// and zlib's message as the description. Used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

CARDSERVICES_DETAIL_BEGIN
namespace wdx::detail {
class WDXZCodecCore;
}
CARDSERVICES_DETAIL_END
struct gz_header_s;

extern const char* const WDXZDecompressorException;
extern const char* const WDXZDecompressorExceptionCodeKey;

class WDXZDecompressor {
public:
    using Input = std::span<const std::uint8_t>;

    explicit WDXZDecompressor(std::uint64_t compressionFormat);
    ~WDXZDecompressor();
    WDXZDecompressor(const WDXZDecompressor&) = delete;
    WDXZDecompressor& operator=(const WDXZDecompressor&) = delete;

    // No flush.
    std::optional<platform::Bytes> decompressData(Input data, platform::ErrorPtr* failure = nullptr);
    // Sync flush.
    std::optional<platform::Bytes> flushData(Input data, platform::ErrorPtr* failure = nullptr);
    // Finish: the rest of the output; ends the stream. A stream that has
    // taken input but not reached its end (a truncated file) is a failure
    // with code Z_BUF_ERROR; a stream that never took input gives empty output.
    std::optional<platform::Bytes> finishData(Input data, platform::ErrorPtr* failure = nullptr);
    std::optional<platform::Bytes> finishData(platform::ErrorPtr* failure = nullptr);
    // The operation behind the three above; no input adds none.
    std::optional<platform::Bytes> decompressData(std::optional<Input> data, int flush,
                                                  platform::ErrorPtr* failure = nullptr);
    // decompressData appending its output to `out`, whose storage the caller
    // keeps from call to call; the output limit counts this call's bytes.
    // False with the failure set (`out` may then hold part of the output).
    bool decompressDataAppending(Input data, platform::Bytes& out, platform::ErrorPtr* failure = nullptr);

    // The whole file inflated, or nullopt with the error set: a zlib failure
    // (WDXZDecompressorException domain) or the file's read error
    // (NSPOSIXErrorDomain).
    std::optional<platform::Bytes> decompressFile(const std::string& path, platform::ErrorPtr* error = nullptr);

    static platform::ErrorPtr exceptionWithCode(int code, const char* msg);

    std::uint64_t compressionFormat() const { return format_; }
    // Takes effect only before the first call.
    int windowSize() const { return windowSize_; }
    void setWindowSize(int windowSize) { windowSize_ = windowSize; }
    std::uint32_t outBufferChunkSize() const;
    void setOutBufferChunkSize(std::uint32_t size);
    // With NO the result is handed over without a copy; either way it belongs
    // to the caller and never changes afterwards.
    bool copyOutputData() const;
    void setCopyOutputData(bool copy);
    // Largest output of one call (of the whole file for decompressFile);
    // 0, the default, sets no limit. Exceeding it fails with Z_MEM_ERROR.
    std::size_t maximumOutputLength() const { return maximumOutputLength_; }
    void setMaximumOutputLength(std::size_t length) { maximumOutputLength_ = length; }
    bool isZStreamInitialized() const;
    // The compressed stream (its last gzip member) has reached its end.
    bool isAtStreamEnd() const { return atStreamEnd_; }

private:
    bool start(platform::ErrorPtr* failure);
    void watchGzipHeader();
    std::optional<platform::Bytes> finish(std::optional<Input> data, platform::ErrorPtr* failure);
    bool run(std::optional<Input> data, int flush, platform::Bytes& out, platform::ErrorPtr* failure);

    // The zlib stream and its call loop, kept out of this header so that it
    // needs no zlib headers.
    std::unique_ptr<wdx::detail::WDXZCodecCore> core_;
    std::uint64_t format_;
    int windowSize_ = 15;
    std::size_t maximumOutputLength_ = 0;
    // The limit of the running call; decompressFile narrows it per chunk.
    std::optional<std::size_t> callLimit_;
    bool fileLimitActive_ = false;
    std::unique_ptr<gz_header_s> gzipHeader_;
    std::uint64_t bytesIn_ = 0;
    std::uint64_t membersEnded_ = 0;
    bool atStreamEnd_ = false;
    bool ignoringTrailingBytes_ = false;
    bool finished_ = false;
};

CARDSERVICES_API_END
