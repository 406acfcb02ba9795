/*
 * Runs the real service host executable inside a ServiceSandbox and checks its behaviour from
 * outside. The checks cover command-line output and exit codes, installing and uninstalling, the
 * service's states and event-log entries, the log file lines, and the manager processes it
 * launches, restarts and ends. Each test gets its own sandbox. The helpers strip timestamps from
 * log lines, pick event texts by id, and bring the service into the running state with exactly one
 * manager. Most checks compare text exactly, so any change to a message has to be matched here.
 */
#include "publishedmanager.h"
#include "servicecontroller.h"
#include "servicesandbox.h"

#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

// %1 is the host's path as it was started; tests that expect Usage fill it in before comparing.
const QString Usage = QStringLiteral(
    "\n%1 -[i|u|e|t|p|r|c|v|h]\n"
    "\t-i(nstall) [account] [password]\t: Install the service, optionally using given account and "
    "password\n"
    "\t-u(ninstall)\t: Uninstall the service.\n"
    "\t-e(xec)\t\t: Run as a regular application. Useful for debugging.\n"
    "\t-t(erminate)\t: Stop the service.\n"
    "\t-p(ause)\t: Pause the service.\n"
    "\t-r(esume)\t: Resume a paused service.\n"
    "\t-c(ommand) num\t: Send command code num to the service.\n"
    "\t-v(ersion)\t: Print version and status information.\n"
    "\t-h(elp)   \t: Show this help\n"
    "\tNo arguments\t: Start the service.\n");

// %1 is the host path, %2 says whether the service is installed and %3 whether it runs.
const QString Version = QStringLiteral("The service\n\tVelmo VPN\n\t%1\n\nis %2 and %3\n\n");
const QString CouldNotStart = QStringLiteral("The service Velmo VPN could not start\n");
// The exit code -4 as the parent sees it.
const int StartFailed = 252;

// The log text of each line, without its timestamp; an empty list when a line has another form.
QStringList logTexts(const QStringList &lines)
{
  static const QRegularExpression form(
      QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d - (.*)$"));
  QStringList texts;
  for (const QString &line : lines) {
    const QRegularExpressionMatch match = form.match(line);
    // One line in another form discards the whole list, so a comparison with the expected lines
    // fails instead of quietly skipping the odd line.
    if (!match.hasMatch())
      return QStringList();
    texts.append(match.captured(1));
  }
  return texts;
}

QStringList eventTexts(const QList<QJsonObject> &events, int id)
{
  QStringList texts;
  for (const QJsonObject &event : events) {
    if (event.value(QStringLiteral("id")).toInt() == id)
      texts.append(event.value(QStringLiteral("strings")).toArray().at(0).toString());
  }
  return texts;
}

// Installs and starts the service, and waits until it runs with its manager launched.
bool startRunning(const ServiceSandbox &sandbox)
{
  // Each step runs only when the one before it succeeded; the final wait polls for up to
  // qWaitFor's default of five seconds.
  return sandbox.isValid() && sandbox.run({QStringLiteral("-i")}).exitCode == 0 &&
         sandbox.run({}).exitCode == 0 && QTest::qWaitFor([&sandbox] {
           return sandbox.managerStarts().size() == 1 &&
                  sandbox.serviceStatus().dwCurrentState == SERVICE_RUNNING;
         });
}

}  // namespace

class TestServiceHost : public QObject {
  Q_OBJECT
 private slots:
  void commandLine_data();
  void commandLine();
  void runsWithoutLogDirectory();
  void installAndUninstall();
  void installFailureIsReported();
  void unprivilegedUserQueriesButChangesNothing_data();
  void unprivilegedUserQueriesButChangesNothing();
  void wholeLife();
  void stopKillsManagerIgnoringTerm();
  void runsWithoutManager();
  void foregroundRunLaunchesManagerOnce();
  void dispatcherFailureWritesEventLog();
  void missingLibraryFailsQuietly();
  void controllerReadsRegistration();
  void runsFromCyrillicFolder();
  void installRegistersRecovery();
  void killedManagerComesBack();
  void managerDiesWithKilledHost_data();
  void managerDiesWithKilledHost();
  void stopDuringRestartStartsNothing();
  void logFolderRefusalIsReportedOnce_data();
  void logFolderRefusalIsReportedOnce();
  void unsafeProgramFolder();
};

