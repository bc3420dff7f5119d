// tavharness.h - helpers shared by the screen, colour, frame and signal tests:
// opening the pop-ups for use without the rest of TavPgmInit, reading the error
// pop-up or the termination notice that is up, and ending a scenario with ESC.
//
// Rows and columns count from 0 here, as on the test devices: the pop-up's
// message (row 4, column 3 on the screen) is Row(3) from index 2.
#ifndef TRELVO_TESTS_SUPPORT_TAVHARNESS_H
#define TRELVO_TESTS_SUPPORT_TAVHARNESS_H

#include <cstring>
#include <functional>
#include <string>

#include "taverr.h"
#include "tavframe.h"
#include "tavvio.h"
#include "testdev.h"

namespace tavharness {

// The colour table as the library loads it: n N e E i I h H.
static const BYTE kDefaultColors[8] = {0x17, 0x1F, 0x47, 0x4F, 0x2F, 0x2E, 0x7F, 0x7E};

// Puts back the library state that a table row may have changed, as at load.
inline void ResetLibraryState() {
    std::memcpy(TavColorTable, kDefaultColors, sizeof kDefaultColors);
    TavCtrlCFlag = 0;
    TavCtrlBreakFlag = 0;
    TavKillFlag = 0;
    TavPopupActive = 1;
    TavCLibSem = 0;
}

// What TavPgmInit leaves for the pop-ups, without its exit list and signal
// handlers: the information segments stored and the guard open.  Call it
// inside the simulated process.
inline void OpenPopups() {
    SEL global = 0, local = 0;
    DosGetInfoSeg(&global, &local);
    TavGlobalInfo = (PGINFOSEG)MAKEP(global, 0);
    TavLocalInfo = (PLINFOSEG)MAKEP(local, 0);
    TavPopupActive = 0;
}

inline std::string Trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// The message row of the pop-up or notice that is up now.
inline std::string PopupMessage() {
    std::string row = testdev::Row(3);
    return row.size() > 2 ? Trimmed(row.substr(2, 76)) : std::string();
}

// The return code's text (row 6 from column 10) of an error pop-up in the
// long layout; empty for the short layout.
inline std::string PopupCodeText() {
    std::string row = testdev::Row(5);
    if (row.size() < 10 || row.compare(2, 6, "Error:") != 0)
        return std::string();
    return Trimmed(row.substr(9, 70));
}

// The text that the pop-up shows for a return code.
inline std::string ErrText(USHORT rc) {
    CHAR buf[128] = {0};
    TavGetErrText(rc, buf);
    return buf;
}

// Moves the clock until a pop-up is up or the process has ended.
inline bool WaitForPopup(uint32_t maxMs = 3000) {
    testdev::Settle();
    for (uint32_t waited = 0; !testdev::PopupUp() && !testdev::Ended() && waited < maxMs;
         waited += 32)
        testdev::Advance(32);
    return testdev::PopupUp();
}

// Moves the clock until the pop-up that is up now shows another message (a
// second notice), it goes away, or the process ends.
inline void WaitForChange(const std::string& message, uint32_t maxMs = 3000) {
    for (uint32_t waited = 0;
         testdev::PopupUp() && !testdev::Ended() && PopupMessage() == message && waited < maxMs;
         waited += 32)
        testdev::Advance(32);
}

// Presses ESC now.
inline void PressEsc() {
    testdev::PushKey(27, 0, 0, testdev::ElapsedMs());
}

// What the first pop-up of a scenario showed, and how the process ended.
struct Report {
    bool shown = false;
    std::string message;
    std::string codeText;
    int exitCode = -1;
};

// Runs body as a simulated process, reads the first pop-up that it shows,
// presses ESC and lets the process end (a process left running is killed).
inline Report RunToReport(std::function<void()> body, uint32_t maxMs = 3000) {
    Report report;
    testdev::Start(std::move(body));
    report.shown = WaitForPopup(maxMs);
    if (report.shown) {
        report.message = PopupMessage();
        report.codeText = PopupCodeText();
        PressEsc();
    }
    report.exitCode = testdev::RunUntilEnd(5000);
    testdev::Kill();
    return report;
}

}  // namespace tavharness

#endif
