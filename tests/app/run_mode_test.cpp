/*
 * Feeds hand-built argument vectors to ScanRunMode and StartedByAutostart and compares what they
 * return, so no process is started. Both tables hold only what follows the program name, and each
 * loop puts "screen" in front before the call. The last check links the two functions: an
 * autostart argument on its own yields no pipe name.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/run_mode.h"

namespace {

struct Case {
    const char* name;
    std::vector<const char*> args;  // after the program name; nullptr is an absent argument
    // An empty string and nullopt are different results here: "--player" followed by "" gives a
    // name that is present but empty, while a missing name gives nullopt.
    std::optional<std::string> pipe;
};

TEST(RunMode, Table) {
    const std::vector<Case> cases = {
        {"no arguments", {}, std::nullopt},
        {"--player last", {"--player"}, std::nullopt},
        {"--player then a name", {"--player", "\\\\.\\pipe\\kvs-X"}, "\\\\.\\pipe\\kvs-X"},
        {"arguments before it", {"--foo", "bar", "--player", "A"}, "A"},
        {"capital P", {"--Player", "A"}, std::nullopt},
        {"second --player ignored", {"--player", "A", "--player", "B"}, "A"},
        {"absent argument skipped", {nullptr, "--player", "A"}, "A"},
        {"--player then absent", {"--player", nullptr, "--player", "B"}, std::nullopt},
        {"empty name is present", {"--player", ""}, ""},
        {"prefix is no match", {"--player=A"}, std::nullopt},
        {"name that looks like the switch", {"--player", "--player"}, "--player"},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"screen"};
        // Null pointers are copied along and counted in argc, so the scan meets them inside its
        // range and cannot take the first one for the end.
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(ScanRunMode(static_cast<int>(argv.size()), argv.data()), c.pipe) << c.name;
    }
}

TEST(RunMode, AutostartArgument) {
    const std::vector<std::pair<std::vector<const char*>, bool>> cases = {
        {{}, false},
        {{"--autostart"}, true},
        {{"--foo", "--autostart"}, true},
        {{nullptr, "--autostart"}, true},
        {{"--autostart=1"}, false},
        {{"--Autostart"}, false},
        {{"--player", "--autostart"}, true},  // seen, but the run mode is the player's
    };
    for (const auto& [args, expected] : cases) {
        std::vector<const char*> argv = {"screen"};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_EQ(StartedByAutostart(static_cast<int>(argv.size()), argv.data()), expected);
    }
    const char* started[] = {"screen", "--autostart"};
    EXPECT_EQ(ScanRunMode(2, started), std::nullopt) << "a start with the session is a control process";
}

}  // namespace
