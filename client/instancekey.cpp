/*
 * Builds a per-user single-instance key. On Unix the real user id is appended, e.g. forUser("k",
 * "1000") gives "k_uid1000"; elsewhere the key passes unchanged.
 */
#include "instancekey.h"

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace InstanceKey {

QString forUser(const QString &key, const QString &userId)
{
  return key + QStringLiteral("_uid") + userId;
}

QString forThisUser(const QString &key)
{
#ifdef Q_OS_UNIX
  return forUser(key, QString::number(::getuid()));
#else
  return key;
#endif
}

}  // namespace InstanceKey
