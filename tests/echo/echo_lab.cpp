/*
 * Builds a network namespace lab by running a shell script through sh, and lets a thread step into
 * the lab's client namespace. Lab::create and the destructor pass the script the same name with
 * "up" and "down", so the teardown addresses what the build made. InClient switches the calling
 * thread alone and switches it back when it ends, so it must be destroyed on the thread that
 * created it.
 */
#include "echo_lab.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

namespace echolab {

bool run(std::vector<std::string> args, std::string &output)
{
    output.clear();
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    std::vector<char *> argv;
    for (auto &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end before reading, or the loop below would never see end
    // of file.
    close(pipeFds[1]);
    char buffer[512];
    for (ssize_t n; spawned == 0 && (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, size_t(n));
    close(pipeFds[0]);
    int status = 0;
    return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

uint32_t address(const char *dotted)
{
    return inet_addr(dotted);
}

std::unique_ptr<Lab> Lab::create(const std::string &script, std::string &whyNot)
{
    // The process id keeps the labs of test programs running side by side apart.
    const std::string name = "lintaro-echo-" + std::to_string(getpid());
    std::string errors;
    if (!run({"sh", script, "up", name}, errors)) {
        whyNot = "cannot build the namespace lab (needs root or CAP_SYS_ADMIN and iproute2): " + errors;
        return nullptr;
    }
    return std::unique_ptr<Lab>(new Lab(script, name));
}

Lab::~Lab()
{
    std::string output;
    (void)run({"sh", script_, "down", name_}, output);
}

Lab::InClient::InClient(const Lab &lab)
{
    // Network namespaces belong to threads, so thread-self is opened; /proc/self would show the
    // main thread's.
    home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int client = open(("/run/netns/" + lab.namespaceName('c')).c_str(), O_RDONLY | O_CLOEXEC);
    entered_ = home_ >= 0 && client >= 0 && setns(client, CLONE_NEWNET) == 0;
    if (client >= 0)
        close(client);
}

Lab::InClient::~InClient()
{
    if (entered_)
        (void)setns(home_, CLONE_NEWNET);
    if (home_ >= 0)
        close(home_);
}

bool canOpenRawSocket()
{
    const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

} // namespace echolab
