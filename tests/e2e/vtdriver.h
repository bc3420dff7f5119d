// SPDX-License-Identifier: MIT
// vtdriver.h - runs a program in a pseudo-terminal and reads back what the
// user would see, through a libvterm screen.
//
// Rows and columns count from 1 at the top left, as the program's own screen
// routines do.  Every wait takes a deadline in milliseconds and never blocks
// beyond it; the destructor kills the program (and its process group) if it
// still runs, so no test leaves a process behind.
//
// Example:
//   Terminal t;
//   t.Start({{"/path/trelmon", "NULL", "NULL"}, {{"LANG", "C.UTF-8"}}});
//   ASSERT_TRUE(t.WaitText(2, 27, " Trelvo V1.10", 5000)) << t.Dump();
//   t.Send("\x03");
//   ExitStatus st = t.WaitExit(5000);
#ifndef TRELVO_TESTS_E2E_VTDRIVER_H
#define TRELVO_TESTS_E2E_VTDRIVER_H

#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace e2e {

struct Options {
    std::vector<std::string> argv;  // argv[0] is the program's path
    // Environment changes over the test's own environment: a pair sets a
    // variable; a pair whose value is unsetValue removes it.  LINES and
    // COLUMNS are always removed first, so the terminal's size is the one
    // the program sees.
    std::vector<std::pair<std::string, std::string>> env;
    std::string cwd;  // empty: the test's working directory
    int rows = 25;
    int cols = 80;
    // Non-empty: standard output goes to this file instead of the terminal
    // (standard input and error stay on the terminal).
    std::string stdoutPath;
    // The terminal reads UTF-8; false: single bytes, as a terminal in an
    // 8-bit character set does (libvterm keeps their low seven bits).
    bool utf8 = true;
    // The first this many answers to a cursor-position request that say
    // row 2, column 2 say column 3 instead, as a terminal that draws the
    // character before the request two cells wide would.
    int wideAnswers = 0;
    // False: the terminal never answers a cursor-position request, as one
    // that does not know it, or a link that loses the answer (a test may
    // send an answer of its own at a time of its choosing).
    bool answersCursor = true;
    // The terminal wraps as soon as a character fills the last column, as
    // one whose terminfo description lacks xenl does (libvterm, like a
    // VT100, waits for the next character).  Every character counts as one
    // cell wide here.
    bool wrapAtOnce = false;
};

// The value in Options::env that removes a variable.
extern const char* const unsetValue;

// A colour as libvterm reports it.
struct Color {
    enum Kind { Default, Indexed, Rgb } kind = Default;
    int index = -1;               // Indexed
    uint8_t r = 0, g = 0, b = 0;  // Rgb (and Indexed, converted)
};

struct Cell {
    char32_t ch = U' ';  // a blank for an empty cell
    Color fg, bg;
    bool bold = false, reverse = false, blink = false;
};

// How the program ended.
struct ExitStatus {
    bool ended = false;   // false: still running at the deadline
    bool exited = false;  // ended by exit(); code holds its code
    int code = -1;
    int signal = 0;  // ended by this signal
};

// The 16 ANSI colours (0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta,
// 6 cyan, 7 white, 8-15 their bright forms) nearest to a colour; -1 for the
// terminal's default colour.
int Ansi16(const Color& color);

// The ANSI index of a PC colour (0 black, 1 blue, 2 green, 3 cyan, 4 red,
// 5 magenta, 6 brown, 7 white, 8-15 bright).
int PcToAnsi(int pc);

class Terminal {
  public:
    Terminal();
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Starts the program; false (with the reason in Error()) if it cannot.
    bool Start(const Options& options);
    const std::string& Error() const { return error_; }
    pid_t Pid() const { return pid_; }

    // Waits up to ms milliseconds for output and reads what has come: it
    // returns with the first output, or at once when there is nothing to
    // read and ms is 0.
    void Pump(int ms);
    // Reads what the program writes for the whole of ms milliseconds.
    void PumpFor(int ms);

