// The tick hook of the tests' tarvik.exe: the first tick after a file named
// "throw-in-tick" turns up in the working directory deletes it and throws
// std::bad_alloc, as a tick short of memory would.
#include <windows.h>

#include <new>

#include "TickHook.h"

void BeforePoll()
{
    if (DeleteFileA("throw-in-tick"))
        throw std::bad_alloc();
}
