/*
 * Turns a manager reply into text for a person; plain picks the form by the reply's action: a
 * credentials request gets a fixed sentence, a routes frame goes to routes, and anything else is
 * read as a status with one line per connection.
 */
#include "replyformatter.h"

#include "protocol.h"

#include <QJsonObject>

namespace ReplyFormatter {

QString routes(const QJsonObject &reply)
{
  const QString state = reply.value(Protocol::Key::State).toString();
  QString line = QStringLiteral("vpn %1 routes: %2, %3 in")
                     .arg(reply.value(Protocol::Key::Id).toInt())
                     .arg(state)
                     .arg(reply.value(Protocol::Key::Count).toInt());
  // Only the Failed route state appends the reply's reason in parentheses after the count.
  if (state == Protocol::RouteState::Failed)
    line += QStringLiteral(" (%1)").arg(reply.value(Protocol::Key::Reason).toString());
  return line + QLatin1Char('\n');
}

QString plain(const QJsonObject &reply)
{
  const QString action = reply.value(Protocol::Key::Action).toString();
  if (action == Protocol::Action::NeedCred)
    return QStringLiteral(
        "The VPN client is not set up yet: enter login and password in the "
        "desktop client's credentials dialog.\n");
  if (action == Protocol::Action::Routes)
    return routes(reply);
  // A status key that is absent or not a string prints as "unknown" rather than as an empty word.
  const QString status1 = reply.value(Protocol::Key::Status1).toString(QStringLiteral("unknown"));
  const QString status2 = reply.value(Protocol::Key::Status2).toString(QStringLiteral("unknown"));
  return QStringLiteral("vpn 1: %1\nvpn 2: %2\n").arg(status1, status2);
}

}  // namespace ReplyFormatter
