#ifndef VELMOVPN_STATUSREADING_H
#define VELMOVPN_STATUSREADING_H

#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

class CommandRunner;
class FilledCommand;
class QJsonObject;

// One reading of the account list for the status watch, run beside the event loop: no client
// has asked for it, so a `vpncmd` that hangs or dies must hold up no client's request. A reading
// that has not ended within its own time limit is killed and counts as failed, as does one whose
// `vpncmd` cannot be run, crashes or reports an error.
class StatusReading : public QObject {
  Q_OBJECT
 public:
  static const int DefaultTimeLimitMs = 5000;

  explicit StatusReading(CommandRunner *runner, int timeLimitMs = DefaultTimeLimitMs,
                         QObject *parent = nullptr);
  ~StatusReading() override;

  bool isRunning() const;
  // Starts a reading unless one is running; its end comes as read() or failed().
  void start();
  // The running reading's result is no longer wanted: it ends without a signal.
  void abandon();

 signals:
  // The status object as a status request would answer it, without "msg_id".
  void read(const QJsonObject &status);
  void failed(const QString &why);

 private:
  void onFinished(int exitCode, QProcess::ExitStatus exitStatus);
  void onErrorOccurred(QProcess::ProcessError error);
  void onTimeLimit();
  void fail(const QString &why);
  FilledCommand accountList() const;
  // Logs the ended run and returns what it printed.
  QString logRun();

  CommandRunner *runner;
  const int timeLimitMs;
  QTimer timeLimit;
  QProcess *process = nullptr;
};

#endif
