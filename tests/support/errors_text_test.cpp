// SPDX-License-Identifier: MIT
// The texts of OS/2 return codes: the edges of the bands, the fallback text,
// the buffer that the longest text fills, the integrity of the table seen
// through TavGetErrText over every 16-bit code, and the text of every code
// that a service of the platform answers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "taverr.h"

namespace {

// Returned for a code that has no text. The tests below tell a defined code from an undefined one
// by comparing with this string, so a table row holding these same words would count as a gap.
const char kUndefined[] = "*** Undefined error code passed ***";

// Fetches one text as a std::string, which compares by content and outlives the local buffer. The
// buffer is filled with '#' first, so that a stray zero byte on the stack cannot pass for the
// terminator. The return code is checked with EXPECT because a gtest ASSERT cannot be used in a
// function that returns a value.
std::string ErrText(USHORT code) {
    char buffer[128];
    memset(buffer, '#', sizeof buffer);
    USHORT result = TavGetErrText(code, buffer);
    EXPECT_EQ(result, 0) << "code " << code;
    return buffer;
}

// Takes codes on both sides of each limit: 490 has a text and 491 has none, 32767 has none and
// 32768 has one, 65078 has one and 65079 has none. Holes inside a band, such as 14, 437 and 32788,
// are checked next to their defined neighbours.
TEST(ErrText, CodesAtTheEdgesOfTheBands) {
    struct Case {
        USHORT code;
        const char* text;
    } cases[] = {
        {0, kUndefined},
        {13, "Invalid data."},
        {14, kUndefined},
        {15, "Invalid drive."},
        {120, "Internal error."},
        {436, "Invalid Vio handle."},
        {437, kUndefined},
        {438, "Invalid Vio length."},
        {477, "Internal error."},
        {490, "Not a GDT selector."},
        {491, kUndefined},
        {32767, kUndefined},
        {32768, "Swapper is not active."},
        {32787, "PMM arena modified."},
        {32788, kUndefined},
        {32789, "Update to PMM arena header flags failed."},
        {32790, "Invalid DOS mode device driver."},
        {32791, kUndefined},
        {65025, kUndefined},
        {65026, "Codepage is not available."},
        {65078, "No font switch active."},
        {65079, kUndefined},
        {65535, kUndefined},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrText(c.code), c.text) << "code " << c.code;
}

// Compares the texts letter for letter, so mending the grammar in the table fails here until the
// row changes too. Code 429 is also the one whose length the 73-byte test measures.
TEST(ErrText, TextsStandAsWrittenIncludingTheirSlips) {
    struct Case {
        USHORT code;
        const char* text;
    } cases[] = {
        {7, "Arena (memory data structure) was corrupted."},
        {187, "The system semaphore does not exists."},
        {317, "The requested message ID cannot not be found."},
        {332, "The specified ques name already exists."},
        {396, "Cannot locate 'country.sys'."},
        {429, "The physical display selector requested while in the background (error)."},
        {482, "DosSetCP unable to set Kbd/Vio CP."},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrText(c.code), c.text) << "code " << c.code;
}

// Every code a service can answer, by the name the services use, with the
// text its pop-up shows.
struct ServiceCode {
    USHORT code;
    // The macro's name as spelled in the source, which is what the scan of the platform directory
    // finds and looks up.
    const char* name;
    const char* text;
};
// The # operator takes the argument before macro expansion, while the plain use is expanded. One
// argument therefore yields both the number and the spelled name, and the two cannot drift apart
// within a row.
#define ROW(code, text) (ServiceCode{code, #code, text})
const ServiceCode kServiceCodes[] = {
    ROW(ERROR_INVALID_FUNCTION, "Invalid function code."),
    ROW(ERROR_FILE_NOT_FOUND, "File not found."),
    ROW(ERROR_PATH_NOT_FOUND, "Path not found."),
    ROW(ERROR_TOO_MANY_OPEN_FILES, "Too many open files."),
    ROW(ERROR_ACCESS_DENIED, "Access denied."),
    ROW(ERROR_INVALID_HANDLE, "Invalid file handle."),
    ROW(ERROR_NOT_ENOUGH_MEMORY, "Not enough memory."),
    ROW(ERROR_INVALID_ACCESS, "Invalid access."),
    ROW(ERROR_INVALID_DATA, "Invalid data."),
    ROW(ERROR_NO_MORE_FILES, "No more files or file not found."),
    ROW(ERROR_GEN_FAILURE, "General failure."),
    ROW(ERROR_INVALID_PARAMETER, "Invalid parameter."),
    ROW(ERROR_INTERRUPT, "Interrupted system call."),
    ROW(ERROR_TOO_MANY_SEMAPHORES, "Open semaphore limit has been exceeded."),
    ROW(ERROR_BUFFER_OVERFLOW, "The buffer passed to the system call is too small."),
    ROW(ERROR_NO_SEARCH_HANDLES, "Search handle limit has been exceeded."),
    ROW(ERROR_SEM_TIMEOUT, "Time out occurred while waiting for a semaphore."),
    ROW(ERROR_INSUFFICIENT_BUFFER, "The data buffer is too small."),
    ROW(ERROR_INVALID_NAME, "Invalid character or file name format."),
    ROW(ERROR_MAX_THRDS_REACHED, "Maximum thread count exceeded."),
    ROW(ERROR_ENVVAR_NOT_FOUND, "Environment variable was not found."),
    ROW(ERROR_FILENAME_EXCED_RANGE, "File name exceeds range."),
    ROW(ERROR_INVALID_SIGNAL_NUMBER, "Invalid signal number."),
    ROW(ERROR_INVALID_PDELTA, "Invalid priority delta."),
    ROW(ERROR_INVALID_PRIORITY_CLASS, "Invalid priority class."),
    ROW(ERROR_INVALID_SCOPE, "Invalid scope."),
    ROW(ERROR_INVALID_THREADID, "Invalid thread ID."),
    ROW(ERROR_INVALID_ROW, "Invalid row value."),
    ROW(ERROR_INVALID_COLUMN, "Invalid column value."),
    ROW(ERROR_VIO_NO_POPUP, "The Pop-up was not allocated."),
    ROW(ERROR_VIO_EXISTING_POPUP, "A pop-up is already on the screen (no wait error code)."),
    ROW(ERROR_VIO_INVALID_HANDLE, "Invalid Vio handle."),
    ROW(ERROR_KBD_INVALID_HANDLE, "Invalid Kbd handle."),
    ROW(ERROR_KBD_DETACHED, "Kbd call disallowed for detached process."),
    ROW(ERROR_VIO_DETACHED, "Vio call disallowed for detached process."),
    ROW(ERROR_VIO_SHELL_INIT, "Vio shell initialization error."),
    ROW(ERROR_CRITSEC_OVERFLOW, "Critical section overflow."),
    ROW(ERROR_CRITSEC_UNDERFLOW, "Critical section underflow."),
};
#undef ROW

TEST(ErrText, EveryCodeAServiceAnswersShowsItsText) {
    for (const ServiceCode& c : kServiceCodes)
        EXPECT_EQ(ErrText(c.code), c.text) << c.name << " (" << c.code << ")";
}

// The rows above are the codes the services' sources answer: every ERROR_
// name used under platform/ has its row, and no row is for a code that no
// service uses.
TEST(ErrText, ServiceCodesAreTheOnesThePlatformUses) {
    namespace fs = std::filesystem;
    // The sources are read when the test runs, so the tree must still be at SOURCE_DIR then.
    const fs::path platform = fs::path(SOURCE_DIR) / "platform";
    // Expects single spaces and a decimal number. A definition laid out with other spacing does
    // not match, falls through to the name search below and is counted as a use.
    const std::regex define("#define (ERROR_[A-Z0-9_]+) ([0-9]+)");
    // An underscore is a word character, so \b keeps the pattern from matching the tail of a
    // longer identifier. The search is on plain text, and a name in a comment counts as a use as
    // well.
    const std::regex name("\\bERROR_[A-Z0-9_]+\\b");
    std::map<std::string, unsigned> defined;
    std::set<std::string> used;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(platform)) {
        const std::string ext = e.path().extension().string();
        if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        std::ifstream in(e.path());
        std::string line;
        while (std::getline(in, line)) {
            std::smatch m;
            if (std::regex_search(line, m, define)) {
                defined[m[1]] = static_cast<unsigned>(std::stoul(m[2]));
                // A defining line is not searched for uses; otherwise each defined code would look
                // used and the check for superfluous rows would find nothing.
                continue;
            }
            // The default-constructed iterator marks the end of the matches, so several names on
            // one line are all collected.
            for (std::sregex_iterator it(line.begin(), line.end(), name), end; it != end; ++it)
                used.insert(it->str());
        }
    }
    // With nothing collected, the first loop below would pass without checking anything and the
    // second would fail row by row; stopping here names the real cause.
    ASSERT_FALSE(used.empty()) << "no service code found under " << platform;
    std::map<std::string, USHORT> pinned;
    for (const ServiceCode& c : kServiceCodes) pinned[c.name] = c.code;
    for (const std::string& n : used) {
        // Must come before defined[n] is read, since operator[] on a map inserts a 0 for a name it
        // does not know.
        ASSERT_EQ(defined.count(n), 1u) << n << " is used but not defined under " << platform;
        EXPECT_EQ(pinned.count(n), 1u) << n << " (" << defined[n] << ") has no row with its text";
    }
    for (const auto& [n, code] : pinned) {
        EXPECT_EQ(used.count(n), 1u) << n << ": no service answers it";
        // Compares the number parsed from the source text with the value the compiler gave the
        // row.
        EXPECT_EQ(defined[n], code) << n;
    }
}

