// The player's line reader on long lines, in the 4096-byte reads the pipe
// gives: the time per megabyte of a 1 MiB, a 10 MiB and a 40 MiB line (the
// last one over the 16 MiB cap, so it is dropped) side by side. A reader
// that scans each byte once shows ratios near 1; one that searches the
// whole pending line on every read grows with the line.
#include <chrono>
#include <cstdio>
#include <string>

#include "player/pipe_reader.h"

namespace {

// Milliseconds to split one line of `bytes` bytes (plus its line feed) fed
// in 4096-byte reads.
double SplitMs(size_t bytes) {
    std::string stream(bytes, 'x');
    stream += "\n{\"c\":\"exit\"}\n";
    LineSplitter splitter;
    size_t lines = 0, drops = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < stream.size(); i += kPipeReadBlock)
        splitter.Feed(
            std::string_view(stream).substr(i, kPipeReadBlock), [&](std::string) { ++lines; }, [&] { ++drops; });
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (lines + drops != 2) std::printf("unexpected: %zu lines, %zu dropped\n", lines, drops);
    return ms;
}

}  // namespace

int main() {
    SplitMs(1 << 20);  // warm up
    const double small = SplitMs(1u << 20);
    const double mid = SplitMs(10u << 20);
    const double big = SplitMs(40u << 20);
    std::printf("1 MiB line %.2f ms, 10 MiB %.2f ms, 40 MiB (dropped) %.2f ms\n", small, mid, big);
    std::printf("time per MiB against the 1 MiB line: 10 MiB ratio %.2f, 40 MiB ratio %.2f\n", (mid / 10) / small,
                (big / 40) / small);
    return 0;
}
