// Helpers of the Door tests: files, sample payloads and the independent
// peers (Python's zlib, the gzip command) that our bytes are checked against.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/Value.h"

namespace doortest {

using Chunks = std::vector<platform::Bytes>;

platform::Bytes bytesOf(const std::string& text);
std::string textOf(const platform::Bytes& bytes);
platform::Bytes readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const platform::Bytes& bytes);

// JSON-like text of about `size` bytes that compresses as real packets do.
std::string samplePayload(std::size_t size, unsigned seed = 1);

// Runs tests/door/support/zlib_peer.py in `mode` ("inflate" or "deflate") on
// the chunks, in a scratch folder; false when Python fails.
bool pythonZlib(const std::string& mode, const Chunks& in, Chunks& out, const std::filesystem::path& scratch);

// Runs a fixed shell command; its exit status.
int shell(const std::string& command);

}  // namespace doortest
