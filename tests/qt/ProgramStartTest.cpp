// The program as users start it: without a display it says so in one line instead of aborting.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

struct Outcome {
    // Stays -1 when popen() fails, a value no finished program yields, so the test's check for 1
    // fails.
    int status = -1;
    std::string output;
};

Outcome RunProgram(const std::string& command) {
    Outcome outcome;
    // The shell's redirection merges stderr into the pipe, so messages on either stream count
    // towards the one line.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return outcome;
    std::array<char, 4096> buffer;
    while (auto count = std::fread(buffer.data(), 1, buffer.size(), pipe)) outcome.output.append(buffer.data(), count);
    const int status = pclose(pipe);
    // A death by signal maps to 128 plus its number, as shells report it: an abort (signal 6)
    // gives 134 and cannot pass for the expected exit status 1.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

TEST(ProgramStart, WithoutADisplayExplainsInOneLineHowToRunIt) {
    struct Case {
        const char* name;
        const char* environment;
        const char* problem;
    };
    // Each environment string becomes arguments of env: the first removes DISPLAY, the second sets
    // it.
    for (const auto& c : {Case{"no display set", "-u DISPLAY", "no display to open the window on"},
                          Case{"display unreachable", "DISPLAY=:97531", "cannot connect to the display \":97531\""}}) {
        SCOPED_TRACE(c.name);
        const auto outcome = RunProgram(std::string("env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY ") + c.environment + " '" +
                                 QUIMBALET_PROGRAM + "'");
        EXPECT_EQ(outcome.status, 1) << outcome.output;
        EXPECT_NE(outcome.output.find(c.problem), std::string::npos) << outcome.output;
        EXPECT_NE(outcome.output.find("xvfb-run -a "), std::string::npos) << outcome.output;
        // The first newline must also be the last character, so a second line or an unterminated
        // one fails.
        EXPECT_EQ(outcome.output.find('\n'), outcome.output.size() - 1) << "one line: " << outcome.output;
    }
}

}  // namespace
