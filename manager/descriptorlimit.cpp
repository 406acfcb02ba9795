/*
 * On Unix, sets the soft open-file limit to the hard one, skipping the write when they already
 * match; elsewhere it reports success without acting.
 */
#include "descriptorlimit.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace DescriptorLimit {

bool raiseToHardLimit()
{
#ifdef Q_OS_UNIX
  struct rlimit limit = {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return false;
  if (limit.rlim_cur == limit.rlim_max)
    return true;
  limit.rlim_cur = limit.rlim_max;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
#else
  return true;
#endif
}

}  // namespace DescriptorLimit