void TestServiceHost::commandLine_data()
{
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<QString>("out");
  QTest::addColumn<QString>("err");
  QTest::addColumn<QStringList>("logged");

  // Fills %2 and %3 but puts %1 back, so commandLine can insert the sandbox's host path later.
  const QString notInstalled = Version.arg(QStringLiteral("%1"), QStringLiteral("not installed"),
                                           QStringLiteral("not running"));
  const QString notStopped = QStringLiteral(
      "Critical: The service could not be stopped. (The specified service does not exist as an "
      "installed service.)");
  const QString uninstallNothing = QStringLiteral("The service Velmo VPN is not installed\n");
  QTest::newRow("-h") << QStringList{"-h"} << 0 << Usage << QString() << QStringList();
  QTest::newRow("-help") << QStringList{"-help"} << 0 << Usage << QString() << QStringList();
  QTest::newRow("-v") << QStringList{"-v"} << 0 << notInstalled << QString() << QStringList();
  QTest::newRow("-version") << QStringList{"-version"} << 0 << notInstalled << QString()
                            << QStringList();
  QTest::newRow("-u") << QStringList{"-u"} << 0 << QString() << uninstallNothing << QStringList();
  QTest::newRow("-uninstall") << QStringList{"-uninstall"} << 0 << QString() << uninstallNothing
                              << QStringList();
  // Stopping a service that is not installed still exits 0 but logs a Critical line with the
  // system's message.
  QTest::newRow("-t") << QStringList{"-t"} << 0 << QString() << QString()
                      << QStringList{notStopped};
  QTest::newRow("-terminate") << QStringList{"-terminate"} << 0 << QString() << QString()
                              << QStringList{notStopped};
  // Without an installed service these forms print nothing and exit 0.
  for (const char *form : {"-p", "-pause", "-r", "-resume", "-c", "-command"})
    QTest::newRow(form) << QStringList{form} << 0 << QString() << QString() << QStringList();
  QTest::newRow("-c 5") << QStringList{"-c", "5"} << 0 << QString() << QString() << QStringList();
  QTest::newRow("no arguments") << QStringList() << StartFailed << QString() << CouldNotStart
                                << QStringList();
  // Changes of case, double dashes, a slash, extra letters and an empty argument are not
  // recognised; they are handled like no arguments at all and fail to start in the same way.
  for (const char *spelling : {"-I", "--install", "/i", "-Help", "help", "-hh", ""})
    QTest::newRow(qPrintable(QStringLiteral("other spelling '%1'").arg(spelling)))
        << QStringList{spelling} << StartFailed << QString() << CouldNotStart << QStringList();
}

void TestServiceHost::commandLine()
{
  QFETCH(QStringList, arguments);
  QFETCH(int, exitCode);
  QFETCH(QString, out);
  QFETCH(QString, err);
  QFETCH(QStringList, logged);
  ServiceSandbox sandbox;
  QVERIFY(sandbox.isValid());

  const ServiceSandbox::Run run = sandbox.run(arguments);
  QCOMPARE(run.exitCode, exitCode);
  QCOMPARE(QString::fromLatin1(run.out),
           out.contains(QLatin1String("%1")) ? out.arg(sandbox.hostPath()) : out);
  QCOMPARE(QString::fromLatin1(run.err), err);
  // Every run, whatever its arguments, first logs "started" and then the host path as two debug
  // lines.
  QCOMPARE(logTexts(sandbox.logLines()),
           QStringList(
               {QStringLiteral("Debug: started"), QStringLiteral("Debug: ") + sandbox.hostPath()}) +
               logged);
  // None of these command lines launches a manager.
  QVERIFY(sandbox.managerStarts().isEmpty());
}

void TestServiceHost::runsWithoutLogDirectory()
{
  ServiceSandbox sandbox;
  QProcessEnvironment environment;
  environment.insert(QStringLiteral("VELMOVPN_LOG_DIR"), sandbox.path(QStringLiteral("absent")));
  const ServiceSandbox::Run run = sandbox.run({QStringLiteral("-h")}, environment);
  QCOMPARE(run.exitCode, 0);
  QCOMPARE(QString::fromLatin1(run.out), Usage.arg(sandbox.hostPath()));
  // The host does not create a missing log folder.
  QVERIFY(!QFileInfo::exists(sandbox.path(QStringLiteral("absent"))));
}

void TestServiceHost::installAndUninstall()
{
  ServiceSandbox sandbox;
  QVERIFY(sandbox.isValid());
  ServiceSandbox::Run run = sandbox.run({QStringLiteral("-i")});
  QCOMPARE(run.exitCode, 0);
  QCOMPARE(QString::fromLatin1(run.out),
           QStringLiteral("The service Velmo VPN has been installed under: %1\n")
               .arg(sandbox.hostPath()));
  QCOMPARE(run.err, QByteArray());
  QCOMPARE(sandbox.serviceStatus().dwCurrentState, SERVICE_STOPPED);

  // A second install, here with an account and a password, changes nothing: it reports the
  // existing service on stderr and exits 0.
  run = sandbox.run({QStringLiteral("-install"), QStringLiteral("bob"), QStringLiteral("pw")});
  QCOMPARE(run.exitCode, 0);
  QCOMPARE(run.out, QByteArray());
  QCOMPARE(run.err, QByteArray("The service Velmo VPN is already installed\n"));

  run = sandbox.run({QStringLiteral("-v")});
  QCOMPARE(QString::fromLatin1(run.out),
           Version.arg(sandbox.hostPath(), QStringLiteral("installed"),
                       QStringLiteral("not running")));

  run = sandbox.run({QStringLiteral("-uninstall")});
  QCOMPARE(run.exitCode, 0);
  QCOMPARE(run.out, QByteArray("The service Velmo VPN has been uninstalled.\n"));
  // After uninstalling, the status query finds no state at all.
  QCOMPARE(sandbox.serviceStatus().dwCurrentState, DWORD(0));
}

