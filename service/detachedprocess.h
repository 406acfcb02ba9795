#ifndef VELMOVPN_DETACHEDPROCESS_H
#define VELMOVPN_DETACHEDPROCESS_H

#include <QString>

// A program launched detached (not a child that is waited for or reaped), by bare name, found
// beside the running executable first. A handle on the process is kept so that it can be ended
// later even if its id has been reused by then. Where the system gives no such handle (no
// pidfd_open: an older kernel, or a seccomp filter), the process is ended by its id once its
// start time shows that the id still names the process launched.
class DetachedProcess {
 public:
  DetachedProcess();
  DetachedProcess(const DetachedProcess &) = delete;
  DetachedProcess &operator=(const DetachedProcess &) = delete;
  // Lets go of the handle; the process itself keeps running.
  ~DetachedProcess();

  bool start(const QString &program);
  qint64 processId() const;
  // Asks the process to end and kills it if it is still there after `graceMs`.
  void terminate(int graceMs);

 private:
  void release();
#ifndef Q_OS_WIN
  void terminateById(int graceMs);
  bool waitUntilGone(int timeoutMs) const;
  bool stillLaunched() const;
#endif

  qint64 pid = 0;
#ifdef Q_OS_WIN
  void *handle = nullptr;
#else
  int pidFd = -1;
  int pidFdError = 0;
  qint64 startTime = 0;
#endif
};

#endif
