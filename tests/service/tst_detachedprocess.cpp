/*
 * Checks that DetachedProcess::terminate ends a launched shell script. One row uses a process
 * handle; the other rows install a seccomp filter that denies pidfd_open, which makes the class
 * fall back to the process id and warn. One fallback row runs a script that ignores TERM. The
 * launch and terminate run on their own thread, so the filter covers only them. Afterwards the pid
 * must be absent or a zombie; a survivor is killed before the check fails.
 */
#include "detachedprocess.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <thread>

namespace {

// Makes pidfd_open fail with ENOSYS on the calling thread (and what it forks), as an older
// kernel or a container's seccomp profile does.
bool denyPidfdOpen()
{
  // Loads the system call number and compares it with pidfd_open. A match returns the ENOSYS
  // error; every other call is allowed.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program = {static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
  // Without PR_SET_NO_NEW_PRIVS an unprivileged process may not install a seccomp filter; both
  // calls have to succeed.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

bool processGone(qint64 pid)
{
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  // A missing /proc entry or a zombie state counts as ended.
  return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
}

}  // namespace

class TestDetachedProcess : public QObject {
  Q_OBJECT
 private slots:
  void terminateEndsTheLaunchedProcess_data();
  void terminateEndsTheLaunchedProcess();
};

void TestDetachedProcess::terminateEndsTheLaunchedProcess_data()
{
  QTest::addColumn<bool>("withoutPidfd");
  QTest::addColumn<QString>("script");
  QTest::newRow("process handle, ends on TERM") << false << QStringLiteral("exec sleep 600");
  QTest::newRow("process id, ends on TERM") << true << QStringLiteral("exec sleep 600");
  // This row passes only if terminate goes beyond TERM within its wait of 200.
  QTest::newRow("process id, ignores TERM")
      << true << QStringLiteral("trap '' TERM; exec sleep 600");
}

void TestDetachedProcess::terminateEndsTheLaunchedProcess()
{
  QFETCH(bool, withoutPidfd);
  QFETCH(QString, script);
  QTemporaryDir dir;
  QFile program(dir.filePath(QStringLiteral("program")));
  QVERIFY(program.open(QIODevice::WriteOnly));
  program.write("#!/bin/sh\n" + script.toUtf8() + "\n");
  program.close();
  QVERIFY(program.setPermissions(program.permissions() | QFileDevice::ExeOwner));
  // ignoreMessage both hides the fallback warning and fails the test if the warning never appears.
  if (withoutPidfd)
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                           "pidfd_open: .*: ending it by its process id$")));

  qint64 pid = 0;
  // Starts true so the rows without a filter pass the check. pid stays 0 if the start fails, which
  // fails the next check.
  bool filtered = true;
  // The filter stays with the thread that installs it, so the rest of the test keeps pidfd_open.
  std::thread launcher([&] {
    if (withoutPidfd)
      filtered = denyPidfdOpen();
    DetachedProcess process;
    if (!filtered || !process.start(program.fileName()))
      return;
    pid = process.processId();
    process.terminate(200);
  });
  launcher.join();
  QVERIFY(filtered);
  QVERIFY(pid > 0);
  // Checked right after the thread joins, with no further wait.
  const bool gone = processGone(pid);
  if (!gone)
    ::kill(pid_t(pid), SIGKILL);
  QVERIFY(gone);
}

QTEST_GUILESS_MAIN(TestDetachedProcess)
#include "tst_detachedprocess.moc"
