#ifndef VELMOVPN_CALLERGATE_H
#define VELMOVPN_CALLERGATE_H

#include "callerpolicy.h"

#include <QObject>
#include <QString>

// Stands between the server and the request handler. With a client in every session of a
// terminal server, any of them could replace the shared credentials or end another user's
// connection: each changing request is logged with the user and process that sent it, and
// carried out only when the machine's policy allows that caller. Other requests pass as they
// came.
class CallerGate : public QObject {
  Q_OBJECT
 public:
  explicit CallerGate(const CallerPolicy &policy, QObject *parent = nullptr);

 public slots:
  // One received text and the descriptor of the socket it came on.
  void onNewMessage(int id, QString text);

 signals:
  void passed(int id, QString text);
  // A changing request was refused; it is to be answered with the status, as every request is.
  void refused(int msgId);

 private:
  const CallerPolicy policy;
};

#endif
