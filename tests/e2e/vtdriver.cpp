// SPDX-License-Identifier: MIT
// vtdriver.cpp - a program in a pseudo-terminal, its output fed into a
// libvterm screen.
//
// The driver keeps both sides of the pseudo-terminal: the master to read and
// type, the slave so that the terminal's modes can still be read after the
// program has ended.  Rows and columns count from 1 in the interface and
// from 0 inside libvterm.
#include "vtdriver.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace e2e {

const char* const unsetValue = "\x01unset";

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until a deadline, never negative.
int Remaining(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// libvterm's own palette for the 16 ANSI colours, so that an RGB colour maps
// back to the index that produced it.
const uint8_t kPalette[16][3] = {
    {0, 0, 0},     {224, 0, 0},     {0, 224, 0},     {224, 224, 0},   {0, 0, 224},   {224, 0, 224},
    {0, 224, 224}, {224, 224, 224}, {128, 128, 128}, {255, 64, 64},   {64, 255, 64}, {255, 255, 64},
    {64, 64, 255}, {255, 64, 255},  {64, 255, 255},  {255, 255, 255},
};

// Appends one code point as UTF-8.
void AppendUtf8(std::string* out, char32_t c) {
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Number of code points in a UTF-8 string.
int CodePoints(const std::string& s) {
    int n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

// The ANSI index of a colour: its own index, or the nearest palette entry.
int Ansi16(const Color& color) {
    if (color.kind == Color::Default) return -1;
    if (color.kind == Color::Indexed && color.index >= 0 && color.index < 16) return color.index;
    int best = 0;
    long bestDistance = LONG_MAX;
    for (int i = 0; i < 16; ++i) {
        long dr = color.r - kPalette[i][0], dg = color.g - kPalette[i][1], db = color.b - kPalette[i][2];
        long distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

// PC colour order (blue first) to ANSI order (red first).
int PcToAnsi(int pc) {
    static const int kMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return kMap[pc & 7] + (pc & 8);
}

// The libvterm screen callbacks the driver listens to.
struct Callbacks {
    // Cursor visibility and the alternate screen, as the program set them.
    static int SetTermProp(VTermProp prop, VTermValue* value, void* user) {
        Terminal* t = static_cast<Terminal*>(user);
        if (prop == VTERM_PROP_CURSORVISIBLE) t->cursorVisible_ = value->boolean != 0;
        if (prop == VTERM_PROP_ALTSCREEN) t->altScreen_ = value->boolean != 0;
        return 1;
    }
    // Counts the bells: a refused key sounds one.
    static int Bell(void* user) {
        ++static_cast<Terminal*>(user)->bells_;
        return 1;
    }
    // Answers to the terminal's queries go back to the program.
    static void Output(const char* s, size_t len, void* user) {
        Terminal* t = static_cast<Terminal*>(user);
        static const char kNarrow[] = "\x1b[2;2R";
        // A cursor-position report: ESC [ row ; column R.
        const bool report = len > 3 && s[0] == '\x1b' && s[1] == '[' && s[len - 1] == 'R';
        if (report && t->cursorAnswers_ == 0) return;
        if (report && t->cursorAnswers_ > 0) --t->cursorAnswers_;
        if (t->wideAnswers_ > 0 && len == sizeof kNarrow - 1 && std::memcmp(s, kNarrow, len) == 0) {
            --t->wideAnswers_;
            s = "\x1b[2;3R";
        }
        if (t->master_ >= 0) {
            ssize_t ignored = write(t->master_, s, len);
            (void)ignored;
        }
    }
};

// A terminal with nothing running yet.
Terminal::Terminal() {
    // A write to a terminal whose program is gone must not end the test.
    signal(SIGPIPE, SIG_IGN);
}

// Kills what still runs and gives back the terminal and the screen.
Terminal::~Terminal() {
    Kill();
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
    if (vt_ != nullptr) vterm_free(vt_);
}

// Opens the pseudo-terminal and starts the program on it.
bool Terminal::Start(const Options& options) {
    if (pid_ > 0 || options.argv.empty()) {
        error_ = "already started, or no program";
        return false;
    }
    rows_ = options.rows;
    cols_ = options.cols;
    wideAnswers_ = options.wideAnswers;
    cursorAnswers_ = options.cursorAnswers;
    wrapAtOnce_ = options.wrapAtOnce;

    vt_ = vterm_new(rows_, cols_);
    vterm_set_utf8(vt_, options.utf8 ? 1 : 0);
    vterm_output_set_callback(vt_, &Callbacks::Output, this);
    screen_ = vterm_obtain_screen(vt_);
    // Later libvterm versions add members (sb_clear in 0.3): the callbacks
    // are named one by one, and every member not named stays null.
    static const VTermScreenCallbacks kCallbacks = [] {
        VTermScreenCallbacks callbacks{};
        callbacks.settermprop = &Callbacks::SetTermProp;
        callbacks.bell = &Callbacks::Bell;
        return callbacks;
    }();
    vterm_screen_set_callbacks(screen_, &kCallbacks, this);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);

    struct winsize size = {};
    size.ws_row = static_cast<unsigned short>(rows_);
    size.ws_col = static_cast<unsigned short>(cols_);
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
        error_ = std::string("openpty: ") + strerror(errno);
        return false;
    }
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

    // Everything the child needs is built before the fork.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (name == "LINES" || name == "COLUMNS") continue;
        env.push_back(entry);
    }
    for (const auto& change : options.env) {
        std::string prefix = change.first + "=";
        for (auto it = env.begin(); it != env.end();)
            it = it->compare(0, prefix.size(), prefix) == 0 ? env.erase(it) : it + 1;
        if (change.second != unsetValue) env.push_back(prefix + change.second);
    }
    std::vector<char*> envp, argv;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<std::string> args = options.argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) {
        error_ = std::string("fork: ") + strerror(errno);
        return false;
    }
    if (pid_ == 0) {
        setsid();
        ioctl(slave_, TIOCSCTTY, 0);
        dup2(slave_, 0);
        dup2(slave_, 1);
        dup2(slave_, 2);
        if (!options.stdoutPath.empty()) {
            int out = open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0) _exit(126);
            dup2(out, 1);
            close(out);
        }
        // The program starts with the signal state of a fresh login.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
        struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        // Nothing of the test's own descriptors leaks into the program, so
        // that its descriptor count is its own.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(125);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return true;
}

// Hands the program's output to the libvterm screen.
void Terminal::FeedBytes(const char* data, size_t len) {
    bytes_ += len;
    output_.append(data, len);
    // Text goes to libvterm in runs; escape sequences whole, once ended,
    // except REP, which is written out as the characters it repeats.
    size_t run = 0;
    auto flush = [&](size_t end) {
        if (end > run) WriteText(data + run, end - run);
        run = end;
    };
    for (size_t i = 0; i < len; ++i) {
        const unsigned char b = static_cast<unsigned char>(data[i]);
        if (parse_ == 0) {
            if (b == 0x1b) {
                flush(i);
                run = i + 1;
                parse_ = 1;
                sequence_.assign(1, '\x1b');
            } else if (b >= 0x20 && b != 0x7f) {
                // A UTF-8 continuation byte extends the last character.
                if ((b & 0xC0) == 0x80 && !last_.empty() &&
                    (static_cast<unsigned char>(last_[0]) & 0xC0) == 0xC0)
                    last_ += static_cast<char>(b);
                else
                    last_.assign(1, static_cast<char>(b));
            }
            continue;
        }
        sequence_ += static_cast<char>(b);
        run = i + 1;
        if (parse_ == 1) {
            if (b == '[') {
                parse_ = 2;
            } else if (b < 0x20 || b > 0x2F) {  // not an intermediate byte: the end
                vterm_input_write(vt_, sequence_.data(), sequence_.size());
                parse_ = 0;
            }
        } else if (b >= 0x40 && b <= 0x7E) {
            const std::string params = sequence_.substr(2, sequence_.size() - 3);
            if (b == 'b' && params.find_first_not_of("0123456789") == std::string::npos)
                Repeat(params);
            else
                vterm_input_write(vt_, sequence_.data(), sequence_.size());
            parse_ = 0;
        }
    }
    flush(len);
    vterm_screen_flush_damage(screen_);
}

// CSI n b: the last graphic character n more times (at least once).
void Terminal::Repeat(const std::string& params) {
    int n = params.empty() ? 1 : std::atoi(params.c_str());
    if (n < 1) n = 1;
    if (n > rows_ * cols_) n = rows_ * cols_;
    std::string text;
    for (int i = 0; i < n; ++i) text += last_;
    if (!text.empty()) WriteText(text.data(), text.size());
}

// Text (with any control characters among it) to libvterm.  A terminal that
// wraps at once moves to the next line, scrolling at the bottom, right after
// a character written in the last column: carriage return and line feed
// there do just that.
void Terminal::WriteText(const char* text, size_t len) {
    if (!wrapAtOnce_) {
        vterm_input_write(vt_, text, len);
        return;
    }
    VTermState* state = vterm_obtain_state(vt_);
    const bool utf8 = vterm_get_utf8(vt_) != 0;
    for (size_t i = 0; i < len; ++i) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        // A character starts at a byte that is not a UTF-8 continuation
        // byte, and ends where its last continuation byte is.
        const bool continuation = utf8 && (b & 0xC0) == 0x80;
        if (!continuation) {
            VTermPos at;
            vterm_state_get_cursorpos(state, &at);
            const bool graphic = b >= 0x20 && b != 0x7f && (utf8 || b < 0x80 || b >= 0xA0);
            charInLastColumn_ = graphic && at.col == cols_ - 1;
            utf8Left_ = !utf8 || b < 0xC0 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        } else if (utf8Left_ > 0) {
            --utf8Left_;
        }
        vterm_input_write(vt_, text + i, 1);
        if (charInLastColumn_ && utf8Left_ == 0) {
            charInLastColumn_ = false;
            vterm_input_write(vt_, "\r\n", 2);
        }
    }
}

