// Reaches up into the sinks, which stand on the relay.
#include "PointerRelay.h"
#include "protocol/PollCycle.h"
#include "sinks/UinputSink.h"
