// SPDX-License-Identifier: MIT
// widthprobe.cpp - whether the terminal draws the line pieces two cells
// wide (East Asian ambiguous width, as xterm's -cjk_width does): one line
// piece is written and the cursor's position asked for (terminfo's u7), the
// answer awaited for a short time and taken out of the keyboard's way;
// Unicode's piece first, then, if that is wide, the alternate set's.
//
// The probe is written on row 2 of a screen just cleared, and blanked
// again.  A late answer reaches the key decoder, which drops a
// cursor report of a row beyond the first (only row 1 could pass for a
// function key with modifiers).
#include "kbd/kbd.h"
#include "kernel/kernel.h"
#include "numbers.h"
#include "video/tty.h"

#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace plat {
namespace video {

namespace {

// What a terminal that answers at all needs, even over a slow link; a
// terminal that does not answer delays the start by this much.
constexpr int kProbeMs = 90;

void WriteAll(const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = write(STDOUT_FILENO, s.data() + done, s.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Finds ESC [ 2 ; col R in what was read; takes it out and gives the
// column, or 0 when it is not (yet) there.
unsigned TakeAnswer(std::string& got) {
    for (size_t at = got.find("\x1b[2;"); at != std::string::npos; at = got.find("\x1b[2;", at + 1)) {
        size_t i = at + 4;
        unsigned col = 0;
        while (i < got.size() && got[i] >= '0' && got[i] <= '9' && col < 10000)
            col = col * 10 + (got[i++] - '0');
        if (i < got.size() && got[i] == 'R' && i > at + 4) {
            got.erase(at, i + 1 - at);
            return col;
        }
    }
    return 0;
}

// A terminfo string as tputs sends it: delay markers become padding.
std::string* gSent = nullptr;
int PutSent(int c) {
    gSent->push_back(static_cast<char>(c));
    return c;
}
std::string Sent(const char* s) {
    std::string out;
    gSent = &out;
    tputs(s, 1, PutSent);
    gSent = nullptr;
    return out;
}

// Writes text at row 2, column 1, asks where the cursor is, and gives the
// column of the answer (0 without one in time); the cells are blanked and
// the cursor put back at the top left, where ncurses left it.  Bytes that
// are not the answer are added to typed.
unsigned ColumnAfter(const std::string& text, const char* cup, const char* u7, std::string& typed) {
    const std::string at = Sent(tparm(const_cast<char*>(cup), 1, 0));
    const std::string home = Sent(tparm(const_cast<char*>(cup), 0, 0));
    WriteAll(at + text + u7);
    std::string got;
    unsigned col = 0;
    const int64_t deadline = HostMonoNs() + kProbeMs * kMsNs;
    for (;;) {
        const int64_t left = deadline - HostMonoNs();
        if (left <= 0) break;
        struct pollfd p = {STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>((left + kMsNs - 1) / kMsNs)) <= 0) break;
        char buf[128];
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
        if ((col = TakeAnswer(got)) != 0 || got.size() > 1024) break;
    }
    WriteAll(at + "  " + home);
    typed += got;
    return col;
}

}  // namespace

WideLines MeasureLineWidth() {
    const char* u7 = Cap("u7");
    const char* cup = Cap("cup");
    if (u7 == nullptr || cup == nullptr || std::strcmp(u7, "\x1b[6n") != 0) return WideLines::None;
    // The answer comes on standard input only if that is the same terminal.
    struct stat in, out;
    if (!isatty(STDIN_FILENO) || fstat(STDIN_FILENO, &in) != 0 || fstat(STDOUT_FILENO, &out) != 0 ||
        in.st_rdev != out.st_rdev || !Foreground())
        return WideLines::None;
    struct termios saved, raw;
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return WideLines::None;
    raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return WideLines::None;

    // Column 2 after the piece: one cell; column 3: two.  Anything else
    // tells nothing.  Where Unicode's horizontal line is two cells wide, the
    // alternate set's may be too (xterm's -cjk_width maps it to the same
    // character); it is asked about only then.
    std::string typed;
    WideLines wide = WideLines::None;
    if (ColumnAfter("\xE2\x94\x80", cup, u7, typed) == 3) {
        wide = WideLines::Unicode;
        const char* smacs = Cap("smacs");
        const char* rmacs = Cap("rmacs");
        if (smacs != nullptr && rmacs != nullptr &&
            ColumnAfter(Sent(smacs) + "q" + Sent(rmacs), cup, u7, typed) == 3)
            wide = WideLines::AlternateToo;
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // Whatever else came was typed: it is the keyboard's.
    KeyboardTypedAhead(typed.data(), typed.size());
    return wide;
}

}  // namespace video
}  // namespace plat
