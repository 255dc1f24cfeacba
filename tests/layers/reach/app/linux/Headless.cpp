// A face may include every layer, but not climb out of its folder.
#include "Headless.h"
#include "app/Config.h"
#include "sinks/UinputSink.h"
#include "../Config.h"
#include <app/Config.h>
