#ifndef VELMOVPN_TIEDPROCESS_H
#define VELMOVPN_TIEDPROCESS_H

#include <QProcess>

// A child process that never outlives this one, even when this process is killed. On Windows
// the child runs in a job object that ends its processes (and what they started) when the last
// handle to the job closes, which the system does for a process that dies; the child is created
// suspended and resumes only once it is in the job. Elsewhere the child asks for a kill signal
// when its parent dies. That signal follows the thread that started the child, not the process:
// start it from a thread that lives as long as the process (the main thread).
class TiedProcess : public QProcess {
  Q_OBJECT
 public:
  explicit TiedProcess(QObject *parent = nullptr);
  ~TiedProcess() override;

  // Starts `program` without arguments; false when it could not be started.
  bool launch(const QString &program);
  // Ends the process, after `graceMs` for its own shutdown where the platform can ask for one,
  // and returns once it has ended.
  void end(int graceMs);

 protected:
#ifndef Q_OS_WIN
  void setupChildProcess() override;
#endif

 private:
#ifdef Q_OS_WIN
  bool tie();
  void *job = nullptr;
#else
  qint64 parentPid = 0;
#endif
};

#endif
