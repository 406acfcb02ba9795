#ifndef VELMOVPN_STATUSWATCH_H
#define VELMOVPN_STATUSWATCH_H

#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class QJsonObject;
class StatusProbe;

// Follows the two accounts while one of them is in transition and tells the clients, unasked,
// each time the pair of statuses changes: the VPN client moves from "Connecting" to its next state
// on its own, long after the request that started the move has been answered. Reads the account
// list from the event loop, one `vpncmd` run per reading, and runs no timer while nothing moves.
class StatusWatch : public QObject {
  Q_OBJECT
 public:
  static const int DefaultIntervalMs = 250;
  static const int DefaultLimitMs = 60000;

  // `intervalMs` apart, readings go on until neither account reads "Connecting" or `limitMs`
  // have passed since the last request that started a transition.
  explicit StatusWatch(StatusProbe *probe, int intervalMs = DefaultIntervalMs,
                       int limitMs = DefaultLimitMs, QObject *parent = nullptr);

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
  void onTick();
  void stopWatching(const QString &why);
  bool lastSentSettled() const;

  StatusProbe *probe;
  const int limitMs;
  QTimer ticker;
  QDeadlineTimer deadline;
  QString lastStatus1;
  QString lastStatus2;
};

#endif
