// SPDX-License-Identifier: MIT
// terminals_e2e_test.cpp - the monitor on each terminal type it is likely to
// meet, in a UTF-8 and in the C locale, read back through libvterm: the
// boxes, the bars, the colours, the cursor, the alternate screen, and the
// terminal as each ending leaves it.
//
// libvterm understands the alternate character set as a VT100 does (SO and
// SI, ESC ( 0): its line pieces come out as the same Unicode line
// characters a UTF-8 locale gives, so the screen must read the same in both
// locales.  It does not know the PC font that TERM=ansi switches to
// (SGR 11), nor the block letters some terminals add to the VT100's set
// ('0' on the Linux console, screen, tmux and kitty, 'E' on rxvt): a bar
// outside UTF-8 is a reverse-video blank on every terminal here that has
// reverse video, and a block letter only where a terminal has none.
//
// Rows and columns count from 1.  Every wait has a deadline.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "vtdriver.h"

#ifndef TRELMON_PATH
#error "TRELMON_PATH must name the program under test"
#endif

namespace {

using e2e::Ansi16;
using e2e::Options;
using e2e::Terminal;

constexpr int kShowMs = 5000;
constexpr int kExitMs = 5000;

// How a terminal shows a bar's cell outside UTF-8.
enum class Block {
    Reverse,  // reverse video: a blank in reverse video
    Letter,   // none: its acsc's block, which libvterm shows as the letter sent
};

struct TermCase {
    const char* term;
    int colours;       // 0, 8 or 16 (and more)
    bool altScreen;    // as libvterm sees it: it knows 1049, not xterm-mono's 47
    bool hidesCursor;  // has civis
    Block block;
    char32_t blockLetter;  // Block::Letter: what libvterm shows
    bool pcFont;           // the alternate set is the PC font (SGR 11)
    const char* enterAlt;  // the alternate screen's entry, or nullptr
};

const TermCase kTerms[] = {
    {"xterm", 8, true, true, Block::Reverse, 0, false, "\x1b[?1049h"},
    {"xterm-256color", 16, true, true, Block::Reverse, 0, false, "\x1b[?1049h"},
    {"xterm-16color", 16, true, true, Block::Reverse, 0, false, "\x1b[?1049h"},
    {"xterm-mono", 0, false, false, Block::Reverse, 0, false, "\x1b[?47h"},
    {"screen", 8, true, true, Block::Reverse, 0, false, "\x1b[?1049h"},
    {"screen-256color", 16, true, true, Block::Reverse, 0, false, "\x1b[?1049h"},
    {"screen.xterm-256color", 16, true, true, Block::Reverse, 0, false, "\x1b[?1049h"},
    {"tmux", 8, true, true, Block::Reverse, 0, false, "\x1b[?1049h"},
    {"tmux-256color", 16, true, true, Block::Reverse, 0, false, "\x1b[?1049h"},
    {"linux", 8, false, true, Block::Reverse, 0, false, nullptr},
    {"vt100", 0, false, false, Block::Reverse, 0, false, nullptr},
    {"vt220", 0, false, true, Block::Reverse, 0, false, nullptr},
    {"ansi", 8, false, false, Block::Reverse, 0, true, nullptr},
    {"rxvt-unicode", 16, true, true, Block::Reverse, 0, false, "\x1b[?1049h"},
    {"putty", 8, true, true, Block::Reverse, 0, false, "\x1b[?1049h"},
    {"kitty", 16, true, true, Block::Reverse, 0, false, "\x1b[?1049h"},
};

struct Case {
    TermCase term;
    bool utf8;
};

// For gtest's messages.
void PrintTo(const Case& c, std::ostream* os) {
    *os << "TERM=" << c.term.term << (c.utf8 ? " C.UTF-8" : " C");
}

std::vector<Case> AllCases() {
    std::vector<Case> out;
    for (const TermCase& t : kTerms) {
        out.push_back({t, true});
        out.push_back({t, false});
    }
    return out;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name = info.param.term.term;
    for (char& c : name)
        if (c == '-' || c == '.') c = '_';
    return name + (info.param.utf8 ? "_utf8" : "_C");
}

size_t Count(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

class TerminalsTest : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        const Case& c = GetParam();
        // The description must be there, or the case tests nothing.
        const std::string probe = "infocmp " + std::string(c.term.term) + " >/dev/null 2>&1";
        if (std::system(probe.c_str()) != 0) GTEST_SKIP() << "no terminfo description for " << c.term.term;
        // Without xenl the terminal wraps as soon as the last column is
        // written (TERM=ansi): the emulator must too, or it shows what such
        // a terminal never would.
        const std::string xenl =
            "infocmp -1 " + std::string(c.term.term) + " | grep -q '^[[:space:]]*xenl,$'";
        wrapAtOnce_ = std::system(xenl.c_str()) != 0;
        char tmpl[] = "/tmp/trelvo-terms-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_EQ(mkdir((dir_ + "/swap").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir_ + "/spool").c_str(), 0755), 0);
        // 3 MB of swap file: a bar of 20 cells.
        const int fd = open((dir_ + "/swap/SWAPPER.DAT").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 3 * 1024 * 1024), 0);
        close(fd);
    }

    void TearDown() override {
        if (dir_.empty()) return;
        const std::string cmd = "rm -rf '" + dir_ + "'";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cleanup of " << dir_;
    }

    Options Monitor() const {
        const Case& c = GetParam();
        const char* locale = c.utf8 ? "C.UTF-8" : "C";
        Options o;
        o.argv = {TRELMON_PATH, dir_ + "/swap", dir_ + "/spool"};
        o.env = {{"LANG", locale},
                 {"LC_ALL", locale},
                 {"TERM", c.term.term},
                 {"TAVCOLOR", e2e::unsetValue},
                 {"NO_COLOR", e2e::unsetValue}};
        o.cwd = dir_;
        // The PC font's bytes are single bytes, not UTF-8.
        o.utf8 = c.utf8 || !c.term.pcFont;
        o.wrapAtOnce = wrapAtOnce_;
        return o;
    }

    // What libvterm shows of a line piece: the same Unicode character in
    // both locales, or, from the PC font, the low seven bits of its code
    // page 437 byte.
    char32_t Shown(char32_t unicode) const {
        if (!GetParam().term.pcFont || GetParam().utf8) return unicode;
        const struct {
            char32_t unicode;
            unsigned char byte;
        } kPc[] = {{U'\u250C', 0xDA}, {U'\u2500', 0xC4}, {U'\u2510', 0xBF},
                   {U'\u2502', 0xB3}, {U'\u2514', 0xC0}, {U'\u2518', 0xD9},
                   {U'\u251C', 0xC3}, {U'\u2524', 0xB4}, {U'\u2588', 0xDB}};
        for (const auto& p : kPc)
            if (p.unicode == unicode) return p.byte & 0x7F;
        return unicode;
    }

    ::testing::AssertionResult HasLine(const Terminal& t, int row, int col, char32_t unicode) const {
        const char32_t got = t.At(row, col).ch, want = Shown(unicode);
        if (got == want) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "cell " << row << "," << col << " is U+" << std::hex << static_cast<unsigned>(got)
               << ", not U+" << static_cast<unsigned>(want) << "\n"
               << t.Dump();
    }

    // One cell of a bar drawn in attribute 0x17 (white on blue): a block in
    // white on blue, or a blank shown in white, by reverse video or, where
    // the terminal cannot mix reverse video and colours (putty's ncv), by
    // the two colours swapped.
    ::testing::AssertionResult IsBarCell(const Terminal& t, int row, int col) const {
        const Case& c = GetParam();
        const e2e::Cell cell = t.At(row, col);
        const int fg = Ansi16(cell.reverse ? cell.bg : cell.fg),
                  bg = Ansi16(cell.reverse ? cell.fg : cell.bg);
        const bool colours = c.term.colours > 0;
        bool ok;
        if (c.utf8 || c.term.block == Block::Letter) {
            const char32_t want = c.utf8 ? U'\u2588' : c.term.pcFont ? Shown(U'\u2588') : c.term.blockLetter;
            ok = cell.ch == want && !cell.reverse && (!colours || (fg == 7 && bg == 4));
        } else {
            ok = cell.ch == U' ' && (colours ? bg == 7 : cell.reverse);
        }
        if (ok) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "cell " << row << "," << col << " U+" << std::hex << static_cast<unsigned>(cell.ch)
               << std::dec << (cell.reverse ? " reverse" : "") << " in " << Ansi16(cell.fg) << " on "
               << Ansi16(cell.bg) << " is no bar cell";
    }

    // The colours of attribute 0x17 where the terminal has colours, its own
    // ones where it has none.
    ::testing::AssertionResult HasTitleColours(const Terminal& t, int row, int col) const {
        const e2e::Cell cell = t.At(row, col);
        const bool colours = GetParam().term.colours > 0;
        const int fg = Ansi16(cell.fg), bg = Ansi16(cell.bg);
        if ((colours && fg == 7 && bg == 4) || (!colours && fg == -1 && bg == -1 && !cell.reverse))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "cell " << row << "," << col << " in " << fg << " on " << bg;
    }

    // What the bytes sent may hold: outside UTF-8 nothing above ASCII but the
    // PC font's line pieces; in UTF-8 nothing that libvterm could not read.
    void ExpectCleanOutput(const Terminal& t) const {
        const Case& c = GetParam();
        const std::string& out = t.Output();
        if (!c.utf8) {
            size_t high = 0;
            for (unsigned char b : out) high += b >= 0x80;
            if (c.term.pcFont) {
                EXPECT_NE(out.find(";11m"), std::string::npos) << "no switch to the PC font";
            } else {
                EXPECT_EQ(high, 0u) << "bytes above ASCII in the C locale";
            }
        }
        for (int row = 1; row <= t.Rows(); ++row)
            EXPECT_EQ(t.Row(row).find("\xEF\xBF\xBD"), std::string::npos) << "a replacement character\n"
                                                                          << t.Dump();
    }

    // The ending left the terminal in its own colours and modes, with
    // nothing of the program's on its screen.
    void ExpectGivenBack(Terminal& t, const std::string& what) {
        EXPECT_FALSE(t.AltScreen()) << what;
        EXPECT_TRUE(t.CursorVisible()) << what;
        EXPECT_EQ(t.PenNotDefault(), "") << what << ": the last attributes are not the defaults";
        for (int row = 1; row <= t.Rows(); ++row) {
            for (int col = 1; col <= t.Cols(); ++col) {
                const e2e::Cell cell = t.At(row, col);
                if (Ansi16(cell.fg) != -1 || Ansi16(cell.bg) != -1 || cell.reverse || cell.ch != U' ') {
                    ADD_FAILURE() << what << ": cell " << row << "," << col << " left behind\n" << t.Dump();
                    return;
                }
            }
        }
        // The shell's prompt comes out as text in the terminal's own set.
        t.Feed("\r\nlqk$ ");
        const int row = t.CursorPos().first;
        EXPECT_TRUE(t.HasText(row, 1, "lqk$ ")) << what << ": the alternate character set is still on\n"
                                                << t.Dump();
        EXPECT_EQ(Ansi16(t.At(row, 1).bg), -1) << what;
    }

    std::string dir_;
    bool wrapAtOnce_ = false;
};

