#ifndef VELMOVPN_RESTARTBACKOFF_H
#define VELMOVPN_RESTARTBACKOFF_H

#include <QtGlobal>

// How long to wait before the manager is started again after it ended on its own. A manager
// that keeps failing soon after its start is not restarted in a tight loop (each start runs
// vpncmd and opens the port again): the wait doubles up to a ceiling while the runs stay short,
// and falls back to the first wait once a run has lasted long enough to count as healthy.
// A run of middling length keeps the wait as it was. A pure schedule over the lengths of the
// runs, so that no clock is needed to test it.
class RestartBackoff {
 public:
  explicit RestartBackoff(int firstDelayMs = 1000, int maxDelayMs = 60000,
                          qint64 shortRunMs = 60000, qint64 healthyRunMs = 300000);

  // The wait before the next start, after a run that lasted `runMs`.
  int delayAfterRun(qint64 runMs);

 private:
  const int firstDelayMs;
  const int maxDelayMs;
  const qint64 shortRunMs;
  const qint64 healthyRunMs;
  int lastDelayMs = 0;
};

#endif
