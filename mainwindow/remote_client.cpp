/*
 * Takes a parsed command line to an exit code: help, version and usage errors are answered on the
 * spot, while a request is encoded to one line, sent over the socket, and its reply decoded and
 * printed. Only when no instance is running does it start a hidden one and repeat the request
 * until that one takes it; a quit never starts one. A request that cannot be encoded is refused
 * before any process is contacted.
 */
#include "mainwindow/remote_client.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/ipc/single_instance.h"
#include "platform/system/detached_process.h"
#include "platform/system/paths.h"

namespace {

// Adds the line break only when the text lacks one, so a theme list that already ends in one gets
// no blank line after it.
void Print(FILE* to, const std::string& text) {
    if (text.empty()) return;
    std::fputs(text.c_str(), to);
    if (text.back() != '\n') std::fputc('\n', to);
    std::fflush(to);
}

}  // namespace

int RunCommandLine(const CommandLine& cl, const std::string& instanceName) {
    switch (cl.kind) {
        case CommandLineKind::Help:
            Print(stdout, kCommandLineHelp);
            return kRemoteDone;
        case CommandLineKind::Version:
            Print(stdout, std::string("Vantrel桌面 ") + SCREEN_VERSION);
            return kRemoteDone;
        case CommandLineKind::Usage:
            Print(stderr, cl.error);
            Print(stderr, "用 --help 查看用法。");
            return kRemoteUsage;
        case CommandLineKind::None:
        case CommandLineKind::Request:
            break;
    }
    if (cl.kind != CommandLineKind::Request) return kRemoteUsage;
    const std::string line = EncodeRemoteRequest(cl.request);
    if (line.empty()) {
        Print(stderr, "参数里不能有换行符或控制字符");
        return kRemoteUsage;
    }
    std::string wire;
    platform::RequestOutcome outcome =
        platform::RequestWellKnownInstance(instanceName, line, kRemoteReplyTimeoutMs, wire);
    // Only NotRunning leads to a start; other failures drop to the reply check below, so a busy
    // instance does not get a second copy beside it.
    if (outcome == platform::RequestOutcome::NotRunning) {
        if (cl.request.verb == RemoteVerb::Quit) {
            Print(stdout, "Vantrel桌面 没有在运行");
            return kRemoteDone;
        }
        // None runs: start one with its window hidden and wait until it
        // listens, then ask it.
        int err = 0;
        if (!platform::SpawnDetached(platform::ExecutablePath(), {kHiddenStartArgument}, &err)) {
            Print(stderr, "无法启动 Vantrel桌面");
            return kRemoteRefused;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRemoteReplyTimeoutMs);
        for (;;) {
            outcome = platform::RequestWellKnownInstance(instanceName, line, kRemoteReplyTimeoutMs, wire);
            // The deadline is tested after the request, so at least one attempt is made.
            if (outcome != platform::RequestOutcome::NotRunning || std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the new process is still starting
        }
        if (outcome == platform::RequestOutcome::NotRunning) {
            Print(stderr, "已启动的 Vantrel桌面 在 10 秒内没有开始接受请求");
            return kRemoteRefused;
        }
    }
    int code = kRemoteRefused;
    std::string text;
    if (outcome != platform::RequestOutcome::Replied || !DecodeRemoteReply(wire, code, text)) {
        Print(stderr, "正在运行的 Vantrel桌面 在 10 秒内没有回应");
        return kRemoteRefused;
    }
    Print(code == kRemoteDone ? stdout : stderr, text);
    return code;
}