// The title and the gauges, the cursor, then Ctrl-C's notice and ESC.
TEST_P(TerminalsTest, MonitorNoticeAndEnding) {
    const Case& c = GetParam();
    Terminal t;
    ASSERT_TRUE(t.Start(Monitor())) << t.Error();
    ASSERT_TRUE(t.WaitText(3, 27, "Written by Quenmoss", kShowMs)) << t.Dump();
    ASSERT_TRUE(t.WaitFor([&] { return IsBarCell(t, 15, 44); }, kShowMs)) << IsBarCell(t, 15, 44) << "\n"
                                                                          << t.Dump();
    t.Settle();

    // Title box and the first gauge's box.
    EXPECT_TRUE(HasLine(t, 1, 25, U'\u250C'));
    EXPECT_TRUE(HasLine(t, 1, 26, U'\u2500'));
    EXPECT_TRUE(HasLine(t, 1, 51, U'\u2510'));
    EXPECT_TRUE(HasLine(t, 2, 25, U'\u2502'));
    EXPECT_TRUE(HasLine(t, 4, 25, U'\u2514'));
    EXPECT_TRUE(HasLine(t, 4, 51, U'\u2518'));
    EXPECT_TRUE(HasLine(t, 5, 3, U'\u250C'));
    EXPECT_TRUE(HasLine(t, 8, 77, U'\u2518'));
    EXPECT_TRUE(t.HasText(2, 27, " Trelvo V1.10")) << t.Dump();
    EXPECT_TRUE(t.HasText(6, 25, "0...10...20...30...40...50...60...70...80...90..100"));
    EXPECT_TRUE(HasTitleColours(t, 2, 28));
    EXPECT_TRUE(HasTitleColours(t, 1, 25));
    // The swap file's bar: 20 cells from column 25, then blanks.
    for (int col = 25; col < 45; ++col) EXPECT_TRUE(IsBarCell(t, 15, col));
    EXPECT_FALSE(IsBarCell(t, 15, 45));
    EXPECT_EQ(t.At(15, 45).ch, U' ');
    EXPECT_EQ(t.AltScreen(), c.term.altScreen);

    // A cursor that cannot be hidden rests at the top left while the bars
    // change.
    if (c.term.hidesCursor) {
        EXPECT_FALSE(t.CursorVisible());
    } else {
        for (int i = 0; i < 3; ++i) {
            t.PumpFor(300);
            t.Settle(50, 1000);
            EXPECT_EQ(t.CursorPos(), std::make_pair(1, 1)) << "sample " << i;
        }
    }

    t.Send("\x03");
    ASSERT_TRUE(t.WaitText(4, 3, "Ctrl-Break or Ctrl-C user intervention received", kShowMs)) << t.Dump();
    t.Settle();
    EXPECT_TRUE(HasLine(t, 1, 1, U'\u250C'));
    EXPECT_TRUE(HasLine(t, 3, 1, U'\u251C'));
    EXPECT_TRUE(HasLine(t, 3, 80, U'\u2524'));
    EXPECT_TRUE(HasLine(t, 7, 80, U'\u2518'));
    EXPECT_TRUE(t.CursorVisible());
    EXPECT_EQ(t.CursorPos(), std::make_pair(1, 1));
    ExpectCleanOutput(t);

    t.Send("\x1b");
    const e2e::ExitStatus st = t.WaitExit(kExitMs);
    ASSERT_TRUE(st.ended) << t.Dump();
    EXPECT_TRUE(st.exited && st.code == 255) << st.code << " " << st.signal;
    ExpectGivenBack(t, "after Ctrl-C and ESC");
    // The alternate screen, entered once.
    if (c.term.enterAlt != nullptr) {
        EXPECT_EQ(Count(t.Output(), c.term.enterAlt), 1u);
    }
    ExpectCleanOutput(t);
}

