#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/paths.h"
#include "support/harness.h"

namespace {

class EnvGuard {
public:
    explicit EnvGuard(const char* name) : m_name(name) {
        const char* v = std::getenv(name);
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
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

TEST(Paths, TempFallsBackThroughTmpdirToTmp) {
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
    setenv("XDG_RUNTIME_DIR", other.path().c_str(), 1);
    ASSERT_EQ(symlink("/tmp", (other / "Korvessalo").c_str()), 0);
    EXPECT_FALSE(platform::RuntimeDir().has_value());

    if (getuid() == 0) {
        // Owned by another user: refused.
        testing_support::TempDir third;
        setenv("XDG_RUNTIME_DIR", third.path().c_str(), 1);
        ASSERT_EQ(mkdir((third / "Korvessalo").c_str(), 0700), 0);
        ASSERT_EQ(chown((third / "Korvessalo").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(platform::RuntimeDir().has_value());
    }
}

}  // namespace
