/*
 * Checks how the temp folder, the runtime folder and a private folder inside a shared one are
 * chosen, using real directories and the real process environment. Tests that change a variable
 * hold a guard that puts the old value back. The folder tests first plant an obstacle at the
 * expected name, then call the platform function and read type, mode and owner back from the file
 * system. Giving a folder to another user needs root, so without it the runtime test leaves that
 * part out and the last test is skipped.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "platform/system/paths.h"
#include "support/harness.h"

namespace {

// Restores in the destructor, so a failed ASSERT, which returns from the test early, still leaves
// the environment as it was.
class EnvGuard {
public:
    explicit EnvGuard(const char* name) : m_name(name) {
        const char* v = std::getenv(name);
        // The text is copied because a later setenv may invalidate the pointer getenv returned.
        if (v) m_old = v;
        m_had = v != nullptr;
    }
    ~EnvGuard() {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; the tests pass string
    // literals.
    const char* m_name;
    std::string m_old;
    // Tells a variable set to an empty text from one not set at all: both leave m_old empty, but
    // only the second must end in unsetenv.
    bool m_had = false;
};

TEST(Paths, TempFallsBackThroughTmpdirToTmp) {
    // Both guards must exist before the first setenv, or they would save the test's values instead
    // of the outer ones.
    EnvGuard a("TEMP"), b("TMPDIR");
    setenv("TEMP", "/x/temp", 1);
    setenv("TMPDIR", "/x/tmpdir", 1);
    EXPECT_EQ(platform::TempDir(), "/x/temp");
    unsetenv("TEMP");
    EXPECT_EQ(platform::TempDir(), "/x/tmpdir");
    unsetenv("TMPDIR");
    EXPECT_EQ(platform::TempDir(), "/tmp");
}

TEST(Paths, RuntimeFolderIsPrivateAndRefusedWhenNotOurs) {
    EnvGuard g("XDG_RUNTIME_DIR");
    testing_support::TempDir dir;
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    auto made = platform::RuntimeDir();
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(*made, dir / "Korvessalo");
    struct stat st {};
    ASSERT_EQ(stat(made->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A symbolic link planted at the name is not accepted as the folder.
    testing_support::TempDir other;
    // A new parent is needed: the first one already holds the real folder, so symlink would fail
    // there with EEXIST.
    setenv("XDG_RUNTIME_DIR", other.path().c_str(), 1);
    ASSERT_EQ(symlink("/tmp", (other / "Korvessalo").c_str()), 0);
    EXPECT_FALSE(platform::RuntimeDir().has_value());

    if (getuid() == 0) {
        // Owned by another user: refused.
        testing_support::TempDir third;
        setenv("XDG_RUNTIME_DIR", third.path().c_str(), 1);
        // The mode is already 0700 and it is a real directory, so the owner is the one thing left
        // to refuse.
        ASSERT_EQ(mkdir((third / "Korvessalo").c_str(), 0700), 0);
        ASSERT_EQ(chown((third / "Korvessalo").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(platform::RuntimeDir().has_value());
    }
}

TEST(Paths, SquattedSharedFolderGivesTheNextPrivateNameTheSameEveryTime) {
    if (getuid() == 0) {
        // The runtime folder's name in a shared folder, taken first by
        // another user, or planted as a link or a file: the next name of the
        // sequence is used, and found again by the next caller.
        struct Squat {
            const char* what;
            // An ASSERT inside these lambdas leaves only the lambda: a failed setup marks the test
            // as failed, but the loop goes on with that case.
            std::function<void(const std::string&)> make;
        } squats[] = {
            {"another user's folder",
             [](const std::string& p) {
                 ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
                 ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
             }},
            {"another user's open folder",
             [](const std::string& p) {
                 ASSERT_EQ(mkdir(p.c_str(), 0777), 0);
                 // mkdir's mode is cut by the umask (0777 under 022 gives 0755); chmod sets the
                 // open mode exactly.
                 ASSERT_EQ(chmod(p.c_str(), 0777), 0);
                 ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
             }},
            {"a link to a folder of ours", [](const std::string& p) { ASSERT_EQ(symlink("/tmp", p.c_str()), 0); }},
            {"a file", [](const std::string& p) { testing_support::WriteFile(p, "x"); }},
        };
        for (const Squat& squat : squats) {
            SCOPED_TRACE(squat.what);
            testing_support::TempDir shared;
            squat.make(shared / "Korvessalo-0");
            std::string note;
            // Starts as the opposite of the expected value, so the check below also proves that
            // the call wrote it.
            bool fresh = true;
            auto dir = platform::PrivateFolderIn(shared.path(), "Korvessalo-0", &note, &fresh);
            ASSERT_TRUE(dir.has_value());
            EXPECT_EQ(*dir, shared / "Korvessalo-0-1");
            EXPECT_FALSE(fresh);
            EXPECT_NE(note.find(shared / "Korvessalo-0"), std::string::npos) << note;
            EXPECT_NE(note.find("using " + (shared / "Korvessalo-0-1")), std::string::npos) << note;
            struct stat st {};
            // lstat does not follow links, so a symbolic link to a directory would fail the
            // S_ISDIR check.
            ASSERT_EQ(lstat(dir->c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            EXPECT_EQ(st.st_uid, 0u);
            // A second start arrives at the same folder.
            EXPECT_EQ(platform::PrivateFolderIn(shared.path(), "Korvessalo-0", nullptr), dir);
        }
        // Our own folder with a loose mode is made private again, not passed over.
        testing_support::TempDir shared;
        ASSERT_EQ(mkdir((shared / "Korvessalo-0").c_str(), 0755), 0);
        std::string note;
        EXPECT_EQ(platform::PrivateFolderIn(shared.path(), "Korvessalo-0", &note), shared / "Korvessalo-0");
        // An empty note means that no name was passed over.
        EXPECT_TRUE(note.empty());
        struct stat st {};
        ASSERT_EQ(stat((shared / "Korvessalo-0").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // Every name of the sequence taken: a fresh folder, said so.
        testing_support::TempDir full;
        for (int i = 0; i < platform::kPrivateFolderSuffixes; ++i) {
            // Index 0 is the bare name, 1 gives "-1", 2 gives "-2"; the constant therefore counts
            // the bare name too.
            const std::string p = full / ("Korvessalo-0" + (i ? "-" + std::to_string(i) : std::string()));
            ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
            ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
        }
        bool fresh = false;
        auto dir = platform::PrivateFolderIn(full.path(), "Korvessalo-0", &note, &fresh);
        ASSERT_TRUE(dir.has_value());
        EXPECT_TRUE(fresh);
        // The end of a fresh name is not known beforehand, so only the start is compared: rfind
        // with position 0 matches nowhere but at the beginning.
        EXPECT_EQ(dir->rfind(full / "Korvessalo-0-", 0), 0u);
        EXPECT_NE(note.find("using the fresh folder " + *dir), std::string::npos) << note;
        ASSERT_EQ(lstat(dir->c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    } else {
        GTEST_SKIP() << "needs root to make folders of another user";
    }
}

}  // namespace