// The error pop-up (an invalid TAVCOLOR) and its ending.
TEST_P(TerminalsTest, ErrorPopupAndEnding) {
    const Case& c = GetParam();
    Terminal t;
    Options o = Monitor();
    o.env.push_back({"TAVCOLOR", "-xRED/BLUE"});
    ASSERT_TRUE(t.Start(o)) << t.Error();
    ASSERT_TRUE(t.WaitText(4, 3, "Invalid switch character in TavColor", kShowMs)) << t.Dump();
    t.Settle();
    EXPECT_TRUE(HasLine(t, 1, 1, U'\u250C'));
    EXPECT_TRUE(HasLine(t, 1, 2, U'\u2500'));
    EXPECT_TRUE(HasLine(t, 3, 1, U'\u251C'));
    EXPECT_TRUE(HasLine(t, 5, 80, U'\u2524'));
    EXPECT_TRUE(HasLine(t, 6, 1, U'\u2502'));
    EXPECT_TRUE(HasLine(t, 7, 1, U'\u2514'));
    const e2e::Cell text = t.At(6, 3);
    if (c.term.colours > 0) {
        EXPECT_TRUE(Ansi16(text.fg) == 7 && Ansi16(text.bg) == 1)
            << Ansi16(text.fg) << " on " << Ansi16(text.bg);
    } else {
        EXPECT_TRUE(text.reverse) << "the pop-up stands out in reverse video";
    }
    ExpectCleanOutput(t);
    t.Send("\x1b");
    const e2e::ExitStatus st = t.WaitExit(kExitMs);
    ASSERT_TRUE(st.ended) << t.Dump();
    EXPECT_TRUE(st.exited && st.code == 255) << st.code << " " << st.signal;
    ExpectGivenBack(t, "after the error pop-up's ESC");
}

