#pragma once
// Runs the built program in a shell pipe and collects what it prints on standard output.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

// Not at the top: the engine's namespace has the program's name too.
namespace clirun {

struct Output {
    int code = -1;
    std::vector<std::string> lines;
    std::string text;

    bool has(const std::string& line) const
    {
        for (const std::string& l : lines)
            if (l == line)
                return true;
        return false;
    }
    bool startsWith(const std::string& prefix) const
    {
        for (const std::string& l : lines)
            if (l.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
};

inline std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs the program with the given arguments; standard output only (errors of the program go to stderr).
inline Output ondrix(const std::vector<std::string>& args)
{
    const char* bin = std::getenv("ONDRIX_BIN_DIR");
    std::string cmd = quote(std::string(bin ? bin : ".") + "/Ondrix");
    for (const std::string& a : args) {
        cmd += ' ';
        cmd += quote(a);
    }
    cmd += " 2>/dev/null </dev/null";
    Output run;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe)
        return run;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        run.text.append(buf, n);
    const int status = pclose(pipe);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream in(run.text);
    for (std::string line; std::getline(in, line);)
        run.lines.push_back(line);
    return run;
}

} // namespace clirun
