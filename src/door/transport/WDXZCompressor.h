// WDXZCompressor: one deflate stream, fed chunk by chunk, with the zlib
// wrapper (format 0) or the gzip wrapper (any other format).
//
// The zlib stream starts at the first call; it serves one stream until
// finishData. Every call consumes all of its input and returns everything
// zlib can emit for the call's flush mode. A failure is returned as a value:
// a platform::Error whose domain is WDXZCompressorException, whose code is
// the zlib result and whose user info holds that result under
// WDXZCompressorExceptionCodeKey and zlib's message as the description.
// Used by one thread at a time.
#pragma once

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

extern const char* const WDXZCompressorException;
extern const char* const WDXZCompressorExceptionCodeKey;

class WDXZCompressor {
public:
    using Input = std::span<const std::uint8_t>;

    explicit WDXZCompressor(std::uint64_t compressionFormat, int level = -1);
    ~WDXZCompressor();
    WDXZCompressor(const WDXZCompressor&) = delete;
    WDXZCompressor& operator=(const WDXZCompressor&) = delete;

    // No flush: often empty.
    std::optional<platform::Bytes> compressData(Input data, platform::ErrorPtr* failure = nullptr);
    // Sync flush: the peer can decode everything given so far; the output
    // ends with the empty stored block 00 00 FF FF.
    std::optional<platform::Bytes> flushData(Input data, platform::ErrorPtr* failure = nullptr);
    // Finish: the rest of the stream with its trailer; ends the stream.
    std::optional<platform::Bytes> finishData(Input data, platform::ErrorPtr* failure = nullptr);
    std::optional<platform::Bytes> finishData(platform::ErrorPtr* failure = nullptr);
    // The operation behind the three above; no input adds none.
    std::optional<platform::Bytes> compressData(std::optional<Input> data, int flush,
                                                platform::ErrorPtr* failure = nullptr);
    // flushData appending its output to `out`, whose storage the caller keeps
    // from call to call; false with the failure set (`out` may then hold part
    // of the output).
    bool flushDataAppending(Input data, platform::Bytes& out, platform::ErrorPtr* failure = nullptr);

    // The whole file as one finished stream, or nullopt with the error set.
    std::optional<platform::Bytes> compressFile(const std::string& path, platform::ErrorPtr* error = nullptr);

    static platform::ErrorPtr exceptionWithCode(int code, const char* msg);

    std::uint64_t compressionFormat() const { return format_; }
    // Level and window size take effect only before the first call.
    int level() const { return level_; }
    void setLevel(int level) { level_ = level; }
    int windowSize() const { return windowSize_; }
    void setWindowSize(int windowSize) { windowSize_ = windowSize; }
    std::uint32_t outBufferChunkSize() const;
    void setOutBufferChunkSize(std::uint32_t size);
    // With NO the result is handed over without a copy; either way it belongs
    // to the caller and never changes afterwards.
    bool copyOutputData() const;
    void setCopyOutputData(bool copy);
    bool isZStreamInitialized() const;

private:
    bool start(platform::ErrorPtr* failure);
    bool run(std::optional<Input> data, int flush, platform::Bytes& out, platform::ErrorPtr* failure);
    std::optional<platform::Bytes> finish(std::optional<Input> data, platform::ErrorPtr* failure);

    // The zlib stream and its call loop, kept out of this header so that it
    // needs no zlib headers.
    std::unique_ptr<wdx::detail::WDXZCodecCore> core_;
    std::uint64_t format_;
    int level_;
    int windowSize_ = 15;
};

CARDSERVICES_API_END