// A terminal that draws Unicode's line pieces two cells wide (as xterm's
// -cjk_width does) gets its own line drawing in a UTF-8 locale; one that
// draws its own two cells wide too gets ASCII.  A second probe that gets no
// answer tells nothing: its own line drawing.  The layout keeps its 80
// columns either way, and the answers never reach the keys (no bell).
TEST(TerminalsWidth, WideLinePiecesFallBack) {
    const struct {
        int wideAnswers;
        char32_t corner, line, vertical;
        bool altSet;
        int answered = -1;  // cursor-position requests answered, -1 all
    } cases[] = {
        {1, U'\u250C', U'\u2500', U'\u2502', true},
        {2, U'+', U'-', U'|', false},
        {1, U'\u250C', U'\u2500', U'\u2502', true, 1},
    };
    for (const auto& c : cases) {
        const std::string title = std::to_string(c.wideAnswers) + " wide answers" +
                                  (c.answered < 0 ? "" : ", " + std::to_string(c.answered) + " answered");
        Terminal t;
        Options o;
        o.argv = {TRELMON_PATH, "NULL", "NULL"};
        o.env = {{"LANG", "C.UTF-8"},
                 {"LC_ALL", "C.UTF-8"},
                 {"TERM", "xterm-256color"},
                 {"TAVCOLOR", e2e::unsetValue},
                 {"NO_COLOR", e2e::unsetValue}};
        o.wideAnswers = c.wideAnswers;
        o.cursorAnswers = c.answered;
        ASSERT_TRUE(t.Start(o)) << t.Error();
        ASSERT_TRUE(t.WaitText(3, 27, "Written by Quenmoss", kShowMs)) << title << "\n" << t.Dump();
        t.Settle();
        EXPECT_EQ(t.At(1, 25).ch, c.corner) << title << "\n" << t.Dump();
        EXPECT_EQ(t.At(1, 26).ch, c.line) << title;
        EXPECT_EQ(t.At(2, 51).ch, c.vertical) << title;
        EXPECT_EQ(t.At(6, 77).ch, c.vertical) << title;
        EXPECT_TRUE(t.HasText(2, 27, " Trelvo V1.10")) << title;
        // After the probes (the second writes the alternate set's piece).
        const size_t asked = t.Output().rfind("\x1b[6n");
        ASSERT_NE(asked, std::string::npos) << title;
        EXPECT_EQ(t.Output().find("\x1b(0", asked) != std::string::npos, c.altSet) << title;
        // Outside the probe, nothing but ASCII goes out.
        const std::string& out = t.Output();
        const size_t probe = out.find("\xE2\x94\x80\x1b[6n");
        ASSERT_NE(probe, std::string::npos) << title << ": no probe";
        size_t high = 0;
        for (size_t i = probe + 3; i < out.size(); ++i) high += static_cast<unsigned char>(out[i]) >= 0x80;
        EXPECT_EQ(high, 0u) << title;
        EXPECT_EQ(t.Bells(), 0u) << title << ": an answer reached the keys";
        t.Send("\x03");
        ASSERT_TRUE(t.WaitText(4, 3, "Ctrl-Break or Ctrl-C", kShowMs)) << title << "\n" << t.Dump();
        t.Send("\x1b");
        const e2e::ExitStatus st = t.WaitExit(kExitMs);
        EXPECT_TRUE(st.exited && st.code == 255) << title;
    }
}

