#pragma once
// The main job on the command line: ping HOST from the page and print its log,
// with the exit statuses and the summary that scripts know from iputils ping.
#include "PluginLoader.h"

#include <QString>
#include <cstdint>
#include <optional>

enum PingExitStatus : int {
    PingReplied = 0,  // a reply came
    PingNoReply = 1,  // the echo went out and got none (timeout, ICMP error)
    PingFailed = 2,   // everything else; the reason is on stderr
};

struct PingRunOptions {
    QString host;
    // For this run only: the stored settings keep their values.
    std::optional<int32_t> size;
    std::optional<int32_t> ttl;
    std::optional<int32_t> timeout;
    int32_t family = 0; // -4 or -6: a name is pinged over that family only; 0 as the page does
    // Without a count: one run of the page and no summary.
    std::optional<int64_t> count;
    int32_t intervalMs = 1000;
    // The whole run ends this long after its start, whatever the count.
    std::optional<int64_t> deadlineMs;
    bool untilReply = false; // stop at the first reply
    bool quiet = false;      // the summary only
    bool timestamps = false; // "[UNIX seconds.microseconds] " before each log line
    bool json = false;       // JSON Lines instead of the log and the summary
};

// Below this interval only root may ping, as with iputils: a user cannot flood.
inline constexpr int32_t MinUserIntervalMs = 2;

// Without a screen a page's box is a line on standard error ("lintaro: TEXT"); it
// does not decide how a run ends, and a question is answered No. From the first call
// on, every box of every page goes there (PinvaleSetBoxHandler).
void TakeBoxesToStderr();
// How many boxes went to standard error so far.
[[nodiscard]] int BoxesOnStderr();

// Call first thing in main, before any thread exists, when a command-line run
// follows: Ctrl+C is then taken by the run (summary so far) instead of killing it.
void PrepareCommandLineRun();

[[nodiscard]] int RunPingFromPage(PluginLoader &plugin, const PingRunOptions &options, int32_t osType,
                                  int32_t languageId, uint32_t validOsMask);
