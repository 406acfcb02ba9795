/*
 * Turns run lengths into restart waits, keeping only the last wait as state.
 */
#include "restartbackoff.h"

#include <algorithm>

RestartBackoff::RestartBackoff(int firstDelayMs, int maxDelayMs, qint64 shortRunMs,
                               qint64 healthyRunMs)
    : firstDelayMs(firstDelayMs),
      maxDelayMs(maxDelayMs),
      shortRunMs(shortRunMs),
      healthyRunMs(healthyRunMs)
{
}

int RestartBackoff::delayAfterRun(qint64 runMs)
{
  // With the defaults, runs of 10 s give 1000, 2000, 4000 ms and so on, up to 60000; a 300 s run
  // resets the wait to 1000.
  if (lastDelayMs == 0 || runMs >= healthyRunMs)
    lastDelayMs = firstDelayMs;
  else if (runMs < shortRunMs)
    lastDelayMs = std::min(lastDelayMs * 2, maxDelayMs);
  return lastDelayMs;
}