void TestServiceHost::installFailureIsReported()
{
  ServiceSandbox sandbox;
  QFile blocker(sandbox.path(QStringLiteral("not-a-directory")));
  QVERIFY(blocker.open(QIODevice::WriteOnly));
  QProcessEnvironment environment;
  // The path lies beneath a plain file, so nothing can be created there; the install fails with
  // exit code 255 and one line on stderr.
  environment.insert(QStringLiteral("VELMOVPN_SCM_DIR"),
                     blocker.fileName() + QStringLiteral("/scm"));
  const ServiceSandbox::Run run = sandbox.run({QStringLiteral("-i")}, environment);
  QCOMPARE(run.exitCode, 255);
  QCOMPARE(run.out, QByteArray());
  QCOMPARE(run.err, QByteArray("The service Velmo VPN could not be installed\n"));
}

void TestServiceHost::unprivilegedUserQueriesButChangesNothing_data()
{
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<QString>("out");
  QTest::addColumn<QString>("err");
  QTest::newRow("-v") << QStringList{"-v"} << 0
                      << Version.arg(QStringLiteral("%1"), QStringLiteral("installed"),
                                     QStringLiteral("not running"))
                      << QString();
  // An unprivileged -i only finds the existing service and exits 0, while -u fails with 255;
  // either way the service stays stopped.
  QTest::newRow("-i") << QStringList{"-i"} << 0 << QString()
                      << QStringLiteral("The service Velmo VPN is already installed\n");
  QTest::newRow("-u") << QStringList{"-u"} << 255 << QString()
                      << QStringLiteral("The service Velmo VPN could not be uninstalled\n");
}

void TestServiceHost::unprivilegedUserQueriesButChangesNothing()
{
  QFETCH(QStringList, arguments);
  QFETCH(int, exitCode);
  QFETCH(QString, out);
  QFETCH(QString, err);
  ServiceSandbox sandbox;
  QVERIFY(sandbox.isValid());
  QCOMPARE(sandbox.run({QStringLiteral("-i")}).exitCode, 0);

  const ServiceSandbox::Run run = sandbox.runUnprivileged(arguments);
  QCOMPARE(run.exitCode, exitCode);
  QCOMPARE(QString::fromLatin1(run.out),
           out.contains(QLatin1String("%1")) ? out.arg(sandbox.hostPath()) : out);
  QCOMPARE(QString::fromLatin1(run.err), err);
  QCOMPARE(sandbox.serviceStatus().dwCurrentState, SERVICE_STOPPED);
}

