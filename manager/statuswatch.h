#ifndef VELMOVPN_STATUSWATCH_H
#define VELMOVPN_STATUSWATCH_H

#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class QJsonObject;
class StatusReading;

// Follows the two accounts while one of them is in transition and tells the clients, unasked,
// each time the pair of statuses changes: the VPN client moves from "Connecting" to its next state
// on its own, long after the request that started the move has been answered. Reads the account
// list beside the event loop, one reading at a time, and runs no timer while nothing moves. A
// reading that fails says nothing about the accounts: it is neither pushed nor the end of the
// watch, unless several fail in a row.
class StatusWatch : public QObject {
  Q_OBJECT
 public:
  static const int DefaultIntervalMs = 250;
  static const int DefaultSlowAfterMs = 60000;
  static const int DefaultSlowIntervalMs = 2000;
  static const int DefaultLimitMs = 600000;
  static const int FailuresToEnd = 3;

  // Readings go on until neither account reads "Connecting" or `limitMs` have passed since the
  // last request that started a transition: `intervalMs` apart at first, `slowIntervalMs` apart
  // once the transition has lasted `slowAfterMs`.
  explicit StatusWatch(StatusReading *reading, int intervalMs = DefaultIntervalMs,
                       int slowAfterMs = DefaultSlowAfterMs,
                       int slowIntervalMs = DefaultSlowIntervalMs, int limitMs = DefaultLimitMs,
                       QObject *parent = nullptr);

  bool isWatching() const;

  // True for the requests after which an account may be on its way to another state.
  static bool startsTransition(const QString &action);

 public slots:
  // Every status frame the clients got, whatever caused it: changes are measured against it.
  void onStatusSent(const QJsonObject &status);
  // A request has been carried out and answered.
  void onRequestDone(const QString &action);

 signals:
  // A status frame for every client, carrying the request number of a frame sent unasked.
  void statusChanged(const QString &frame);

 private:
  void onRead(const QJsonObject &status);
  void onReadingFailed(const QString &why);
  void goOnOrStop();
  void scheduleReading();
  void stopWatching(const QString &why);
  bool lastSentSettled() const;

  StatusReading *reading;
  const int intervalMs;
  const int slowAfterMs;
  const int slowIntervalMs;
  const int limitMs;
  bool watching = false;
  int failuresInARow = 0;
  QTimer ticker;
  QDeadlineTimer slowFrom;
  QDeadlineTimer deadline;
  QString lastStatus1;
  QString lastStatus2;
};

#endif
