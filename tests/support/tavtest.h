// SPDX-License-Identifier: MIT
// tavtest.h - the harness of the support and monitor tests: the library's
// state as at load, starting it or the monitor in a simulated process,
// reading the pop-up or notice that is up, moving the clock and pressing
// keys, the expected pictures of a pop-up and of the monitor's screen, and
// a temporary directory for swap and spool files.
//
// Rows and columns count from 0 here, as on the test devices: the pop-up's
// message (row 4, column 3 on the screen) is Row(3) from index 2, and the
// monitor's bar on row 7 is Row(6).  Only the Expected painter takes the
// monitor's 1-based rows and columns, as the monitor does.
#ifndef TRELVO_TESTS_SUPPORT_TAVTEST_H
#define TRELVO_TESTS_SUPPORT_TAVTEST_H

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "taverr.h"
#include "tavframe.h"
#include "tavvio.h"
#include "testdev.h"
#include "trelmon.h"

namespace tavtest {

// ---- the library's state and its start ------------------------------------

inline const char kProgramName[] = "Trelvo V1.10 - Written by Quenmoss";

// The library's routines take non-const texts but never write to them.
inline PSZ Text(const char* text) { return const_cast<PSZ>(text); }

// TavPgmInit as the monitor calls it; opens the pop-up guard.
inline void InitLibrary(const char* name = kProgramName) { TavPgmInit(Text("trl"), Text(name)); }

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

// ---- reading the pop-up or notice that is up -------------------------------

inline std::string Trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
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
    if (row.size() < 10 || row.compare(2, 6, "Error:") != 0) return std::string();
    return Trimmed(row.substr(9, 70));
}

// The text that the pop-up shows for a return code.
inline std::string ErrText(USHORT rc) {
    CHAR buf[128] = {0};
    TavGetErrText(rc, buf);
    return buf;
}

// ---- the clock and the keys ----------------------------------------------

// Moves the clock until a pop-up is up or the process has ended.
inline bool WaitForPopup(uint32_t maxMs = 3000) {
    testdev::Settle();
    for (uint32_t waited = 0; !testdev::PopupUp() && !testdev::Ended() && waited < maxMs; waited += 32)
        testdev::Advance(32);
    return testdev::PopupUp();
}

// Moves the clock until the pop-up that is up now shows another message (a
// second notice), it goes away, or the process ends.
inline void WaitForChange(const std::string& message, uint32_t maxMs = 3000) {
    for (uint32_t waited = 0;
         testdev::PopupUp() && !testdev::Ended() && PopupMessage() == message && waited < maxMs; waited += 32)
        testdev::Advance(32);
}

// Presses ESC now.
inline void PressEsc() { testdev::PushKey(27, 0, 0, testdev::ElapsedMs()); }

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

// ---- the expected picture of a pop-up ------------------------------------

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
                    ADD_FAILURE() << what << ": attribute at row " << r << ", column " << c << " is 0x"
                                  << std::hex << int(cell.attr) << ", expected 0x" << int(attrs[r][c]);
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
                ADD_FAILURE() << what << ": cell " << r << "," << c << " is '" << cell.ch << "'/0x"
                              << std::hex << int(cell.attr);
                return;
            }
        }
    }
}

// ---- the monitor ---------------------------------------------------------

inline const char* kPrefix = "TRM";

// A fresh device state for every scenario: no TAVCOLOR from the environment
// that runs the tests, the clock at its start, nothing pending.
inline void Fresh() {
    testdev::Kill();
    testdev::Reset();
    unsetenv("TAVCOLOR");
}

// The command line of a run of the main routine; kept alive while it runs.
struct CommandLine {
    std::vector<std::string> words;
    std::vector<char*> argv;
};

inline CommandLine& Line() {
    static CommandLine line;
    return line;
}

// Starts the main routine as thread 1 with the given arguments (the program
// name comes first, as on a command line) and lets every thread block.
inline void StartMain(const std::vector<std::string>& args) {
    CommandLine& line = Line();
    line.words.assign(1, "TRELMON");
    line.words.insert(line.words.end(), args.begin(), args.end());
    line.argv.clear();
    for (std::string& w : line.words) line.argv.push_back(&w[0]);
    line.argv.push_back(nullptr);
    testdev::Start([] {
        CommandLine& l = Line();
        TrelmonMain((int)l.words.size(), l.argv.data());
    });
    testdev::Settle();
}

// Starts one gauge thread routine alone, as thread 1, after the library has
// been initialised as the main routine initialises it.
inline void StartThreadAlone(void (*routine)(void)) {
    testdev::Start([routine] {
        TavPgmInit((PSZ)kPrefix, (PSZ)kProgramName);
        routine();
    });
    testdev::Settle();
}

// Length of the bar on a screen row: the run of full blocks in attribute n
// from column 24; -1 when the rest of columns 24 to 74 is not blank in n.
inline int BarCells(USHORT row) {
    int n = 0;
    while (n < 51 && testdev::At(row, 24 + n).ch == 0xDB && testdev::At(row, 24 + n).attr == 0x17) n++;
    for (int col = 24 + n; col <= 74; col++) {
        testdev::Cell c = testdev::At(row, col);
        if (c.ch != ' ' || c.attr != 0x17) return -1;
    }
    return n;
}

// Presses ESC now and lets the process end; its exit code, -1 if it runs on.
inline int EscapeAndEnd() {
    PressEsc();
    int code = testdev::RunUntilEnd(5000);
    testdev::Kill();
    return code;
}

