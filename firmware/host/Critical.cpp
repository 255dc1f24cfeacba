// On the host the adapter's logic runs on one thread: replies are asked for
// between steps, so there is nothing to hold off.
#include "Ps2Line.h"

namespace adapter {

Critical::Critical() : saved_(0) {}

Critical::~Critical()
{
    (void)saved_;
}

}  // namespace adapter
