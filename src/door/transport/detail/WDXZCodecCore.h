// WDXZCodecCore: the machinery the zlib compressor and decompressor share.
//
// It owns one z_stream and runs the call loop both codecs use: point zlib at
// the input, let it fill an output buffer that grows in chunk steps until
// zlib leaves space free, and hand the produced bytes back. Failures are
// values (a platform::Error named after the codec's failure), never
// exceptions. Private to the two codecs: not installed, so that hosts
// including the codecs' headers need no zlib headers.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "platform/core/Error.h"
#include "platform/core/Value.h"

namespace wdx::detail {

class WDXZCodecCore {
public:
    // failureName is the codec's failure name (also the error's domain),
    // codeKey the user-info key under which the zlib result is kept.
    WDXZCodecCore(const char* failureName, const char* codeKey);
    ~WDXZCodecCore();
    WDXZCodecCore(const WDXZCodecCore&) = delete;
    WDXZCodecCore& operator=(const WDXZCodecCore&) = delete;

    z_stream& stream() { return stream_; }
    bool isInitialized() const { return initialized_; }
    void setInitialized(bool initialized) { initialized_ = initialized; }

    std::uint32_t outBufferChunkSize() const { return chunkSize_; }
    void setOutBufferChunkSize(std::uint32_t size) { chunkSize_ = size == 0 ? 1 : size; }
    bool copyOutputData() const { return copyOutput_; }
    void setCopyOutputData(bool copy) { copyOutput_ = copy; }

    // The failure of this codec: domain and name failureName, code the zlib
    // result, user info {codeKey: result, NSLocalizedDescription: message}.
    platform::ErrorPtr failure(int code, const char* message) const;
    static platform::ErrorPtr makeFailure(const char* failureName, const char* codeKey, int code, const char* message);

    // What one zlib step reports back to the loop.
    // Proceed: the result is a success; stop once zlib leaves output space
    // free. Again: run zlib once more whatever the space. Fail: raise the
    // failure with the result and zlib's message.
    enum class Step { Proceed, Again, Fail };
    // Runs one deflate/inflate on stream() and returns its zlib result.
    using ZCall = std::function<int(z_stream&, int flush)>;
    // Called after every zlib step with its result; decides how to go on.
    // Gets the chance to act on the stream (reset a gzip member, say).
    using ResultHandler = std::function<Step(int result)>;

    // Feeds input (when given) through zcall with the flush mode until zlib
    // leaves output space free, appending what it makes to `out` (whose
    // bytes stay in front), so that a caller can keep one buffer's storage
    // from call to call. With an output limit, more output than the limit in
    // this call is a failure raised before the call's output grows past
    // limit + 1 bytes. firstBufferSize, when given and smaller than the chunk
    // size, sizes the first room (the compressor knows a bound for small
    // inputs). The stream never keeps a pointer into the input or `out` after
    // the call. False with *failureOut set; `out` may then hold part of the
    // output after its old bytes.
    bool runAppending(std::optional<std::span<const std::uint8_t>> input, int flush, const ZCall& zcall,
                      const ResultHandler& onResult, std::optional<std::size_t> outputLimit,
                      platform::ErrorPtr* failureOut, platform::Bytes& out, std::size_t firstBufferSize = 0);

    // A call's output as the codec hands it to its caller: a fitted copy
    // when copyOutputData is set, else the buffer itself.
    platform::Bytes handOut(platform::Bytes&& out) const {
        if (copyOutput_) return platform::Bytes(out.begin(), out.end());
        return std::move(out);
    }

private:
    const char* failureName_;
    const char* codeKey_;
    z_stream stream_{};
    bool initialized_ = false;
    std::uint32_t chunkSize_ = 2048;
    bool copyOutput_ = true;
};

// Reads a file in 4096-byte chunks, handing each to consume; false with the
// read error set when the file cannot be opened or read.
bool readFileInChunks(const std::string& path, const std::function<bool(std::span<const std::uint8_t>)>& consume,
                      platform::ErrorPtr* error);

}  // namespace wdx::detail
