/*
 * Decides status by status whether a --wait has ended: the constructor keeps the connect target,
 * or 0 for any other command, judge maps each status to Pending, Reached or Failed, and failure
 * words the ending for the user.
 */
#include "waitcondition.h"

#include "ctloptions.h"
#include "protocol.h"

#include <QJsonObject>

namespace {

const QString Connected = QStringLiteral("Connected");
const QString Offline = QStringLiteral("Offline");

QString statusOf(const QJsonObject &status, int id)
{
  // Any id other than 1 reads the second connection's status.
  return status.value(id == 1 ? Protocol::Key::Status1 : Protocol::Key::Status2).toString();
}

}  // namespace

WaitCondition::WaitCondition(const CtlOptions &options)
    : id(options.command == CtlOptions::Connect ? options.id : 0)
{
}

WaitCondition::Verdict WaitCondition::judge(const QJsonObject &status) const
{
  if (id == 0)
    return statusOf(status, 1) == Offline && statusOf(status, 2) == Offline ? Reached : Pending;
  const QString word = statusOf(status, id);
  if (word == Connected)
    return Reached;
  // Any other word, or a missing key, stays Pending so the wait goes on.
  return word == Offline ? Failed : Pending;
}

QString WaitCondition::failure(Verdict verdict, int timeoutMs) const
{
  if (verdict == Failed)
    return QStringLiteral("vpn %1 fell back to Offline").arg(id);
  // Dividing by 1000.0 keeps fractions, so 2500 ms prints as "2.5".
  const QString seconds = QString::number(timeoutMs / 1000.0);
  if (id == 0)
    return QStringLiteral("the connections did not both read Offline within %1 s").arg(seconds);
  return QStringLiteral("vpn %1 did not read Connected within %2 s").arg(id).arg(seconds);
}