// Whether a single-line box's top-left corner stands at a session cell.
inline bool SessionCorner(USHORT row, USHORT col) { return testdev::SessionAt(row, col).ch == 0xDA; }

// Whether the main routine's title stands on the session screen: its box's
// top row or its first line.
inline bool TitleDrawn() {
    return testdev::SessionRow(0).find('\xDA') != std::string::npos ||
           testdev::SessionRow(1).find("Trelvo") != std::string::npos;
}

// A directory of its own under the system's temporary directory, removed
// with everything in it at the end.
struct TempDir {
    std::string path;

    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "trelvo-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) != nullptr) path = buf.data();
    }
    ~TempDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Creates or resizes a (sparse) file of the given size; false on failure.
    bool File(const std::string& name, uint64_t size) const {
        std::string full = path + "/" + name;
        int fd = open(full.c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd < 0) return false;
        close(fd);
        static_assert(sizeof(off_t) == 8, "the tree builds with 64-bit file offsets (_FILE_OFFSET_BITS=64)");
        if (size > uint64_t(std::numeric_limits<off_t>::max())) return false;
        return truncate(full.c_str(), off_t(size)) == 0;
    }
    bool Dir(const std::string& name) const { return mkdir((path + "/" + name).c_str(), 0755) == 0; }
    void Remove(const std::string& name) const {
        std::error_code ec;
        std::filesystem::remove_all(path + "/" + name, ec);
    }
};

// The screen the monitor should show, painted with the monitor's 1-based
// rows and columns, and compared cell by cell with the session screen.
struct Expected {
    testdev::Cell cells[25][80];

    Expected() {
        for (auto& row : cells)
            for (auto& c : row) c = testdev::Cell{' ', 0x1F};
    }
    void Put(int row, int col, UCHAR ch) { cells[row - 1][col - 1] = testdev::Cell{ch, 0x17}; }
    void Text(int row, int col, const char* text) {
        for (int i = 0; text[i] != '\0'; i++) Put(row, col + i, (UCHAR)text[i]);
    }
    void Box(int top, int left, int bottom, int right) {
        Put(top, left, 0xDA);
        Put(top, right, 0xBF);
        Put(bottom, left, 0xC0);
        Put(bottom, right, 0xD9);
        for (int col = left + 1; col < right; col++) {
            Put(top, col, 0xC4);
            Put(bottom, col, 0xC4);
        }
        for (int row = top + 1; row < bottom; row++) {
            Put(row, left, 0xB3);
            Put(row, right, 0xB3);
        }
    }
    // A gauge: box, scale, captions and a bar of filled cells.
    void Gauge(int top, const char* scale, const char* first, const char* second, int filled) {
        Box(top, 3, top + 3, 77);
        Text(top + 1, 25, scale);
        Text(top + 1, 5, first);
        Text(top + 2, 5, second);
        for (int col = 25; col <= 75; col++) Put(top + 2, col, col < 25 + filled ? 0xDB : ' ');
    }
    void Title() {
        Box(1, 25, 4, 51);
        Text(2, 27, " Trelvo V1.10");
        Text(3, 27, "Written by Quenmoss");
    }
    void Cpu(int filled) {
        Gauge(5, "0...10...20...30...40...50...60...70...80...90..100", "Total CPU usage", "in percent",
              filled);
    }
    void Memory(int filled) {
        Gauge(9, ">......640.....512.....384.....256.....128........0", "Largest contiguous",
              "free RAM in KB", filled);
    }
    void Swap(int filled) {
        Gauge(13, "0....1024....2048....3072....4096....5120....6144.>", "Swap file size", "increase in KB",
              filled);
    }
    void Spool(int countCells, int sizeCells) {
        Gauge(17, "0....:...10....:....20....:....30....:....40....:.>", "Total number of", "all spool files",
              countCells);
        Gauge(21, "0..16..32......64......96.....128.....160.....192.>", "Total size of all",
              "spool files in KB", sizeCells);
    }

    // The first few cells that differ from the session screen, as text.
    std::string Differences() const {
        std::string out;
        int shown = 0;
        for (int r = 0; r < 25; r++) {
            for (int c = 0; c < 80; c++) {
                testdev::Cell got = testdev::SessionAt(r, c);
                const testdev::Cell& want = cells[r][c];
                if (got.ch == want.ch && got.attr == want.attr) continue;
                if (shown++ < 8) {
                    char line[96];
                    snprintf(line, sizeof line,
                             "row %d col %d (1-based): got 0x%02X/0x%02X, want 0x%02X/0x%02X\n", r + 1, c + 1,
                             got.ch, got.attr, want.ch, want.attr);
                    out += line;
                }
            }
        }
        if (shown > 8) out += std::to_string(shown - 8) + " more\n";
        return out;
    }
};

// ---- the fixture of every support and monitor test -----------------------

// Every test starts from the devices' fresh state and the library's state at
// load, with no TAVCOLOR, and leaves no process behind.
class DeviceTest : public testing::Test {
  protected:
    // Whatever ran before in the same process: a killed thread can leave the
    // library's semaphore owned, an earlier test the pop-ups opened.
    void SetUp() override {
        Fresh();
        ResetLibraryState();
    }
    void TearDown() override {
        testdev::Kill();
        unsetenv("TAVCOLOR");
    }
};

}  // namespace tavtest

#endif
