#include "statuswatch.h"

#include "consolelog.h"
#include "protocol.h"
#include "statusprobe.h"

#include <QJsonObject>

namespace {

// The VPN client's word for an account on its way up; every other word is a settled state.
const QString Connecting = QStringLiteral("Connecting");

}  // namespace

StatusWatch::StatusWatch(StatusProbe *probe, int intervalMs, int limitMs, QObject *parent)
    : QObject(parent), probe(probe), limitMs(limitMs)
{
  // A coarse timer may fire up to 5 % late; readings are promised at most an interval apart.
  ticker.setTimerType(Qt::PreciseTimer);
  ticker.setInterval(intervalMs);
  connect(&ticker, &QTimer::timeout, this, &StatusWatch::onTick);
}

bool StatusWatch::isWatching() const
{
  return ticker.isActive();
}

bool StatusWatch::startsTransition(const QString &action)
{
  return action == Protocol::Action::Connect || action == Protocol::Action::Disconnect ||
         action == Protocol::Action::Create || action == Protocol::Action::Update ||
         action == Protocol::Action::Delete;
}

void StatusWatch::onStatusSent(const QJsonObject &status)
{
  lastStatus1 = status.value(Protocol::Key::Status1).toString();
  lastStatus2 = status.value(Protocol::Key::Status2).toString();
  if (isWatching() && lastSentSettled())
    stopWatching(QStringLiteral("settled"));
}

void StatusWatch::onRequestDone(const QString &action)
{
  // The reply just sent is the first reading: an account it shows settled needs no second one.
  if (!startsTransition(action) || lastSentSettled())
    return;
  deadline.setRemainingTime(limitMs);
  if (isWatching())
    return;
  writeLog(QStringLiteral("== status watch started =="));
  ticker.start();
}

void StatusWatch::onTick()
{
  QJsonObject status = probe->CMD_get_vpn_status();
  const QString status1 = status.value(Protocol::Key::Status1).toString();
  const QString status2 = status.value(Protocol::Key::Status2).toString();
  if (status1 != lastStatus1 || status2 != lastStatus2) {
    writeLog(QStringLiteral("== status pushed: %1, %2 ==").arg(status1, status2));
    status.insert(Protocol::Key::MsgId, Protocol::PushedMsgId);
    lastStatus1 = status1;
    lastStatus2 = status2;
    emit statusChanged(Protocol::compactJson(status));
  }
  if (lastSentSettled())
    stopWatching(QStringLiteral("settled"));
  else if (deadline.hasExpired())
    stopWatching(QStringLiteral("still in transition after %1 ms").arg(limitMs));
}

void StatusWatch::stopWatching(const QString &why)
{
  ticker.stop();
  writeLog(QStringLiteral("== status watch ended: %1 ==").arg(why));
}

bool StatusWatch::lastSentSettled() const
{
  return lastStatus1 != Connecting && lastStatus2 != Connecting;
}
