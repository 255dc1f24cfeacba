#include "TickObserver.h"

std::unique_ptr<TickObserver> MakeTickObserver()
{
    return nullptr;
}
