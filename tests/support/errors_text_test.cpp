// The texts of OS/2 return codes: the edges of the bands, the fallback text,
// the buffer that the longest text fills, and the integrity of the table
// seen through TavGetErrText over every 16-bit code.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "taverr.h"

namespace {

const char kUndefined[] = "*** Undefined error code passed ***";

std::string ErrText(USHORT code) {
    char buffer[128];
    memset(buffer, '#', sizeof buffer);
    USHORT result = TavGetErrText(code, buffer);
    EXPECT_EQ(result, 0) << "code " << code;
    return buffer;
}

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
    for (unsigned code = 0; code <= 0xFFFF; code++) {
        std::string text = ErrText(USHORT(code));
        if (text != kUndefined) defined[USHORT(code)] = text;
    }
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
    EXPECT_EQ(swapper, 22u);
    EXPECT_EQ(spooler, 16u);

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
    const std::vector<std::pair<USHORT, USHORT>> gaps = {
        {14, 14},   {37, 49},   {51, 64},   {66, 79},   {94, 94},   {96, 99},   {166, 179},
        {216, 302}, {325, 325}, {348, 348}, {351, 354}, {357, 357}, {360, 365}, {374, 374},
        {385, 385}, {387, 388}, {390, 390}, {393, 393}, {424, 424}, {437, 437}};
    std::set<USHORT> missing;
    for (const auto& [first, last] : gaps)
        for (unsigned c = first; c <= last; c++) missing.insert(USHORT(c));
    for (unsigned code = 1; code <= 490; code++) {
        bool undefined = ErrText(USHORT(code)) == kUndefined;
        EXPECT_EQ(undefined, missing.count(USHORT(code)) == 1) << "code " << code;
    }
}

}  // namespace
