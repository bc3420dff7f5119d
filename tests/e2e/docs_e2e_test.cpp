// SPDX-License-Identifier: MIT
// docs_e2e_test.cpp - the README and the manual page say what the program
// does: the make commands, the package, the usage text and synopsis, the
// options and what they print, NO_COLOR, and for every signal they list, the
// notice the program really shows.
//
// Rows and columns count from 1.  Every wait has a deadline.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "emulation.h"
#include "probes.h"
#include "vtdriver.h"

#ifndef TRELMON_PATH
#error "TRELMON_PATH must name the program under test"
#endif
#ifndef SOURCE_DIR
#error "SOURCE_DIR must name the source tree"
#endif
#ifndef MANUAL_PAGE
#error "MANUAL_PAGE must name the manual page as configured"
#endif

namespace {

std::string Read(const std::string& relative) {
    return e2e::ReadFile(std::string(SOURCE_DIR) + "/" + relative);
}

// The manual page as text: roff's escapes for '-' and '\' undone.
std::string ManText() {
    std::string s = e2e::ReadFile(MANUAL_PAGE), out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '-' || s[i + 1] == 'e')) {
            out += s[i + 1] == '-' ? '-' : '\\';
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

// One signal as the README's table lists it, with the notice it names.
struct Listed {
    std::string name;
    int number;
    std::string notice;  // empty: the program ends without one
};

int SignalNumber(const std::string& name) {
    static const std::pair<const char*, int> kNames[] = {
        {"SIGINT", SIGINT},       {"SIGQUIT", SIGQUIT}, {"SIGTERM", SIGTERM}, {"SIGUSR1", SIGUSR1},
        {"SIGUSR2", SIGUSR2},     {"SIGHUP", SIGHUP},   {"SIGSEGV", SIGSEGV}, {"SIGBUS", SIGBUS},
        {"SIGILL", SIGILL},       {"SIGFPE", SIGFPE},   {"SIGABRT", SIGABRT}, {"SIGSYS", SIGSYS},
        {"SIGTRAP", SIGTRAP},     {"SIGXFSZ", SIGXFSZ}, {"SIGXCPU", SIGXCPU}, {"SIGALRM", SIGALRM},
        {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF}, {"SIGPWR", SIGPWR},   {"SIGIO", SIGIO},
        {"SIGSTKFLT", SIGSTKFLT}, {"SIGPIPE", SIGPIPE}, {"SIGTSTP", SIGTSTP}, {"SIGCONT", SIGCONT},
    };
    if (name == "SIGRTMIN") return SIGRTMIN;
    if (name == "SIGRTMAX") return SIGRTMAX;
    if (name == "SIGRTMIN+1") return SIGRTMIN + 1;
    for (const auto& n : kNames)
        if (name == n.first) return n.second;
    return -1;
}

std::vector<Listed> ReadmeSignals() {
    std::vector<Listed> out;
    std::istringstream in(Read("README.md"));
    std::string line;
    const std::regex row(R"(^\| (`SIG[^|]*)\|[^|]*\|([^|]*)\|)");
    const std::regex name("`(SIG[A-Z0-9+]+)`");
    const std::regex quoted("\"([^\"]+)\"");
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, row)) continue;
        std::string names = m[1], what = m[2], notice;
        std::smatch q;
        if (std::regex_search(what, q, quoted)) notice = q[1];
        for (std::sregex_iterator it(names.begin(), names.end(), name), end; it != end; ++it)
            out.push_back({(*it)[1], SignalNumber((*it)[1]), notice});
    }
    return out;
}

e2e::Options Options(std::vector<std::string> args) {
    e2e::Options o;
    o.argv = {TRELMON_PATH};
    for (std::string& a : args) o.argv.push_back(a);
    o.env = {{"LANG", "C.UTF-8"},
             {"TERM", "xterm-256color"},
             {"TAVCOLOR", e2e::unsetValue},
             {"NO_COLOR", e2e::unsetValue}};
    return o;
}

TEST(Docs, MakeCommandsExist) {
    std::string readme = Read("README.md"), makefile = Read("Makefile");
    for (const char* target : {"run", "test", "deb", "install", "uninstall"}) {
        EXPECT_NE(readme.find(std::string("make ") + target), std::string::npos) << target;
        EXPECT_TRUE(std::regex_search(makefile, std::regex(std::string("(^|\n)") + target + ":")))
            << "the Makefile has no target " << target;
    }
}

// What the program writes to standard output for a command line, and its
// exit status.
struct Answer {
    std::string out;
    int status = -1;
};

Answer RunProgram(const std::string& args) {
    Answer a;
    std::string cmd = std::string("'") + TRELMON_PATH + "' " + args + " </dev/null 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return a;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) a.out.append(buf, n);
    int st = pclose(p);
    if (st != -1 && WIFEXITED(st)) a.status = WEXITSTATUS(st);
    return a;
}

