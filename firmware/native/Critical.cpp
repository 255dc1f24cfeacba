// The adapter's logic built natively on the build machine (its tests, the
// fuzzer) runs on one thread: replies are asked for between steps, so there
// is nothing to hold off.
#include "Ps2Port.h"

namespace adapter {

Critical::Critical() : saved_(0) {}

Critical::~Critical()
{
    (void)saved_;
}

}  // namespace adapter