// Reads one batch of output, waiting at most ms for it.
void Terminal::Pump(int ms) {
    if (master_ < 0) {
        if (ms > 0) poll(nullptr, 0, ms < 10 ? ms : 10);
        return;
    }
    struct pollfd p = {master_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return;
    char buf[8192];
    for (;;) {
        ssize_t got = read(master_, buf, sizeof buf);
        if (got > 0) {
            FeedBytes(buf, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        // EAGAIN: all read for now.  EIO: no slave open (cannot happen
        // while the driver holds one, but never spin on it).
        if (got < 0 && errno == EIO && ms > 0) poll(nullptr, 0, 10);
        return;
    }
}

void Terminal::PumpFor(int ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (int left = ms; left > 0; left = Remaining(deadline)) Pump(left);
}

// Reaps the program if it ended; true while it runs.
bool Terminal::Running() {
    if (pid_ <= 0 || status_.ended) return false;
    int st = 0;
    pid_t got = waitpid(pid_, &st, WNOHANG);
    if (got != pid_) return true;
    status_.ended = true;
    if (WIFEXITED(st)) {
        status_.exited = true;
        status_.code = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        status_.signal = WTERMSIG(st);
    }
    return false;
}

// Reads output until pred() holds, the deadline passes or the program ends.
bool Terminal::WaitFor(const std::function<bool()>& pred, int ms) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (pred()) return true;
        if (!Running()) {
            // Whatever the program wrote before it ended is already in the
            // terminal: read it all, then the screen changes no more.
            Pump(0);
            return pred();
        }
        int left = Remaining(deadline);
        if (left == 0) return false;
        Pump(left < 50 ? left : 50);
    }
}

// Waits for text at a position.
bool Terminal::WaitText(int row, int col, const std::string& text, int ms) {
    return WaitFor([&] { return HasText(row, col, text); }, ms);
}

// Waits for text on any row.
bool Terminal::WaitTextAnywhere(const std::string& text, int ms) {
    return WaitFor([&] { return Contains(text); }, ms);
}

// Reads output until a quiet spell of quietMs.
bool Terminal::Settle(int quietMs, int maxMs) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(maxMs);
    for (;;) {
        int left = Remaining(deadline);
        if (left == 0) return false;
        uint64_t before = bytes_;
        Pump(left < quietMs ? left : quietMs);
        if (bytes_ == before) return left >= quietMs;
    }
}