void TestServiceHost::wholeLife()
{
  ServiceSandbox sandbox;
  QVERIFY(sandbox.isValid());
  QCOMPARE(sandbox.run({QStringLiteral("-i")}).exitCode, 0);

  // With the service installed, a plain start exits 0 with no output; the service process then
  // runs on its own and launches one manager.
  ServiceSandbox::Run run = sandbox.run({});
  QCOMPARE(run.exitCode, 0);
  QCOMPARE(run.out, QByteArray());
  QCOMPARE(run.err, QByteArray());
  QTRY_COMPARE(sandbox.managerStarts().size(), 1);
  QList<int> argumentCounts;
  const qint64 manager = sandbox.managerStarts(&argumentCounts).value(0);
  // The manager is launched with no arguments.
  QCOMPARE(argumentCounts, QList<int>{0});
  QTRY_COMPARE(sandbox.serviceStatus().dwCurrentState, SERVICE_RUNNING);
  // The service process is separate from this test's runs; its pid is checked again after the stop
  // to see that it is gone.
  const qint64 service = sandbox.serviceProcessId();
  QVERIFY(service > 0);
  // The service process logs its own entry lines; it is started by full path, with no arguments.
  QVERIFY(logTexts(sandbox.logLines()).contains(QStringLiteral("Debug: ") + sandbox.hostPath()));

  run = sandbox.run({QStringLiteral("-v")});
  QCOMPARE(QString::fromLatin1(run.out),
           Version.arg(sandbox.hostPath(), QStringLiteral("installed"), QStringLiteral("running")));

  // A second plain start while the service runs fails with the same exit code and message as any
  // failed start.
  run = sandbox.run({});
  QCOMPARE(run.exitCode, StartFailed);
  QCOMPARE(QString::fromLatin1(run.err), CouldNotStart);

  const QString sent128 =
      QStringLiteral("The Velmo VPN service was successfully sent a 128 control.");
  // Only -c and -c abc leave a "sent a 128 control" event. The others, including the out-of-range
  // 128 and -1, exit 0 silently and leave the service running.
  for (const QStringList &arguments :
       {QStringList{"-c"}, QStringList{"-c", "128"}, QStringList{"-command", "-1"},
        QStringList{"-c", "abc"}, QStringList{"-p"}, QStringList{"-pause"}, QStringList{"-r"},
        QStringList{"-resume"}}) {
    run = sandbox.run(arguments);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out + run.err, QByteArray());
  }
  QCOMPARE(eventTexts(sandbox.events(), 7035), QStringList({sent128, sent128}));
  QCOMPARE(sandbox.serviceStatus().dwCurrentState, SERVICE_RUNNING);

  run = sandbox.run({QStringLiteral("-t")});
  QCOMPARE(run.exitCode, 0);
  QCOMPARE(run.out + run.err, QByteArray());
  const SERVICE_STATUS stopped = sandbox.serviceStatus();
  QCOMPARE(stopped.dwCurrentState, SERVICE_STOPPED);
  QCOMPARE(stopped.dwWin32ExitCode, DWORD(0));
  // The stop goes through stop pending to stopped, and the event texts record each state change in
  // that order.
  QCOMPARE(eventTexts(sandbox.events(), 7036),
           QStringList({QStringLiteral("The Velmo VPN service entered the running state."),
                        QStringLiteral("The Velmo VPN service entered the stop pending state."),
                        QStringLiteral("The Velmo VPN service entered the stopped state.")}));
  // The one manager recorded its end, and no second manager was started.
  QCOMPARE(sandbox.managerEnds(), QList<qint64>{manager});
  QTRY_VERIFY(ServiceSandbox::processGone(service));
  QCOMPARE(sandbox.serviceErrorOutput(), QByteArray());
  QCOMPARE(sandbox.managerStarts().size(), 1);
  QVERIFY(
      !logTexts(sandbox.logLines()).join(QLatin1Char('\n')).contains(QLatin1String("Critical")));

  run = sandbox.run({QStringLiteral("-u")});
  QCOMPARE(run.out, QByteArray("The service Velmo VPN has been uninstalled.\n"));
  run = sandbox.run({QStringLiteral("-v")});
  QCOMPARE(QString::fromLatin1(run.out),
           Version.arg(sandbox.hostPath(), QStringLiteral("not installed"),
                       QStringLiteral("not running")));
}

void TestServiceHost::stopKillsManagerIgnoringTerm()
{
  ServiceSandbox sandbox(ServiceSandbox::IgnoresTerm);
  QVERIFY(sandbox.isValid());
  QCOMPARE(sandbox.run({QStringLiteral("-i")}).exitCode, 0);
  QCOMPARE(sandbox.run({}).exitCode, 0);
  QTRY_COMPARE(sandbox.managerStarts().size(), 1);
  const qint64 manager = sandbox.managerStarts().value(0);
  QTRY_COMPARE(sandbox.serviceStatus().dwCurrentState, SERVICE_RUNNING);
  const qint64 service = sandbox.serviceProcessId();

  const ServiceSandbox::Run run = sandbox.run({QStringLiteral("-terminate")});
  QCOMPARE(run.exitCode, 0);
  QCOMPARE(sandbox.serviceStatus().dwCurrentState, SERVICE_STOPPED);
  // This is checked without polling: the stop returns only after the manager, which ignores TERM,
  // has been killed.
  QVERIFY(ServiceSandbox::processGone(manager));
  QTRY_VERIFY(ServiceSandbox::processGone(service));
  QCOMPARE(sandbox.serviceErrorOutput(), QByteArray());
  // Killing a manager that ignores TERM is not logged as an error.
  QVERIFY(
      !logTexts(sandbox.logLines()).join(QLatin1Char('\n')).contains(QLatin1String("Critical")));
}

