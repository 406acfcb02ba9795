#include "managerprocess.h"

#include "testpaths.h"

#include <QDir>
#include <QFile>
#include <QTest>

ManagerProcess::ManagerProcess(const QString &program)
    : programPath(program.isEmpty() ? TestPaths::program(QStringLiteral("velmovpnman")) : program)
{
  env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PATH"),
             TestPaths::recordingBinDir() + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
  const QString deadServer = QStringLiteral("127.0.0.1:%1").arg(TestPaths::freePort());
  env.insert(QStringLiteral("VELMOVPN_ROUTE_SERVERS"), deadServer + QLatin1Char(',') + deadServer);
  env.insert(QStringLiteral("VELMOVPN_VPNCLIENT_DIR"), dir.filePath(QStringLiteral("vpnclient")));
  env.insert(QStringLiteral("VELMOVPN_ROUTE_LOG"), dir.filePath(QStringLiteral("route.log")));
  env.insert(QStringLiteral("VELMOVPN_DATA_DIR"), dir.filePath(QStringLiteral("data")));
  // The simulated client connects at once: a connect's reply then gives the final state and no
  // status frame follows unasked between a test's request and its reply. Tests that follow a
  // connection on its way up set their own delay.
  env.insert(QStringLiteral("VELMOVPN_VPNCLIENT_CONNECT_DELAY_MS"), QStringLiteral("0"));
  // The console log is written in the locale's encoding; Cyrillic must survive it.
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
  QDir().mkpath(dir.filePath(QStringLiteral("vpnclient")));
  QObject::connect(&proc, &QProcess::readyReadStandardOutput, &proc, [this] { collect(); });
  QObject::connect(&proc, &QProcess::readyReadStandardError, &proc, [this] { collect(); });
}

ManagerProcess::~ManagerProcess()
{
  stop();
}

QProcessEnvironment &ManagerProcess::environment()
{
  return env;
}

void ManagerProcess::launch(const QStringList &args)
{
  stdoutText.clear();
  stderrText.clear();
  proc.setProcessEnvironment(env);
  proc.start(programPath, args);
}

bool ManagerProcess::start(const QStringList &extraArgs)
{
  listenPort = TestPaths::freePort();
  launch(QStringList{QStringLiteral("-p"), QString::number(listenPort)} + extraArgs);
  const QString line = QStringLiteral("is listening on port %1...").arg(listenPort);
  return proc.waitForStarted() &&
         QTest::qWaitFor(
             [&] {
               collect();
               return stdoutText.contains(line) || proc.state() == QProcess::NotRunning;
             },
             30000) &&
         stdoutText.contains(line);
}

int ManagerProcess::execute(const QStringList &args, int timeoutMs)
{
  launch(args);
  const bool ended = proc.waitForFinished(timeoutMs);
  collect();
  if (!ended) {
    stop();
    return -1;
  }
  return proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
}

bool ManagerProcess::stop()
{
  if (proc.state() == QProcess::NotRunning)
    return proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 0;
  proc.terminate();
  if (!proc.waitForFinished(30000)) {
    proc.kill();
    proc.waitForFinished();
  }
  collect();
  return proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 0;
}

void ManagerProcess::collect() const
{
  // A reply frame can be seen before the log lines written ahead of it have been read off the
  // pipe; polling the pipe here makes everything the manager wrote before it visible.
  while (proc.state() == QProcess::Running && proc.waitForReadyRead(0)) {
  }
  stdoutText += QString::fromUtf8(proc.readAllStandardOutput());
  stderrText += QString::fromUtf8(proc.readAllStandardError());
}

quint16 ManagerProcess::port() const
{
  return listenPort;
}

QString ManagerProcess::log() const
{
  collect();
  return stdoutText;
}

QString ManagerProcess::errorOutput() const
{
  collect();
  return stderrText;
}

bool ManagerProcess::waitForLog(const QString &text, int timeoutMs)
{
  return QTest::qWaitFor(
      [&] {
        collect();
        return stdoutText.contains(text);
      },
      timeoutMs);
}

int ManagerProcess::logCount(const QString &text) const
{
  collect();
  return stdoutText.count(text);
}

QStringList ManagerProcess::routeLog() const
{
  QFile file(env.value(QStringLiteral("VELMOVPN_ROUTE_LOG")));
  if (!file.open(QIODevice::ReadOnly))
    return {};
  return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString ManagerProcess::dataDir() const
{
  return env.value(QStringLiteral("VELMOVPN_DATA_DIR"));
}

QString ManagerProcess::stateDir() const
{
  return env.value(QStringLiteral("VELMOVPN_VPNCLIENT_DIR"));
}

QProcess &ManagerProcess::process()
{
  return proc;
}
