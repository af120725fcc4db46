/*
 * Converts between bytes, hex text and files for the security tests, and runs command-line tools
 * on those files. A test writes its input with writeFile, passes the path through quote into a
 * command for run or runNode, and reads the result from the returned text or with readFile. The
 * vector loader goes through readFile as well, then parses the bytes as JSON and throws if it gets
 * nil.
 */
#include "security/support/CryptoTestSupport.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/core/JSON.h"
#include "support/TempDir.h"

namespace cryptotest {

std::string hex(const platform::Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Takes the digits in pairs, so a last character without a partner adds no byte; a paired
// character that is not a hex digit throws.
platform::Bytes unhex(std::string_view text) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("not hex");
    };
    platform::Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        // The first digit of a pair is the high half: "4f" gives 4 << 4 | 15, which is 0x4f.
        out.push_back(static_cast<std::uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
    }
    return out;
}

platform::Bytes bytesOf(std::string_view text) { return platform::Bytes(text.begin(), text.end()); }

void writeFile(const std::filesystem::path& path, const platform::Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void writeFile(const std::filesystem::path& path, std::string_view text) { writeFile(path, bytesOf(text)); }

platform::Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return platform::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

platform::Value wycheproof(const std::string& name) {
    auto bytes = readFile(std::filesystem::path(CS_VECTORS_DIR) / "wycheproof" / name);
    platform::ErrorPtr error;
    auto value = platform::json::parse(bytes, {}, &error);
    // Throwing stops the test with the file's name and the parser's reason, where a nil value
    // could pass as a file with no vectors.
    if (value.isNil()) {
        throw std::runtime_error("cannot read vectors " + name + ": " + (error ? error->description() : ""));
    }
    return value;
}

std::string quote(const std::filesystem::path& path) {
    std::string out = "'";
    for (char c : path.string()) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes in a shell, so the string is closed, an
            // escaped quote added and the string opened again: a'b becomes 'a'\''b'.
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    return out + "'";
}

std::string run(const std::string& command, int* status) { return cstest::runCommand(command, status); }

std::string runNode(const std::string& script, const std::string& arguments, int* status) {
    return run("node " + quote(std::filesystem::path(CS_TEST_DIR) / "node" / script) + " " + arguments, status);
}

}  // namespace cryptotest
