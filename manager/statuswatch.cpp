/*
 * Drives StatusReading on a single-shot ticker while either account reads "Connecting".
 * onRequestDone opens or extends the watch after a request that may start a transition. Each read
 * or failure goes through goOnOrStop, which either ends the watch or arms the ticker again, so
 * only one reading runs at a time. onStatusSent keeps lastStatus1 and lastStatus2 equal to the
 * last frame the clients got, and onRead pushes a frame only when the pair differs from that.
 */
#include "statuswatch.h"

#include "consolelog.h"
#include "protocol.h"
#include "statusreading.h"

#include <QJsonObject>

namespace {

// The VPN client's word for an account on its way up; every other word is a settled state.
const QString Connecting = QStringLiteral("Connecting");

}  // namespace

StatusWatch::StatusWatch(StatusReading *reading, int intervalMs, int slowAfterMs,
                         int slowIntervalMs, int limitMs, QObject *parent)
    : QObject(parent),
      reading(reading),
      intervalMs(intervalMs),
      slowAfterMs(slowAfterMs),
      slowIntervalMs(slowIntervalMs),
      limitMs(limitMs)
{
  // A coarse timer may fire up to 5 % late; readings are promised at most an interval apart.
  ticker.setTimerType(Qt::PreciseTimer);
  // Single-shot: the next reading is armed only after the previous one has ended, so readings
  // never overlap.
  ticker.setSingleShot(true);
  connect(&ticker, &QTimer::timeout, reading, &StatusReading::start);
  connect(reading, &StatusReading::read, this, &StatusWatch::onRead);
  connect(reading, &StatusReading::failed, this, &StatusWatch::onReadingFailed);
}

bool StatusWatch::isWatching() const
{
  return watching;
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
  if (!watching)
    return;
  if (lastSentSettled()) {
    stopWatching(QStringLiteral("settled"));
  } else if (reading->isRunning()) {
    // Begun before the frame just sent, it may show a state older than that frame.
    reading->abandon();
    scheduleReading();
  }
}

void StatusWatch::onRequestDone(const QString &action)
{
  // The reply just sent is the first reading: an account it shows settled needs no second one.
  if (!startsTransition(action) || lastSentSettled())
    return;
  // Every request that starts a transition restarts both clocks, even during a running watch, so
  // the fast pace and the limit count from the latest such request.
  slowFrom.setRemainingTime(slowAfterMs);
  deadline.setRemainingTime(limitMs);
  if (watching)
    return;
  writeLog(QStringLiteral("== status watch started =="));
  watching = true;
  // A new watch starts with a clean failure count.
  failuresInARow = 0;
  scheduleReading();
}

void StatusWatch::onRead(const QJsonObject &status)
{
  failuresInARow = 0;
  const QString status1 = status.value(Protocol::Key::Status1).toString();
  const QString status2 = status.value(Protocol::Key::Status2).toString();
  // Example: if the last frame sent was ("Connecting", "unknown") and the reading shows the same
  // pair, nothing is pushed and only the schedule moves on.
  if (status1 != lastStatus1 || status2 != lastStatus2) {
    writeLog(QStringLiteral("== status pushed: %1, %2 ==").arg(status1, status2));
    QJsonObject frame = status;
    // A frame sent unasked carries the pushed message number, not that of any request.
    frame.insert(Protocol::Key::MsgId, Protocol::PushedMsgId);
    lastStatus1 = status1;
    lastStatus2 = status2;
    emit statusChanged(Protocol::compactJson(frame));
  }
  goOnOrStop();
}

void StatusWatch::onReadingFailed(const QString &why)
{
  writeLog(QStringLiteral("ERROR :: status reading failed: %1.").arg(why));
  // Only failures since the last good read count: with FailuresToEnd at 3, the third failure in a
  // row ends the watch, and one success in between resets the count.
  if (++failuresInARow >= FailuresToEnd) {
    stopWatching(QStringLiteral("%1 readings in a row failed").arg(failuresInARow));
    return;
  }
  goOnOrStop();
}

void StatusWatch::goOnOrStop()
{
  if (lastSentSettled())
    stopWatching(QStringLiteral("settled"));
  else if (deadline.hasExpired())
    stopWatching(QStringLiteral("still in transition after %1 ms").arg(limitMs));
  else
    scheduleReading();
}

void StatusWatch::scheduleReading()
{
  // With the defaults, readings come 250 ms apart for the first 60000 ms after the last transition
  // request, then 2000 ms apart until the 600000 ms limit.
  ticker.start(slowFrom.hasExpired() ? slowIntervalMs : intervalMs);
}

void StatusWatch::stopWatching(const QString &why)
{
  watching = false;
  ticker.stop();
  reading->abandon();
  writeLog(QStringLiteral("== status watch ended: %1 ==").arg(why));
}

bool StatusWatch::lastSentSettled() const
{
  // Only the exact word "Connecting" counts as in transition, so the empty statuses before any
  // frame, and "unknown", both count as settled.
  return lastStatus1 != Connecting && lastStatus2 != Connecting;
}