// The text takes bytes 0 to 71 and its terminator byte 72, 73 bytes in all. The remaining bytes 73
// to 79 must keep the fill value, which shows that the call does not pad or write beyond the
// terminator.
TEST(ErrText, LongestTextFillsExactly73Bytes) {
    char buffer[80];
    memset(buffer, 0x5A, sizeof buffer);
    EXPECT_EQ(TavGetErrText(429, buffer), 0);
    EXPECT_EQ(strlen(buffer), 72u);
    EXPECT_EQ(buffer[72], '\0');
    for (size_t i = 73; i < sizeof buffer; i++) EXPECT_EQ(buffer[i], 0x5A) << "byte " << i << " written";
}

TEST(ErrText, WholeTableHoldsItsRowsAndNothingElse) {
    std::map<USHORT, std::string> defined;
    // The counter is wider than 16 bits on purpose: a USHORT would wrap from 65535 to 0 and the
    // loop would not end.
    for (unsigned code = 0; code <= 0xFFFF; code++) {
        std::string text = ErrText(USHORT(code));
        if (text != kUndefined) defined[USHORT(code)] = text;
    }
    // The three band counts checked below add up to this: 321 + 22 + 16 = 359.
    EXPECT_EQ(defined.size(), 359u);

    unsigned low = 0, swapper = 0, spooler = 0;
    std::map<std::string, std::vector<USHORT>> byText;
    for (const auto& [code, text] : defined) {
        if (code >= 1 && code <= 490)
            low++;
        else if (code >= 32768 && code <= 32790)
            swapper++;
        else if (code >= 65026 && code <= 65078)
            spooler++;
        else
            ADD_FAILURE() << "code " << code << " outside the three bands";
        EXPECT_GE(text.size(), 10u) << "code " << code;
        EXPECT_LE(text.size(), 72u) << "code " << code;
        EXPECT_EQ(text.back(), '.') << "code " << code;
        byText[text].push_back(code);
    }
    EXPECT_EQ(low, 321u);
    // The band spans 23 codes, 32768 to 32790, and 32788 has no text.
    EXPECT_EQ(swapper, 22u);
    EXPECT_EQ(spooler, 16u);

    // The map of defined codes is walked in ascending order, so each list here is ascending too
    // and can be compared directly with the expected one.
    std::map<std::string, std::vector<USHORT>> shared;
    for (const auto& [text, codes] : byText)
        if (codes.size() > 1) shared[text] = codes;
    std::map<std::string, std::vector<USHORT>> expected = {
        {"Internal error.", {120, 477}},
        {"NLS error.", {400, 401}},
        {"Invalid Vio ASCIIZ length.", {403, 408}},
        {"Invalid code page.", {448, 472}},
    };
    EXPECT_EQ(shared, expected);
}

TEST(ErrText, CodesMissingInsideTheLowBand) {
    // First and last code of each gap, both inclusive. The gaps hold 169 codes, and 490 - 169 =
    // 321 is the low-band count in the test above; a change to one needs the other.
    const std::vector<std::pair<USHORT, USHORT>> gaps = {
        {14, 14},   {37, 49},   {51, 64},   {66, 79},   {94, 94},   {96, 99},   {166, 179},
        {216, 302}, {325, 325}, {348, 348}, {351, 354}, {357, 357}, {360, 365}, {374, 374},
        {385, 385}, {387, 388}, {390, 390}, {393, 393}, {424, 424}, {437, 437}};
    std::set<USHORT> missing;
    for (const auto& [first, last] : gaps)
        for (unsigned c = first; c <= last; c++) missing.insert(USHORT(c));
    for (unsigned code = 1; code <= 490; code++) {
        bool undefined = ErrText(USHORT(code)) == kUndefined;
        // Fails in both directions: when a gap gains a text and when a defined code loses its own.
        EXPECT_EQ(undefined, missing.count(USHORT(code)) == 1) << "code " << code;
    }
}

}  // namespace
