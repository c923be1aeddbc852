#include "echo_lab.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char **environ;

namespace echolab {
namespace {

// Runs "sh script command name"; the script's error output becomes the reason on failure.
bool runScript(const std::string &script, const char *command, const std::string &name, std::string &errors)
{
    char path[] = "/tmp/echo_lab_XXXXXX";
    const int errorFile = mkstemp(path);
    if (errorFile < 0) {
        errors = "cannot create a temporary file";
        return false;
    }
    unlink(path);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errorFile, STDERR_FILENO);
    std::vector<std::string> args{"sh", script, command, name};
    std::vector<char *> argv;
    for (auto &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "sh", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    const bool ok = spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok) {
        char buffer[512];
        const ssize_t length = pread(errorFile, buffer, sizeof buffer - 1, 0);
        errors.assign(buffer, length > 0 ? size_t(length) : 0);
        if (errors.empty())
            errors = "the lab script failed";
    }
    close(errorFile);
    return ok;
}

} // namespace

uint32_t address(const char *dotted)
{
    return inet_addr(dotted);
}

std::unique_ptr<Lab> Lab::create(const std::string &script, std::string &whyNot)
{
    const std::string name = "lintaro-echo-" + std::to_string(getpid());
    std::string errors;
    if (!runScript(script, "up", name, errors)) {
        whyNot = "cannot build the namespace lab (needs root or CAP_SYS_ADMIN and iproute2): " + errors;
        return nullptr;
    }
    return std::unique_ptr<Lab>(new Lab(script, name));
}

Lab::~Lab()
{
    std::string errors;
    (void)runScript(script_, "down", name_, errors);
}

Lab::InClient::InClient(const Lab &lab)
{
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
