/*
 * Moves test bytes between memory, files and a separate Python process, and builds seeded JSON
 * payloads. A list of chunks crosses the process boundary as two files, one with the bytes run
 * together and one with a decimal length per line, so the chunk borders survive the trip.
 * pythonZlib() writes such a pair into the scratch folder, runs the script through shell() and
 * reads back the output pair.
 */
#include "door/support/DoorTestTools.h"

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "support/TempDir.h"

namespace doortest {

platform::Bytes bytesOf(const std::string& text) { return platform::Bytes(text.begin(), text.end()); }

std::string textOf(const platform::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A path that cannot be opened gives empty bytes, the same result as an empty file.
platform::Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return platform::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, const platform::Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string samplePayload(std::size_t size, unsigned seed) {
    static const char* const names[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"};
    std::mt19937 rng(seed);
    std::string out = "{\"items\":[";
    // An item with its comma takes at most 66 characters and the closing text 11 more, so stopping
    // 80 short keeps the items within size.
    for (int i = 0; out.size() + 80 < size; ++i) {
        if (i) out += ',';
        out += "{\"id\":" + std::to_string(rng() % 100000) + ",\"name\":\"" + names[rng() % 8] + "-" +
               std::to_string(rng() % 1000) + "\",\"amount\":" + std::to_string(rng() % 10000) + "." +
               std::to_string(rng() % 100) + ",\"active\":" + (rng() % 2 ? "true" : "false") + "}";
    }
    // The padding brings the text to exactly size bytes. The fixed parts alone take 21, so a
    // smaller size still gives 21.
    out += "],\"pad\":\"";
    while (out.size() + 2 < size) out += static_cast<char>('a' + rng() % 26);
    out += "\"}";
    return out;
}

namespace {
void writeChunks(const Chunks& chunks, const std::filesystem::path& data, const std::filesystem::path& lens) {
    platform::Bytes all;
    std::string lengths;
    for (const auto& c : chunks) {
        all.insert(all.end(), c.begin(), c.end());
        lengths += std::to_string(c.size()) + "\n";
    }
    writeFile(data, all);
    writeFile(lens, bytesOf(lengths));
}

Chunks readChunks(const std::filesystem::path& data, const std::filesystem::path& lens) {
    platform::Bytes all = readFile(data);
    std::istringstream lengths(textOf(readFile(lens)));
    Chunks out;
    std::size_t at = 0, n = 0;
    // Lengths 3, 0 and 2 give bytes 0-2, an empty chunk and bytes 3-4.
    while (lengths >> n) {
        out.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                         all.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    }
    return out;
}
}  // namespace

bool pythonZlib(const std::string& mode, const Chunks& in, Chunks& out, const std::filesystem::path& scratch) {
    writeChunks(in, scratch / "in.bin", scratch / "in.len");
    std::string script = std::string(CS_TEST_DIR) + "/support/zlib_peer.py";
    std::string command = "/usr/bin/python3 '" + script + "' " + mode + " '" + (scratch / "in.bin").string() + "' '" +
                          (scratch / "in.len").string() + "' '" + (scratch / "out.bin").string() + "' '" +
                          (scratch / "out.len").string() + "'";
    // On failure out keeps what the caller had in it.
    if (shell(command) != 0) return false;
    out = readChunks(scratch / "out.bin", scratch / "out.len");
    return true;
}

int shell(const std::string& command) {
    int status = -1;
    cstest::runCommand(command, &status);
    return status;
}

}  // namespace doortest
