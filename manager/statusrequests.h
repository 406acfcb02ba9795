#ifndef VELMOVPN_STATUSREQUESTS_H
#define VELMOVPN_STATUSREQUESTS_H

#include <QList>
#include <QObject>
#include <QTimer>

// Status requests share readings of the VPN client: every client polls, and a reading per
// request would make the last of ten clients asking at once wait for ten. A request is answered
// only from a reading that began after the manager received it: the first of a burst at once,
// the rest of the burst, which arrived while that reading ran, together from the next one.
class StatusRequests : public QObject {
  Q_OBJECT
 public:
  enum Answer {
    // Read now, for this request alone.
    ReadNow,
    // The last reading began after the request came in: answer from it.
    FromLast,
    // Queued: due() comes once the burst is in.
    Later
  };
  // How long a burst may take to come in after a reading; the replies of a burst wait that much.
  static const int BatchMs = 10;

  explicit StatusRequests(QObject *parent = nullptr);

  // A monotonic clock, in nanoseconds, for receivedAt and readingStarted.
  static qint64 now();
  // `receivedAt`: when the manager took the request's bytes in.
  Answer admit(int msgId, qint64 receivedAt);
  void readingStarted(qint64 at);
  // Something changed: no reading made so far may answer another request.
  void forgetLast();

 signals:
  void due(const QList<int> &msgIds);

 private:
  void onBatch();

  QTimer batch;
  QList<int> waiting;
  qint64 lastStart = -1;
  bool hot = false;
};

#endif
