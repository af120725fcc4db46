/*
 * Feeds chunks to one z_stream held in core_ and collects what deflate emits. The public calls
 * choose a flush mode and reach run, which sets the stream up on first use and hands deflate to
 * the core's loop. finish adds deflateEnd, so it must come last; compressFile goes through the
 * same calls and ends the stream too.
 */
#include "door/transport/WDXZCompressor.h"

#include <zlib.h>

#include "door/transport/detail/WDXZCodecCore.h"

const char* const WDXZCompressorException = "WDXZCompressorException";
const char* const WDXZCompressorExceptionCodeKey = "WDXZCompressorExceptionCodeKey";

WDXZCompressor::WDXZCompressor(std::uint64_t compressionFormat, int level)
    : core_(std::make_unique<wdx::detail::WDXZCodecCore>(WDXZCompressorException, WDXZCompressorExceptionCodeKey)),
      format_(compressionFormat),
      level_(level) {}

WDXZCompressor::~WDXZCompressor() {
    // deflateEnd clears the stream's state pointer, so after a completed finish this second call
    // returns Z_STREAM_ERROR and frees nothing.
    if (core_->isInitialized()) deflateEnd(&core_->stream());
}

platform::ErrorPtr WDXZCompressor::exceptionWithCode(int code, const char* msg) {
    return wdx::detail::WDXZCodecCore::makeFailure(WDXZCompressorException, WDXZCompressorExceptionCodeKey, code, msg);
}

bool WDXZCompressor::start(platform::ErrorPtr* failure) {
    if (core_->isInitialized()) return true;
    // zlib picks the wrapper from windowBits: with the default window, 15 gives a zlib header and
    // 31 (15 + 16) a gzip one.
    int windowBits = format_ == 0 ? windowSize_ : windowSize_ + 16;
    int result = deflateInit2(&core_->stream(), level_, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    if (result != Z_OK) {
        if (failure) *failure = core_->failure(result, core_->stream().msg);
        return false;
    }
    // Set only on success, so that the destructor does not end a stream that was never set up.
    core_->setInitialized(true);
    return true;
}

std::optional<platform::Bytes> WDXZCompressor::compressData(std::optional<Input> data, int flush,
                                                            platform::ErrorPtr* failure) {
    platform::Bytes out;
    if (!run(data, flush, out, failure)) return std::nullopt;
    return core_->handOut(std::move(out));
}

bool WDXZCompressor::flushDataAppending(Input data, platform::Bytes& out, platform::ErrorPtr* failure) {
    return run(data, Z_SYNC_FLUSH, out, failure);
}

bool WDXZCompressor::run(std::optional<Input> data, int flush, platform::Bytes& out, platform::ErrorPtr* failure) {
    // Must come before the deflateBound below, whose result depends on the level, window and
    // wrapper set up here.
    if (!start(failure)) return false;
    using Step = wdx::detail::WDXZCodecCore::Step;
    return core_->runAppending(
        data, flush, [](z_stream& s, int f) { return deflate(&s, f); },
        [](int result) {
            // Z_BUF_ERROR only says that no progress was possible, for example on empty input
            // without a flush; the stream stays usable.
            return result == Z_OK || result == Z_STREAM_END || result == Z_BUF_ERROR ? Step::Proceed : Step::Fail;
        },
        std::nullopt, failure, out,
        // Room for what deflate can make of this input plus a flush marker and
        // trailer, so small packets do not pay for a whole chunk.
        deflateBound(&core_->stream(), data ? data->size() : 0) + 32);
}

std::optional<platform::Bytes> WDXZCompressor::compressData(Input data, platform::ErrorPtr* failure) {
    return compressData(std::optional<Input>(data), Z_NO_FLUSH, failure);
}

std::optional<platform::Bytes> WDXZCompressor::flushData(Input data, platform::ErrorPtr* failure) {
    return compressData(std::optional<Input>(data), Z_SYNC_FLUSH, failure);
}

std::optional<platform::Bytes> WDXZCompressor::finish(std::optional<Input> data, platform::ErrorPtr* failure) {
    auto out = compressData(data, Z_FINISH, failure);
    if (!out) return std::nullopt;
    int result = deflateEnd(&core_->stream());
    // deflateEnd returns Z_DATA_ERROR when the stream was freed prematurely; the output is then
    // withheld instead of passing as complete.
    if (result != Z_OK) {
        if (failure) *failure = core_->failure(result, core_->stream().msg);
        return std::nullopt;
    }
    return out;
}

std::optional<platform::Bytes> WDXZCompressor::finishData(platform::ErrorPtr* failure) {
    return finish(std::nullopt, failure);
}

std::optional<platform::Bytes> WDXZCompressor::finishData(Input data, platform::ErrorPtr* failure) {
    return finish(data, failure);
}

std::optional<platform::Bytes> WDXZCompressor::compressFile(const std::string& path, platform::ErrorPtr* error) {
    platform::Bytes result;
    platform::ErrorPtr failure;
    bool read = wdx::detail::readFileInChunks(
        path,
        [&](Input chunk) {
            auto out = compressData(chunk, &failure);
            if (!out) return false;
            result.insert(result.end(), out->begin(), out->end());
            return true;
        },
        error);
    // failure is set only when compressing a chunk failed. If it is empty, the reading itself
    // failed and error stays as readFileInChunks left it.
    if (!read) {
        if (failure) platform::setError(error, failure);
        return std::nullopt;
    }
    // An empty file works too: Z_FINISH without input still yields a valid stream with header and
    // trailer.
    auto tail = finishData(&failure);
    if (!tail) {
        platform::setError(error, failure);
        return std::nullopt;
    }
    result.insert(result.end(), tail->begin(), tail->end());
    return result;
}

std::uint32_t WDXZCompressor::outBufferChunkSize() const { return core_->outBufferChunkSize(); }
void WDXZCompressor::setOutBufferChunkSize(std::uint32_t size) { core_->setOutBufferChunkSize(size); }
bool WDXZCompressor::copyOutputData() const { return core_->copyOutputData(); }
void WDXZCompressor::setCopyOutputData(bool copy) { core_->setCopyOutputData(copy); }
bool WDXZCompressor::isZStreamInitialized() const { return core_->isInitialized(); }
