// tarvik-trace-personality TRACE: the PS/2 script (TracePersonality.h) that
// makes the simulator's device answer as the device in the trace did, on
// stdout, for tarvik-adapter-sim --firmware ELF --script FILE.
#include "TracePersonality.h"

#include <cstdio>
#include <fstream>
#include <sstream>

int main(int argc, char** argv)
{
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: tarvik-trace-personality TRACE (a file tarvik --trace wrote)\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "tarvik-trace-personality: cannot read %s\n", argv[1]);
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::fputs(PersonalityScript(PersonalityOf(DeriveTraceDevice(text.str()))).c_str(), stdout);
    return 0;
}