void TestServiceHost::runsWithoutManager()
{
  ServiceSandbox sandbox(ServiceSandbox::Absent);
  QVERIFY(sandbox.isValid());
  QCOMPARE(sandbox.run({QStringLiteral("-i")}).exitCode, 0);
  // The service process inherits this search path, so no manager can be found anywhere.
  QProcessEnvironment environment;
  environment.insert(QStringLiteral("PATH"), sandbox.path(QStringLiteral("log")));

  ServiceSandbox::Run run = sandbox.run({}, environment);
  QCOMPARE(run.exitCode, 0);
  QCOMPARE(run.out + run.err, QByteArray());
  QTRY_COMPARE(sandbox.serviceStatus().dwCurrentState, SERVICE_RUNNING);
  const qint64 service = sandbox.serviceProcessId();

  run = sandbox.run({QStringLiteral("-t")});
  QCOMPARE(run.exitCode, 0);
  QCOMPARE(run.out + run.err, QByteArray());
  const SERVICE_STATUS stopped = sandbox.serviceStatus();
  QCOMPARE(stopped.dwCurrentState, SERVICE_STOPPED);
  QCOMPARE(stopped.dwWin32ExitCode, DWORD(0));
  QTRY_VERIFY(ServiceSandbox::processGone(service));
  QCOMPARE(sandbox.serviceErrorOutput(), QByteArray());
  // The failed launch leaves no line of its own: the install, the console start, the service
  // process and the stop each log their two entry lines and nothing else.
  const QStringList entry{QStringLiteral("Debug: started"),
                          QStringLiteral("Debug: ") + sandbox.hostPath()};
  QCOMPARE(logTexts(sandbox.logLines()), entry + entry + entry + entry);
}

void TestServiceHost::foregroundRunLaunchesManagerOnce()
{
  ServiceSandbox sandbox;
  QVERIFY(sandbox.isValid());
  QProcess host;
  host.setProcessEnvironment(sandbox.environment());
  // The extra argument is not passed on; the manager still gets none.
  host.start(sandbox.hostPath(), {QStringLiteral("-e"), QStringLiteral("extra")});
  QVERIFY(host.waitForStarted());
  QTRY_COMPARE(sandbox.managerStarts().size(), 1);
  QList<int> argumentCounts;
  sandbox.managerStarts(&argumentCounts);
  QCOMPARE(argumentCounts, QList<int>{0});
  // The foreground run goes on until it is ended from outside, with no service involved.
  QVERIFY(!host.waitForFinished(300));
  QCOMPARE(sandbox.managerStarts().size(), 1);
  // The foreground run neither registers nor starts a service.
  QCOMPARE(sandbox.serviceStatus().dwCurrentState, DWORD(0));
  host.kill();
  QVERIFY(host.waitForFinished());
}

void TestServiceHost::dispatcherFailureWritesEventLog()
{
  ServiceSandbox sandbox;
  QVERIFY(sandbox.isValid());
  QCOMPARE(sandbox.run({QStringLiteral("-i")}).exitCode, 0);
  QProcessEnvironment environment;
  // The host reports this error number as the dispatcher's failure; its system message appears in
  // the event text below.
  environment.insert(QStringLiteral("VELMOVPN_SCM_DISPATCHER_ERROR"), QStringLiteral("87"));
  const ServiceSandbox::Run run = sandbox.run({}, environment);
  QCOMPARE(run.exitCode, StartFailed);
  QCOMPARE(QString::fromLatin1(run.err), CouldNotStart);

  const QList<QJsonObject> events = sandbox.events();
  QCOMPARE(events.size(), 1);
  const QJsonObject entry = events.first();
  QCOMPARE(entry.value(QStringLiteral("source")).toString(), QStringLiteral("Velmo VPN"));
  // One event of type 1, with id and category 0, one string and no binary data.
  QCOMPARE(entry.value(QStringLiteral("type")).toInt(), 1);
  QCOMPARE(entry.value(QStringLiteral("id")).toInt(), 0);
  QCOMPARE(entry.value(QStringLiteral("category")).toInt(), 0);
  QCOMPARE(entry.value(QStringLiteral("strings")).toArray(),
           QJsonArray(
               {QStringLiteral("The Service failed to start [The parameter is incorrect.]")}));
  QCOMPARE(entry.value(QStringLiteral("data")).toString(), QString());
  // A failed dispatcher start launches no manager, and the installed service stays stopped.
  QVERIFY(sandbox.managerStarts().isEmpty());
  QCOMPARE(sandbox.serviceStatus().dwCurrentState, SERVICE_STOPPED);
}

void TestServiceHost::missingLibraryFailsQuietly()
{
  ServiceSandbox sandbox;
  // Without this library the host does not crash: queries report the service as not installed,
  // changes fail with their usual messages, and start fails as it does elsewhere.
  QVERIFY(QFile::remove(sandbox.path(QStringLiteral("libadvapi32.so"))));
  ServiceSandbox::Run run = sandbox.run({QStringLiteral("-v")});
  QCOMPARE(run.exitCode, 0);
  QCOMPARE(QString::fromLatin1(run.out),
           Version.arg(sandbox.hostPath(), QStringLiteral("not installed"),
                       QStringLiteral("not running")));
  run = sandbox.run({QStringLiteral("-i")});
  QCOMPARE(run.exitCode, 255);
  QCOMPARE(run.err, QByteArray("The service Velmo VPN could not be installed\n"));
  run = sandbox.run({QStringLiteral("-u")});
  QCOMPARE(run.err, QByteArray("The service Velmo VPN is not installed\n"));
  run = sandbox.run({});
  QCOMPARE(run.exitCode, StartFailed);
  QCOMPARE(QString::fromLatin1(run.err), CouldNotStart);
  run = sandbox.run({QStringLiteral("-t")});
  QCOMPARE(run.exitCode, 0);
  // The stop exits 0 but logs the failure, with "Unknown error 0" as its message.
  QVERIFY(logTexts(sandbox.logLines())
              .contains(
                  QStringLiteral("Critical: The service could not be stopped. (Unknown error 0)")));
}

