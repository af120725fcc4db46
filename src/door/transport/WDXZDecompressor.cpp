/*
 * Inflates a stream chunk by chunk and, in gzip format, joins the output of consecutive members.
 * Decoding goes through run, which hands inflate to the core's loop while onResult judges each
 * zlib result. atStreamEnd_, membersEnded_ and ignoringTrailingBytes_ carry the position from call
 * to call, so a member may span several chunks. finish uses that state to detect truncation and
 * closes the object to further input; decompressFile spreads one output limit over the same calls.
 */
#include "door/transport/WDXZDecompressor.h"

#include <zlib.h>

#include "door/transport/detail/WDXZCodecCore.h"

const char* const WDXZDecompressorException = "WDXZDecompressorException";
const char* const WDXZDecompressorExceptionCodeKey = "WDXZDecompressorExceptionCodeKey";

WDXZDecompressor::WDXZDecompressor(std::uint64_t compressionFormat)
    : core_(std::make_unique<wdx::detail::WDXZCodecCore>(WDXZDecompressorException, WDXZDecompressorExceptionCodeKey)),
      format_(compressionFormat),
      gzipHeader_(std::make_unique<gz_header_s>()) {}

WDXZDecompressor::~WDXZDecompressor() {
    if (core_->isInitialized()) inflateEnd(&core_->stream());
}

platform::ErrorPtr WDXZDecompressor::exceptionWithCode(int code, const char* msg) {
    return wdx::detail::WDXZCodecCore::makeFailure(WDXZDecompressorException, WDXZDecompressorExceptionCodeKey, code,
                                                   msg);
}

// Needed after inflateInit2 and after each inflateReset, since a reset drops the header pointer.
// Zeroing puts done back to 0; inflate sets it to 1 once the gzip header is complete, which
// onResult relies on. zlib writes through the pointer in later calls, so the header must stay at
// its address.
void WDXZDecompressor::watchGzipHeader() {
    if (format_ == 0) return;
    *gzipHeader_ = gz_header{};
    inflateGetHeader(&core_->stream(), gzipHeader_.get());
}

bool WDXZDecompressor::start(platform::ErrorPtr* failure) {
    if (core_->isInitialized()) return true;
    // With the default window, gzip format gives 31, which makes inflate accept only a gzip
    // header.
    int windowBits = format_ == 0 ? windowSize_ : windowSize_ + 16;
    int result = inflateInit2(&core_->stream(), windowBits);
    if (result != Z_OK) {
        if (failure) *failure = core_->failure(result, core_->stream().msg);
        return false;
    }
    core_->setInitialized(true);
    watchGzipHeader();
    return true;
}

std::optional<platform::Bytes> WDXZDecompressor::decompressData(std::optional<Input> data, int flush,
                                                                platform::ErrorPtr* failure) {
    platform::Bytes out;
    if (!run(data, flush, out, failure)) return std::nullopt;
    return core_->handOut(std::move(out));
}

bool WDXZDecompressor::decompressDataAppending(Input data, platform::Bytes& out, platform::ErrorPtr* failure) {
    return run(data, Z_NO_FLUSH, out, failure);
}

bool WDXZDecompressor::run(std::optional<Input> data, int flush, platform::Bytes& out, platform::ErrorPtr* failure) {
    if (finished_) {
        if (failure) *failure = core_->failure(Z_STREAM_ERROR, "stream already finished");
        return false;
    }
    if (!start(failure)) return false;
    // A maximumOutputLength_ of 0 means no limit. During decompressFile, callLimit_ already holds
    // what is left for the whole file and must not be replaced by the full limit.
    if (!fileLimitActive_)
        callLimit_ = maximumOutputLength_ ? std::optional<std::size_t>(maximumOutputLength_) : std::nullopt;
    const bool hasInput = data && !data->empty();
    if (hasInput) bytesIn_ += data->size();
    // Once trailing garbage has been seen, nothing more is decoded.
    if (ignoringTrailingBytes_) return true;

    z_stream& stream = core_->stream();
    const bool gzip = format_ != 0;
    // A gzip member ended with the previous call and more input follows: it
    // starts the next member.
    if (gzip && atStreamEnd_ && hasInput) {
        // The reset waits for more input: done right at the member's end, it would clear
        // atStreamEnd_ and finish would take a complete stream for a truncated one.
        inflateReset(&stream);
        watchGzipHeader();
        atStreamEnd_ = false;
    }

    using Step = wdx::detail::WDXZCodecCore::Step;
    // Captures only `this`, so that std::function keeps it without an allocation.
    auto onResult = [this](int result) {
        const bool gzip = format_ != 0;
        z_stream& stream = core_->stream();
        switch (result) {
            case Z_OK:
            case Z_BUF_ERROR:
                return Step::Proceed;
            case Z_STREAM_END:
                // inflate returns Z_STREAM_END again when called after the end, so the flag keeps
                // a member from being counted twice.
                if (!atStreamEnd_) ++membersEnded_;
                atStreamEnd_ = true;
                if (gzip && stream.avail_in > 0) {
                    // inflateReset leaves next_in and avail_in alone, so with two 20-byte members
                    // in one 40-byte chunk, decoding goes on at byte 20.
                    inflateReset(&stream);
                    watchGzipHeader();
                    atStreamEnd_ = false;
                    return Step::Again;
                }
                return Step::Proceed;
            case Z_DATA_ERROR:
                // Bytes after a complete member that are not a gzip header:
                // gunzip ignores them, and so do we.
                if (gzip && membersEnded_ > 0 && gzipHeader_->done != 1) {
                    // done other than 1 means the error came before this member's header was
                    // complete; damage after that, or in the first member, fails instead. Setting
                    // atStreamEnd_ keeps finish from reporting truncation.
                    ignoringTrailingBytes_ = true;
                    atStreamEnd_ = true;
                    stream.avail_in = 0;
                    return Step::Proceed;
                }
                return Step::Fail;
            // This includes Z_NEED_DICT, as no preset dictionary is supplied here.
            default:
                return Step::Fail;
        }
    };
    return core_->runAppending(
        data, flush, [](z_stream& s, int f) { return inflate(&s, f); }, onResult, callLimit_, failure, out);
}