    // Pumps until pred() holds or the deadline passes; returns pred().
    bool WaitFor(const std::function<bool()>& pred, int ms);
    // Text at a position (compared cell by cell, as UTF-8).
    bool WaitText(int row, int col, const std::string& text, int ms);
    // Text anywhere on the screen.
    bool WaitTextAnywhere(const std::string& text, int ms);
    // Reads on until the program has written nothing for quietMs, at most
    // maxMs; returns whether it went quiet.  A screen that a wait found half
    // drawn (one update may arrive in several reads) is whole afterwards.
    bool Settle(int quietMs = 150, int maxMs = 3000);

    // What the screen shows now.
    Cell At(int row, int col) const;
    std::string Text(int row, int col, int cells) const;  // UTF-8
    std::string Row(int row) const;                       // the whole row
    bool HasText(int row, int col, const std::string& text) const;
    bool Contains(const std::string& text) const;
    std::string Dump() const;  // every row, numbered, for failure messages
    int Rows() const { return rows_; }
    int Cols() const { return cols_; }

    std::pair<int, int> CursorPos() const;  // row, column
    bool CursorVisible() const { return cursorVisible_; }
    bool AltScreen() const { return altScreen_; }
    unsigned Bells() const { return bells_; }
    uint64_t BytesReceived() const { return bytes_; }
    // Every byte the program has written to the terminal, in order.
    const std::string& Output() const { return output_; }
    // Empty while the terminal's pen (the attributes and colours the next
    // character is written in) is the terminal's default; otherwise what
    // differs, as in "background 4, font 1".
    std::string PenNotDefault() const;
    // Writes bytes to the screen as the next program on the terminal (the
    // shell's prompt after an ending) would.
    void Feed(const std::string& bytes) { FeedBytes(bytes.data(), bytes.size()); }

    // Sends bytes as typed keys.
    void Send(const std::string& bytes);
    // Changes the terminal's size; the program gets SIGWINCH from the
    // pseudo-terminal, as from a window being resized.
    void Resize(int rows, int cols);
    // Sends a host signal to the program.
    void Signal(int sig);
    // Waits for the program to end, reading its output meanwhile.
    ExitStatus WaitExit(int ms);
    bool Running();

    // The terminal's modes as the program left them (valid while the
    // terminal is not hung up).
    bool GetTermios(struct termios* modes) const;
    // Sets them, as another program on the terminal might.
    bool SetTermios(const struct termios* modes);
    // Writes bytes to the terminal as another program on it would: they
    // reach the screen, not the program.
    bool WriteToScreen(const std::string& bytes);

    // Closes the terminal's master side: the program's terminal hangs up.
    void Hangup();

    // Ends the program at once (SIGKILL to its process group) and reaps it.
    void Kill();

  private:
    void FeedBytes(const char* data, size_t len);
    void Repeat(const std::string& params);

    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
    ExitStatus status_;
    int rows_ = 0, cols_ = 0;
    bool cursorVisible_ = true;
    bool altScreen_ = false;
    unsigned bells_ = 0;
    uint64_t bytes_ = 0;
    int wideAnswers_ = 0;
    bool answersCursor_ = true;
    bool wrapAtOnce_ = false;
    bool charInLastColumn_ = false;  // the character being read goes there
    int utf8Left_ = 0;               // its continuation bytes still to come
    std::string output_;
    // REP (CSI n b) is carried out here: libvterm loses the character after
    // a repetition that ends at the right margin.  The parser's state: 0
    // text, 1 after ESC, 2 in a CSI sequence.
    int parse_ = 0;
    std::string sequence_;  // the escape sequence read so far
    std::string last_;      // the last graphic character written, as sent
    std::string error_;

    void WriteText(const char* text, size_t len);

    friend struct Callbacks;
};

}  // namespace e2e

#endif  // TRELVO_TESTS_E2E_VTDRIVER_H