void TestServiceHost::controllerReadsRegistration()
{
  ServiceSandbox sandbox;
  QVERIFY(sandbox.isValid());
  // The controller works in this test's own process, on the registration the sandbox provides.
  ServiceController controller(QStringLiteral("Velmo VPN"));
  // Installing a path that does not exist fails and leaves nothing registered.
  QVERIFY(!ServiceController::install(sandbox.path(QStringLiteral("absent"))));
  QVERIFY(!controller.isInstalled());
  QCOMPARE(controller.serviceFilePath(), QString());

  QVERIFY(ServiceController::install(sandbox.hostPath()));
  // Installing again over an existing registration also returns true.
  QVERIFY(ServiceController::install(sandbox.hostPath()));
  QVERIFY(controller.isInstalled());
  QVERIFY(!controller.isRunning());
  QCOMPARE(controller.serviceFilePath(), sandbox.hostPath());
  QCOMPARE(controller.serviceDescription(), QStringLiteral("Velmo VPN controller"));
  QCOMPARE(controller.startupType(), ServiceBase::ManualStartup);
  // Sending a command to a service that is not running fails.
  QVERIFY(!controller.sendCommand(0));
  QVERIFY(controller.uninstall());
  QVERIFY(!controller.isInstalled());
}

// A user may unzip the package into any folder: the host's texts, its registration and the
// manager it launches keep the folder's name whole.
void TestServiceHost::runsFromCyrillicFolder()
{
  ServiceSandbox sandbox;
  QVERIFY(sandbox.isValid());
  const QString folder = sandbox.path(QStringLiteral("ВелмоВПН"));
  QVERIFY(QDir().mkpath(folder));
  // The host, its library and the manager are copied together, so the copy runs on its own from
  // the new folder.
  for (const QString &name : {QStringLiteral("velmovpnmansrv"), QStringLiteral("libadvapi32.so"),
                              QStringLiteral("velmovpnman")})
    QVERIFY(QFile::copy(sandbox.path(name), folder + QLatin1Char('/') + name));
  const QString host = folder + QStringLiteral("/velmovpnmansrv");

  ServiceSandbox::Run run = sandbox.execute(host, {QStringLiteral("-h")});
  // Output is read as UTF-8 here, so the Cyrillic folder name has to come out whole.
  QCOMPARE(QString::fromUtf8(run.out), Usage.arg(host));
  run = sandbox.execute(host, {QStringLiteral("-i")});
  QCOMPARE(run.exitCode, 0);
  QCOMPARE(QString::fromUtf8(run.out),
           QStringLiteral("The service Velmo VPN has been installed under: %1\n").arg(host));
  // The registered path is read back in this process and must equal the copied host's path.
  QCOMPARE(ServiceController(QStringLiteral("Velmo VPN")).serviceFilePath(), host);

  run = sandbox.execute(host, {});
  QCOMPARE(run.exitCode, 0);
  QCOMPARE(run.out + run.err, QByteArray());
  QTRY_COMPARE(sandbox.managerStarts().size(), 1);
  QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(sandbox.managerStarts().value(0)));
  QVERIFY(commandLine.open(QIODevice::ReadOnly));
  // /proc/<pid>/cmdline separates arguments with NUL bytes; one of them must be the manager's full
  // path in UTF-8.
  QVERIFY(commandLine.readAll().split('\0').contains(
      QString(folder + QStringLiteral("/velmovpnman")).toUtf8()));
  QTRY_COMPARE(sandbox.serviceStatus().dwCurrentState, SERVICE_RUNNING);
  run = sandbox.execute(host, {QStringLiteral("-v")});
  QCOMPARE(QString::fromUtf8(run.out),
           Version.arg(host, QStringLiteral("installed"), QStringLiteral("running")));

  QCOMPARE(sandbox.execute(host, {QStringLiteral("-t")}).exitCode, 0);
  QCOMPARE(sandbox.serviceStatus().dwCurrentState, SERVICE_STOPPED);
  // Every manager started from the copied folder recorded its end by the time the stop returned.
  QCOMPARE(sandbox.managerEnds(), sandbox.managerStarts());
  QCOMPARE(sandbox.execute(host, {QStringLiteral("-u")}).out,
           QByteArray("The service Velmo VPN has been uninstalled.\n"));
}

