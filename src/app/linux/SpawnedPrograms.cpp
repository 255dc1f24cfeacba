#include "SpawnedPrograms.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

extern char** environ;

std::string SpawnedPrograms::Find(const std::string& name) const
{
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t from = 0;
    while (from <= dirs.size()) {
        const std::size_t to = std::min(dirs.find(':', from), dirs.size());
        const std::string candidate = (to > from ? dirs.substr(from, to - from) : ".") + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        from = to + 1;
    }
    return "";
}

ProgramEnd SpawnedPrograms::Run(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::fflush(nullptr);  // what this program wrote comes before the child's
    pid_t pid = 0;
    if (argv.empty() || posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return {};
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return {};
    if (WIFSIGNALED(status))
        return {ProgramEnd::How::Killed, WTERMSIG(status)};
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127)
        return {};
    return {ProgramEnd::How::Exited, WEXITSTATUS(status)};
}
