// WDXNetworkStreamCompressionAdapterStatistics: an immutable snapshot of the
// byte counts of one compressed Door connection, with the compression ratio
// of each direction (0 for a direction without traffic).
#pragma once

#include <cstdint>
#include "CardServicesExport.h"

// The compression adapter fills one object from its four running counters and then sets those to
// 0, so a snapshot covers the traffic since the previous one. The ratios are not stored but worked
// out from the counts at each call.
CARDSERVICES_API_BEGIN

class WDXNetworkStreamCompressionAdapterStatistics {
public:
    // Four arguments of one type: a swapped pair still compiles and turns a ratio upside down.
    WDXNetworkStreamCompressionAdapterStatistics(std::uint64_t uncompressedBytesRead, std::uint64_t compressedBytesRead,
                                                 std::uint64_t uncompressedBytesWritten,
                                                 std::uint64_t compressedBytesWritten)
        : uncompressedBytesRead_(uncompressedBytesRead),
          compressedBytesRead_(compressedBytesRead),
          uncompressedBytesWritten_(uncompressedBytesWritten),
          compressedBytesWritten_(compressedBytesWritten) {}

    std::uint64_t uncompressedBytesRead() const { return uncompressedBytesRead_; }
    std::uint64_t compressedBytesRead() const { return compressedBytesRead_; }
    double compressionRatioRead() const { return ratio(uncompressedBytesRead_, compressedBytesRead_); }
    std::uint64_t uncompressedBytesWritten() const { return uncompressedBytesWritten_; }
    std::uint64_t compressedBytesWritten() const { return compressedBytesWritten_; }
    double compressionRatioWrite() const { return ratio(uncompressedBytesWritten_, compressedBytesWritten_); }

private:
    static double ratio(std::uint64_t uncompressed, std::uint64_t compressed) {
        // 3000 bytes carried in 1000 give 3.0, and a value below 1 means the data grew. The zero
        // test comes first because 0.0 / 0.0 would be NaN.
        return compressed == 0 ? 0.0 : static_cast<double>(uncompressed) / static_cast<double>(compressed);
    }

    std::uint64_t uncompressedBytesRead_;
    std::uint64_t compressedBytesRead_;
    std::uint64_t uncompressedBytesWritten_;
    std::uint64_t compressedBytesWritten_;
};

CARDSERVICES_API_END
