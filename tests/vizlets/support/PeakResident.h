// The process's peak resident memory, and its reset (Linux), for the checks
// and figures of the template memory bound.
#pragma once

#include <fstream>
#include <string>

namespace vizlettest {

// The peak resident memory since the last reset, in kB (-1 when unknown).
inline long peakResidentKB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Starts the peak over from the current resident memory.
inline void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace vizlettest
