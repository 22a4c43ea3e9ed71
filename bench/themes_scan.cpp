// Theme library throughput, each figure as a ratio against the I/O floor:
// a baseline doing only the same file-system work (directory listing and the
// same whole-file reads, and for a save the same write), measured side by
// side in one run on a warm cache.
//   1. ScanThemes over a generated library of 2,000 themes.
//   2. LoadThemeProperties and SaveThemeProperties of a properties file just
//      under the 1 MiB that a theme file may hold.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "themes/text_file.h"
#include "themes/theme_properties.h"
#include "themes/theme_scanner.h"

namespace fs = std::filesystem;

namespace {

// Truncating first means an existing file keeps none of its old text, and binary mode writes the
// bytes as given. The stream closes on return, so the file is complete before anything reads it
// back.
void Write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Median wall time of `runs` calls, in milliseconds.
double Median(int runs, const std::function<void()>& work) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        work();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    // Sorting puts the middle run at index runs / 2, so one slow run cannot shift the figure as it
    // would a mean. With 15 runs that is index 7, with 9 runs index 4; the callers use odd counts,
    // which have a true middle. At least one run is required.
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// Builds one folder per theme, each with the same four files, so that only the metadata varies
// from theme to theme.
void MakeLibrary(const std::string& root, int count) {
    for (int i = 0; i < count; ++i) {
        std::string dir = root + "/theme-" + std::to_string(i);
        fs::create_directories(dir);
        char info[1024];
        // Every third theme, starting with 0, names a thumbnail that is not in its folder: 667 of
        // 2,000. Odd themes carry an argument and even ones an empty string, so the two variations
        // occur in all combinations.
        snprintf(info, sizeof info,
                 "{\n  \"AppVersion\": \"1.0.0.0\",\n  \"Title\": \"主题 %d\",\n"
                 "  \"Desc\": \"第 %d 个生成的主题，用于测量扫描速度。\\n第二行\",\n"
                 "  \"Author\": \"bench\",\n  \"Contact\": \"https://example.invalid/%d\",\n  \"Type\": 1,\n"
                 "  \"FileName\": \"index.html\",\n  \"Thumbnail\": \"%s\",\n  \"Preview\": \"preview.gif\",\n"
                 "  \"Arguments\": \"%s\"\n}\n",
                 i, i, i, i % 3 ? "thumbnail.png" : "missing.png", i % 2 ? "--audio" : "");
        Write(dir + "/LivelyInfo.json", info);
        Write(dir + "/index.html", "<!doctype html><title>t</title>");
        Write(dir + "/thumbnail.png", "png");
        Write(dir + "/preview.gif", "gif");
    }
}

// Directory listing and the whole-file read of each metadata file: the
// least any scanner has to do.
size_t ScanFloor(const std::string& root) {
    size_t bytes = 0;
    DIR* d = opendir(root.c_str());
    while (dirent* e = readdir(d)) {
        // Skips the "." and ".." entries, which readdir also returns and which are not themes.
        if (e->d_name[0] == '.') continue;
        std::string text;
        themes_io::ReadWholeFile(root + "/" + e->d_name + "/LivelyInfo.json", text);
        bytes += text.size();
    }
    closedir(d);
    return bytes;
}

// Adds entries until the text reaches `target`, then appends the closing one, so the result is
// somewhat longer than `target`. The leading byte-order mark and the comments between entries make
// the parser handle more than strict JSON.
std::string MakeProperties(size_t target) {
    std::string text = "\xEF\xBB\xBF// Generated properties file for the benchmark\n{\n";
    for (int i = 0; text.size() < target; ++i) {
        char entry[512];
        // The five kinds take turns, and the index in each key keeps the keys distinct.
        switch (i % 5) {
            case 0:
                // Here i is a multiple of 5, so the value runs from 0 to 95 and stays within min
                // and max.
                snprintf(entry, sizeof entry,
                         "  \"slider%d\": { \"type\": \"slider\", \"text\": \"Speed (x%d)\", \"min\": 0, \"max\": 100,"
                         " \"step\": 0.5, \"value\": %d },\n",
                         i, i, i % 100);
                break;
            case 1:
                snprintf(
                    entry, sizeof entry,
                    "  /* option %d */ \"check%d\": { \"type\": \"checkbox\", \"text\": \"Show\", \"value\": true },\n",
                    i, i);
                break;
            case 2:
                snprintf(entry, sizeof entry,
                         "  \"drop%d\": { \"type\": \"dropdown\", \"text\": \"Quality\", \"value\": 1,"
                         " \"items\": [\"Low\", \"Medium\", \"High\"] }, // choice\n",
                         i);
                break;
            case 3:
                // The mask keeps the colour to six hex digits: i = 3 gives #005CCD, while i = 2123
                // exceeds 24 bits and wraps to #008805.
                snprintf(entry, sizeof entry,
                         "  \"color%d\": { \"type\": \"color\", \"text\": \"Color\", \"value\": \"#%06X\" },\n", i,
                         (i * 7919) & 0xFFFFFF);
                break;
            default:
                snprintf(entry, sizeof entry,
                         "  \"pic%d\": { \"type\": \"folderDropdown\", \"text\": \"Image\", \"value\": \"p%d.jpg\","
                         " \"folder\": \"images\", \"filter\": \"*.jpg|*.png\" },\n",
                         i, i);
                break;
        }
        text += entry;
    }
    // Each generated entry ends in a comma, so this last one, without a comma, is needed to close
    // the object properly.
    text += "  \"end\": { \"type\": \"label\", \"value\": \"完\" }\n}\n";
    return text;
}

}  // namespace