std::optional<platform::Bytes> WDXZDecompressor::decompressData(Input data, platform::ErrorPtr* failure) {
    return decompressData(std::optional<Input>(data), Z_NO_FLUSH, failure);
}

std::optional<platform::Bytes> WDXZDecompressor::flushData(Input data, platform::ErrorPtr* failure) {
    return decompressData(std::optional<Input>(data), Z_SYNC_FLUSH, failure);
}

std::optional<platform::Bytes> WDXZDecompressor::finish(std::optional<Input> data, platform::ErrorPtr* failure) {
    auto out = decompressData(data, Z_FINISH, failure);
    if (!out) return std::nullopt;
    finished_ = true;
    // onResult lets Z_BUF_ERROR pass, so cut-off data is caught here: 500 bytes in without a
    // stream end is an error, while no input at all gives an empty result.
    const bool truncated = bytesIn_ > 0 && !atStreamEnd_;
    int result = inflateEnd(&core_->stream());
    if (truncated) {
        if (failure) *failure = core_->failure(Z_BUF_ERROR, "unexpected end of compressed data");
        return std::nullopt;
    }
    if (result != Z_OK) {
        if (failure) *failure = core_->failure(result, core_->stream().msg);
        return std::nullopt;
    }
    return out;
}

std::optional<platform::Bytes> WDXZDecompressor::finishData(platform::ErrorPtr* failure) {
    return finish(std::nullopt, failure);
}

std::optional<platform::Bytes> WDXZDecompressor::finishData(Input data, platform::ErrorPtr* failure) {
    return finish(data, failure);
}

std::optional<platform::Bytes> WDXZDecompressor::decompressFile(const std::string& path, platform::ErrorPtr* error) {
    platform::Bytes result;
    platform::ErrorPtr failure;
    const std::size_t limit = maximumOutputLength_;
    // Keeps run from overwriting callLimit_ during the file; cleared below on success and failure
    // alike.
    fileLimitActive_ = true;
    callLimit_ = std::nullopt;
    auto append = [&](const platform::Bytes& out) {
        // Checked before the insert, so result never outgrows the limit and the subtractions below
        // cannot wrap. With a limit of 1000 and 600 bytes so far, the next call may add 400.
        if (limit && result.size() + out.size() > limit) {
            failure = core_->failure(Z_MEM_ERROR, "inflated data exceeds the output limit");
            return false;
        }
        result.insert(result.end(), out.begin(), out.end());
        return true;
    };
    bool read = wdx::detail::readFileInChunks(
        path,
        [&](Input chunk) {
            // Each call may produce at most what is left of the file's limit.
            if (limit) callLimit_ = limit - result.size();
            auto out = decompressData(chunk, &failure);
            return out && append(*out);
        },
        error);
    if (read) {
        if (limit) callLimit_ = limit - result.size();
        auto tail = finishData(&failure);
        // A file that ends inside a member fails here, and the output of its earlier chunks is
        // dropped.
        read = tail && append(*tail);
    }
    fileLimitActive_ = false;
    if (!read) {
        if (failure) platform::setError(error, failure);
        return std::nullopt;
    }
    return result;
}

std::uint32_t WDXZDecompressor::outBufferChunkSize() const { return core_->outBufferChunkSize(); }
void WDXZDecompressor::setOutBufferChunkSize(std::uint32_t size) { core_->setOutBufferChunkSize(size); }
bool WDXZDecompressor::copyOutputData() const { return core_->copyOutputData(); }
void WDXZDecompressor::setCopyOutputData(bool copy) { core_->setCopyOutputData(copy); }
bool WDXZDecompressor::isZStreamInitialized() const { return core_->isInitialized(); }
