// Whole runs of `lintaro --ping 127.0.0.1` against the reference, a Qt Widgets
// program that shows one window and exits, both on the offscreen platform plugin and
// on one CPU, interleaved so that both see the same machine. Prints the medians and,
// last, "cli ping ratio: R" (lintaro's median over the reference's).
//
//   cli_bench [RUNS]   (default 41; run where 127.0.0.1 answers, e.g. unshare --net)
#include "stats.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

std::string ownDirectory()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return ".";
    std::string self(path, size_t(length));
    return self.substr(0, self.rfind('/'));
}

// Keeps this process and the programs it starts on the CPU it runs on now; that CPU,
// or -1. On a virtual machine the CPUs run at speeds that differ from one to the next
// and change from second to second: runs spread over them fall into a fast and a slow
// group, and the share of each moves a median more than anything the programs do.
int stayOnThisCpu()
{
    const int cpu = ::sched_getcpu();
    if (cpu < 0)
        return -1;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return ::sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

// Milliseconds from the start of argv to its exit, its output thrown away; -1 if it failed.
double timeRun(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 41;
    if (runs < 1) {
        std::fprintf(stderr, "usage: cli_bench [RUNS]\n");
        return 2;
    }
    char config[] = "/tmp/cli_bench-XXXXXX";
    if (!::mkdtemp(config)) {
        std::perror("cli_bench: mkdtemp");
        return 1;
    }
    // Both programs alike: the offscreen plugin, a private runtime and config directory.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("XDG_RUNTIME_DIR", config, 1);
    ::setenv("LINTARO_CONFIG_DIR", config, 1);

    const int cpu = stayOnThisCpu();
    const std::string bin = ownDirectory();
    const std::vector<std::string> lintaro{bin + "/lintaro", "--ping", "127.0.0.1"};
    const std::vector<std::string> reference{bin + "/cli_bench_window"};
    // One of each first: the page's first run writes its settings and registry files.
    if (timeRun(lintaro) < 0 || timeRun(reference) < 0) {
        std::fprintf(stderr, "cli_bench: %s or %s failed (does 127.0.0.1 answer?)\n", lintaro[0].c_str(),
                     reference[0].c_str());
        return 1;
    }
    std::vector<double> ping;
    std::vector<double> window;
    for (int i = 0; i < runs; ++i) {
        const double a = timeRun(lintaro);
        const double b = timeRun(reference);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "cli_bench: a run failed\n");
            return 1;
        }
        ping.push_back(a);
        window.push_back(b);
    }
    std::string cleanup = std::string("rm -rf '") + config + "'";
    (void)!std::system(cleanup.c_str());

    const double p = bench::median(ping);
    const double w = bench::median(window);
    if (cpu >= 0)
        std::printf("both programs on CPU %d\n", cpu);
    else
        std::printf("both programs on any CPU (could not stay on one)\n");
    std::printf("lintaro --ping 127.0.0.1 (offscreen):           median %.1f ms of %d runs\n", p, runs);
    std::printf("Qt Widgets program showing one window (offscreen): median %.1f ms of %d runs\n", w, runs);
    std::printf("cli ping ratio: %.2f\n", p / w);
    return 0;
}