// So that a host that crashes is started again by the service manager too.
void TestServiceHost::installRegistersRecovery()
{
  ServiceSandbox sandbox;
  QVERIFY(sandbox.isValid());
  QCOMPARE(sandbox.run({QStringLiteral("-i")}).exitCode, 0);
  const ServiceSandbox::Recovery recovery = sandbox.serviceRecovery();
  // The failure count resets after 86400 seconds, one day; the first two failures restart the host
  // after 5 s and the third after 60 s.
  QCOMPARE(recovery.resetPeriodSeconds, DWORD(86400));
  QCOMPARE(recovery.restartDelaysMs, (QList<DWORD>{5000, 5000, 60000}));
}

void TestServiceHost::killedManagerComesBack()
{
  ServiceSandbox sandbox;
  QVERIFY(startRunning(sandbox));
  const qint64 first = sandbox.managerStarts().first();
  const qint64 service = sandbox.serviceProcessId();
  // Waiting for the manager's own "serves" line makes sure it is up before its published details
  // are read.
  QTRY_VERIFY(sandbox.consoleLog().contains("manager " + QByteArray::number(first) + " serves\n"));
  // The process a client may send a password to is always the manager running now.
  QTRY_COMPARE(PublishedManager::read().id, first);
  // Both the pid and that process's start time are published, and both must match the running
  // manager.
  QCOMPARE(PublishedManager::read().startTime, FarEnd::processStartTime(first));

  ::kill(pid_t(first), SIGKILL);
  // The restart wait here is the default 1000 ms, so ten seconds leaves room for the end to be
  // noticed and the new manager to record its start.
  QTRY_COMPARE_WITH_TIMEOUT(sandbox.managerStarts().size(), 2, 10000);
  QTRY_COMPARE(PublishedManager::read().id, sandbox.managerStarts().last());
  QVERIFY(logTexts(sandbox.logLines())
              .contains(QStringLiteral("Warning: The manager ended (exit code 9, crashed); it is "
                                       "started again in 1000 ms")));
  // The manager restarted inside the service, which stayed running throughout.
  QCOMPARE(sandbox.serviceStatus().dwCurrentState, SERVICE_RUNNING);

  QCOMPARE(sandbox.run({QStringLiteral("-t")}).exitCode, 0);
  QCOMPARE(sandbox.serviceStatus().dwCurrentState, SERVICE_STOPPED);
  // The stop returned only once the manager had ended, and nothing is left to start another.
  QVERIFY(ServiceSandbox::processGone(sandbox.managerStarts().last()));
  QTRY_VERIFY(ServiceSandbox::processGone(service));
  QCOMPARE(sandbox.managerStarts().size(), 2);
  // After the stop no manager is published; the id reads back as 0.
  QCOMPARE(PublishedManager::read().id, qint64(0));
}

void TestServiceHost::managerDiesWithKilledHost_data()
{
  QTest::addColumn<bool>("managed");
  QTest::newRow("run by the service manager") << true;
  QTest::newRow("foreground run") << false;
}

void TestServiceHost::managerDiesWithKilledHost()
{
  QFETCH(bool, managed);
  ServiceSandbox sandbox;
  QVERIFY(sandbox.isValid());
  QProcess foreground;
  qint64 host = 0;
  // The host is either the service process started through the service manager or a foreground -e
  // run owned by this test.
  if (managed) {
    QVERIFY(startRunning(sandbox));
    host = sandbox.serviceProcessId();
  } else {
    foreground.setProcessEnvironment(sandbox.environment());
    foreground.start(sandbox.hostPath(), {QStringLiteral("-e")});
    QVERIFY(foreground.waitForStarted());
    host = foreground.processId();
  }
  QTRY_COMPARE(sandbox.managerStarts().size(), 1);
  const qint64 manager = sandbox.managerStarts().first();

  ::kill(pid_t(host), SIGKILL);
  // SIGKILL gives the host no chance to stop its manager, yet the manager must still go and no
  // second one may start.
  QTRY_VERIFY(ServiceSandbox::processGone(manager));
  QCOMPARE(sandbox.managerStarts().size(), 1);
  if (!managed)
    QTRY_COMPARE(foreground.state(), QProcess::NotRunning);
}

void TestServiceHost::stopDuringRestartStartsNothing()
{
  ServiceSandbox sandbox;
  QVERIFY(startRunning(sandbox));
  const qint64 service = sandbox.serviceProcessId();

  ::kill(pid_t(sandbox.managerStarts().first()), SIGKILL);
  // Waiting for the warning means the manager's end was seen and its restart is waiting out the
  // delay when the stop arrives.
  QTRY_VERIFY(logTexts(sandbox.logLines())
                  .join(QLatin1Char('\n'))
                  .contains(QLatin1String("Warning: The manager ended")));
  QCOMPARE(sandbox.run({QStringLiteral("-t")}).exitCode, 0);
  QTRY_VERIFY(ServiceSandbox::processGone(service));
  // Every manager recorded, including any started during the wait, must be gone after the stop.
  for (qint64 manager : sandbox.managerStarts())
    QVERIFY(ServiceSandbox::processGone(manager));
}

