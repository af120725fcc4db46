// The main of every test program: the process's locale comes from the
// environment first, as a host's (or GTK's) setlocale(LC_ALL, "") makes it,
// so that a run under a decimal-comma locale (LC_ALL=de_DE.UTF-8) shows any
// number text that follows it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
