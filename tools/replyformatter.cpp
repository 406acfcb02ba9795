#include "replyformatter.h"

#include <QJsonObject>

namespace ReplyFormatter {

QString plain(const QJsonObject &reply)
{
  const QString action = reply.value(QLatin1String("action")).toString();
  if (action == QLatin1String("need_cred"))
    return QStringLiteral("The VPN client is not set up yet: enter login and password in the "
                          "desktop client's credentials dialog.\n");
  const QString status1 = reply.value(QLatin1String("status1")).toString(QStringLiteral("unknown"));
  const QString status2 = reply.value(QLatin1String("status2")).toString(QStringLiteral("unknown"));
  return QStringLiteral("vpn 1: %1\nvpn 2: %2\n").arg(status1, status2);
}

}  // namespace ReplyFormatter
