// Reaches into the Linux program below it.
#include "Tick.h"
#  include "linux/Headless.h"
