/*
 * Runs ManagerSupervisor on small shell scripts written into a fresh temporary folder for each
 * test. Each script appends "start <pid>" to a record file, and starts() parses that file to learn
 * which processes were launched. The tests check that the supervisor runs the program itself and
 * restarts it, with a growing wait, after a kill or an exit. They also check that it waits for the
 * program to end on stop, gives it longer on shutdown, copies both output channels into the
 * console log under VELMOVPN_LOG_DIR, and keeps trying while the program is absent. init prepares
 * the folder and the log environment before each test; cleanup ends every recorded process before
 * the folder is removed.
 */
#include "managersupervisor.h"
#include "servicesandbox.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// Records its starts, says something on each of its two channels and waits; ends with 3 on TERM.
const char ManagerScript[] =
    "#!/bin/sh\n"
    "echo \"start $$\" >> '%1'\n"
    "echo \"console line of $$\"\n"
    "echo \"error line of $$\" >&2\n"
    "trap 'kill $child 2>/dev/null; exit 3' TERM\n"
    "setpriv --pdeathsig KILL sleep 600 & child=$!\n"
    "wait $child\n";

// Takes two seconds over its end on TERM, as a manager undoing its routes may.
const char SlowEndingScript[] =
    "#!/bin/sh\n"
    "echo \"start $$\" >> '%1'\n"
    "trap 'kill $child 2>/dev/null; sleep 2; echo \"end $$\" >> \"%1\"; exit 0' TERM\n"
    "setpriv --pdeathsig KILL sleep 600 & child=$!\n"
    "wait $child\n";

// Short waits, so that a restart comes at once; the schedule itself is tested on its own.
RestartBackoff quickBackoff()
{
  // In these tests the first restart waits 50 ms and the next one 100 ms, as the warnings expected
  // in restartsAManagerThatEnded show.
  return RestartBackoff(50, 200);
}

}  // namespace

class TestManagerSupervisor : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();
  void startsTheManagerByItsPath();
  void restartsAManagerThatEnded_data();
  void restartsAManagerThatEnded();
  void stopEndsTheManagerBeforeReturning();
  void shutdownGivesTheManagerLonger_data();
  void shutdownGivesTheManagerLonger();
  void keepsTheConsoleOutput();
  void triesAgainWhenTheProgramIsMissing();

 private:
  QList<qint64> starts() const;
  bool writeManager(const char *text = ManagerScript);
  bool endRecorded() const;
  QString program() const;
  // Recreated in init, so the record, the script and the log folder never carry over from an
  // earlier test.
  QScopedPointer<QTemporaryDir> dir;
};

void TestManagerSupervisor::init()
{
  dir.reset(new QTemporaryDir);
  QVERIFY(QDir(dir->path()).mkpath(QStringLiteral("log")));
  // The supervisor writes the manager's console log into this folder; keepsTheConsoleOutput reads
  // it back as log/velmovpnman-console.log.
  qputenv("VELMOVPN_LOG_DIR", dir->filePath(QStringLiteral("log")).toLocal8Bit());
}

void TestManagerSupervisor::cleanup()
{
  // Ends each process a script recorded, so a sleeping manager does not outlive its test; this has
  // to come before the folder is reset, because starts() reads the record inside it.
  for (qint64 pid : starts())
    ServiceSandbox::endProcess(pid);
  dir.reset();
}

QString TestManagerSupervisor::program() const
{
  return dir->filePath(QStringLiteral("velmovpnman"));
}

bool TestManagerSupervisor::writeManager(const char *text)
{
  // Fills the script's %1 with the record file's path, writes the text over program() and adds the
  // owner's execute bit; any failing step makes the result false, so callers wrap it in QVERIFY.
  QFile script(program());
  return script.open(QIODevice::WriteOnly) &&
         script.write(
             QString::fromLatin1(text).arg(dir->filePath(QStringLiteral("record"))).toUtf8()) > 0 &&
         script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
}

QList<qint64> TestManagerSupervisor::starts() const
{
  QFile record(dir->filePath(QStringLiteral("record")));
  QList<qint64> pids;
  if (!record.open(QIODevice::ReadOnly))
    return pids;
  // Only "start " lines count, and mid(6) drops that prefix, so "start 4242" yields 4242; "end"
  // lines are ignored, and a missing record gives an empty list.
  for (const QByteArray &line : record.readAll().split('\n')) {
    if (line.startsWith("start "))
      pids.append(line.mid(6).toLongLong());
  }
  return pids;
}

void TestManagerSupervisor::startsTheManagerByItsPath()
{
  QVERIFY(writeManager());
  ManagerSupervisor supervisor(program(), quickBackoff());
  supervisor.start();
  QTRY_COMPARE(starts().size(), 1);
  // The script records its own shell pid, so the two are equal only if the supervisor runs the
  // program directly rather than through another process.
  QCOMPARE(supervisor.processId(), starts().first());
}