// One cell: its character, colours and attributes.
Cell Terminal::At(int row, int col) const {
    Cell cell;
    if (vt_ == nullptr || row < 1 || row > rows_ || col < 1 || col > cols_) return cell;
    VTermScreenCell vc;
    VTermPos pos = {row - 1, col - 1};
    if (!vterm_screen_get_cell(screen_, pos, &vc)) return cell;
    cell.ch = vc.chars[0] != 0 ? static_cast<char32_t>(vc.chars[0]) : U' ';
    cell.bold = vc.attrs.bold;
    cell.reverse = vc.attrs.reverse;
    cell.blink = vc.attrs.blink;
    auto convert = [this](VTermColor c, bool foreground) {
        Color out;
        bool isDefault = foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c);
        if (isDefault) return out;
        if (VTERM_COLOR_IS_INDEXED(&c)) {
            out.kind = Color::Indexed;
            out.index = c.indexed.idx;
        } else {
            out.kind = Color::Rgb;
        }
        vterm_screen_convert_color_to_rgb(screen_, &c);
        out.r = c.rgb.red;
        out.g = c.rgb.green;
        out.b = c.rgb.blue;
        return out;
    };
    cell.fg = convert(vc.fg, true);
    cell.bg = convert(vc.bg, false);
    return cell;
}

// The characters of some cells of a row, as UTF-8.
std::string Terminal::Text(int row, int col, int cells) const {
    std::string out;
    for (int c = col; c < col + cells && c <= cols_; ++c) AppendUtf8(&out, At(row, c).ch);
    return out;
}

// A whole row as UTF-8.
std::string Terminal::Row(int row) const { return Text(row, 1, cols_); }

// True when the cells from row, col on hold text.
bool Terminal::HasText(int row, int col, const std::string& text) const {
    return Text(row, col, CodePoints(text)) == text;
}

