// errors_testutil.h - what the pop-up and notice tests share: starting the
// library in a simulated process, waiting on the clock, and the expected
// picture of a framed pop-up.
//
// Rows and columns count from 0 here, as in the test devices.
#ifndef TRELVO_TESTS_ERRORS_TESTUTIL_H
#define TRELVO_TESTS_ERRORS_TESTUTIL_H

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tavharness.h"
#include "taverr.h"
#include "tavframe.h"
#include "tavvio.h"
#include "testdev.h"

namespace errtest {

inline const char kProgramName[] = "Trelvo V1.10 - Written by Quenmoss";

// The library's routines take non-const texts but never write to them.
inline PSZ Text(const char* text) { return const_cast<PSZ>(text); }

// TavPgmInit as the monitor calls it; opens the pop-up guard.
inline void InitLibrary(const char* name = kProgramName) {
    TavPgmInit(Text("trl"), Text(name));
}

// Advances the clock in steps of one tick until pred() holds or maxMs pass.
inline bool AdvanceUntil(const std::function<bool()>& pred, uint32_t maxMs = 5000) {
    for (uint32_t waited = 0; waited <= maxMs; waited += 31) {
        if (pred()) return true;
        if (testdev::Ended()) return pred();
        testdev::Advance(31);
    }
    return pred();
}

// A key that becomes readable a little after the present moment.
inline void PushKeySoon(UCHAR ch, USHORT shift = 0) {
    testdev::PushKey(ch, shift, 0, testdev::ElapsedMs() + 10);
}

inline std::vector<std::pair<USHORT, USHORT>> FallingTones() {
    std::vector<std::pair<USHORT, USHORT>> tones;
    for (USHORT f = 1000; f >= 550; f -= 50) tones.push_back({f, 100});
    return tones;
}

inline std::vector<std::pair<USHORT, USHORT>> RisingTones() {
    std::vector<std::pair<USHORT, USHORT>> tones;
    for (USHORT f = 500; f <= 950; f += 50) tones.push_back({f, 100});
    return tones;
}

// The characters of row r from column c on, n of them.
inline std::string RowText(USHORT r, USHORT c, size_t n) { return testdev::Row(r).substr(c, n); }

// The expected characters and attributes of the top rows of the screen.
struct Picture {
    std::vector<std::string> chars;
    std::vector<std::vector<UCHAR>> attrs;

    Picture(USHORT rows, UCHAR attr)
        : chars(rows, std::string(80, ' ')), attrs(rows, std::vector<UCHAR>(80, attr)) {}

    void Put(USHORT r, USHORT c, const std::string& text, UCHAR attr) {
        for (size_t i = 0; i < text.size(); i++) {
            chars[r][c + i] = text[i];
            attrs[r][c + i] = attr;
        }
    }
    void Put(USHORT r, USHORT c, const std::string& text) {
        for (size_t i = 0; i < text.size(); i++) chars[r][c + i] = text[i];
    }
    // A frame edge or rule: left piece, 78 fill characters, right piece.
    void Rule(USHORT r, char left, char fill, char right) {
        chars[r] = std::string(1, left) + std::string(78, fill) + std::string(1, right);
    }
    void Sides(USHORT r) {
        chars[r][0] = '\xB3';
        chars[r][79] = '\xB3';
    }

    // Compares with the screen the user sees, naming the first differing cell.
    void Expect(const std::string& what) const {
        for (USHORT r = 0; r < chars.size(); r++) {
            EXPECT_EQ(testdev::Row(r).substr(0, 80), chars[r]) << what << ": row " << r;
            for (USHORT c = 0; c < 80; c++) {
                testdev::Cell cell = testdev::At(r, c);
                if (cell.attr != attrs[r][c]) {
                    ADD_FAILURE() << what << ": attribute at row " << r << ", column " << c
                                  << " is 0x" << std::hex << int(cell.attr) << ", expected 0x"
                                  << int(attrs[r][c]);
                    return;
                }
            }
        }
    }
};

// Every cell of the screen is a blank in attr.
inline void ExpectScreenBlank(UCHAR attr, const std::string& what) {
    for (USHORT r = 0; r < 25; r++) {
        for (USHORT c = 0; c < 80; c++) {
            testdev::Cell cell = testdev::At(r, c);
            if (cell.ch != ' ' || cell.attr != attr) {
                ADD_FAILURE() << what << ": cell " << r << "," << c << " is '" << cell.ch
                              << "'/0x" << std::hex << int(cell.attr);
                return;
            }
        }
    }
}

// Every test starts from the devices' fresh state and leaves no process.
class DeviceTest : public testing::Test {
  protected:
    // Each test starts from the state at load, whatever ran before it in
    // the same process (a killed thread can leave the library's semaphore
    // owned, an earlier test the pop-ups opened).
    void SetUp() override {
        testdev::Reset();
        tavharness::ResetLibraryState();
    }
    void TearDown() override { testdev::Kill(); }
};

}  // namespace errtest

#endif
