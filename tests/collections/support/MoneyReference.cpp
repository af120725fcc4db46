/*
 * Writes the cases to a tab-separated file in a temporary folder, has one Python run answer them
 * all, and returns its output lines.
 */
#include "MoneyReference.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace moneytest {

std::vector<std::string> referenceAnswers(const std::vector<ReferenceCase>& cases) {
    cstest::TempDir dir;
    {
        std::ofstream out(dir / "cases.tsv", std::ios::binary);
        for (const auto& fields : cases) {
            // Fields are not escaped, so one that contains a tab or newline would shift the
            // columns or rows.
            for (std::size_t i = 0; i < fields.size(); ++i) out << (i ? "\t" : "") << fields[i];
            out << '\n';
        }
    }
    int status = -1;
    const std::string output =
        cstest::runCommand(std::string("PYTHONIOENCODING=utf-8 /usr/bin/python3 ") + CS_TEST_DIR +
                               "/support/money_reference.py '" + (dir / "cases.tsv").string() + "'",
                           &status);
    EXPECT_EQ(status, 0) << output;
    std::vector<std::string> answers;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) answers.push_back(line);
    EXPECT_EQ(answers.size(), cases.size()) << output;
    // A wrong number of lines yields no answers, since they could not be matched to cases by
    // position.
    if (status != 0 || answers.size() != cases.size()) return {};
    return answers;
}

}  // namespace moneytest