// A section of the manual page, from its .SH line to the next.
std::string ManSection(const std::string& man, const std::string& name) {
    size_t from = man.find(".SH " + name);
    if (from == std::string::npos) return std::string();
    size_t to = man.find(".SH", from + 1);
    return man.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// The package file that README tells to install is the one make deb builds:
// the name and version of debian/changelog and debian/control.
TEST(Docs, ReadmeNamesThePackageMakeDebBuilds) {
    std::string changelog = Read("debian/changelog"), control = Read("debian/control");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(changelog, m, std::regex(R"(^(\S+) \(([^)]+)\))"))) << changelog;
    const std::string name = m[1], version = m[2];
    EXPECT_NE(control.find("Package: " + name + "\n"), std::string::npos) << control;
    const std::string file = "build/" + name + "_" + version + "_<arch>.deb";
    std::string readme = Read("README.md");
    EXPECT_NE(readme.find("make deb     # builds the Debian package " + file), std::string::npos)
        << "README's make deb line does not name " << file;
    EXPECT_NE(readme.find("apt install ./" + file), std::string::npos) << file;
    EXPECT_NE(readme.find("apt remove " + name), std::string::npos) << name;
}

// Every option that README and the manual page list is answered by the
// program on standard output with status 0; --version prints the line both
// quote, and --help's usage line names the synopsis's arguments.
TEST(Docs, OptionsAgreeWithTheProgram) {
    std::string readme = Read("README.md"), man = ManText();
    std::string options = ManSection(man, "OPTIONS"), synopsis = ManSection(man, "SYNOPSIS");
    ASSERT_FALSE(options.empty()) << "the manual page has no OPTIONS section";
    for (const char* opt : {"--help", "-h", "--version", "-V"}) {
        EXPECT_NE(readme.find(std::string(opt) + "`"), std::string::npos) << opt << " not in README";
        EXPECT_TRUE(std::regex_search(options, std::regex(std::string("\\.BR? .*") + opt + "\\b")))
            << opt << " not in the manual page's OPTIONS";
        EXPECT_TRUE(std::regex_search(synopsis, std::regex(std::string("[{| ]") + opt + "[}| ]")))
            << opt << " not in SYNOPSIS";
        Answer a = RunProgram(opt);
        EXPECT_EQ(a.status, 0) << opt;
        EXPECT_FALSE(a.out.empty()) << opt;
    }
    Answer version = RunProgram("--version");
    ASSERT_FALSE(version.out.empty());
    std::string line = version.out.substr(0, version.out.find('\n'));
    EXPECT_EQ(version.out, line + "\n") << "--version prints one line";
    EXPECT_NE(readme.find("`trelmon --version` (or `-V`) prints `" + line + "`"), std::string::npos)
        << "README does not quote " << line;
    EXPECT_NE(std::regex_replace(options, std::regex("\\s+"), " ").find("\"" + line + "\""),
              std::string::npos)
        << "the manual page does not quote " << line;
    EXPECT_EQ(RunProgram("-V").out, version.out);

    Answer help = RunProgram("--help");
    EXPECT_EQ(RunProgram("-h").out, help.out);
    std::smatch m;
    std::string first = help.out.substr(0, help.out.find('\n'));
    ASSERT_TRUE(
        std::regex_search(first, m, std::regex(R"(^Usage: trelmon \[(\w+)\|(\w+)\] \[(\w+)\|(\w+)\]$)")))
        << first;
    std::string words;
    for (int i = 1; i <= 4; ++i) words += std::string(m[i]) + " ";
    std::string want;
    const std::regex word(R"([A-Za-z]+)");
    for (std::sregex_iterator it(synopsis.begin(), synopsis.end(), word), end; it != end; ++it) {
        std::string w = (*it)[0];
        if (w == "swappath" || w == "spoolpath" || w == "NULL") want += w + " ";
    }
    EXPECT_EQ(words, want) << "--help's usage line and the synopsis";
    // The help names the environment variables that change the drawing and
    // the figures.
    for (const char* var : {"TAVCOLOR", "NO_COLOR", "TAVHOST"})
        EXPECT_NE(help.out.find(var), std::string::npos) << var << " not in --help";
}

// NO_COLOR is documented in both, with TAVCOLOR winning over it; the
// end-to-end tests check the drawing itself.
TEST(Docs, NoColorIsDocumented) {
    std::string readme = Read("README.md");
    std::string env = std::regex_replace(ManSection(ManText(), "ENVIRONMENT"), std::regex("\\s+"), " ");
    EXPECT_NE(env.find(".B NO_COLOR when set and not empty"), std::string::npos) << env;
    EXPECT_NE(env.find("TAVCOLOR that is set, even to nothing, is the user's own choice of colours and wins"),
              std::string::npos)
        << env;
    EXPECT_NE(readme.find("When `NO_COLOR` is set and not empty"), std::string::npos);
    EXPECT_NE(readme.find("A `TAVCOLOR` that is set (even to nothing)"), std::string::npos);
}

