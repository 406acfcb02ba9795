#ifndef VELMOVPN_STATUSREQUESTS_H
#define VELMOVPN_STATUSREQUESTS_H

#include <QList>
#include <QObject>
#include <QTimer>

// Status requests that arrive together share one reading of the VPN client: every client polls,
// and a reading per request would make the last of ten clients asking at once wait for ten.
// A request is answered from the first reading that begins after it arrived, never from one
// already under way.
class StatusRequests : public QObject {
  Q_OBJECT
 public:
  explicit StatusRequests(QObject *parent = nullptr);

  void add(int msgId);

 signals:
  // One reading is due, to answer every request in `msgIds`.
  void due(const QList<int> &msgIds);

 private:
  void answer();

  QTimer batch;
  QList<int> waiting;
};

#endif
