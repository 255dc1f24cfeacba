// Reaches up into the layer above its folder.
#include "Headless.h"
#include "../Config.h"
#include <app/Config.h>
