#include "failure.h"
#include "frameclient.h"
#include "preparedmanager.h"
#include "replywatch.h"
#include "samples.h"
#include "testpaths.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTextStream>

namespace {

// The two commands the manager runs for a status request, as it runs them: the adapter check
// and the CSV account list, each a fresh process whose output is read in full.
qint64 runFloor(const QProcessEnvironment &environment)
{
  static const QList<QStringList> commands{{QStringLiteral("/CLIENT"), QStringLiteral("localhost"),
                                            QStringLiteral("/CSV"), QStringLiteral("/CMD"),
                                            QStringLiteral("NicList")},
                                           {QStringLiteral("/CLIENT"), QStringLiteral("localhost"),
                                            QStringLiteral("/CSV"), QStringLiteral("/CMD"),
                                            QStringLiteral("AccountList")}};
  const QString vpncmd = TestPaths::program(QStringLiteral("vpncmd"));
  QElapsedTimer clock;
  clock.start();
  for (const QStringList &arguments : commands) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(vpncmd, arguments, QIODevice::ReadWrite);
    process.waitForFinished(30000);
    process.readAllStandardOutput();
    process.readAllStandardError();
  }
  return clock.nsecsElapsed();
}

}  // namespace

int main(int argc, char *argv[])
{
  QCoreApplication app(argc, argv);
  const int runs = qMax(1, app.arguments().value(1, QStringLiteral("200")).toInt());
  const bool discardLog = app.arguments().value(2) == QLatin1String("discarded");
  const int warmup = 10;

  PreparedManager manager(discardLog ? PreparedManager::Log::Discarded
                                     : PreparedManager::Log::Collected);
  if (!manager.start())
    return failWith(manager.errorString());
  FrameClient client;
  ReplyWatch watch;
  watch.watch(&client);
  if (!client.connectTo(manager.port()))
    return failWith(QStringLiteral("no connection to the manager"));
  const QProcessEnvironment environment = manager.environment();

  Samples floor;
  Samples roundTrip;
  Samples added;
  int msgId = PreparedManager::SetupMsgId;
  // Alternating the two keeps a change in the machine's load from favouring either.
  for (int i = 0; i < warmup + runs; ++i) {
    const qint64 floorNs = runFloor(environment);
    watch.expect(++msgId, 1);
    client.send(QStringLiteral("{\"action\":\"status\",\"msg_id\":%1}").arg(msgId));
    if (!watch.wait(60000))
      return failWith(QStringLiteral("no reply to status request %1").arg(msgId));
    if (!watch.lastReply().contains(QLatin1String("\"action\":\"status\"")))
      return failWith(QStringLiteral("not a status reply: %1").arg(watch.lastReply()));
    if (i < warmup)
      continue;
    floor.add(floorNs);
    roundTrip.add(watch.elapsedNs());
    added.add(watch.elapsedNs() - floorNs);
  }

  // Each round-trip is paired with the floor run just before it, so the median of the
  // differences cancels what the rest of the machine does to both.
  const double overhead = added.medianMs() / floor.medianMs() * 100.0;
  QTextStream out(stdout);
  out << "floor: vpncmd NicList + AccountList run directly with QProcess: " << floor.summary()
      << '\n'
      << "status round-trip through velmovpnman, console log "
      << (discardLog ? "to the null device: " : "read through a pipe: ") << roundTrip.summary()
      << '\n'
      << "added by the manager (round-trip minus the floor run beside it): " << added.summary()
      << '\n'
      << QStringLiteral("manager overhead: %1% of the floor's median, goal < 10%: %2")
             .arg(overhead, 0, 'f', 1)
             .arg(overhead < 10.0 ? QStringLiteral("met") : QStringLiteral("NOT met"))
      << '\n';
  manager.stop();
  return 0;
}
