// Reaches into the Linux face below its folder: beside it, and through the
// include root.
#include "Tick.h"
#include "serial/Serial.h"
#  include "linux/Headless.h"
#include "app/linux/Headless.h"
