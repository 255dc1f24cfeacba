// Reaches into the sinks beside it: the relay does not link them.
#include "PointerRelay.h"
#include "Wire.h"
#include "sinks/UinputSink.h"