void TestManagerSupervisor::restartsAManagerThatEnded_data()
{
  QTest::addColumn<int>("signal");
  QTest::addColumn<QString>("line");
  // SIGKILL is reported as exit code 9 and crashed; SIGTERM is caught by the script's trap, which
  // exits 3, so that row ends as a normal exit.
  QTest::newRow("killed") << int(SIGKILL)
                          << "The manager ended (exit code 9, crashed); it is started again in "
                             "50 ms";
  QTest::newRow("ended by itself")
      << int(SIGTERM) << "The manager ended (exit code 3); it is started again in 50 ms";
}

void TestManagerSupervisor::restartsAManagerThatEnded()
{
  QFETCH(int, signal);
  QFETCH(QString, line);
  QVERIFY(writeManager());
  ManagerSupervisor supervisor(program(), quickBackoff());
  supervisor.start();
  QTRY_COMPARE(starts().size(), 1);
  const qint64 first = starts().first();

  // The warning has to be expected before the kill, because the supervisor prints it while
  // QTRY_COMPARE spins the event loop.
  QTest::ignoreMessage(QtWarningMsg, qPrintable(line));
  ::kill(pid_t(first), signal);
  QTRY_COMPARE(starts().size(), 2);
  QVERIFY(ServiceSandbox::processGone(first));
  QCOMPARE(supervisor.processId(), starts().last());

  // The wait doubles while the manager keeps failing soon after its start.
  QTest::ignoreMessage(QtWarningMsg,
                       "The manager ended (exit code 9, crashed); it is started again in 100 ms");
  ::kill(pid_t(starts().last()), SIGKILL);
  QTRY_COMPARE(starts().size(), 3);
}

void TestManagerSupervisor::stopEndsTheManagerBeforeReturning()
{
  QVERIFY(writeManager());
  ManagerSupervisor supervisor(program(), quickBackoff());
  supervisor.start();
  QTRY_COMPARE(starts().size(), 1);
  // stop() must be synchronous: the checks after it do not poll, so they hold only if stop waited
  // for the process and reset processId to 0.
  supervisor.stop();
  QVERIFY(ServiceSandbox::processGone(starts().first()));
  QCOMPARE(supervisor.processId(), qint64(0));
}

bool TestManagerSupervisor::endRecorded() const
{
  QFile record(dir->filePath(QStringLiteral("record")));
  // The end line comes after the start line, so it always follows a newline.
  return record.open(QIODevice::ReadOnly) && record.readAll().contains("\nend ");
}

void TestManagerSupervisor::shutdownGivesTheManagerLonger_data()
{
  QTest::addColumn<int>("graceMs");
  QTest::addColumn<bool>("endedByItself");
  // The slow script needs two seconds after TERM. The rows expect StopGraceMs to run out first,
  // killing the script before it records its end, and ShutdownGraceMs to let it finish.
  QTest::newRow("stop: killed") << ManagerSupervisor::StopGraceMs << false;
  QTest::newRow("shutdown: ends by itself") << ManagerSupervisor::ShutdownGraceMs << true;
}

void TestManagerSupervisor::shutdownGivesTheManagerLonger()
{
  QFETCH(int, graceMs);
  QFETCH(bool, endedByItself);
  QVERIFY(writeManager(SlowEndingScript));
  ManagerSupervisor supervisor(program(), quickBackoff());
  QSignalSpy ended(&supervisor, &ManagerSupervisor::ended);
  supervisor.start();
  QTRY_COMPARE(starts().size(), 1);
  supervisor.stop(graceMs);
  QVERIFY(ServiceSandbox::processGone(starts().first()));
  QCOMPARE(endRecorded(), endedByItself);
  // Whether the manager was killed or ended by itself, ended is emitted exactly once.
  QCOMPARE(ended.size(), 1);
}

void TestManagerSupervisor::keepsTheConsoleOutput()
{
  QVERIFY(writeManager());
  ManagerSupervisor supervisor(program(), quickBackoff());
  supervisor.start();
  QTRY_COMPARE(starts().size(), 1);
  const QString console = dir->filePath(QStringLiteral("log/velmovpnman-console.log"));
  const auto consoleText = [&console] {
    QFile file(console);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  const QByteArray pid = QByteArray::number(starts().first());
  // Lines from standard output and from error output both land in the same console file, each
  // ending in a newline.
  QTRY_VERIFY(consoleText().contains("console line of " + pid + '\n'));
  QTRY_VERIFY(consoleText().contains("error line of " + pid + '\n'));
}

void TestManagerSupervisor::triesAgainWhenTheProgramIsMissing()
{
  ManagerSupervisor supervisor(program(), quickBackoff());
  supervisor.start();
  // With no program yet, the launch fails and processId stays 0. The supervisor keeps retrying on
  // its backoff, so the script written afterwards starts without another start() call.
  QCOMPARE(supervisor.processId(), qint64(0));
  QVERIFY(writeManager());
  QTRY_COMPARE(starts().size(), 1);
}

QTEST_GUILESS_MAIN(TestManagerSupervisor)
#include "tst_managersupervisor.moc"
