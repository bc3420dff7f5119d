// SPDX-License-Identifier: MIT
// options_test.cpp - --help and --version: which command lines they answer,
// what they write, and a write that fails.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "options.h"
#include "version.h"

namespace {

// What a stream held, read back from the start.
std::string Contents(FILE* f) {
    std::string s;
    rewind(f);
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

struct Call {
    std::vector<std::string> args;  // after the program's name
    int status;                     // -1: left to the monitor
    const char* text;               // what the answer is, when there is one
};

TEST(Options, AnsweredOnlyAsTheWholeCommandLine) {
    const Call calls[] = {
        {{"--help"}, 0, TrelmonHelpText},
        {{"-h"}, 0, TrelmonHelpText},
        {{"--version"}, 0, TrelmonVersionText},
        {{"-V"}, 0, TrelmonVersionText},
        {{}, -1, ""},
        {{"--help", "NULL"}, -1, ""},
        {{"NULL", "--version"}, -1, ""},
        {{"--HELP"}, -1, ""},
        {{"-v"}, -1, ""},
        {{"--vers"}, -1, ""},
        {{"-help"}, -1, ""},
        {{"--help="}, -1, ""},
        {{"NULL"}, -1, ""},
    };
    for (const Call& c : calls) {
        std::string name = "trelmon";
        std::vector<char*> argv = {const_cast<char*>("trelmon")};
        for (const std::string& a : c.args) {
            argv.push_back(const_cast<char*>(a.c_str()));
            name += " " + a;
        }
        argv.push_back(nullptr);
        FILE* out = tmpfile();
        FILE* err = tmpfile();
        ASSERT_TRUE(out && err);
        EXPECT_EQ(TrelmonHostOption(static_cast<int>(argv.size()) - 1, argv.data(), out, err), c.status)
            << name;
        EXPECT_EQ(Contents(out), c.text) << name;
        EXPECT_EQ(Contents(err), "") << name;
        fclose(out);
        fclose(err);
    }
}

TEST(Options, VersionAndHelpTexts) {
    EXPECT_STREQ(TrelmonVersionText, "trelmon (Trelvo) " TRELVO_VERSION "\n");
    const std::string help = TrelmonHelpText;
    EXPECT_EQ(help.rfind("Usage: trelmon [swappath|NULL] [spoolpath|NULL]\n", 0), 0u) << help;
    for (const char* word :
         {"--help", "--version", "TAVCOLOR", "NO_COLOR", "Ctrl-C", "SIGTERM", "SIGHUP", "ESC"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
    // Every line fits an 80-column terminal.
    size_t start = 0;
    while (start < help.size()) {
        size_t end = help.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "the text ends without a newline";
        EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
        start = end + 1;
    }
}

// A full device: the answer is a write error with its reason, status 1.
TEST(Options, WriteErrorIsReported) {
    FILE* out = fopen("/dev/full", "w");
    if (out == nullptr) GTEST_SKIP() << "no /dev/full";
    FILE* err = tmpfile();
    ASSERT_NE(err, nullptr);
    char arg0[] = "trelmon", arg1[] = "--version";
    char* argv[] = {arg0, arg1, nullptr};
    EXPECT_EQ(TrelmonHostOption(2, argv, out, err), 1);
    EXPECT_EQ(Contents(err), std::string("trelmon: write error: ") + strerror(ENOSPC) + "\n");
    fclose(out);
    fclose(err);
}

}  // namespace
