#include "support/ChildServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace vorn::test {

bool ListsTestsOnly(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return true;
    return false;
}

std::string TChildServer::Start(const std::vector<std::string>& argv)
{
    if (argv.empty() || FPid > 0)
        return {};
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    // The arguments are made before the fork: the child only calls what is safe after it.
    std::vector<std::string> args = argv;
    for (std::string& a : args)
        for (size_t at = a.find("{fd}"); at != std::string::npos; at = a.find("{fd}"))
            a.replace(at, 4, std::to_string(fds[1]));
    std::vector<char*> raw;
    for (std::string& a : args)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    FPid = fork();
    if (FPid == 0) {
        close(fds[0]);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execvp(raw[0], raw.data());
        _exit(127);
    }
    close(fds[1]);
    if (FPid < 0) {
        close(fds[0]);
        return {};
    }
    // A read that ends (EOF) without a line means the server failed.
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(fds[0]);
    if (line.empty()) {
        waitpid(FPid, nullptr, 0);
        FPid = -1;
    }
    return line;
}

void TChildServer::Stop()
{
    if (FPid <= 0)
        return;
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
    FPid = -1;
}

}  // namespace vorn::test
