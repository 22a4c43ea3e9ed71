// What the system-information feed costs a running wallpaper, measured side
// by side in one run on a private X server with a window manager: one player
// shows the bundled system-monitor theme, first without live data, then with
// the pushes every 1.5 s that the program turns on for every player. CPU is
// the share of one core of the whole process tree (the player and its web
// and network processes). A still page with the same pushes shows what the
// feed itself costs, apart from what the theme draws for each push.
//
//   bench_sysinfo_push [SECONDS [PAGE.html ...]]
//   (CPU window per figure, default 9; more pages to measure the same way)
#include <string>
#include <utility>
#include <vector>

#include "measure.h"

using namespace bench;

namespace {

const std::string kScreen = std::string(SCREEN_BINARY_DIR) + "/screen";

// CPU of the page without pushes, then with them (after one push has
// settled), each over `window`.
std::pair<double, double> Measure(BenchPlayer& p, const std::string& page, std::chrono::milliseconds window) {
    if (!p.Load(page)) return {-1, -1};
    p.Send(BuildSysinfoCommand(0));
    std::this_thread::sleep_for(2500ms);
    const double quiet = CpuShare(p.child->pid, window);
    p.Send(BuildSysinfoCommand(1));
    std::this_thread::sleep_for(2000ms);
    const double fed = CpuShare(p.child->pid, window);
    return {quiet, fed};
}

}  // namespace

int main(int argc, char** argv) {
    const auto window = std::chrono::milliseconds(1000 * (argc > 1 ? std::max(1, atoi(argv[1])) : 9));
    auto desk = StartDesktop("sysinfo", true);
    if (!desk) return 1;
    const std::string& dir = desk->dir;
    const std::map<std::string, std::string>& env = desk->env;
    const std::string& log = desk->log;
    std::ofstream(dir + "/still.html") << "<!doctype html><html><body style=\"background:#123\"><script>"
                                          "window.livelySystemInformation=function(t){JSON.parse(t);};"
                                          "</script></body></html>";

    std::vector<std::pair<std::string, std::string>> pages = {
        {"system-monitor", std::string(SCREEN_SOURCE_DIR) + "/wallpapers/system-monitor/index.html"},
        {"still page", dir + "/still.html"},
    };
    // Extra pages are named by their folder.
    for (int i = 2; i < argc; ++i) {
        const std::string path = argv[i];
        const size_t slash = path.rfind('/');
        const size_t from = slash == std::string::npos || slash == 0 ? 0 : path.rfind('/', slash - 1) + 1;
        pages.emplace_back(path.substr(from, slash == std::string::npos ? std::string::npos : slash - from), path);
    }
    printf("system-information pushes every 1.5 s, one player at 1280x720 (%lld s per figure)\n",
           static_cast<long long>(window.count() / 1000));
    printf("  %-16s %12s %12s %10s\n", "page", "no pushes", "pushes", "ratio");
    for (const auto& [name, path] : pages) {
        auto p = StartBenchPlayer(kScreen, env, log);
        if (!p) {
            printf("  %-16s player did not start\n", name.c_str());
            continue;
        }
        const auto [quiet, fed] = Measure(*p, path, window);
        p->Stop();
        if (quiet < 0) {
            printf("  %-16s not loaded\n", name.c_str());
            continue;
        }
        printf("  %-16s %11.1f%% %11.1f%% %9.2fx\n", name.c_str(), quiet * 100, fed * 100,
               quiet > 0.001 ? fed / quiet : 0.0);
    }
    return 0;
}
