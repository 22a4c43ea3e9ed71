// Usage-event costs, each as a ratio against a bare baseline measured side
// by side in one run:
//   1. LogEvent per call against a plain mutex-and-deque push of the same
//      strings (the floor of any locked queue).
//   2. BuildTelemetryBody of a full batch against a plain concatenation of
//      the same pieces without escaping or checks.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "telemetry/telemetry.h"

namespace {

double MedianNs(int runs, int perRun, const std::function<void()>& work) {
    std::vector<double> ns;
    for (int r = 0; r < runs; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < perRun; ++i) work();
        ns.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / perRun);
    }
    std::sort(ns.begin(), ns.end());
    return ns[ns.size() / 2];
}

}  // namespace

int main() {
    const std::string name = "theme_apply", data = "{\"theme_id\":\"aurora-palette\"}";

    // 1. Logging. The uploader is not started, so nothing drains the queue:
    // it stays at its cap and every push also drops the oldest, as the bare
    // baseline does.
    TelemetryUploader uploader;
    std::mutex lock;
    std::deque<TelemetryEvent> bare;
    auto barePush = [&] {
        TelemetryEvent e{name, data, "2026-12-18 20:00:00", 0};
        std::lock_guard lk(lock);
        if (bare.size() >= 256) bare.pop_front();
        bare.push_back(std::move(e));
    };
    for (int i = 0; i < 1000; ++i) {
        uploader.LogEvent(name, data);
        barePush();
    }
    const double logNs = MedianNs(15, 20000, [&] { uploader.LogEvent(name, data); });
    const double bareNs = MedianNs(15, 20000, barePush);
    std::printf("LogEvent per call: %.0f ns, bare push %.0f ns, ratio %.2fx (goal <= 3x)\n", logNs, bareNs,
                logNs / bareNs);

    // 2. The body of a full batch.
    DeviceFacts facts{std::string(64, 'a'),
                      "Debian GNU/Linux 12 (bookworm) 6.1.0",
                      "Intel(R) Core(TM) i7",
                      "llvmpipe",
                      1920,
                      1080,
                      "1.0.0.0"};
    std::vector<TelemetryEvent> batch(32, TelemetryEvent{name, data, "2026-12-18 20:00:00", 7});
    size_t sink = 0;
    const double bodyNs = MedianNs(15, 2000, [&] { sink += BuildTelemetryBody(facts, batch).size(); });
    const double concatNs = MedianNs(15, 2000, [&] {
        std::string s = "{\"device\":{\"device_id\":\"" + facts.deviceId + "\",\"os\":\"" + facts.os + "\",\"cpu\":\"" +
                        facts.cpu + "\",\"gpu\":\"" + facts.gpu +
                        "\",\"screen_w\":" + std::to_string(facts.screenWidth) +
                        ",\"screen_h\":" + std::to_string(facts.screenHeight) + ",\"app_version\":\"" +
                        facts.appVersion + "\"},\"events\":[";
        for (size_t i = 0; i < batch.size(); ++i) {
            if (i) s += ",";
            s += "{\"type\":\"" + batch[i].eventType + "\",\"data\":" + batch[i].eventData +
                 ",\"user_id\":" + std::to_string(batch[i].userId) + ",\"ts\":\"" + batch[i].timestamp + "\"}";
        }
        s += "]}";
        sink += s.size();
    });
    std::printf("body of 32 events: %.1f us, plain concatenation %.1f us, ratio %.2fx (%zu)\n", bodyNs / 1000,
                concatNs / 1000, bodyNs / concatNs, sink % 10);
    return 0;
}
