// Reaches up into the relay, which stands on it.
#include "Trace.h"
#include "common/Made.h"
#include "protocol/PollCycle.h"
#include "relay/PointerRelay.h"