// The host switch is in the manual's environment and in the README, with
// what the gauges mean inside a container.
TEST(Docs, HostSwitchAndContainersAreDocumented) {
    std::string readme = Read("README.md");
    std::string env = std::regex_replace(ManSection(ManText(), "ENVIRONMENT"), std::regex("\\s+"), " ");
    EXPECT_NE(
        env.find(".B TAVHOST when set and not empty, the CPU and memory gauges show the whole machine's"),
        std::string::npos)
        << env;
    EXPECT_NE(readme.find("## Inside a container: what the gauges mean"), std::string::npos);
    EXPECT_NE(readme.find("TAVHOST=1 build/trelmon NULL NULL"), std::string::npos);
}

// The usage text that README quotes is the one the program shows, and the
// synopsis names the same arguments in the same order.
TEST(Docs, UsageAndSynopsisAgreeWithTheProgram) {
    e2e::Terminal t;
    ASSERT_TRUE(t.Start(Options({}))) << t.Error();
    ASSERT_TRUE(t.WaitTextAnywhere("Usage:", 5000)) << t.Dump();
    t.Settle();
    std::string shown = t.Text(4, 3, 76);
    shown.erase(shown.find_last_not_of(' ') + 1);
    t.Kill();

    std::string readme = Read("README.md");
    EXPECT_NE(readme.find("`" + shown + "`"), std::string::npos)
        << "README does not quote the usage text: " << shown;

    std::smatch m;
    ASSERT_TRUE(std::regex_search(shown, m, std::regex(R"(\[(\w+)\|(\w+)\] \[(\w+)\|(\w+)\])"))) << shown;
    std::vector<std::string> usage = {m[1], m[2], m[3], m[4]};
    std::string man = ManText();
    size_t from = man.find(".SH SYNOPSIS"), to = man.find(".SH", from + 1);
    ASSERT_NE(from, std::string::npos);
    std::string synopsis = man.substr(from, to - from);
    std::vector<std::string> words;
    const std::regex word(R"([A-Za-z]+)");
    for (std::sregex_iterator it(synopsis.begin(), synopsis.end(), word), end; it != end; ++it) {
        std::string w = (*it)[0];
        if (w == "swappath" || w == "spoolpath" || w == "NULL") words.push_back(w);
    }
    EXPECT_EQ(words, usage) << synopsis;
}

// Every signal that README lists is in the manual page with the same notice,
// and the program shows that notice when it gets the signal.
TEST(Docs, ListedSignalsDoWhatTheDocumentsSay) {
    std::vector<Listed> listed = ReadmeSignals();
    ASSERT_GE(listed.size(), 10u) << "README's signal table was not found";
    std::string man = ManText();
    size_t from = man.find(".SH KEYS AND SIGNALS"), to = man.find(".SH", from + 1);
    ASSERT_NE(from, std::string::npos);
    std::string section = man.substr(from, to - from);
    // The manual page wraps its lines; compare with single blanks.
    std::string flat = std::regex_replace(section, std::regex("\\s+"), " ");

    for (const Listed& s : listed) {
        ASSERT_GT(s.number, 0) << s.name;
        if (const std::string why = e2e::emulation::SignalNotDelivered(s.number); !why.empty()) {
            std::printf("[ SKIPPED CASE ] %s: %s\n", s.name.c_str(), why.c_str());
            continue;
        }
        EXPECT_NE(section.find(s.name), std::string::npos) << s.name << " not in the manual page";
        if (!s.notice.empty()) {
            EXPECT_NE(flat.find("\"" + s.notice + "\""), std::string::npos)
                << s.name << ": the manual page does not give the notice " << s.notice;
        }

        e2e::Terminal t;
        ASSERT_TRUE(t.Start(Options({"NULL", "NULL"}))) << t.Error();
        ASSERT_TRUE(t.WaitText(3, 27, "Written by Quenmoss", 5000)) << s.name << "\n" << t.Dump();
        t.Settle();
        t.Signal(s.number);
        if (s.notice.empty()) {
            e2e::ExitStatus st = t.WaitExit(2000);
            EXPECT_TRUE(st.ended) << s.name << ": still running 2 s later";
            continue;
        }
        EXPECT_TRUE(t.WaitText(4, 3, s.notice, 5000)) << s.name << "\n" << t.Dump();
        t.Settle();
        t.Send("\x1b");
        e2e::ExitStatus st = t.WaitExit(5000);
        EXPECT_TRUE(st.ended) << s.name;
    }
}

}  // namespace