// True when some row holds text.
bool Terminal::Contains(const std::string& text) const {
    for (int row = 1; row <= rows_; ++row)
        if (Row(row).find(text) != std::string::npos) return true;
    return false;
}

// The whole screen with row numbers, cursor and screen state.
std::string Terminal::Dump() const {
    std::string out = "screen (" + std::to_string(rows_) + "x" + std::to_string(cols_) + ", cursor " +
                      std::to_string(CursorPos().first) + "," + std::to_string(CursorPos().second) +
                      (cursorVisible_ ? " visible" : " hidden") +
                      (altScreen_ ? ", alternate screen" : ", main screen") + "):\n";
    for (int row = 1; row <= rows_; ++row) {
        char number[16];
        snprintf(number, sizeof number, "%2d|", row);
        out += number + Row(row) + "|\n";
    }
    return out;
}

// Where the cursor stands.
// The pen's attributes and colours that differ from the terminal's default.
std::string Terminal::PenNotDefault() const {
    if (vt_ == nullptr) return "";
    VTermState* state = vterm_obtain_state(vt_);
    std::string out;
    auto add = [&out](const std::string& what) { out += (out.empty() ? "" : ", ") + what; };
    const struct {
        VTermAttr attr;
        const char* name;
    } flags[] = {{VTERM_ATTR_BOLD, "bold"},       {VTERM_ATTR_UNDERLINE, "underline"},
                 {VTERM_ATTR_ITALIC, "italic"},   {VTERM_ATTR_BLINK, "blink"},
                 {VTERM_ATTR_REVERSE, "reverse"}, {VTERM_ATTR_FONT, "font"}};
    for (const auto& f : flags) {
        VTermValue v;
        if (!vterm_state_get_penattr(state, f.attr, &v)) continue;
        const int n = f.attr == VTERM_ATTR_UNDERLINE || f.attr == VTERM_ATTR_FONT ? v.number : v.boolean;
        if (n != 0) add(std::string(f.name) + " " + std::to_string(n));
    }
    VTermValue fg, bg;
    if (vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &fg) && !VTERM_COLOR_IS_DEFAULT_FG(&fg.color))
        add("foreground " + std::to_string(VTERM_COLOR_IS_INDEXED(&fg.color) ? fg.color.indexed.idx : -2));
    if (vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &bg) && !VTERM_COLOR_IS_DEFAULT_BG(&bg.color))
        add("background " + std::to_string(VTERM_COLOR_IS_INDEXED(&bg.color) ? bg.color.indexed.idx : -2));
    return out;
}

std::pair<int, int> Terminal::CursorPos() const {
    if (vt_ == nullptr) return {0, 0};
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return {pos.row + 1, pos.col + 1};
}

// Types bytes, taking the program's output while the terminal is full.
void Terminal::Resize(int rows, int cols) {
    if (master_ < 0 || vt_ == nullptr) return;
    Pump(0);
    rows_ = rows;
    cols_ = cols;
    vterm_set_size(vt_, rows, cols);
    struct winsize ws = {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ioctl(master_, TIOCSWINSZ, &ws);
}

void Terminal::Send(const std::string& bytes) {
    size_t done = 0;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(2000);
    while (master_ >= 0 && done < bytes.size()) {
        ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // The program is not reading: take its output meanwhile.
            if (Remaining(deadline) == 0) return;
            Pump(10);
        } else {
            return;
        }
    }
}

// Sends a signal unless the program has ended.
void Terminal::Signal(int sig) {
    if (pid_ > 0 && !status_.ended) kill(pid_, sig);
}

// Waits for the program's end, reading its output meanwhile.
ExitStatus Terminal::WaitExit(int ms) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Running()) {
        int left = Remaining(deadline);
        if (left == 0) return status_;
        Pump(left < 20 ? left : 20);
    }
    Pump(0);
    return status_;
}

// The terminal's modes, read on the slave side the driver keeps.
bool Terminal::GetTermios(struct termios* modes) const {
    return slave_ >= 0 && tcgetattr(slave_, modes) == 0;
}

bool Terminal::SetTermios(const struct termios* modes) {
    return slave_ >= 0 && tcsetattr(slave_, TCSANOW, modes) == 0;
}

bool Terminal::WriteToScreen(const std::string& bytes) {
    if (slave_ < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(slave_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Closes the master side: the terminal hangs up.
void Terminal::Hangup() {
    if (master_ >= 0) {
        close(master_);
        master_ = -1;
    }
}

// SIGKILL to the program's process group, then reaps it.
void Terminal::Kill() {
    if (pid_ <= 0 || status_.ended) return;
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int st = 0;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    status_.ended = true;
    status_.signal = SIGKILL;
}

}  // namespace e2e