int main() {
    // The process id keeps runs going on at the same time out of each other's folders.
    std::string root = fs::temp_directory_path() / ("themes-bench-" + std::to_string(getpid()));
    // The themes get a subfolder of their own, so the properties file written later beside it is
    // not part of the scanned library.
    fs::create_directories(root + "/lib");
    const int kThemes = 2000;
    MakeLibrary(root + "/lib", kThemes);

    size_t listed = ScanThemes(root + "/lib").size();  // warm the cache
    ScanFloor(root + "/lib");
    double floorMs = Median(15, [&] { ScanFloor(root + "/lib"); });
    double scanMs = Median(15, [&] { listed = ScanThemes(root + "/lib").size(); });
    printf("scan of %d themes (%zu listed): %.2f ms, I/O floor %.2f ms, ratio %.2f\n", kThemes, listed, scanMs, floorMs,
           scanMs / floorMs);

    std::string props = root + "/LivelyProperties.json";
    // The 1024 bytes held back leave room for the overshoot: the last generated entry is under 512
    // bytes and the closing one is far shorter, so the file stays below 1 MiB.
    const std::string original = MakeProperties((1 << 20) - 1024);
    Write(props, original);
    std::vector<ThemeProperty> list;
    LoadThemeProperties(props, list);
    double readMs = Median(15, [&] {
        std::string bytes;
        themes_io::ReadWholeFile(props, bytes);
    });
    double loadMs = Median(15, [&] { LoadThemeProperties(props, list); });
    printf("load of a %zu-byte properties file (%zu properties): %.2f ms, I/O floor %.2f ms, ratio %.2f\n",
           original.size(), list.size(), loadMs, readMs, loadMs / readMs);

    // Changes the numbers once, before the timing, so the saves carry values that differ from
    // those loaded. Each timed save then passes the same list.
    for (auto& p : list) p.number += 1;
    // Measured before the saves because it puts the same bytes back, which leaves the generated
    // file as it was for the first save.
    double rewriteMs = Median(9, [&] {
        std::string bytes;
        themes_io::ReadWholeFile(props, bytes);
        themes_io::ReplaceFile(props, bytes);
    });
    double saveMs = Median(9, [&] { SaveThemeProperties(props, list); });
    printf("save of the same file: %.2f ms, I/O floor (read and replace) %.2f ms, ratio %.2f\n", saveMs, rewriteMs,
           saveMs / rewriteMs);

    fs::remove_all(root);
    return 0;
}
