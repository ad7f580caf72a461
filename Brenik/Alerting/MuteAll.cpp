/*
 * Holds one process-wide flag, off at start, read and set without locking.
 */
#include "MuteAll.h"

namespace {

bool Muted = false;

} // namespace

bool AllMuted()
{
    return Muted;
}

void SetAllMuted(bool On)
{
    Muted = On;
}
