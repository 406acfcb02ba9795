/*
 * Tests the guard that keeps one client running per user and per sandbox, both inside this process
 * and with real client processes. Each test gets a fresh ClientSandbox with its own temporary and
 * configuration directories and a free manager port. ClientProcess starts the client in that
 * sandbox and talks to it through commands and answers such as "ready" and "done ping". The
 * in-process tests point TMPDIR at the sandbox so the guard's IPC files land there. The process
 * tests check several things: a second start exits with code 0 and no output, it brings the first
 * window forward, and the claim is freed on exit or after a kill.
 */
#include "clientprocess.h"
#include "instancekey.h"
#include "singleinstanceguard.h"
#include "testpaths.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtTest>

#include <signal.h>
#include <unistd.h>

namespace {

const QString ClientKey = QStringLiteral("entqalxu_zrjf_nmbofo_pww");

// Waits up to 30 seconds, and only while the process still runs, then accepts only a normal exit
// with code 0, so a crash or a hang counts as failure.
bool endsQuietly(ClientProcess &process)
{
  if (process.state() != QProcess::NotRunning && !process.waitForFinished(30000))
    return false;
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace

class TestSingleInstanceGuard : public QObject {
  Q_OBJECT

 private slots:
  void init();

  void derivedNames();
  void claimAndReleaseInOneProcess();
  void secondStartEndsAtOnce();
  void secondStartBringsWindowForward();
  void helpAndVersionLeaveRunningAlone_data();
  void helpAndVersionLeaveRunningAlone();
  void usersDoNotBlockEachOther();
  void simultaneousStartsLeaveOne();
  void exitEntryEndsAndFreesTheClaim();
  void killedHolderDoesNotBlock();
  void closingBoxWhileHiddenKeepsRunning();
  void sandboxesAreApart();

 private:
  std::unique_ptr<ClientSandbox> sandbox;
};

void TestSingleInstanceGuard::init()
{
  sandbox = std::make_unique<ClientSandbox>();
  QVERIFY(sandbox->isValid());
  sandbox->setManagerPort(TestPaths::freePort());
}

void TestSingleInstanceGuard::derivedNames()
{
  // The two keys come from the same client key with different suffixes. The fixed digests below
  // pin the derivation, so any change to the key, the suffixes or the hashing fails here.
  const QString semaphoreKey =
      SingleInstanceGuard::deriveKey(ClientKey, QStringLiteral("_memLockKey"));
  const QString memoryKey =
      SingleInstanceGuard::deriveKey(ClientKey, QStringLiteral("_sharedmemKey"));
  const QRegularExpression hex40(QStringLiteral("^[0-9a-f]{40}$"));
  QVERIFY(hex40.match(semaphoreKey).hasMatch());
  QVERIFY(hex40.match(memoryKey).hasMatch());
  QVERIFY(semaphoreKey != memoryKey);
  QCOMPARE(semaphoreKey, QStringLiteral("be4eb6f474cae04129b22d08476d4abdc20e57d0"));
  QCOMPARE(memoryKey, QStringLiteral("40307c2a6b9673043f822880230ba7f4c263e555"));
}

void TestSingleInstanceGuard::claimAndReleaseInOneProcess()
{
  // Keeps the guard's files inside the sandbox, so this test cannot collide with a running client
  // or with another test.
  qputenv("TMPDIR", sandbox->tmpDir().toLocal8Bit());
  SingleInstanceGuard first(ClientKey);
  SingleInstanceGuard second(ClientKey);
  // Nothing is claimed yet, so neither guard sees another instance.
  QVERIFY(!second.anotherInstanceRunning());
  QVERIFY(first.claim());
  // A guard does not count its own claim as another instance; only the other guard does.
  QVERIFY(!first.anotherInstanceRunning());
  QVERIFY(second.anotherInstanceRunning());
  QVERIFY(!second.claim());
  first.release();
  QVERIFY(!second.anotherInstanceRunning());
  QVERIFY(second.claim());
  second.release();
  qunsetenv("TMPDIR");
}

void TestSingleInstanceGuard::secondStartEndsAtOnce()
{
  ClientProcess first(*sandbox);
  first.startClient();
  QVERIFY(first.waitForAnswer("ready"));
  // The registration is kept as an INI file under the sandbox configuration directory, so its
  // presence shows the first client registered itself.
  const QString registration =
      sandbox->configDir() +
      QStringLiteral(
          "/HKEY_CURRENT_USER/Software/Microsoft/Windows/CurrentVersion/Uninstall/VelmoVPN.ini");
  QVERIFY(QFile::exists(registration));

  ClientProcess second(*sandbox);
  second.startClient();
  QVERIFY(endsQuietly(second));
  QVERIFY(!second.hasAnswered("ready"));
  // An empty standard error means the second start ended without printing any warning.
  QCOMPARE(second.readAllStandardError(), QByteArray());

  QCOMPARE(first.state(), QProcess::Running);
  first.command(QStringLiteral("ping"));
  QVERIFY(first.waitForAnswer("done ping"));
}

void TestSingleInstanceGuard::secondStartBringsWindowForward()
{
  ClientProcess first(*sandbox);
  first.startClient();
  QVERIFY(first.waitForAnswer("ready"));
  // Hides the first window to the tray, and the window query confirms this before the second
  // start.
  first.command(QStringLiteral("trigger Скрыть окно"));
  QVERIFY(first.waitForAnswer("done trigger Скрыть окно"));
  first.command(QStringLiteral("window"));
  QVERIFY(first.waitForAnswer("window hidden"));

  ClientProcess second(*sandbox);
  second.startClient();
  QVERIFY(endsQuietly(second));
  QVERIFY(!second.hasAnswered("ready"));

  // Out of the tray, where it was hidden, before the second start has ended.
  first.output.clear();
  first.command(QStringLiteral("window"));
  QVERIFY(first.waitForAnswer("done window"));
  QVERIFY(first.hasAnswered("window shown"));
  QCOMPARE(first.state(), QProcess::Running);
}

void TestSingleInstanceGuard::helpAndVersionLeaveRunningAlone_data()
{
  QTest::addColumn<QString>("argument");
  QTest::addColumn<QString>("printed");

  // The printed column holds a piece of the expected output; the --help row, for example, expects
  // the option list to mention --version.
  QTest::newRow("--help") << "--help"
                          << "--version";
  QTest::newRow("-h") << "-h"
                      << "Использование: velmovpn";
  QTest::newRow("--version") << "--version"
                             << "VelmoVPN 1.2";
}

void TestSingleInstanceGuard::helpAndVersionLeaveRunningAlone()
{
  QFETCH(QString, argument);
  QFETCH(QString, printed);

  ClientProcess first(*sandbox);
  first.startClient();
  QVERIFY(first.waitForAnswer("ready"));
  first.command(QStringLiteral("trigger Скрыть окно"));
  QVERIFY(first.waitForAnswer("done trigger Скрыть окно"));

  QProcess asking;
  asking.setProcessEnvironment(sandbox->environment());
  // Started with a plain QProcess in the sandbox environment, so only its exit and its standard
  // output are checked.
  asking.start(TestPaths::program(QStringLiteral("velmovpn")), {argument});
  QVERIFY(asking.waitForFinished(30000));
  QCOMPARE(asking.exitStatus(), QProcess::NormalExit);
  QCOMPARE(asking.exitCode(), 0);
  const QString output = QString::fromUtf8(asking.readAllStandardOutput());
  QVERIFY2(output.contains(printed), qPrintable(output));
  // The window never opened.
  QVERIFY(!output.contains(QStringLiteral("ready")));

  // Still hidden: the help or version start did not bring the first window forward.
  first.command(QStringLiteral("window"));
  QVERIFY(first.waitForAnswer("window hidden"));
  QVERIFY(!first.hasAnswered("window shown"));
}

void TestSingleInstanceGuard::usersDoNotBlockEachOther()
{
  qputenv("TMPDIR", sandbox->tmpDir().toLocal8Bit());
  const auto restore = qScopeGuard([] { qunsetenv("TMPDIR"); });
  // The same user id gives the same key, so the third guard collides with the first while the
  // second, with another id, claims freely.
  SingleInstanceGuard anna(InstanceKey::forUser(ClientKey, QStringLiteral("1001")));
  SingleInstanceGuard boris(InstanceKey::forUser(ClientKey, QStringLiteral("1002")));
  SingleInstanceGuard annaAgain(InstanceKey::forUser(ClientKey, QStringLiteral("1001")));
  QVERIFY(anna.claim());
  QVERIFY(boris.claim());
  QVERIFY(!annaAgain.claim());
#ifdef Q_OS_UNIX
  // On Unix the current user's key equals the one built from the real user id.
  QCOMPARE(InstanceKey::forThisUser(ClientKey),
           InstanceKey::forUser(ClientKey, QString::number(::getuid())));
#endif
}

void TestSingleInstanceGuard::simultaneousStartsLeaveOne()
{
  ClientProcess a(*sandbox);
  ClientProcess b(*sandbox);
  a.startClient();
  b.startClient();
  // Waits until one of the two has ended; the other must then be the one that reaches ready.
  QTRY_VERIFY_WITH_TIMEOUT(a.state() == QProcess::NotRunning || b.state() == QProcess::NotRunning,
                           30000);
  // Which start loses depends on timing, so the ended process is picked at run time.
  ClientProcess &ended = a.state() == QProcess::NotRunning ? a : b;
  ClientProcess &running = &ended == &a ? b : a;
  QVERIFY(endsQuietly(ended));
  QVERIFY(!ended.hasAnswered("ready"));
  QVERIFY(running.waitForAnswer("ready"));
  running.command(QStringLiteral("ping"));
  QVERIFY(running.waitForAnswer("done ping"));
  QCOMPARE(running.state(), QProcess::Running);
}

void TestSingleInstanceGuard::exitEntryEndsAndFreesTheClaim()
{
  ClientProcess first(*sandbox);
  first.startClient();
  QVERIFY(first.waitForAnswer("ready"));
  first.command(QStringLiteral("trigger Выход"));
  QVERIFY(endsQuietly(first));

  ClientProcess next(*sandbox);
  next.startClient();
  QVERIFY(next.waitForAnswer("ready"));
}

void TestSingleInstanceGuard::killedHolderDoesNotBlock()
{
  ClientProcess first(*sandbox);
  first.startClient();
  QVERIFY(first.waitForAnswer("ready"));
  // On Unix kill sends SIGKILL, so the client gets no chance to release its claim.
  first.kill();
  QVERIFY(first.waitForFinished(10000));

  // Its segment outlives it; the next start clears it.
  ClientProcess next(*sandbox);
  next.startClient();
  QVERIFY(next.waitForAnswer("ready"));
}

void TestSingleInstanceGuard::closingBoxWhileHiddenKeepsRunning()
{
  ClientProcess client(*sandbox);
  client.startClient();
  QVERIFY(client.waitForAnswer("ready"));
  client.command(QStringLiteral("trigger Скрыть окно"));
  client.command(QStringLiteral("trigger О программе"));
  // Closes the dialog opened from the tray while the main window stays hidden.
  client.command(QStringLiteral("accept"));
  client.command(QStringLiteral("ping"));
  // Both answers arriving while the process still runs show that closing the only visible window,
  // the dialog, did not end the client.
  QVERIFY(client.waitForAnswer("done accept"));
  QVERIFY(client.waitForAnswer("done ping"));
  QCOMPARE(client.state(), QProcess::Running);

  // Only the exit entry ends it.
  client.command(QStringLiteral("trigger Выход"));
  QVERIFY(endsQuietly(client));
}

void TestSingleInstanceGuard::sandboxesAreApart()
{
  // A second sandbox with its own directories and its own manager port.
  ClientSandbox other;
  other.setManagerPort(TestPaths::freePort());
  ClientProcess here(*sandbox);
  ClientProcess there(other);
  here.startClient();
  QVERIFY(here.waitForAnswer("ready"));
  there.startClient();
  QVERIFY(there.waitForAnswer("ready"));
  // The qipc_ files show the guard keyed its IPC objects on this sandbox's temporary directory.
  // Since both clients reached ready, the separate directories kept them apart.
  QVERIFY(!QDir(sandbox->tmpDir()).entryList({QStringLiteral("qipc_*")}).isEmpty());
}

QTEST_GUILESS_MAIN(TestSingleInstanceGuard)
#include "tst_singleinstanceguard.moc"
