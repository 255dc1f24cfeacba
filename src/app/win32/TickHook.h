// A seam for the tests: Timer1Timer calls BeforePoll once Timer1 has stopped
// and before the poll. tarvik.exe links TickHook.cpp, which does nothing; a
// test build of the window links one that throws, to try the window's
// exception boundary.
#pragma once

void BeforePoll();
