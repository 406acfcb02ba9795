/*
 * Starts a manager in one of two ways, then sets its VPN client up through it with a single
 * "update" request. With Log::Collected the ManagerProcess member starts it. With Log::Discarded a
 * separate QProcess runs the same program in the same environment with its output sent to the null
 * device, and a probe connection tells when it is ready. port() and pid() choose between the two
 * processes by the log mode, so setUp() need not know which one runs. The destructor calls stop(),
 * which ends both processes.
 */
#include "preparedmanager.h"

#include "frameclient.h"
#include "replywatch.h"
#include "testpaths.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

PreparedManager::PreparedManager(Log log) : log(log) {}

PreparedManager::~PreparedManager()
{
  stop();
}

bool PreparedManager::start()
{
  // Only one of the two starts applies for a given log mode. Either failure returns before
  // setUp(), with error already set.
  if (log == Log::Collected && !manager.start()) {
    error = QStringLiteral("the manager did not start: %1 %2")
                .arg(manager.log(), manager.errorOutput());
    return false;
  }
  if (log == Log::Discarded && !startDiscardingLog())
    return false;
  return setUp();
}

bool PreparedManager::startDiscardingLog()
{
  // The same safe environment and state directory as the collected variant, only the standard
  // output differs; with no log to watch, the listening socket itself tells that it is up.
  quietPort = TestPaths::freePort();
  quiet.setProcessEnvironment(manager.environment());
  quiet.setStandardOutputFile(QProcess::nullDevice());
  quiet.start(TestPaths::program(QStringLiteral("velmovpnman")),
              QStringList{QStringLiteral("-p"), QString::number(quietPort)});
  // Polls for up to 30 s with a fresh client on each try, each connect limited to 1000 ms. The
  // first accepted connection ends the wait.
  const bool listening = quiet.waitForStarted() && QTest::qWaitFor(
                                                       [&] {
                                                         FrameClient probe;
                                                         return probe.connectTo(quietPort, 1000);
                                                       },
                                                       30000);
  if (!listening)
    error = QStringLiteral("the manager did not listen on port %1").arg(quietPort);
  return listening;
}

bool PreparedManager::setUp()
{
  FrameClient client;
  ReplyWatch watch;
  watch.watch(&client);
  if (!client.connectTo(port())) {
    error = QStringLiteral("no connection to the manager on port %1").arg(port());
    return false;
  }
  const QJsonObject update{{QStringLiteral("action"), QStringLiteral("update")},
                           {QStringLiteral("login"), QStringLiteral("bench")},
                           {QStringLiteral("pwd"), QStringLiteral("bench-password")},
                           {QStringLiteral("hub"), QStringLiteral("operator-vpn")},
                           {QStringLiteral("msg_id"), SetupMsgId}};
  watch.expect(SetupMsgId, 1);
  client.send(QString::fromUtf8(QJsonDocument(update).toJson(QJsonDocument::Compact)));
  // A reply that comes but is not a status reply, such as a credentials demand, fails the set-up
  // just as a missing reply within 60 s does.
  if (!watch.wait(60000) || !watch.lastReply().contains(QLatin1String("\"action\":\"status\""))) {
    error = QStringLiteral("the set-up got no status reply: %1").arg(watch.lastReply());
    return false;
  }
  // Closed before the log check, so that the manager has a disconnect to write.
  client.socket.disconnectFromHost();
  if (log == Log::Discarded)
    return true;
  // The idle figures must not count this client: wait until the manager has let it go.
  return manager.waitForLog(QStringLiteral("INFO :: Client disconnected"));
}

void PreparedManager::stop()
{
  manager.stop();
  // A collected run never started quiet, so only the manager needed stopping.
  if (quiet.state() == QProcess::NotRunning)
    return;
  quiet.terminate();
  // Terminated first. If it is still running after 30 s, it is killed and waited for again.
  if (!quiet.waitForFinished(30000)) {
    quiet.kill();
    quiet.waitForFinished();
  }
}

quint16 PreparedManager::port() const
{
  return log == Log::Collected ? manager.port() : quietPort;
}

qint64 PreparedManager::pid()
{
  return log == Log::Collected ? manager.process().processId() : quiet.processId();
}

QProcessEnvironment PreparedManager::environment()
{
  return manager.environment();
}

ManagerProcess &PreparedManager::process()
{
  return manager;
}

QString PreparedManager::errorString() const
{
  return error;
}
