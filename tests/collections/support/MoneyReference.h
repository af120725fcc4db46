// The money tests' independent answers: each case goes to
// money_reference.py (Python's decimal module and Debian's python3-babel, run
// by /usr/bin/python3) and comes back as one line of text.
#pragma once

#include <string>
#include <vector>

namespace moneytest {

// One case: the operation's name and its fields (see money_reference.py).
using ReferenceCase = std::vector<std::string>;

// The answers in the order of the cases; empty (with a test failure
// recorded) when the script could not run.
std::vector<std::string> referenceAnswers(const std::vector<ReferenceCase>& cases);

}  // namespace moneytest
