#pragma once
// A server a test program starts for itself before its QApplication (an X server, a D-Bus session
// bus) and stops at its end.  The server is given the write end of a pipe and writes one line to it
// (its display number, its address) once it accepts connections; a server that fails closes the
// pipe without a line.  Its standard input, output and error go to /dev/null.

#include <sys/types.h>

#include <string>
#include <vector>

namespace vorn::test {

// True for a run that only lists the tests (the build's test discovery): it needs no server.
bool ListsTestsOnly(int argc, char** argv);

class TChildServer {
public:
    TChildServer() = default;
    ~TChildServer() { Stop(); }
    TChildServer(const TChildServer&) = delete;
    TChildServer& operator=(const TChildServer&) = delete;

    // Runs `argv` (the program, found on the PATH, then its arguments), with "{fd}" in an argument
    // replaced by the pipe's descriptor, and waits for the line.  The line, or an empty string when
    // the server could not be started or ended without one.
    std::string Start(const std::vector<std::string>& argv);
    // Ends the server (SIGTERM) and waits for it.
    void Stop();

private:
    pid_t FPid = -1;
};

}  // namespace vorn::test
