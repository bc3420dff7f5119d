// SPDX-License-Identifier: MIT
// files_test.cpp - directory search: DosFindFirst, DosFindNext, DosFindClose
// on a small directory tree that each test makes under /tmp, the pure name
// rules of files/names.h, and the case-blind walk's remembered choices.
//
// The services are called from the test's own thread.  Nothing here counts
// rows or columns.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "files/names.h"
#include "files/private.h"
#include "os2.h"
#include "probes.h"
#include "testdev.h"

namespace {

// Sets a record count to 1 and hands back its address: a search that
// found nothing leaves 0 there, and 0 records wanted is a bad parameter.
PUSHORT One(PUSHORT count) {
    *count = 1;
    return count;
}

// Upper-cases a to z, as the monitor does with its paths.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Turns "/" into "\", as an OS/2 user would type a path.
std::string Backslashed(std::string s) {
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

// A temporary tree, made fresh for each test; the test's working directory
// is its root while the test runs.
class FindTest : public testing::Test {
  protected:
    void SetUp() override {
        testdev::Reset();
        char tmpl[] = "/tmp/trelvo-find-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        ASSERT_EQ(getcwd(oldCwd_, sizeof oldCwd_), oldCwd_);
        ASSERT_EQ(chdir(root_.c_str()), 0);
    }

    void TearDown() override {
        plat::FilesTestReset();
        if (chdir(oldCwd_) != 0) ADD_FAILURE() << "chdir back";
        std::string cmd = "chmod -R u+rwx '" + root_ + "' && rm -rf '" + root_ + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cleanup of " << root_;
    }

    // Makes the directories of a path relative to the root.
    void Dir(const std::string& rel) {
        std::string path = root_;
        size_t pos = 0;
        while (pos != std::string::npos) {
            size_t slash = rel.find('/', pos);
            path = root_ + "/" + rel.substr(0, slash);
            mkdir(path.c_str(), 0755);
            pos = slash == std::string::npos ? slash : slash + 1;
        }
    }

    // Makes a file of size bytes (zeros), its directories first.
    void File(const std::string& rel, size_t size = 0) {
        size_t slash = rel.rfind('/');
        if (slash != std::string::npos) Dir(rel.substr(0, slash));
        std::string path = root_ + "/" + rel;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << path;
        std::string zeros(size, '\0');
        ASSERT_EQ(write(fd, zeros.data(), size), static_cast<ssize_t>(size));
        close(fd);
    }

    // Every name a search finds, taken one record at a time, sorted; the
    // code of DosFindFirst goes to *firstRc.
    std::vector<std::string> FindAll(const std::string& path, USHORT attr, USHORT* firstRc,
                                     HDIR hdir = HDIR_SYSTEM) {
        std::vector<std::string> names;
        FILEFINDBUF rec;
        USHORT count = 1;
        *firstRc = DosFindFirst(const_cast<PSZ>(path.c_str()), &hdir, attr, &rec, sizeof rec, &count, 0);
        USHORT rc = *firstRc;
        int guard = 0;
        while (rc == NO_ERROR && guard++ < 100000) {
            EXPECT_EQ(count, 1) << path;
            names.push_back(rec.achName);
            count = 1;
            rc = DosFindNext(hdir, &rec, sizeof rec, &count);
        }
        if (*firstRc == NO_ERROR) {
            EXPECT_EQ(rc, ERROR_NO_MORE_FILES) << path;
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The one record a search on handle 1 finds first.
    USHORT FindOne(const std::string& path, FILEFINDBUF* rec, USHORT attr = 0) {
        HDIR hdir = HDIR_SYSTEM;
        USHORT count = 1;
        memset(rec, 0, sizeof *rec);
        return DosFindFirst(const_cast<PSZ>(path.c_str()), &hdir, attr, rec, sizeof *rec, &count, 0);
    }

    // The search in one of its two ways: fs 0 keeps what the kernel's
    // notices vouch for, a network file system's type looks at the host on
    // every search.
    void InMode(uint64_t fs) {
        plat::FilesTestReset();
        testdev::NotifierFsType(fs);
    }
    static std::string ModeName(uint64_t fs) { return fs == 0 ? "watched" : "polled"; }
    void CaseBlindChoiceFollows(uint64_t fs);
    void CaseBlindChoiceNotCarried(uint64_t fs);

    std::string root_;
    char oldCwd_[4096];
};

// statfs's types of two file systems whose changes the kernel cannot see.
constexpr uint64_t kNfs = 0x6969, kFuse = 0x65735546;
constexpr uint64_t kModes[] = {0, kNfs};

// ---- pure helpers -----------------------------------------------------------

TEST(WildMatch, PatternTable) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"SPL*.SL1", "spl0001.sl1", true},
        {"SPL*.SL1", "SPL.SL1", true},
        {"SPL*.SL1", "SPL0001.SL10", false},
        {"SPL*.SL1", "XSPL1.SL1", false},
        {"SPL*.SL1", "SPL1SL1", false},
        {"*.*", "README", true},
        {"*.*", "a.b.c", true},
        {"*", "anything.at.all", true},
        {"**", "x", true},
        {"?", "a", true},
        {"?", "ab", false},
        {"A?C", "AC", false},
        {"A?C", "abc", true},
        {"*?", "a", true},
        {"*?", "", false},
        {"*A", "bbba", true},
        {"*a*b", "xaxxb", true},
        {"*a*b", "xaxxbx", false},
        {"*ab", "aab", true},
        {"a*b*c*d", "abcd", true},
        {"a*b*c*d", "abdc", false},
        {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaa", false},
        {"SPL*.*", "SPL1", true},
        {"SPL*.*", "SP", false},
        {"x.*", "x", true},
        {"x.*", "x.", true},
        {"x.*", "xy", false},
        {"ab", "AB", true},
        {"[a]", "a", false},
        {"\xe4*",
         "\xe4"
         "bc",
         true},
        {"\xe4", "\xc4", false},
        {"", "", true},
        {"", "a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ospath::WildMatch(c.pattern, c.name), c.match)
            << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
}

TEST(SplitSearchPath, FormsTable) {
    struct Case {
        const char* path;
        bool absolute;
        const char* dirs;  // joined with "|"
        const char* last;
    } cases[] = {
        {"C:\\A\\B\\c.txt", true, "A|B", "c.txt"},
        {"c:/a/b", true, "a", "b"},
        {"a/b\\c", false, "a|b", "c"},
        {"\\SPL*.SL1", true, "", "SPL*.SL1"},
        {"C:", true, "", ""},
        {"x:foo", true, "", "foo"},
        {"dir\\", false, "dir", ""},
        {"a\\\\b", false, "a", "b"},
        {"1:foo", false, "", "1:foo"},
        {"./../x", false, ".|..", "x"},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        ospath::SplitPath path;
        ASSERT_EQ(ospath::SplitSearchPath(c.path, &path), NO_ERROR) << c.path;
        std::string dirs;
        for (const std::string& d : path.dirs) dirs += (dirs.empty() ? "" : "|") + d;
        EXPECT_EQ(path.absolute, c.absolute) << c.path;
        EXPECT_EQ(dirs, c.dirs) << c.path;
        EXPECT_EQ(path.last, c.last) << c.path;
    }
}

TEST(SplitSearchPath, LengthLimits) {
    ospath::SplitPath path;
    std::string path259 = "C:\\" + std::string(120, 'a') + "\\" + std::string(135, 'b');
    ASSERT_EQ(path259.size(), 259u);
    EXPECT_EQ(ospath::SplitSearchPath(path259.c_str(), &path), NO_ERROR);
    EXPECT_EQ(ospath::SplitSearchPath((path259 + "b").c_str(), &path), ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(ospath::SplitSearchPath(std::string(255, 'c').c_str(), &path), NO_ERROR);
    EXPECT_EQ(ospath::SplitSearchPath(std::string(256, 'c').c_str(), &path), ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(ospath::SplitSearchPath((std::string(256, 'd') + "\\x").c_str(), &path),
              ERROR_FILENAME_EXCED_RANGE);
}

TEST(BetterCandidate, ExactCaseThenByteOrder) {
    EXPECT_TRUE(ospath::BetterCandidate("Data", "Data", "DATA"));
    EXPECT_FALSE(ospath::BetterCandidate("Data", "DATA", "Data"));
    EXPECT_TRUE(ospath::BetterCandidate("dATA", "DATA", "Data"));
    EXPECT_FALSE(ospath::BetterCandidate("dATA", "data", "Data"));
    EXPECT_TRUE(ospath::BetterCandidate("x", "X", nullptr));
}

// A remembered choice stands only for the same directory with the same times,
// and only where the listing came more than the timestamp granularity after
// them.
TEST(ChoiceStands, StampAndRacyWindowTable) {
    ospath::DirStamp base;
    base.dev = 8;
    base.ino = 1234;
    base.mtime = {1700000000, 500000000};
    base.ctime = {1700000001, 0};  // the newer of the two counts
    const int64_t newestMs = 1700000001000;
    auto with = [&](void (*change)(ospath::DirStamp&)) {
        ospath::DirStamp d = base;
        change(d);
        return d;
    };
    struct Case {
        const char* what;
        ospath::DirStamp now;
        int64_t listedAtMs;
        bool stands;
    } cases[] = {
        {"unchanged, listed 3 s after", base, newestMs + 3000, true},
        {"unchanged, listed 2.1 s after", base, newestMs + 2100, true},
        {"unchanged, listed 2 s after", base, newestMs + 2000, false},
        {"unchanged, listed 1 s after", base, newestMs + 1000, false},
        {"unchanged, listed in the same second", base, newestMs, false},
        {"unchanged, listed before (clock behind)", base, newestMs - 60000, false},
        {"listed 1.6 s after the modification time, 0.6 s after the change time", base, newestMs + 600,
         false},
        {"another device", with([](ospath::DirStamp& d) { d.dev = 9; }), newestMs + 3000, false},
        {"another directory", with([](ospath::DirStamp& d) { d.ino = 99; }), newestMs + 3000, false},
        {"modified", with([](ospath::DirStamp& d) { d.mtime.tv_nsec += 1; }), newestMs + 3000, false},
        {"times put back: same mtime, new ctime", with([](ospath::DirStamp& d) { d.ctime.tv_sec += 40; }),
         newestMs + 3000, false},
        {"ctime within the second", with([](ospath::DirStamp& d) { d.ctime.tv_nsec = 1; }), newestMs + 3000,
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ospath::ChoiceStands(base, c.listedAtMs, c.now), c.stands) << c.what;
}

// ---- paths on the file system ------------------------------------------------

TEST_F(FindTest, UpperCasedPathsFindLowerCaseTree) {
    File("build/demo/spool/spl0001.sl1", 10);
    const std::string upperRoot = Upper(root_);
    const std::string paths[] = {
        "BUILD/DEMO/SPOOL\\SPL*.SL1",
        "build\\demo\\spool\\spl*.sl1",
        "./BUILD//DEMO/SPOOL/SPL0001.SL1",
        "BUILD/./DEMO/../DEMO/SPOOL/SPL*.SL1",
        "BUILD/DEMO/SPOOL/../../DEMO/SPOOL/spl0001.sl1" + std::string(),
        "C:" + Backslashed(upperRoot) + "\\BUILD\\DEMO\\SPOOL\\SPL*.SL1",
        "c:" + upperRoot + "/build/demo/spool/SPL0001.SL1",
        upperRoot + "\\BUILD\\DEMO\\SPOOL\\SPL0001.SL1",
    };
    for (const std::string& path : paths) {
        FILEFINDBUF rec;
        EXPECT_EQ(FindOne(path, &rec), NO_ERROR) << path;
        EXPECT_STREQ(rec.achName, "spl0001.sl1") << path;
        EXPECT_EQ(rec.cbFile, 10u) << path;
    }
}

TEST_F(FindTest, ExactCaseWinsThenFirstInByteOrder) {
    // Three directories and three files that differ only in case; the size
    // of the file inside tells which directory was taken.
    File("Data/f", 1);
    File("DATA/f", 2);
    File("data/f", 3);
    File("Name.txt", 11);
    File("NAME.TXT", 12);
    File("name.txt", 13);
    struct Case {
        const char* path;
        ULONG size;
    } cases[] = {
        {"Data/f", 1},    {"DATA/f", 2},    {"data/f", 3},    {"dATA/f", 2},    {"daTa\\F", 2},
        {"Name.txt", 11}, {"NAME.TXT", 12}, {"name.txt", 13}, {"nAME.TXT", 12},
    };
    for (const Case& c : cases) {
        FILEFINDBUF rec;
        EXPECT_EQ(FindOne(c.path, &rec), NO_ERROR) << c.path;
        EXPECT_EQ(rec.cbFile, c.size) << c.path;
    }
}

// The test devices' wall clock at a time in seconds since 1970.
void SetWallClock(time_t t) {
    struct tm tm;
    localtime_r(&t, &tm);
    testdev::SetLocalTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The newer of a directory's modification and change times, in whole
// seconds.
time_t NewestTime(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0;
    return std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec);
}

// A remembered case-blind choice must give way when the directory changes:
// a better-cased directory that appears later wins, one that goes away is
// not used again.
TEST_F(FindTest, CaseBlindChoiceFollowsTheDirectoryAsItChanges) {
    for (uint64_t fs : kModes) CaseBlindChoiceFollows(fs);
}

void FindTest::CaseBlindChoiceFollows(uint64_t fs) {
    SCOPED_TRACE(ModeName(fs));
    InMode(fs);
    SetWallClock(time(nullptr) + 60);  // every listing's choice trusted where it may be
    File("spool/f", 1);
    FILEFINDBUF rec;
    ASSERT_EQ(FindOne("SPOOL/F", &rec), NO_ERROR);
    EXPECT_EQ(rec.cbFile, 1u);
    ASSERT_EQ(FindOne("SPOOL/F", &rec), NO_ERROR);  // the remembered choice
    EXPECT_EQ(rec.cbFile, 1u);
    File("Spool/f", 2);  // "Spool" comes before "spool" in byte order
    ASSERT_EQ(FindOne("SPOOL/F", &rec), NO_ERROR);
    EXPECT_EQ(rec.cbFile, 2u) << "the earlier name in byte order wins once it exists";
    std::string gone = "rm -rf '" + root_ + "/Spool'";
    ASSERT_EQ(system(gone.c_str()), 0);
    ASSERT_EQ(FindOne("SPOOL/F", &rec), NO_ERROR);
    EXPECT_EQ(rec.cbFile, 1u) << "the removed directory is not used again";
    ASSERT_EQ(system(("rm -rf '" + root_ + "/spool'").c_str()), 0);
}

// A choice is remembered for the directory at a path: another directory
// moved to that path is listed afresh, even deep down a remembered path.
TEST_F(FindTest, CaseBlindChoiceIsNotCarriedToAnotherDirectoryAtTheSamePath) {
    for (uint64_t fs : kModes) CaseBlindChoiceNotCarried(fs);
}

void FindTest::CaseBlindChoiceNotCarried(uint64_t fs) {
    SCOPED_TRACE(ModeName(fs));
    InMode(fs);
    SetWallClock(time(nullptr) + 60);
    File("top/mid/f", 1);
    File("other/mid/f", 3);
    File("other/Mid/f", 2);  // the better case there; top has only "mid"
    // The same modification time on both: only which directory it is tells
    // them apart.
    std::string stamp = "cd '" + root_ + "' && touch -m -d @1600000000 top other";
    ASSERT_EQ(system(stamp.c_str()), 0);
    FILEFINDBUF rec;
    ASSERT_EQ(FindOne("TOP/MID/F", &rec), NO_ERROR);
    ASSERT_EQ(FindOne("TOP/MID/F", &rec), NO_ERROR);  // the remembered choices
    EXPECT_EQ(rec.cbFile, 1u);
    std::string swap = "cd '" + root_ + "' && mv top top.old && mv other top";
    ASSERT_EQ(system(swap.c_str()), 0);
    ASSERT_EQ(FindOne("TOP/MID/F", &rec), NO_ERROR);
    EXPECT_EQ(rec.cbFile, 2u);
    ASSERT_EQ(system(("cd '" + root_ + "' && rm -rf top top.old").c_str()), 0);
}

// The racy window on the settable clock: a listing within the timestamp
// granularity of its directory's times is listed again on the next search,
// one later than that is trusted while the directory stands.
// With the kernel's notices the walk is kept whatever the times say, and
// nothing is listed again.
TEST_F(FindTest, ChoiceFromARacyListingIsNotTrusted) {
    File("spool/f", 1);
    struct Case {
        int afterS;
        bool listsAgain;
    } cases[] = {{-30, true}, {0, true}, {1, true}, {2, true}, {4, false}, {60, false}};
    for (bool polled : {true, false}) {
        for (const Case& c : cases) {
            plat::FilesTestReset();
            testdev::NotifierFsType(polled ? kNfs : 0);
            SetWallClock(NewestTime(root_) + c.afterS);
            FILEFINDBUF rec;
            ASSERT_EQ(FindOne("SPOOL/F", &rec), NO_ERROR) << c.afterS;
            const unsigned long listed = testdev::SearchListings();
            const unsigned long walked = testdev::SearchWalks();
            ASSERT_EQ(FindOne("SPOOL/F", &rec), NO_ERROR) << c.afterS;
            EXPECT_EQ(rec.cbFile, 1u);
            EXPECT_EQ(testdev::SearchListings() != listed, polled && c.listsAgain)
                << (polled ? "polled: " : "watched: ") << "listed " << c.afterS << " s after";
            // A trusted choice opens the directory by its remembered host
            // path, with no walk down the components.
            EXPECT_EQ(testdev::SearchWalks() != walked, polled && c.listsAgain)
                << (polled ? "polled: " : "watched: ") << "walked " << c.afterS << " s after";
        }
    }
    testdev::NotifierFsType(0);
}

// The neighbours of a stale choice, each with the listing's clock well past
// the directory's times so that every choice is trusted where it may be: a
// search after the change finds the right directory at once.
TEST_F(FindTest, RememberedChoiceNeverOutlivesTheChangeThatEndsIt) {
    struct Case {
        const char* what;
        const char* before;  // shell commands in the test's root
        const char* change;
        ULONG size;  // of SPOOL/F after the change
    } cases[] = {
        {"exact name appears", "mkdir spool && echo >spool/f", "mkdir SPOOL && echo 12 >SPOOL/f", 3},
        {"exact name disappears", "mkdir spool SPOOL && echo >spool/f && echo 12 >SPOOL/f", "rm -r SPOOL", 1},
        {"better case appears", "mkdir spool && echo >spool/f", "mkdir Spool && echo 12 >Spool/f", 3},
        {"chosen one replaced by a file", "mkdir spool Spool && echo >spool/f && echo 12 >Spool/f",
         "rm -r Spool && echo >Spool", 1},
        // The targets appear in another directory: this one stays as it was.
        {"dangling link as typed gets its target", "mkdir spool t && echo >spool/f && ln -s t/in SPOOL",
         "mkdir t/in && echo 12 >t/in/f", 3},
        {"dangling link of a better case gets its target",
         "mkdir spool t && echo >spool/f && ln -s t/in Spool", "mkdir t/in && echo 12 >t/in/f", 3},
        {"link retargeted", "mkdir a b && echo >a/f && echo 12 >b/f && ln -s a spool", "ln -sfn b spool", 3},
        {"directory replaced", "mkdir spool && echo >spool/f",
         "mv spool old && mkdir Spool && echo 12 >Spool/f", 3},
        {"times put back", "mkdir spool && echo >spool/f && touch -d @1600000000 .",
         "mkdir Spool && echo 12 >Spool/f && touch -d @1600000000 .", 3},
    };
    for (uint64_t fs : kModes)
        for (const Case& c : cases) {
            plat::FilesTestReset();
            SCOPED_TRACE(ModeName(fs));
            InMode(fs);
            const std::string dir = root_ + "/" + ModeName(fs) + std::to_string(&c - cases);
            ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
            const std::string in = "cd '" + dir + "' && ";
            ASSERT_EQ(system((in + c.before).c_str()), 0) << c.what;
            SetWallClock(time(nullptr) + 60);
            const std::string spec = dir + "/SPOOL/F";
            FILEFINDBUF rec;
            ASSERT_EQ(FindOne(spec, &rec), NO_ERROR) << c.what;
            ASSERT_EQ(FindOne(spec, &rec), NO_ERROR) << c.what;  // as remembered, where it may be
            ASSERT_EQ(system((in + c.change).c_str()), 0) << c.what;
            ASSERT_EQ(FindOne(spec, &rec), NO_ERROR) << c.what;
            EXPECT_EQ(rec.cbFile, c.size) << c.what;
        }
}

// Whole-second timestamps (a small-inode ext4 image on a loop device): a
// better case that appears in the same second as the listing leaves the
// directory's times as they were, and is found all the same; a listing
// well after them is trusted.
TEST_F(FindTest, WholeSecondTimestampsWithinTheSecondOfTheListing) {
    const std::string img = root_ + "/img", mnt = root_ + "/mnt";
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    const std::string make = "truncate -s 4M '" + img + "' && mkfs.ext4 -q -F -I 128 '" + img +
                             "' >/dev/null 2>&1 && mount -o loop '" + img + "' '" + mnt + "' 2>/dev/null";
    if (system(make.c_str()) != 0) GTEST_SKIP() << "no loop mount of a whole-second file system here";
    struct Unmount {
        std::string at;
        ~Unmount() {
            if (system(("umount '" + at + "'").c_str()) != 0) ADD_FAILURE() << "umount " << at;
        }
    } unmount{mnt};
    const std::string in = "cd '" + mnt + "' && ";
    ASSERT_EQ(system((in + "mkdir spool && echo >spool/f").c_str()), 0);
    // At the start of a second: the poke, the listing and the new directory
    // all fall in it.
    struct timespec ts;
    do {
        usleep(1000);
        clock_gettime(CLOCK_REALTIME, &ts);
    } while (ts.tv_nsec > 100000000);
    ASSERT_EQ(system((in + "touch poke").c_str()), 0);
    SetWallClock(ts.tv_sec);
    const std::string spec = mnt + "/SPOOL/F";
    FILEFINDBUF rec;
    ASSERT_EQ(FindOne(spec, &rec), NO_ERROR);
    ASSERT_EQ(FindOne(spec, &rec), NO_ERROR);
    EXPECT_EQ(rec.cbFile, 1u);
    ASSERT_EQ(system((in + "mkdir Spool && echo 12 >Spool/f").c_str()), 0);
    struct timespec after;
    clock_gettime(CLOCK_REALTIME, &after);
    if (after.tv_sec != ts.tv_sec) GTEST_SKIP() << "the second passed before the change";
    ASSERT_EQ(FindOne(spec, &rec), NO_ERROR);
    EXPECT_EQ(rec.cbFile, 3u) << "a choice from within the second of the directory's times was trusted";

    // Past the window the choice is kept: the next search lists nothing.
    SetWallClock(NewestTime(mnt) + 3);
    ASSERT_EQ(FindOne(spec, &rec), NO_ERROR);
    const unsigned long listed = testdev::SearchListings();
    ASSERT_EQ(FindOne(spec, &rec), NO_ERROR);
    EXPECT_EQ(rec.cbFile, 3u);
    EXPECT_EQ(testdev::SearchListings(), listed);
}

TEST_F(FindTest, ComponentThatIsAFileAsTypedFallsBackToADirectoryOfAnotherCase) {
    File("x", 1);
    File("X/inner", 7);
    FILEFINDBUF rec;
    EXPECT_EQ(FindOne("x\\inner", &rec), NO_ERROR);
    EXPECT_EQ(rec.cbFile, 7u);
}

TEST_F(FindTest, NameWithoutWildcardsSkipsEntriesTheAttributeRefuses) {
    // SWAPPER.DAT as typed is a directory; its lower-case twin is the file.
    Dir("swap/SWAPPER.DAT");
    File("swap/swapper.dat", 5);
    FILEFINDBUF rec;
    EXPECT_EQ(FindOne("SWAP\\SWAPPER.DAT", &rec), NO_ERROR);
    EXPECT_STREQ(rec.achName, "swapper.dat");
    EXPECT_EQ(rec.cbFile, 5u);
}

TEST_F(FindTest, AttributeSelectsFilesHiddenFilesAndDirectories) {
    File("s/normal.sl1", 1);
    File("s/.hidden.sl1", 2);
    Dir("s/dir.sl1");
    ASSERT_EQ(symlink("normal.sl1", (root_ + "/s/link.sl1").c_str()), 0);
    ASSERT_EQ(symlink("dir.sl1", (root_ + "/s/linkdir.sl1").c_str()), 0);
    ASSERT_EQ(symlink("missing", (root_ + "/s/dangling.sl1").c_str()), 0);
    ASSERT_EQ(mkfifo((root_ + "/s/pipe.sl1").c_str(), 0644), 0);
    struct Case {
        const char* title;
        USHORT attr;
        std::vector<std::string> names;
    } cases[] = {
        {"normal", FILE_NORMAL, {"link.sl1", "normal.sl1"}},
        {"read-only and archived change nothing", FILE_READONLY | FILE_ARCHIVED, {"link.sl1", "normal.sl1"}},
        {"hidden", FILE_HIDDEN, {".hidden.sl1", "link.sl1", "normal.sl1"}},
        {"directory", FILE_DIRECTORY, {"dir.sl1", "link.sl1", "linkdir.sl1", "normal.sl1"}},
    };
    for (const Case& c : cases) {
        USHORT rc;
        EXPECT_EQ(FindAll("S\\*.SL1", c.attr, &rc), c.names) << c.title;
        EXPECT_EQ(rc, NO_ERROR) << c.title;
    }
    FILEFINDBUF rec;
    EXPECT_EQ(FindOne("s\\dir.sl1", &rec), ERROR_NO_MORE_FILES);
    EXPECT_EQ(FindOne("s\\.hidden.sl1", &rec), ERROR_NO_MORE_FILES);
    EXPECT_EQ(FindOne("s\\pipe.sl1", &rec, FILE_HIDDEN | FILE_DIRECTORY | FILE_SYSTEM), ERROR_NO_MORE_FILES);
    ASSERT_EQ(FindOne("s\\.hidden.sl1", &rec, FILE_HIDDEN), NO_ERROR);
    EXPECT_EQ(rec.attrFile & FILE_HIDDEN, FILE_HIDDEN);
    ASSERT_EQ(FindOne("s\\dir.sl1", &rec, FILE_DIRECTORY), NO_ERROR);
    EXPECT_EQ(rec.attrFile & FILE_DIRECTORY, FILE_DIRECTORY);
}

TEST_F(FindTest, RecordHoldsDatesSizesAttributesAndName) {
    File("r/spl0001.sl1", 1234);
    File("r/longfilename.sl1", 1);
    std::string path = root_ + "/r/spl0001.sl1";
    struct tm when = {};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 22;
    when.tm_hour = 10;
    when.tm_min = 7;
    when.tm_sec = 5;
    when.tm_isdst = -1;
    time_t written = mktime(&when);
    when.tm_mday = 21;
    when.tm_hour = 23;
    when.tm_min = 59;
    when.tm_sec = 58;
    when.tm_isdst = -1;
    time_t accessed = mktime(&when);
    struct timespec times[2] = {{accessed, 0}, {written, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);

    FILEFINDBUF rec;
    ASSERT_EQ(FindOne("R\\SPL*.SL1", &rec), NO_ERROR);
    EXPECT_EQ(rec.fdateLastWrite, ((2026 - 1980) << 9) | (12 << 5) | 22);
    EXPECT_EQ(rec.ftimeLastWrite, (10 << 11) | (7 << 5) | 2);
    EXPECT_EQ(rec.fdateLastAccess, ((2026 - 1980) << 9) | (12 << 5) | 21);
    EXPECT_EQ(rec.ftimeLastAccess, (23 << 11) | (59 << 5) | 29);
    // Creation: the birth or change time, which is now.
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    EXPECT_EQ(rec.fdateCreation >> 9, local.tm_year + 1900 - 1980);
    EXPECT_EQ(rec.cbFile, 1234u);
    EXPECT_EQ(rec.cbFileAlloc, static_cast<ULONG>(st.st_blocks * 512));
    EXPECT_EQ(rec.attrFile, FILE_READONLY);
    EXPECT_EQ(rec.cchName, 11);
    EXPECT_STREQ(rec.achName, "spl0001.sl1");

    // A long host name is cut to the 12 characters the record holds.
    ASSERT_EQ(FindOne("r\\LONG*", &rec), NO_ERROR);
    EXPECT_EQ(rec.cchName, 12);
    EXPECT_EQ(std::string(rec.achName, 13), std::string("longfilename") + '\0');
    EXPECT_EQ(rec.attrFile, 0);
}

TEST_F(FindTest, SizeOverFourGigabytesSaturates) {
    File("big/SWAPPER.DAT");
    if (truncate((root_ + "/big/SWAPPER.DAT").c_str(), off_t{5} << 30) != 0)
        GTEST_SKIP() << "this file system takes no sparse 5 GiB file";
    FILEFINDBUF rec;
    ASSERT_EQ(FindOne("BIG\\SWAPPER.DAT", &rec), NO_ERROR);
    EXPECT_EQ(rec.cbFile, 0xFFFFFFFFu);
    EXPECT_LT(rec.cbFileAlloc, 0xFFFFFFFFu) << "a sparse file allocates little";
}

TEST_F(FindTest, ReturnCodes) {
    File("spool/spl0001.sl1");
    File("file.txt");
    Dir("empty");
    std::string longPath = "spool\\" + std::string(254, 'x') + "\\" + std::string(10, 'y');
    ASSERT_GT(longPath.size(), 259u);
    struct Case {
        std::string path;
        USHORT rc;
    } cases[] = {
        {"nodir\\*.sl1", ERROR_PATH_NOT_FOUND},
        {"spool\\nodir\\spl0001.sl1", ERROR_PATH_NOT_FOUND},
        {"file.txt\\x", ERROR_PATH_NOT_FOUND},
        {"spool\\*.XYZ", ERROR_NO_MORE_FILES},
        {"spool\\nothing.sl1", ERROR_NO_MORE_FILES},
        {"empty\\*", ERROR_NO_MORE_FILES},
        {"spool\\", ERROR_NO_MORE_FILES},
        {longPath, ERROR_FILENAME_EXCED_RANGE},
        {std::string(256, 'z') + "\\x", ERROR_FILENAME_EXCED_RANGE},
        {"spool\\" + std::string(256, 'z'), ERROR_FILENAME_EXCED_RANGE},
    };
    for (const Case& c : cases) {
        FILEFINDBUF rec;
        HDIR hdir = HDIR_CREATE;
        USHORT count = 1;
        EXPECT_EQ(DosFindFirst(const_cast<PSZ>(c.path.c_str()), &hdir, 0, &rec, sizeof rec, &count, 0), c.rc)
            << c.path;
        EXPECT_EQ(count, 0) << c.path;
        EXPECT_EQ(hdir, HDIR_CREATE) << c.path << ": a failed search allocates no handle";
    }

    FILEFINDBUF rec;
    HDIR hdir = HDIR_SYSTEM;
    USHORT count = 1;
    EXPECT_EQ(DosFindFirst(const_cast<PSZ>("spool\\*"), &hdir, 0, &rec, sizeof rec - 1, &count, 0),
              ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(DosFindNext(77, &rec, sizeof rec, &count), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosFindClose(77), ERROR_INVALID_HANDLE);
    hdir = 77;
    EXPECT_EQ(DosFindFirst(const_cast<PSZ>("spool\\*"), &hdir, 0, &rec, sizeof rec, &count, 0),
              ERROR_INVALID_HANDLE);
}

// With every descriptor in use a directory that exists is not reported
// missing: the search answers "Too many open files."
TEST_F(FindTest, NoDescriptorLeftIsTooManyOpenFiles) {
    File("spool/spl0001.sl1");
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    std::vector<int> held;
    for (;;) {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            ASSERT_EQ(errno, EMFILE);
            break;
        }
        held.push_back(fd);
        if (held.size() > 100000) break;
        // A small limit keeps the number of descriptors to fill small.
        if (held.size() == 1) {
            struct rlimit low = saved;
            low.rlim_cur = static_cast<rlim_t>(fd) + 4;
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        }
    }
    FILEFINDBUF rec;
    HDIR hdir = HDIR_CREATE;
    USHORT count = 1;
    const USHORT rc = DosFindFirst(const_cast<PSZ>("spool\\*.sl1"), &hdir, 0, &rec, sizeof rec, &count, 0);
    for (int fd : held) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(rc, ERROR_TOO_MANY_OPEN_FILES);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(FindOne("SPOOL\\SPL0001.SL1", &rec), NO_ERROR) << "descriptors back: found again";
}

TEST_F(FindTest, UnreadableDirectoryIsAccessDenied) {
    File("locked/spl0001.sl1");
    File("locked/sub/spl0002.sl1");
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    ASSERT_EQ(chmod((root_ + "/locked").c_str(), 0), 0);
    const std::string paths[] = {root_ + "\\LOCKED\\*.SL1", root_ + "\\LOCKED\\SUB\\*.SL1",
                                 root_ + "\\LOCKED\\spl0001.sl1"};
    for (const std::string& path : paths) {
        USHORT rc;
        if (geteuid() != 0) {
            FILEFINDBUF rec;
            rc = FindOne(path, &rec);
        } else {
            // Root passes every access check: search as an unprivileged user
            // in a child process instead.
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                if (setgid(65534) != 0 || setuid(65534) != 0) _exit(200);
                FILEFINDBUF rec;
                HDIR hdir = HDIR_CREATE;
                USHORT count = 1;
                _exit(DosFindFirst(const_cast<PSZ>(path.c_str()), &hdir, 0, &rec, sizeof rec, &count, 0));
            }
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status));
            if (WEXITSTATUS(status) == 200) GTEST_SKIP() << "cannot drop root here";
            rc = static_cast<USHORT>(WEXITSTATUS(status));
        }
        EXPECT_EQ(rc, ERROR_ACCESS_DENIED) << path;
    }
}

// ---- the kept directories ---------------------------------------------------

// The records a search must find, read straight from the host with the
// record code alone: for a pattern with wildcards every admitted match, in
// byte order; for a name, the name as typed, else its first other case.
std::vector<FILEFINDBUF> Truth(const std::string& dir, const std::string& last) {
    std::vector<FILEFINDBUF> out;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return out;
    std::vector<std::string> names;
    const bool wild = ospath::HasWild(last.c_str());
    while (struct dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (wild ? ospath::WildMatch(last.c_str(), name.c_str())
                 : ospath::SameNoCase(last.c_str(), name.c_str()))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    const std::string* best = nullptr;
    std::vector<FILEFINDBUF> records;
    for (const std::string& name : names) {
        FILEFINDBUF rec;
        if (!plat::FillEntry(dirfd(d), name.c_str(), 0, &rec)) continue;
        if (wild) {
            out.push_back(rec);
        } else if (ospath::BetterCandidate(last.c_str(), name.c_str(), best ? best->c_str() : nullptr)) {
            best = &name;
            out.assign(1, rec);
        }
    }
    closedir(d);
    return out;
}

// Every record a search finds, in the order found; its first code to *rc.
std::vector<FILEFINDBUF> Found(const std::string& spec, USHORT* rc) {
    std::vector<FILEFINDBUF> out;
    FILEFINDBUF rec;
    HDIR hdir = HDIR_SYSTEM;
    USHORT count = 1;
    *rc = DosFindFirst(const_cast<PSZ>(spec.c_str()), &hdir, 0, &rec, sizeof rec, &count, 0);
    USHORT next = *rc;
    while (next == NO_ERROR && out.size() < 100000) {
        out.push_back(rec);
        count = 1;
        next = DosFindNext(hdir, &rec, sizeof rec, &count);
    }
    return out;
}

// Records side by side: names, sizes, attributes and dates.
std::string Show(const std::vector<FILEFINDBUF>& records) {
    std::string out;
    for (const FILEFINDBUF& r : records)
        out += std::string(r.achName) + " " + std::to_string(r.cbFile) + " a" + std::to_string(r.attrFile) +
               " w" + std::to_string(r.fdateLastWrite) + "/" + std::to_string(r.ftimeLastWrite) + " r" +
               std::to_string(r.fdateLastAccess) + "/" + std::to_string(r.ftimeLastAccess) + "; ";
    return out;
}

// How many calls to the host's file system the last search of SameAsHost
// made.
unsigned long gSearchCalls = 0;

// A search's records equal the host's, whatever order they came in.
::testing::AssertionResult SameAsHost(const std::string& spec, const std::string& dir,
                                      const std::string& last) {
    USHORT rc;
    const unsigned long calls = testdev::SearchHostCalls();
    std::vector<FILEFINDBUF> found = Found(spec, &rc);
    gSearchCalls = testdev::SearchHostCalls() - calls;
    std::vector<FILEFINDBUF> truth = Truth(dir, last);
    auto byName = [](const FILEFINDBUF& a, const FILEFINDBUF& b) { return strcmp(a.achName, b.achName) < 0; };
    std::sort(found.begin(), found.end(), byName);
    const USHORT want = access(dir.c_str(), F_OK) != 0 ? ERROR_PATH_NOT_FOUND
                        : truth.empty()                ? ERROR_NO_MORE_FILES
                                                       : NO_ERROR;
    const bool same =
        found.size() == truth.size() &&
        std::equal(found.begin(), found.end(), truth.begin(),
                   [](const FILEFINDBUF& a, const FILEFINDBUF& b) { return memcmp(&a, &b, sizeof a) == 0; });
    if (rc == want && same) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << spec << ": rc " << rc << " (host " << want << ")\n  found "
                                         << Show(found) << "\n  host  " << Show(truth);
}

// Each change to a kept spool directory, its neighbours and its way there
// shows at the next search, exactly as the host has it, and the search
// after that one looks at nothing on the host unless something there must
// be read each time.
TEST_F(FindTest, KeptDirectoriesFollowEveryChange) {
    SetWallClock(time(nullptr) + 60);
    struct Case {
        const char* what;
        const char* before;  // shell commands in the case's w/s
        const char* change;
        const char* after;  // the directory the search reaches after the change, below w
        bool polledEntry;   // an entry read at every search
    } cases[] = {
        {"a file comes", "", "head -c 5000 /dev/zero >SPL9.SL1", "s", false},
        {"a file goes", "", "rm SPL1.SL1", "s", false},
        {"a file grows", "", "head -c 7000 /dev/zero >>SPL1.SL1", "s", false},
        {"a file grows by many writes", "", "for i in $(seq 200); do head -c 100 /dev/zero >>SPL1.SL1; done",
         "s", false},
        {"a file shrinks", "", "truncate -s 10 spl2.sl1", "s", false},
        {"moved in from elsewhere", "echo 12345 >../other/x", "mv ../other/x SPL7.SL1", "s", false},
        {"moved out", "", "mv SPL1.SL1 ../other/", "s", false},
        {"renamed to another extension", "", "mv SPL1.SL1 SPL1.TXT", "s", false},
        {"made read-only", "", "chmod 444 SPL1.SL1", "s", false},
        {"times set back", "", "touch -d @1600000000 SPL1.SL1", "s", false},
        {"read: its access time", "touch -a -d @1600000000 SPL1.SL1", "cat SPL1.SL1 >/dev/null", "s", false},
        {"replaced by a directory", "", "rm spl2.sl1 && mkdir spl2.sl1", "s", false},
        {"a hidden one comes", "", "echo >.SPL8.SL1", "s", false},
        {"100 created, grown and half deleted", "",
         "for i in $(seq 100); do echo x >SPLc$i.SL1; echo yy >>SPLc$i.SL1; done; "
         "for i in $(seq 50); do rm SPLc$i.SL1; done",
         "s", false},
        {"a link's target elsewhere grows", "echo 1 >../other/t && ln -s ../other/t SPL5.SL1",
         "head -c 9000 /dev/zero >>../other/t", "s", true},
        {"a dangling link's target appears", "ln -s ../other/none SPL6.SL1", "echo hi >../other/none", "s",
         true},
        {"a second link written elsewhere", "ln SPL1.SL1 ../other/hard",
         "head -c 3000 /dev/zero >>../other/hard", "s", true},
        {"the directory removed", "", "cd .. && rm -rf s", "s", false},
        {"the directory moved away, another put there", "",
         "cd .. && mv s s.old && mkdir s && echo 1 >s/SPL1.SL1", "s", false},
        {"the exact case appears beside it", "", "cd .. && mkdir S && echo 123 >S/SPL1.SL1", "S", false},
        {"a better case appears beside it", "",
         "cd .. && mkdir S.x && mv S.x Sx && mkdir S && echo 1 >S/SPL4.SL1", "S", false},
        {"the parent renamed, another made", "",
         "cd ../.. && mv w w.old && mkdir -p w/s && echo 1234 >w/s/SPL3.SL1", "s", false},
        {"the parent made unsearchable, then searchable", "", "chmod 0 .. && chmod 755 ..", "s", false},
    };
    for (const Case& c : cases) {
        plat::FilesTestReset();
        const std::string n = std::to_string(&c - cases);
        const std::string base = root_ + "/" + n + "/w", spool = base + "/s";
        ASSERT_EQ(system(("mkdir -p '" + spool + "' '" + base + "/other' && cd '" + spool +
                          "' && head -c 4096 /dev/zero >SPL1.SL1 && head -c 8192 /dev/zero >spl2.sl1 && "
                          "echo >SPL3.TXT && mkdir SPL4.SL1" +
                          (*c.before ? std::string(" && ") + c.before : ""))
                             .c_str()),
                  0)
            << c.what;
        const std::string specs[][2] = {{n + "\\W\\S\\SPL*.SL1", "SPL*.SL1"},
                                        {n + "/W/S/SPL1.SL1", "SPL1.SL1"}};
        for (const auto& spec : specs) {
            EXPECT_TRUE(SameAsHost(spec[0], spool, spec[1])) << c.what;
            EXPECT_TRUE(SameAsHost(spec[0], spool, spec[1])) << c.what;
            if (!c.polledEntry) {
                EXPECT_EQ(gSearchCalls, 0u) << c.what << ": " << spec[0];
            }
        }
        ASSERT_EQ(system(("cd '" + spool + "' && " + c.change).c_str()), 0) << c.what;
        const std::string now = base + "/" + c.after;
        for (const auto& spec : specs) {
            EXPECT_TRUE(SameAsHost(spec[0], now, spec[1])) << c.what << ": the search after the change";
            EXPECT_TRUE(SameAsHost(spec[0], now, spec[1])) << c.what << ": the search after that";
            if (!c.polledEntry && access(now.c_str(), F_OK) == 0) {
                EXPECT_EQ(gSearchCalls, 0u) << c.what << ": " << spec[0] << " after the change";
            }
        }
    }
}

// With nothing changed a kept search makes no call to the host's file
// system; where it is polled, every search does.
TEST_F(FindTest, KeptSearchMakesNoHostCallWithoutANotice) {
    File("spool/SPL1.SL1", 10);
    File("swap/SWAPPER.DAT", 20);
    for (uint64_t fs : kModes) {
        InMode(fs);
        FILEFINDBUF rec;
        ASSERT_EQ(FindOne("SPOOL\\SPL*.SL1", &rec), NO_ERROR);
        ASSERT_EQ(FindOne("SWAP\\SWAPPER.DAT", &rec), NO_ERROR);
        const unsigned long calls = testdev::SearchHostCalls();
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(FindOne("SPOOL\\SPL*.SL1", &rec), NO_ERROR);
            EXPECT_EQ(rec.cbFile, 10u);
            ASSERT_EQ(FindOne("SWAP\\SWAPPER.DAT", &rec), NO_ERROR);
            EXPECT_EQ(rec.cbFile, 20u);
        }
        if (fs == 0)
            EXPECT_EQ(testdev::SearchHostCalls(), calls) << "watched";
        else
            EXPECT_GE(testdev::SearchHostCalls(), calls + 20) << "polled";
    }
}

// A file system mounted over a kept directory, or over a directory on its
// way, and unmounted again: no notice of the directories tells of it, the
// mount table does.
TEST_F(FindTest, MountsOverAKeptPathAreSeen) {
    File("w/s/SPL1.SL1", 100);
    File("w/s/spl2.sl1", 200);
    const std::string at[] = {root_ + "/w/s", root_ + "/w"};
    for (const std::string& mnt : at) {
        ASSERT_TRUE(SameAsHost("W\\S\\SPL*.SL1", root_ + "/w/s", "SPL*.SL1"));
        ASSERT_TRUE(SameAsHost("W\\S\\SPL*.SL1", root_ + "/w/s", "SPL*.SL1"));  // as kept
        if (system(("mount -t tmpfs none '" + mnt + "' 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "nothing can be mounted here";
        const std::string in = "cd '" + mnt + "' && mkdir -p " + (mnt == at[0] ? "." : "s") + " && cd " +
                               (mnt == at[0] ? "." : "s") + " && head -c 5000 /dev/zero >SPL7.SL1";
        const int made = system(in.c_str());
        const bool seen = SameAsHost("W\\S\\SPL*.SL1", root_ + "/w/s", "SPL*.SL1");
        const bool umounted = system(("umount '" + mnt + "'").c_str()) == 0;
        ASSERT_EQ(made, 0);
        ASSERT_TRUE(umounted) << mnt;
        EXPECT_TRUE(seen) << "mounted over " << mnt;
        EXPECT_TRUE(SameAsHost("W\\S\\SPL*.SL1", root_ + "/w/s", "SPL*.SL1")) << "unmounted from " << mnt;
    }
    // A mount beside the path changes nothing kept: the search asks the
    // host nothing.
    ASSERT_TRUE(SameAsHost("W\\S\\SPL*.SL1", root_ + "/w/s", "SPL*.SL1"));
    Dir("beside");
    ASSERT_EQ(system(("mount -t tmpfs none '" + root_ + "/beside'").c_str()), 0);
    const bool same = SameAsHost("W\\S\\SPL*.SL1", root_ + "/w/s", "SPL*.SL1");
    const unsigned long calls = gSearchCalls;
    ASSERT_EQ(system(("umount '" + root_ + "/beside'").c_str()), 0);
    EXPECT_TRUE(same);
    EXPECT_EQ(calls, 0u) << "a mount beside the path made the search look at the host";
}

// A notifier that overflows, cannot add a watch, loses a directory's watch,
// cannot be had, or a file system whose changes the kernel cannot see:
// every search still finds what the host has, through every change.
TEST_F(FindTest, NotifierFaultsLeaveEveryFigureRight) {
    SetWallClock(time(nullptr) + 60);
    enum When { kBeforeFirst, kBeforeChange, kAfterChange };
    struct Case {
        const char* what;
        When when;
        std::function<void(const std::string& spool)> fault;
    } cases[] = {
        {"the queue overflows, losing the change's notices", kAfterChange,
         [](const std::string&) { testdev::NotifierOverflow(); }},
        {"no watch can be added (ENOSPC)", kBeforeFirst,
         [](const std::string&) { testdev::NotifierRefuseWatches(ENOSPC); }},
        {"no watch can be added (EMFILE)", kBeforeFirst,
         [](const std::string&) { testdev::NotifierRefuseWatches(EMFILE); }},
        {"one watch cannot be added", kBeforeFirst,
         [](const std::string&) { testdev::NotifierRefuseWatches(ENOSPC, 1); }},
        {"the spool directory's watch is lost", kBeforeChange,
         [](const std::string& spool) { ASSERT_TRUE(testdev::NotifierDropWatch(spool)); }},
        {"the parent's watch is lost", kBeforeChange,
         [](const std::string& spool) { ASSERT_TRUE(testdev::NotifierDropWatch(spool + "/..")); }},
        {"an NFS file system", kBeforeFirst, [](const std::string&) { testdev::NotifierFsType(kNfs); }},
        {"a FUSE file system", kBeforeFirst, [](const std::string&) { testdev::NotifierFsType(kFuse); }},
        {"no notifier", kBeforeFirst, [](const std::string&) { testdev::NotifierUnavailable(EMFILE); }},
    };
    const char* changes[] = {
        "head -c 5000 /dev/zero >SPL9.SL1 && head -c 3000 /dev/zero >>SPL1.SL1 && rm spl2.sl1",
        "mv SPL9.SL1 SPL8.SL1 && truncate -s 1 SPL1.SL1 && mkdir ../S && echo 12 >../S/SPL1.SL1",
    };
    for (const Case& c : cases) {
        testdev::Reset();
        const std::string n = std::to_string(&c - cases);
        const std::string spool = root_ + "/" + n + "/w/s";
        ASSERT_EQ(system(("mkdir -p '" + spool + "' && cd '" + spool +
                          "' && head -c 4096 /dev/zero >SPL1.SL1 && head -c 8192 /dev/zero >spl2.sl1")
                             .c_str()),
                  0);
        SetWallClock(time(nullptr) + 60);
        const std::string spec = n + "\\W\\S\\SPL*.SL1", one = n + "\\W\\S\\SPL1.SL1";
        if (c.when == kBeforeFirst) c.fault(spool);
        EXPECT_TRUE(SameAsHost(spec, spool, "SPL*.SL1")) << c.what;
        EXPECT_TRUE(SameAsHost(one, spool, "SPL1.SL1")) << c.what;
        std::string dir = spool;
        for (const char* change : changes) {
            if (c.when == kBeforeChange) c.fault(dir);
            ASSERT_EQ(system(("cd '" + dir + "' && " + change).c_str()), 0) << c.what;
            if (c.when == kAfterChange) c.fault(dir);
            // The second change makes an exact-case S beside s: searched from now on.
            if (access((root_ + "/" + n + "/w/S").c_str(), F_OK) == 0) dir = root_ + "/" + n + "/w/S";
            EXPECT_TRUE(SameAsHost(spec, dir, "SPL*.SL1")) << c.what << " / " << change;
            EXPECT_TRUE(SameAsHost(one, dir, "SPL1.SL1")) << c.what << " / " << change;
            EXPECT_TRUE(SameAsHost(spec, dir, "SPL*.SL1")) << c.what << " / " << change << ", again";
        }
    }
    testdev::Reset();
}

// ---- handles and records per call ---------------------------------------------

TEST_F(FindTest, SystemHandleIsReplacedByTheNextSearch) {
    File("d/a1", 1);
    File("d/a2", 1);
    File("d/a3", 1);
    File("d/b1", 1);
    File("d/b2", 1);
    FILEFINDBUF rec;
    HDIR hdir = HDIR_SYSTEM;
    USHORT count = 1;
    ASSERT_EQ(DosFindFirst(const_cast<PSZ>("d\\A*"), &hdir, 0, &rec, sizeof rec, One(&count), 0), NO_ERROR);
    EXPECT_EQ(hdir, HDIR_SYSTEM);
    // The second search on handle 1 replaces the first: DosFindNext goes on
    // with the B names only.
    ASSERT_EQ(DosFindFirst(const_cast<PSZ>("d\\B*"), &hdir, 0, &rec, sizeof rec, One(&count), 0), NO_ERROR);
    std::set<std::string> names = {rec.achName};
    while (DosFindNext(HDIR_SYSTEM, &rec, sizeof rec, One(&count)) == NO_ERROR) {
        EXPECT_EQ(rec.achName[0], 'b') << rec.achName;
        names.insert(rec.achName);
    }
    EXPECT_EQ(names, (std::set<std::string>{"b1", "b2"}));
    EXPECT_EQ(DosFindNext(HDIR_SYSTEM, &rec, sizeof rec, One(&count)), ERROR_NO_MORE_FILES);
    EXPECT_EQ(count, 0);

    // A failed search on handle 1 leaves it open with nothing more to find.
    ASSERT_EQ(DosFindFirst(const_cast<PSZ>("d\\A*"), &hdir, 0, &rec, sizeof rec, One(&count), 0), NO_ERROR);
    EXPECT_EQ(DosFindFirst(const_cast<PSZ>("d\\Z*"), &hdir, 0, &rec, sizeof rec, One(&count), 0),
              ERROR_NO_MORE_FILES);
    EXPECT_EQ(DosFindNext(HDIR_SYSTEM, &rec, sizeof rec, One(&count)), ERROR_NO_MORE_FILES);
    EXPECT_EQ(DosFindClose(HDIR_SYSTEM), NO_ERROR);
    EXPECT_EQ(DosFindNext(HDIR_SYSTEM, &rec, sizeof rec, One(&count)), ERROR_INVALID_HANDLE);
}

TEST_F(FindTest, CreatedHandlesAreNumberedFromTwoAndIndependent) {
    File("d/a1");
    File("d/a2");
    File("d/b1");
    File("d/b2");
    FILEFINDBUF rec;
    USHORT count = 1;
    HDIR first = HDIR_CREATE, second = HDIR_CREATE, third = HDIR_CREATE;
    ASSERT_EQ(DosFindFirst(const_cast<PSZ>("d\\a*"), &first, 0, &rec, sizeof rec, One(&count), 0), NO_ERROR);
    std::set<std::string> a = {rec.achName};
    ASSERT_EQ(DosFindFirst(const_cast<PSZ>("d\\b*"), &second, 0, &rec, sizeof rec, One(&count), 0), NO_ERROR);
    std::set<std::string> b = {rec.achName};
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 3);
    // Interleaved: each handle goes on with its own search.
    ASSERT_EQ(DosFindNext(first, &rec, sizeof rec, One(&count)), NO_ERROR);
    a.insert(rec.achName);
    ASSERT_EQ(DosFindNext(second, &rec, sizeof rec, One(&count)), NO_ERROR);
    b.insert(rec.achName);
    EXPECT_EQ(a, (std::set<std::string>{"a1", "a2"}));
    EXPECT_EQ(b, (std::set<std::string>{"b1", "b2"}));
    EXPECT_EQ(DosFindNext(first, &rec, sizeof rec, One(&count)), ERROR_NO_MORE_FILES);

    EXPECT_EQ(DosFindClose(first), NO_ERROR);
    EXPECT_EQ(DosFindNext(first, &rec, sizeof rec, One(&count)), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosFindClose(first), ERROR_INVALID_HANDLE);
    ASSERT_EQ(DosFindFirst(const_cast<PSZ>("d\\a1"), &third, 0, &rec, sizeof rec, One(&count), 0), NO_ERROR);
    EXPECT_EQ(third, 2) << "the smallest free handle is used again";
    // A search may also be started again on a handle already open.
    ASSERT_EQ(DosFindFirst(const_cast<PSZ>("d\\b2"), &second, 0, &rec, sizeof rec, One(&count), 0), NO_ERROR);
    EXPECT_EQ(second, 3);
    EXPECT_STREQ(rec.achName, "b2");
}

TEST_F(FindTest, RecordsPerCallAreLimitedByCountAndBuffer) {
    for (int i = 1; i <= 5; ++i) File("d/spl000" + std::to_string(i) + ".sl1", i);
    FILEFINDBUF recs[4];
    HDIR hdir = HDIR_CREATE;
    // Five wanted, room for three.
    USHORT count = 5;
    ASSERT_EQ(
        DosFindFirst(const_cast<PSZ>("d\\SPL*.SL1"), &hdir, 0, recs, 3 * sizeof recs[0] + 35, &count, 0),
        NO_ERROR);
    ASSERT_EQ(count, 3);
    std::set<std::string> names;
    for (int i = 0; i < 3; ++i) names.insert(recs[i].achName);
    // Four wanted, two left.
    count = 4;
    ASSERT_EQ(DosFindNext(hdir, recs, sizeof recs, &count), NO_ERROR);
    ASSERT_EQ(count, 2);
    for (int i = 0; i < 2; ++i) names.insert(recs[i].achName);
    EXPECT_EQ(names.size(), 5u);
    count = 4;
    EXPECT_EQ(DosFindNext(hdir, recs, sizeof recs, &count), ERROR_NO_MORE_FILES);
    EXPECT_EQ(count, 0);
    count = 0;
    EXPECT_EQ(DosFindNext(hdir, recs, sizeof recs, &count), ERROR_INVALID_PARAMETER);
}

// More records wanted than the buffer holds: DosFindNext fills what fits
// and not one byte after it, as DosFindFirst does.
TEST_F(FindTest, FindNextWritesNothingPastItsBuffer) {
    for (int i = 1; i <= 6; ++i) File("d/spl000" + std::to_string(i) + ".sl1", i);
    const unsigned char kGuard = 0xA5;
    const USHORT cbBuf = 2 * sizeof(FILEFINDBUF) + 35;  // two records and a part of a third
    std::vector<unsigned char> bytes(cbBuf + 3 * sizeof(FILEFINDBUF), kGuard);
    PFILEFINDBUF recs = reinterpret_cast<PFILEFINDBUF>(bytes.data());
    HDIR hdir = HDIR_CREATE;
    USHORT count = 1;
    ASSERT_EQ(DosFindFirst(const_cast<PSZ>("d\\SPL*.SL1"), &hdir, 0, recs, cbBuf, &count, 0), NO_ERROR);
    ASSERT_EQ(count, 1);
    std::set<std::string> names = {recs[0].achName};
    // Five wanted, five left, room for two; twice.
    for (int call = 0; call < 2; ++call) {
        count = 5;
        ASSERT_EQ(DosFindNext(hdir, recs, cbBuf, &count), NO_ERROR) << "call " << call;
        EXPECT_EQ(count, 2) << "call " << call;
        for (int i = 0; i < 2; ++i) names.insert(recs[i].achName);
        for (size_t at = cbBuf; at < bytes.size(); ++at)
            ASSERT_EQ(bytes[at], kGuard)
                << "call " << call << ": byte " << at - cbBuf << " past the buffer written";
    }
    // The last one, and the end.
    count = 5;
    ASSERT_EQ(DosFindNext(hdir, recs, cbBuf, &count), NO_ERROR);
    EXPECT_EQ(count, 1);
    names.insert(recs[0].achName);
    EXPECT_EQ(names.size(), 6u);
    count = 5;
    EXPECT_EQ(DosFindNext(hdir, recs, cbBuf, &count), ERROR_NO_MORE_FILES);
    for (size_t at = cbBuf; at < bytes.size(); ++at) ASSERT_EQ(bytes[at], kGuard) << "byte " << at - cbBuf;
    EXPECT_EQ(DosFindClose(hdir), NO_ERROR);
}

TEST_F(FindTest, LargeDirectoryStreamsEveryMatch) {
    Dir("big");
    for (int i = 0; i < 3000; ++i) {
        char name[32];
        snprintf(name, sizeof name, i % 3 == 0 ? "big/SPL%04d.SL1" : "big/OTHER%04d.DAT", i);
        File(name, 1);
    }
    FILEFINDBUF recs[7];
    HDIR hdir = HDIR_CREATE;
    USHORT count = 7;
    std::set<std::string> names;
    USHORT rc = DosFindFirst(const_cast<PSZ>("BIG\\spl*.sl1"), &hdir, 0, recs, sizeof recs, &count, 0);
    while (rc == NO_ERROR) {
        for (int i = 0; i < count; ++i) names.insert(recs[i].achName);
        count = 7;
        rc = DosFindNext(hdir, recs, sizeof recs, &count);
    }
    EXPECT_EQ(rc, ERROR_NO_MORE_FILES);
    EXPECT_EQ(names.size(), 1000u);
}

TEST_F(FindTest, NoSearchLeaksADescriptor) {
    File("spool/spl0001.sl1");
    File("spool/spl0002.sl1");
    File("spool/spl0003.sl1");
    File("swap/SWAPPER.DAT");
    FILEFINDBUF rec;
    // The notifier's descriptors are opened at the first search and kept.
    ASSERT_EQ(FindOne("SPOOL\\SPL*.SL1", &rec), NO_ERROR);
    const int before = e2e::OpenDescriptors(getpid());
    ASSERT_GT(before, 0);
    for (int i = 0; i < 10000; ++i) {
        // The monitor's own pattern: handle 1, never closed, replaced.
        HDIR hdir = HDIR_SYSTEM;
        USHORT count = 1;
        ASSERT_EQ(
            DosFindFirst(const_cast<PSZ>("SPOOL\\SPL*.SL1"), &hdir, 0, &rec, sizeof rec, One(&count), 0),
            NO_ERROR);
        if (i % 2 == 0) {
            ASSERT_EQ(DosFindFirst(const_cast<PSZ>("SWAP\\SWAPPER.DAT"), &hdir, 0, &rec, sizeof rec,
                                   One(&count), 0),
                      NO_ERROR);
        }
        if (i % 10 == 0) {
            HDIR created = HDIR_CREATE;
            ASSERT_EQ(
                DosFindFirst(const_cast<PSZ>("spool\\*"), &created, 0, &rec, sizeof rec, One(&count), 0),
                NO_ERROR);
            while (DosFindNext(created, &rec, sizeof rec, One(&count)) == NO_ERROR) {
            }
            // Exhausted: it holds no descriptor even before it is closed.
            ASSERT_LE(e2e::OpenDescriptors(getpid()), before + 1);
            ASSERT_EQ(DosFindClose(created), NO_ERROR);
            created = HDIR_CREATE;
            ASSERT_EQ(
                DosFindFirst(const_cast<PSZ>("nodir\\*"), &created, 0, &rec, sizeof rec, One(&count), 0),
                ERROR_PATH_NOT_FOUND);
        }
    }
    // At most the stream of handle 1, which may still have entries.
    EXPECT_LE(e2e::OpenDescriptors(getpid()), before + 1);
    USHORT count = 1;
    while (DosFindNext(HDIR_SYSTEM, &rec, sizeof rec, One(&count)) == NO_ERROR) {
    }
    EXPECT_EQ(e2e::OpenDescriptors(getpid()), before);
}

TEST_F(FindTest, TestResetClosesEverySearch) {
    File("d/a1");
    File("d/a2");
    const int before = e2e::OpenDescriptors(getpid());
    FILEFINDBUF rec;
    USHORT count = 1;
    HDIR created = HDIR_CREATE, system = HDIR_SYSTEM;
    ASSERT_EQ(DosFindFirst(const_cast<PSZ>("d\\*"), &created, 0, &rec, sizeof rec, One(&count), 0), NO_ERROR);
    ASSERT_EQ(DosFindFirst(const_cast<PSZ>("d\\*"), &system, 0, &rec, sizeof rec, One(&count), 0), NO_ERROR);
    testdev::Reset();
    EXPECT_EQ(e2e::OpenDescriptors(getpid()), before);
    EXPECT_EQ(DosFindNext(created, &rec, sizeof rec, One(&count)), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosFindClose(HDIR_SYSTEM), ERROR_INVALID_HANDLE);
}

TEST_F(FindTest, ServicesAnswerTheCodeTheTestSeamChose) {
    File("d/a1");
    FILEFINDBUF rec;
    USHORT count = 1;
    HDIR hdir = HDIR_SYSTEM;
    testdev::Fail("DosFindFirst", ERROR_GEN_FAILURE, 0, 1);
    EXPECT_EQ(DosFindFirst(const_cast<PSZ>("d\\*"), &hdir, 0, &rec, sizeof rec, One(&count), 0),
              ERROR_GEN_FAILURE);
    ASSERT_EQ(DosFindFirst(const_cast<PSZ>("d\\*"), &hdir, 0, &rec, sizeof rec, One(&count), 0), NO_ERROR);
    testdev::Fail("DosFindNext", ERROR_INTERRUPT, 0, 1);
    EXPECT_EQ(DosFindNext(hdir, &rec, sizeof rec, One(&count)), ERROR_INTERRUPT);
    testdev::Fail("DosFindClose", ERROR_INTERRUPT, 0, 1);
    EXPECT_EQ(DosFindClose(hdir), ERROR_INTERRUPT);
    EXPECT_EQ(DosFindClose(hdir), NO_ERROR);
}

}  // namespace
