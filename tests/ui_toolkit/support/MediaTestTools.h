// Helpers of the text and image tests: outside tools run through the shell
// (ImageMagick, Python, HarfBuzz and Pango utilities, zbar), files read and
// written whole. Tools are called by absolute path so that nothing earlier on
// PATH stands in for them.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace uimediatest {

inline const char* const kPython = "/usr/bin/python3";
inline const char* const kConvert = "/usr/bin/convert";
inline const char* const kIdentify = "/usr/bin/identify";

inline std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs `command` and gives its standard output; the test fails (showing
// the standard error) when it exits non-zero.
inline std::string run(const std::string& command) {
    cstest::TempDir dir;
    auto errors = dir / "stderr";
    int status = 0;
    std::string out = cstest::runCommand(command + " 2>" + errors.string(), &status);
    std::ifstream in(errors);
    std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0) << command << "\n" << out << err;
    return out;
}

// Runs a Python program given as text with the arguments.
inline std::string python(const cstest::TempDir& dir, const std::string& program, const std::string& args = "") {
    auto script = dir / "script.py";
    std::ofstream(script) << program;
    return run(std::string(kPython) + " " + script.string() + " " + args);
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

}  // namespace uimediatest
