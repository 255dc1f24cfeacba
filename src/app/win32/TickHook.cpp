#include "TickHook.h"

void BeforePoll() {}