// What the shell showed before the program is there after it: where the
// terminal has an alternate screen the shell's lines stand as they were and
// the prompt comes under them; where it has none the program's screen is
// erased and the prompt comes at its top, not on the bottom row.  (libvterm
// does not know xterm-mono's alternate screen: what it shows there is not
// what that terminal would.)
TEST(TerminalsEnding, TheShellsLinesAndWhereThePromptComes) {
    for (const TermCase& term : kTerms) {
        if (term.enterAlt != nullptr && !term.altScreen) continue;
        const std::string name = term.term;
        if (std::system(("infocmp " + name + " >/dev/null 2>&1").c_str()) != 0) {
            std::printf("[ SKIPPED CASE ] no terminfo description for %s\n", term.term);
            continue;
        }
        Terminal t;
        Options o;
        o.argv = {"/bin/sh", "-c",
                  "printf 'shell line 1\\nshell line 2\\n'; exec '" TRELMON_PATH "' NULL NULL"};
        o.env = {{"LANG", "C.UTF-8"},
                 {"LC_ALL", "C.UTF-8"},
                 {"TERM", term.term},
                 {"TAVCOLOR", e2e::unsetValue},
                 {"NO_COLOR", e2e::unsetValue}};
        o.wrapAtOnce = std::system(("infocmp -1 " + name + " | grep -q '^[[:space:]]*xenl,$'").c_str()) != 0;
        ASSERT_TRUE(t.Start(o)) << t.Error();
        ASSERT_TRUE(t.WaitText(3, 27, "Written by Quenmoss", kShowMs)) << name << "\n" << t.Dump();
        t.Settle();
        t.Send("\x03");
        ASSERT_TRUE(t.WaitText(4, 3, "Ctrl-Break or Ctrl-C", kShowMs)) << name << "\n" << t.Dump();
        t.Settle();
        t.Send("\x1b");
        const e2e::ExitStatus st = t.WaitExit(kExitMs);
        ASSERT_TRUE(st.ended) << name << "\n" << t.Dump();
        if (term.altScreen) {
            EXPECT_TRUE(t.HasText(1, 1, "shell line 1") && t.HasText(2, 1, "shell line 2"))
                << name << ": the shell's lines were erased\n"
                << t.Dump();
            EXPECT_EQ(t.CursorPos(), std::make_pair(3, 1)) << name << "\n" << t.Dump();
        } else {
            EXPECT_FALSE(t.Contains("shell line")) << name << "\n" << t.Dump();
            EXPECT_EQ(t.CursorPos(), std::make_pair(1, 1)) << name << ": the prompt comes here\n" << t.Dump();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Terms, TerminalsTest, ::testing::ValuesIn(AllCases()), CaseName);

}  // namespace
