#ifndef VELMOVPN_CTLCLIENT_H
#define VELMOVPN_CTLCLIENT_H

#include "ctloptions.h"
#include "managerlink.h"
#include "waitcondition.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QTimer>

class QTextStream;

// One velmovpnctl session with the manager: connects, sends the request the way the desktop
// client does and waits for the reply carrying its msg_id. The manager broadcasts every reply
// to every client, so replies to other clients' requests pass by and are skipped (or, for
// `watch`, printed); numbering from Protocol::CtlFirstMsgId keeps a desktop client's numbers,
// which start at 1, from being taken for ours. With --wait it goes on judging the statuses
// that follow, pushed or polled, until the state comes. Emits finished() once with the exit
// code.
class CtlClient : public QObject {
  Q_OBJECT
 public:
  CtlClient(const CtlOptions &options, QTextStream *out, QTextStream *err,
            QObject *parent = nullptr);

  void start();
  // The manager may block for 30 s per outside command, and a request runs several of them.
  void setReplyTimeout(int ms) { replyTimeoutMs = ms; }
  void setPollInterval(int ms) { pollTimer.setInterval(ms); }
  // Ends a watch as asked for: exit code 0.
  void interrupt();

 signals:
  void finished(int exitCode);

 private:
  void onConnected();
  void onSocketError(QAbstractSocket::SocketError error);
  void onDeadline();
  void sendRequest(const QJsonObject &request);
  void sendStatusPoll();
  void handleMessage(const QString &text);
  bool isAwaited(const QJsonObject &reply) const;
  void waitOn(const QString &text, const QJsonObject &reply, bool own);
  void report(const QString &text, const QJsonObject &reply);
  void finish(int exitCode, const QString &complaint = QString());

  CtlOptions options;
  QTextStream *out;
  QTextStream *err;
  ManagerLink link;
  WaitCondition condition;
  QTimer deadline;
  QTimer pollTimer;
  int replyTimeoutMs = 90000;
  int awaitedMsgId = 0;
  bool connected = false;
  bool done = false;
  // With --wait, after the reply to the request: the last status seen, printed on a time-out.
  bool waiting = false;
  QString lastStateText;
  QJsonObject lastState;
  // The last "routes" frame of each connection: the manager sends them on connecting and on
  // every change.
  QMap<int, QJsonObject> routeFrames;
};

#endif
