// Helpers of the security tests: hex text, files of bytes, the Wycheproof
// vector files read with our JSON reader, and runs of the openssl and node
// command-line tools on files inside a test's temporary folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/Value.h"

namespace cryptotest {

std::string hex(const platform::Bytes& bytes);
platform::Bytes unhex(std::string_view text);
platform::Bytes bytesOf(std::string_view text);

void writeFile(const std::filesystem::path& path, const platform::Bytes& bytes);
void writeFile(const std::filesystem::path& path, std::string_view text);
platform::Bytes readFile(const std::filesystem::path& path);

// The parsed vector file `name` of the Wycheproof folder.
platform::Value wycheproof(const std::string& name);

// Runs a command (built only from fixed text and test-made paths); its
// standard output, with the exit status checked to be 0 by the caller through `status`.
std::string run(const std::string& command, int* status = nullptr);
// The node script of tests/security/node with its arguments.
std::string runNode(const std::string& script, const std::string& arguments, int* status = nullptr);
// A shell-quoted path.
std::string quote(const std::filesystem::path& path);

}  // namespace cryptotest
