// SPDX-License-Identifier: MIT
// The colour table from TAVCOLOR: what each value sets or which report it
// gives, through TavPgmInit as the program meets it, and the scan's safety on
// any bytes and any length.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tavtest.h"

using tavtest::kDefaultColors;

namespace {

// Feeds colour switches to the library in two ways and checks the eight bytes of TavColorTable
// afterwards. Tests that go through TavPgmInit see the pop-up, its message and the exit code,
// while tests that call TavVioSetColors directly count beeps, ten to a report. The table and the
// beep record outlive a single scan, so loops over many values reset the library state before each
// one and take the beeps after it. SetUp drops beeps left from before, so that the first count
// starts at zero.
class TavColor : public tavtest::DeviceTest {
  protected:
    void SetUp() override {
        DeviceTest::SetUp();
        testdev::TakeBeeps();
    }
};

// Indexes into TavColorTable for the switch letters n, N, e and h. The letter i, used further
// down, has index 4.
const int kN = 0, kNBright = 1, kE = 2, kH = 6;

// These texts are compared whole with the message shown, so a change of wording in the library has
// to be made here too.
const char* kSwitchChar = "Expected switch character in TavColor environment variable not found.";
const char* kLength = "Invalid switch length in TavColor environment variable found.";
const char* kLetter = "Invalid switch character in TavColor environment variable found.";
const char* kForeground = "Invalid foreground color specification in TavColor environment variable.";
const char* kSlash = "Expected background color specification in TavColor environment not found.";
const char* kBackground = "Invalid background color specification in TavColor environment variable.";

// Runs TavPgmInit with TAVCOLOR set to value; the report it showed, if any.
tavtest::Report InitWithTavcolor(const std::string& value) {
    // The variable must be set before TavPgmInit runs. The last argument, 1, replaces the value
    // left by an earlier row; with 0 the first row's value would stay for all of them.
    setenv("TAVCOLOR", value.c_str(), 1);
    return tavtest::RunToReport([] { TavPgmInit((PSZ) "TRL", (PSZ) "Colour test"); });
}

// The table is looked at before TavPgmInit, to show the defaults are there at load, and then
// through TavCnvVioAttr, to show the call left them alone. 0x17 is 7 + 16 * 1, WHITE on BLUE.
TEST_F(TavColor, DefaultsStandWithoutTavcolor) {
    for (int i = 0; i < 8; i++) EXPECT_EQ(kDefaultColors[i], TavColorTable[i]) << "entry " << i << " at load";
    tavtest::Report report = tavtest::RunToReport([] { TavPgmInit((PSZ) "TRL", (PSZ) "Colour test"); });
    EXPECT_FALSE(report.shown) << report.message;
    EXPECT_EQ(0, report.exitCode);
    BYTE n = 0, h = 0;
    TavCnvVioAttr('n', &n);
    TavCnvVioAttr('H', &h);
    EXPECT_EQ(0x17, n);
    EXPECT_EQ(0x7E, h);
}

// An attribute is foreground + 16 * background, so RED/BLUE gives 4 + 16 = 20. The foreground is
// stored before the background is examined: "-nRED/" reports a bad background and still leaves 4
// in the entry, BLACK behind it. A foreground that is refused leaves the entry at its default.
TEST_F(TavColor, ValueSetsEntryOrReports) {
    const std::string longName(21, 'A');
    const struct {
        const char* name;
        std::string value;
        int entry;            // the entry looked at, -1 for none
        BYTE expected;        // that entry after the scan
        const char* message;  // the report, null for none
    } rows[] = {
        {"empty", "", -1, 0, nullptr},
        {"blanks only", " \t,, ", -1, 0, nullptr},
        {"lower-case names", "-nred/blue", kN, 4 + 16, nullptr},
        {"slash as switch", "/hyellow/blue", kH, 14 + 16, nullptr},
        {"separators around", ",, -hRED+/BLACK ,,", kH, 12, nullptr},
        {"tab separates", "-NRED/BLUE\t-NGREY+/CYAN", kNBright, 8 + 48, nullptr},
        {"later switch wins", "-nRED/BLUE -nGREEN/BLACK", kN, 2, nullptr},
        {"five characters", "-nRED", -1, 0, kLength},
        {"six characters", "-nRED/", kN, 4, kBackground},
        {"no slash", "-nWHITE", kN, 7, kSlash},
        {"unknown letter", "-xRED/BLUE", -1, 0, kLetter},
        {"letters are case-sensitive", "-dRED/BLUE", -1, 0, kLetter},
        {"no switch character", "nRED/BLUE", -1, 0, kSwitchChar},
        {"bright background", "-nRED/YELLOW", kN, 4, kBackground},
        {"no separator before second switch", "-nRED/BLUE/hWHITE/RED", kN, 4, kBackground},
        {"blank after slash", "-nRED/ BLUE", kN, 4, kBackground},
        {"foreground runs to the next slash", "-nRED -hWHITE/RED", -1, 0, kForeground},
        {"empty foreground", "-n/BLUE", -1, 0, kForeground},
        {"unknown foreground", "-nPINK/BLUE", -1, 0, kForeground},
        {"foreground of 20 characters", "-n" + std::string(20, 'A') + "/BLUE", -1, 0, kForeground},
        {"foreground of 21 characters", "-n" + longName + "/BLUE", -1, 0, kForeground},
        {"background of 21 characters", "-nRED/" + longName, kN, 4, kBackground},
        {"valid name after 20 others", "-n" + std::string(20, 'X') + "WHITE/BLUE", -1, 0, kForeground},
        {"short switch after a good one", "-nRED/BLUE -h", kN, 4 + 16, kLength},
        {"bad switch after a good one", "-nRED/BLUE x", kN, 4 + 16, kSwitchChar},
    };
    // Each row starts from fresh devices and default colours; otherwise entries set by one row
    // would show up as wrong defaults in the next.
    for (const auto& r : rows) {
        testdev::Reset();
        tavtest::ResetLibraryState();
        tavtest::Report report = InitWithTavcolor(r.value);
        if (r.message) {
            EXPECT_TRUE(report.shown) << r.name;
            EXPECT_EQ(r.message, report.message) << r.name;
            EXPECT_EQ("", report.codeText) << r.name << ": return code 0";
            EXPECT_EQ(255, report.exitCode) << r.name;
        } else {
            EXPECT_FALSE(report.shown) << r.name << ": " << report.message;
            EXPECT_EQ(0, report.exitCode) << r.name;
        }
        // All eight entries are checked, so a switch that writes to a neighbour's entry is
        // noticed. With entry -1 no index matches, and the whole table must still hold the
        // defaults.
        for (int i = 0; i < 8; i++) {
            BYTE want = i == r.entry ? r.expected : kDefaultColors[i];
            EXPECT_EQ(want, TavColorTable[i]) << r.name << ": entry " << i;
        }
    }
}

TEST_F(TavColor, ExampleValueSetsExactlyTheDefaults) {
    // Clearing the table first makes the comparison prove that the value itself set all eight
    // entries; without it, defaults left in place would pass. The value also mixes both switch
    // characters and both a comma and blanks as separators.
    std::memset(TavColorTable, 0, sizeof TavColorTable);
    TavVioSetColors((
        PSZ) "-nWHITE/BLUE,-NWHITE+/BLUE -eWHITE/RED /EWHITE+/RED -iWHITE+/GREEN "
             "-IYELLOW/GREEN -hWHITE+/WHITE -HYELLOW/WHITE");
    EXPECT_EQ(0, std::memcmp(kDefaultColors, TavColorTable, 8));
    EXPECT_TRUE(testdev::TakeBeeps().empty()) << "no report";
}

TEST_F(TavColor, EveryForegroundAndBackgroundName) {
    // A name's position is its number in the attribute. The first eight serve as backgrounds too,
    // which is why the inner loop stops at 8.
    const char* fg[16] = {"BLACK", "BLUE",  "GREEN",  "CYAN",  "RED",  "MAGENTA",  "BROWN",  "WHITE",
                          "GREY+", "BLUE+", "GREEN+", "CYAN+", "RED+", "MAGENTA+", "YELLOW", "WHITE+"};
    for (int f = 0; f < 16; f++) {
        for (int b = 0; b < 8; b++) {
            std::string value = std::string("-i") + fg[f] + "/" + fg[b];
            // 0xFF can't be a right answer, as the highest is WHITE+/WHITE, 15 + 16 * 7 = 127. An
            // entry the scan didn't write therefore fails the check.
            TavColorTable[4] = 0xFF;
            TavVioSetColors(&value[0]);
            EXPECT_EQ(f + 16 * b, TavColorTable[4]) << value;
        }
    }
    EXPECT_TRUE(testdev::TakeBeeps().empty()) << "no report";
}

// The result counts the characters of the colour pair without the switch and its letter, and stops
// at the blank: "WHITE+/BLUE" is 6 + 1 + 4 = 11. The second call shows that lower-case names count
// the same way, 5 + 1 + 3 = 9.
TEST_F(TavColor, ParseColorReturnsWhatItConsumed) {
    BYTE entry = 0;
    EXPECT_EQ(11, TavParseColor((PSZ) "WHITE+/BLUE -nRED/BLUE", &entry));
    EXPECT_EQ(15 + 16, entry);
    EXPECT_EQ(9, TavParseColor((PSZ) "grey+/red", &entry));
    EXPECT_EQ(8 + 64, entry);
}

// The entries set before a bad switch are in force for the pop-up that
// reports it.
TEST_F(TavColor, EarlierSwitchesColourThePopupOfALaterError) {
    tavtest::Report report;
    setenv("TAVCOLOR", "-eYELLOW/BLUE -xRED/BLUE", 1);
    // Started without running to the end, so that the frame can be examined while the pop-up is
    // still up. The e entry was changed to 14 + 16 = 30 before -x was met.
    testdev::Start([] { TavPgmInit((PSZ) "TRL", (PSZ) "Colour test"); });
    ASSERT_TRUE(tavtest::WaitForPopup());
    EXPECT_EQ(kLetter, tavtest::PopupMessage());
    EXPECT_EQ(0xDA, testdev::At(0, 0).ch);
    EXPECT_EQ(14 + 16, testdev::At(0, 0).attr) << "the frame in the new e colour";
    tavtest::PressEsc();
    EXPECT_EQ(255, testdev::RunUntilEnd(5000));
}

// The scan stops at its first report when the report comes back (guard set):
// later switches are not applied and nothing is reported twice.
TEST_F(TavColor, ScanStopsAtFirstReportThatReturns) {
    // The n and h columns show how far the scan came. In the first row n becomes 4 + 16 = 0x14, -x
    // is reported, and h keeps its default 0x7F although a good -h follows.
    const struct {
        const char* name;
        std::string value;
        BYTE n, h;
    } rows[] = {
        {"bad letter between good switches", "-nRED/BLUE -xRED/BLUE -hRED/BLUE", 0x14, 0x7F},
        {"bad foreground", "-hBLUE/RED -nPINK/BLUE -nRED/BLUE", 0x17, 0x41},
        {"bad background", "-nRED/PINK -hRED/BLUE", 0x04, 0x7F},
        {"no slash", "-nRED/BLUE -hBLUE", 0x14, 0x01},
        {"too short at the end", "-hBLUE/RED -n", 0x17, 0x41},
    };
    for (const auto& r : rows) {
        tavtest::ResetLibraryState();
        // The rows are const and the scan takes a writable pointer, so it gets a temporary copy,
        // which lives until the call has returned.
        TavVioSetColors(&std::string(r.value)[0]);
        EXPECT_EQ(r.n, TavColorTable[kN]) << r.name;
        EXPECT_EQ(r.h, TavColorTable[kH]) << r.name;
        // One report makes ten beeps; a second report would make it twenty.
        EXPECT_EQ(10u, testdev::TakeBeeps().size()) << r.name << ": one report";
    }
}

// Values of 100,000 characters are scanned once, never past their end.
TEST_F(TavColor, LongValuesAreScannedSafely) {
    // The piece is 25 characters long, so the loop stops at exactly 100,000 after 4,000 copies. It
    // ends in a blank, so junk appended to it is read as the start of a new switch.
    std::string repeated;
    while (repeated.size() < 100000) repeated += "-nRED/BLUE,-eGREEN/BLACK ";
    const struct {
        const char* name;
        std::string value;
        // Number of reports expected, compared below as ten beeps each.
        size_t reports;
        BYTE n, e;
    } rows[] = {
        {"many good switches", repeated, 0, 0x14, 0x02},
        {"separators only", std::string(100000, ','), 0, 0x17, 0x47},
        {"one long foreground", "-n" + std::string(100000, 'A') + "/BLUE", 1, 0x17, 0x47},
        {"one long background", "-nRED/" + std::string(100000, 'B'), 1, 0x04, 0x47},
        {"no switch character", std::string(100000, 'A'), 1, 0x17, 0x47},
        {"good switches then junk", repeated + "\xFF\xFE", 1, 0x14, 0x02},
    };
    for (const auto& r : rows) {
        tavtest::ResetLibraryState();
        std::string value = r.value;
        TavVioSetColors(&value[0]);
        EXPECT_EQ(r.n, TavColorTable[kN]) << r.name;
        EXPECT_EQ(r.e, TavColorTable[kE]) << r.name;
        EXPECT_EQ(r.reports * 10, testdev::TakeBeeps().size()) << r.name;
    }
}

// Any bytes, 1 to 255, in any order: the scan ends with at most one report.
TEST_F(TavColor, ArbitraryBytesEndWithAtMostOneReport) {
    // A fixed seed gives the same 400 values on every run, so a failure can be repeated.
    uint32_t seed = 12345;
    auto next = [&seed] {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The result is
        // taken from bits 16 to 30, since the low bits of such a generator repeat after short
        // periods.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    const char alphabet[] = "-/ ,\tnNeEiIhHxREDBLUEWHITE+YELLOWredblue";
    for (int round = 0; round < 400; round++) {
        tavtest::ResetLibraryState();
        std::string value;
        // Lengths run from 0 to 59, so the empty value is among those that can come up.
        size_t length = next() % 60;
        for (size_t i = 0; i < length; i++) {
            // Half from the value's own alphabet, half any byte but NUL.
            unsigned pick = next();
            // The lowest bit chooses the source and the remaining bits the character: pick 5 is
            // odd and takes alphabet[2], a blank, while pick 4 is even and gives byte 1 + 2 = 3.
            // The 1 + keeps NUL out, which would cut the value short, and the - 1 leaves out the
            // alphabet's own terminator.
            value +=
                (pick & 1) ? alphabet[(pick >> 1) % (sizeof alphabet - 1)] : (char)(1 + (pick >> 1) % 255);
        }
        TavVioSetColors(&value[0]);
        size_t beeps = testdev::TakeBeeps().size();
        EXPECT_TRUE(beeps == 0 || beeps == 10) << "value \"" << value << "\": " << beeps;
        // Backgrounds end at 7, so bit 7 of an attribute must stay clear whatever the bytes were.
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(0, TavColorTable[i] & 0x80) << "value \"" << value << "\" entry " << i;
    }
}

}  // namespace
