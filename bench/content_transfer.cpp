// Content throughput, each figure measured side by side in one run:
//   1. A download of 256 MiB from a loopback HTTP server: curl's own
//      command-line tool against HttpDownloadToFile (the archive member, with
//      its progress report), as a throughput ratio (ours / curl; goal >= 0.9).
//   2. Installing a theme archive of about 50 MB: bsdtar alone against
//      InstallThemeArchive (bsdtar plus the watch, the checks and the move),
//      as a time ratio (ours / bsdtar; goal <= 1.1).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "content/archive.h"
#include "content/download.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

double Median(int runs, const std::function<void()>& before, const std::function<void()>& work) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        if (before) before();
        auto t0 = std::chrono::steady_clock::now();
        work();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

void WriteRandom(const std::string& path, size_t bytes, unsigned seed, bool compressible) {
    std::mt19937 rng(seed);
    std::string block(1 << 20, '\0');
    std::ofstream out(path, std::ios::binary);
    for (size_t done = 0; done < bytes; done += block.size()) {
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = compressible ? static_cast<char>('a' + (rng() % 4)) : static_cast<char>(rng());
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - done)));
    }
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/screen-bench-content-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const std::string root = tmpl;
    fs::create_directories(root + "/files");

    // The download: one server for both clients.
    WriteRandom(root + "/files/big.bin", 256u << 20, 1, false);
    const pid_t server = ::fork();
    if (server == 0) {
        const std::string script = std::string(SCREEN_SOURCE_DIR) + "/tests/support/http_server.py";
        ::execlp("python3", "python3", script.c_str(), (root + "/port").c_str(), root.c_str(), nullptr);
        ::_exit(127);
    }
    for (int i = 0; i < 300 && !fs::exists(root + "/port"); ++i) std::this_thread::sleep_for(20ms);
    const std::string url = "http://127.0.0.1:" + ReadAll(root + "/port") + "/files/big.bin";
    const std::string curlCmd = "curl -s -o '" + root + "/curl.bin' '" + url + "'";
    const double curlMs = Median(5, {}, [&] { (void)std::system(curlCmd.c_str()); });
    ProgressSink sink = [](int, std::string) {};
    const double oursMs = Median(5, {}, [&] { HttpDownloadToFile(url, root + "/ours.bin", sink); });
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    std::printf(
        "download 256 MiB from loopback: curl %.1f ms, HttpDownloadToFile %.1f ms, throughput ratio "
        "%.2f (goal >= 0.9)\n",
        curlMs, oursMs, curlMs / oursMs);

    // The archive: 60 files of 1 MiB, one in five compressible (about 50 MB packed).
    fs::create_directories(root + "/theme");
    for (int i = 0; i < 60; ++i)
        WriteRandom(root + "/theme/part-" + std::to_string(i) + ".bin", 1u << 20, 100 + i, i % 5 == 0);
    WriteRandom(root + "/theme/index.html", 4096, 7, true);
    const std::string archive = root + "/theme.zip";
    (void)std::system(("cd '" + root + "/theme' && bsdtar --format=zip -cf '" + archive + "' .").c_str());
    const std::string out = root + "/out";
    auto fresh = [&] {
        fs::remove_all(out);
        fs::create_directories(out);
    };
    const std::string tarCmd = "bsdtar -xf '" + archive + "' -C '" + out + "'";
    const double tarMs = Median(7, fresh, [&] { (void)std::system(tarCmd.c_str()); });
    const double installMs = Median(7, fresh, [&] { InstallThemeArchive(archive, out); });
    std::printf(
        "install a %.1f MB archive: bsdtar %.1f ms, InstallThemeArchive %.1f ms, time ratio %.2f "
        "(goal <= 1.1)\n",
        static_cast<double>(fs::file_size(archive)) / 1e6, tarMs, installMs, installMs / tarMs);
    fs::remove_all(root);
    return 0;
}