void TestServiceHost::logFolderRefusalIsReportedOnce_data()
{
  QTest::addColumn<QString>("setup");
  QTest::addColumn<QString>("reason");
  QTest::newRow("a link") << "link"
                          << "it is a link or junction.";
  QTest::newRow("a stranger's folder")
      << "stranger"
      << "it is owned neither by the Administrators group, the system account nor the account "
         "the service runs as.";
}

// Several messages are refused in each run, and each run says why once.
void TestServiceHost::logFolderRefusalIsReportedOnce()
{
  QFETCH(QString, setup);
  QFETCH(QString, reason);
  ServiceSandbox sandbox;
  QVERIFY(sandbox.isValid());
  const QString folder = sandbox.path(QStringLiteral("refused"));
  if (setup == QLatin1String("link")) {
    // The link points at the usable log folder, so the refusal concerns the link itself, not its
    // target.
    QVERIFY(QFile::link(sandbox.path(QStringLiteral("log")), folder));
  } else {
    if (::geteuid() != 0)
      QSKIP("only root can give a folder to another user");
    QVERIFY(QDir().mkdir(folder));
    // 65534 is given as both owner and group of the folder; only root may set that.
    QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
  }
  QProcessEnvironment environment;
  environment.insert(QStringLiteral("VELMOVPN_LOG_DIR"), folder);
  QCOMPARE(sandbox.run({QStringLiteral("-h")}, environment).exitCode, 0);
  QCOMPARE(sandbox.run({QStringLiteral("-t")}, environment).exitCode, 0);

  const QString text = QStringLiteral("The log folder %1 is not used: %2").arg(folder, reason);
  // The two runs give exactly two events with the same text, and neither run wrote a file into the
  // refused folder.
  QCOMPARE(eventTexts(sandbox.events(), 0), QStringList({text, text}));
  // The refusal is an event of type 2, not the type 1 seen for a dispatcher failure.
  QCOMPARE(sandbox.events().first().value(QStringLiteral("type")).toInt(), 2);
  QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());
}

// Installing from a folder others may write is refused; a service started from one (an
// administrator's choice) runs, with one warning in the event log for each start.
void TestServiceHost::unsafeProgramFolder()
{
  ServiceSandbox sandbox;
  QVERIFY(sandbox.isValid());
  // The canonical path is the folder name the host reports in its refusal.
  const QString folder = QFileInfo(sandbox.hostPath()).canonicalPath();
  const QFile::Permissions safe = QFile::permissions(folder);
  QVERIFY(QFile::setPermissions(folder, safe | QFile::WriteOther));
  ServiceSandbox::Run run = sandbox.run({QStringLiteral("-i")});
  // Write rights are taken back at once, before any check can fail, so the rest of the test and
  // the sandbox's removal see the folder as it was.
  QVERIFY(QFile::setPermissions(folder, safe));
  // This refusal exits 1, unlike the install failures above that exit 255, and its stderr text
  // names the chmod go-w command.
  QCOMPARE(run.exitCode, 1);
  QCOMPARE(run.out, QByteArray());
  QVERIFY(run.err.startsWith(
      QStringLiteral("Служба не установлена: изменить %1 может не только администратор")
          .arg(folder)
          .toUtf8()));
  QVERIFY(run.err.contains("chmod go-w"));
  QCOMPARE(sandbox.serviceStatus().dwCurrentState, DWORD(0));

  QCOMPARE(sandbox.run({QStringLiteral("-i")}).exitCode, 0);
  const QString manager = QDir(folder).filePath(QStringLiteral("velmovpnman"));
  // Only the manager is now writable by everyone; the install succeeded before this change, and
  // the start still brings the service up.
  QVERIFY(QFile::setPermissions(manager, QFile::permissions(manager) | QFile::WriteOther));
  QCOMPARE(sandbox.run({}).exitCode, 0);
  QTRY_COMPARE(sandbox.serviceStatus().dwCurrentState, SERVICE_RUNNING);
  QCOMPARE(sandbox.run({QStringLiteral("-t")}).exitCode, 0);
  // The warning names the manager file, the entry that is unsafe, rather than its folder.
  QCOMPARE(eventTexts(sandbox.events(), 0),
           QStringList{QStringLiteral(
                           "The service runs programs from a folder that accounts other than the "
                           "system account and the Administrators may change: %1 (every user may "
                           "write to it). Install it with its package into the Program Files "
                           "folder.")
                           .arg(manager)});
}

QTEST_GUILESS_MAIN(TestServiceHost)
#include "tst_servicehost.moc"
