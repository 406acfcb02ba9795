/*
 * Tests StatusWatch, which after a request's reply keeps reading the VPN account list and pushes
 * each changed status pair through statusChanged. ScriptedAccountList writes a shell script named
 * vpncmd and its per-run files into a temporary directory; a CommandRunner over that directory
 * feeds a StatusReading, which the watch uses, and a QSignalSpy records the pushed texts. Each
 * scenario first passes the reply to onStatusSent and then the action to onRequestDone.
 * initTestCase points the route servers at loopback before any test runs.
 */
#include "commandrunner.h"
#include "routetable.h"
#include "statusprobe.h"
#include "statusreading.h"
#include "statuswatch.h"
#include "testpaths.h"
#include "vpnaccounts.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A vpncmd whose account list gives one listing per run, in turn, and the last one from then on;
// it counts its runs. Readings are written as "status1/status2" (an empty text lists neither
// account), "before|after" (one listing until release(), the other from then on),
// "wait:status1/status2" (holds the run until release()), or as a failure: "crash", "hang"
// (until killed) or "fail" (exit code 1).
class ScriptedAccountList {
 public:
  // The script keeps its state in files beside it (runs, last, mode.N, list.N, after.N, released),
  // so each reading becomes files keyed by its 1-based run number.
  explicit ScriptedAccountList(const QStringList &readings)
  {
    const QString program = dir.filePath("vpncmd");
    QFile script(program);
    // If the script cannot be written the directory stays empty, and the test fails later on runs
    // or pushes rather than here.
    if (!script.open(QIODevice::WriteOnly))
      return;
    // Each run bumps runs and clamps n to last, so with three readings a fifth run reuses reading
    // 3; crash sends SIGSEGV to itself, hang becomes sleep 600 so only a kill ends it, fail exits
    // 1, wait polls every 0.05 s for released; then after.N is printed if released exists, else
    // list.N.
    script.write(
        "#!/bin/sh\n"
        "dir=$(dirname \"$0\")\n"
        "n=$(($(cat \"$dir/runs\" 2>/dev/null || echo 0) + 1))\n"
        "echo $n > \"$dir/runs\"\n"
        "[ $n -le $(cat \"$dir/last\") ] || n=$(cat \"$dir/last\")\n"
        "case $(cat \"$dir/mode.$n\") in\n"
        "crash) kill -SEGV $$ ;;\n"
        "hang) exec sleep 600 ;;\n"
        "fail) exit 1 ;;\n"
        "wait) while [ ! -e \"$dir/released\" ]; do sleep 0.05; done ;;\n"
        "esac\n"
        "if [ -e \"$dir/released\" ] && [ -e \"$dir/after.$n\" ]; then\n"
        "  cat \"$dir/after.$n\"\n"
        "else\n"
        "  cat \"$dir/list.$n\"\n"
        "fi\n");
    script.close();
    // QFile writes without an execute bit, and the runner must be able to start the script.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (int i = 0; i < readings.size(); ++i)
      writeReading(i + 1, readings.at(i));
    write("last", QByteArray::number(readings.size()));
  }

  QString path() const { return dir.path(); }
  int runs() const
  {
    QFile file(dir.filePath("runs"));
    // No runs file means vpncmd never ran, so 0.
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
  }
  // The script only tests whether released exists, so an empty file is enough.
  void release() { write("released", QByteArray()); }

 private:
  void writeReading(int run, const QString &reading)
  {
    static const QStringList failures{"crash", "hang", "fail"};
    // A failure word is the whole mode; otherwise the mode is the text before the last colon,
    // "wait" for "wait:Connected/Offline", and none for a plain reading.
    const QString mode = failures.contains(reading) ? reading : reading.section(':', 0, -2);
    // A failure word yields a listing with the header only, which the script never prints because
    // each failure mode ends the run first.
    const QStringList listings = reading.section(':', -1).split('|');
    write(QStringLiteral("mode.%1").arg(run), mode.toUtf8());
    write(QStringLiteral("list.%1").arg(run), listing(listings.first()));
    if (listings.size() > 1)
      write(QStringLiteral("after.%1").arg(run), listing(listings.last()));
  }
  static QByteArray listing(const QString &pair)
  {
    // The header is always written; only a text with exactly two statuses adds the Corvane_1 and
    // Corvane_2 rows, so "" lists neither account.
    QByteArray text = "VPN Connection Setting Name,Status\n";
    const QStringList statuses = pair.split(QLatin1Char('/'));
    if (statuses.size() == 2)
      text += QStringLiteral("Corvane_1,%1\nCorvane_2,%2\n")
                  .arg(statuses.at(0), statuses.at(1))
                  .toUtf8();
    return text;
  }
  void write(const QString &name, const QByteArray &bytes)
  {
    QFile file(dir.filePath(name));
    if (file.open(QIODevice::WriteOnly))
      file.write(bytes);
  }

  QTemporaryDir dir;
};

QJsonObject reply(const QString &pair, int msgId = 7)
{
  const QStringList statuses = pair.split(QLatin1Char('/'));
  // Shaped like a status reply; value() turns a missing half of the pair into an empty string.
  return QJsonObject{{"action", "status"},
                     {"msg_id", msgId},
                     {"status1", statuses.value(0)},
                     {"status2", statuses.value(1)}};
}

QString pushed(const QString &status1, const QString &status2)
{
  // The exact text a push must carry: msg_id 0 instead of the request's id.
  return QStringLiteral(
             "{\"action\":\"status\",\"msg_id\":0,\"status1\":\"%1\",\"status2\":\"%2\"}")
      .arg(status1, status2);
}

QString pushed(const QString &pair)
{
  const QStringList statuses = pair.split(QLatin1Char('/'));
  return pushed(statuses.value(0), statuses.value(1));
}

QStringList textsOf(const QSignalSpy &spy)
{
  QStringList texts;
  for (const QList<QVariant> &arguments : spy)
    texts.append(arguments.at(0).toString());
  return texts;
}

// A watch over a scripted account list, for the tests that answer a request and then follow
// what the watch reads and pushes.
struct ScriptedWatch {
  // Members are built in declaration order, and each needs the one before it: runner the script's
  // directory, reading the runner, watch the reading, the spy the watch.
  explicit ScriptedWatch(const QStringList &readings,
                         int readingLimitMs = StatusReading::DefaultTimeLimitMs)
      : vpncmd(readings),
        runner(vpncmd.path()),
        reading(&runner, readingLimitMs),
        watch(&reading, 10),
        frames(&watch, &StatusWatch::statusChanged)
  {
  }

  void answer(const QString &action, const QString &replied, int msgId = 7)
  {
    // The reply goes first, since the statuses it holds are what later readings are compared
    // against; the action then decides whether to start a watch.
    watch.onStatusSent(reply(replied, msgId));
    watch.onRequestDone(action);
  }

  ScriptedAccountList vpncmd;
  CommandRunner runner;
  StatusReading reading;
  StatusWatch watch;
  QSignalSpy frames;
};

}  // namespace

// The watch that follows the accounts after a request has started a transition: against a
// scripted account list, and against the simulated VPN client with its connect delay.
class TestStatusWatch : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void followsTransition_data();
  void followsTransition();
  void readingDoesNotHoldTheEventLoop();
  void staleReadingIsNotPushed();
  void settledReplyEndsWatch();
  void followsPastTheFirstPhase();
  void endsAfterTimeLimit();
  void repeatedRequestKeepsOneWatch();
  void simulatedClientConnects();
};

void TestStatusWatch::initTestCase()
{
  // A route download must never leave this machine.
  qputenv("VELMOVPN_ROUTE_SERVERS", "127.0.0.1:9,127.0.0.1:9");
}

void TestStatusWatch::followsTransition_data()
{
  // clang-format off
  QTest::addColumn<QString>("action");
  QTest::addColumn<QString>("replied");
  // What the VPN client's account list says at each reading, in turn.
  QTest::addColumn<QStringList>("readings");
  QTest::addColumn<QStringList>("pushes");

  // A reading equal to the reply or to the last push is not pushed; the watch ends once both
  // statuses are settled, here after Connected/Offline.
  QTest::newRow("connect 1 comes up")
      << "connect" << "Connecting/Offline" << QStringList{"Connecting/Offline", "Connected/Offline"}
      << QStringList{pushed("Connected/Offline")};
  QTest::newRow("connect 2 comes up")
      << "connect" << "Offline/Connecting" << QStringList{"Offline/Connected"}
      << QStringList{pushed("Offline/Connected")};
  QTest::newRow("connect falls back to offline")
      << "connect" << "Connecting/Offline" << QStringList{"Offline/Offline"}
      << QStringList{pushed("Offline/Offline")};
  // The repeated Connected/Connecting is pushed once, and watching goes on until the second
  // account is settled too.
  QTest::newRow("both move, one at a time")
      << "connect" << "Connecting/Connecting"
      << QStringList{"Connected/Connecting", "Connected/Connecting", "Connected/Offline"}
      << QStringList{pushed("Connected/Connecting"), pushed("Connected/Offline")};
  // An account missing from the list is pushed as unknown.
  QTest::newRow("accounts gone from the list")
      << "delete" << "Connecting/Offline" << QStringList{""}
      << QStringList{pushed("unknown", "unknown")};
  QTest::newRow("disconnect") << "disconnect" << "Connecting/Offline"
                              << QStringList{"Offline/Offline"}
                              << QStringList{pushed("Offline/Offline")};
  QTest::newRow("create") << "create" << "Connecting/Offline" << QStringList{"Offline/Offline"}
                          << QStringList{pushed("Offline/Offline")};
  QTest::newRow("update") << "update" << "Connecting/Offline" << QStringList{"Offline/Offline"}
                          << QStringList{pushed("Offline/Offline")};
  QTest::newRow("a crashed reading is not pushed")
      << "connect" << "Connecting/Offline" << QStringList{"crash", "Connected/Offline"}
      << QStringList{pushed("Connected/Offline")};
  QTest::newRow("a hung reading is not pushed")
      << "connect" << "Connecting/Offline" << QStringList{"hang", "Connected/Offline"}
      << QStringList{pushed("Connected/Offline")};
  QTest::newRow("a reading that reports an error is not pushed")
      << "connect" << "Connecting/Offline" << QStringList{"fail", "fail", "Connected/Offline"}
      << QStringList{pushed("Connected/Offline")};
  // Five failures in all, but never three in a row, because the Connecting/Offline success resets
  // the count.
  QTest::newRow("a success in between starts the count of failures again")
      << "connect" << "Connecting/Offline"
      << QStringList{"fail", "fail", "Connecting/Offline", "crash", "hang", "Offline/Offline"}
      << QStringList{pushed("Offline/Offline")};
  // Three runs and no push: the watch ends without telling clients anything.
  QTest::newRow("three failures in a row end the watch")
      << "connect" << "Connecting/Offline" << QStringList{"crash", "fail", "hang"}
      << QStringList{};
  // An empty readings list also means vpncmd must never run.
  QTest::newRow("reply already settled")
      << "connect" << "Connected/Offline" << QStringList{} << QStringList{};
  QTest::newRow("status request starts nothing")
      << "status" << "Connecting/Offline" << QStringList{} << QStringList{};
  QTest::newRow("unknown action starts nothing")
      << "reboot" << "Connecting/Offline" << QStringList{} << QStringList{};
  // clang-format on
}

void TestStatusWatch::followsTransition()
{
  QFETCH(QString, action);
  QFETCH(QString, replied);
  QFETCH(QStringList, readings);
  QFETCH(QStringList, pushes);

  // A limit of 300 ms lets the hang reading be cut short well within QTRY's default wait.
  ScriptedWatch scripted(readings, 300);
  scripted.answer(action, replied);
  // Right after the answer, the watch is on exactly when the row expects readings.
  QCOMPARE(scripted.watch.isWatching(), !readings.isEmpty());
  QTRY_VERIFY(!scripted.watch.isWatching());
  // The run count proves the watch stops as soon as it settles or gives up, with no extra reading.
  QCOMPARE(scripted.vpncmd.runs(), readings.size());
  QCOMPARE(textsOf(scripted.frames), pushes);
}

void TestStatusWatch::readingDoesNotHoldTheEventLoop()
{
  // The long limit keeps the held reading from being cut off before release().
  ScriptedWatch scripted({"wait:Connected/Offline"}, 60000);
  scripted.answer("connect", "Connecting/Offline");
  // The reading waits for release(), which only this test's event loop can give.
  QTRY_COMPARE(scripted.vpncmd.runs(), 1);
  QVERIFY(scripted.watch.isWatching());
  QCOMPARE(scripted.frames.count(), 0);
  scripted.vpncmd.release();
  QVERIFY(scripted.frames.wait(30000));
  QCOMPARE(textsOf(scripted.frames), QStringList{pushed("Connected/Offline")});
  QTRY_VERIFY(!scripted.watch.isWatching());
}

void TestStatusWatch::staleReadingIsNotPushed()
{
  ScriptedWatch scripted({"wait:Connecting/Offline", "Offline/Connected"}, 60000);
  scripted.answer("connect", "Connecting/Offline");
  // Run 1 is now held, so the second answer below arrives while that reading is still open.
  QTRY_COMPARE(scripted.vpncmd.runs(), 1);
  // A connect of the other connection, answered while the first reading still ran.
  scripted.answer("connect", "Offline/Connecting", 8);
  scripted.vpncmd.release();
  QTRY_VERIFY(!scripted.watch.isWatching());
  QCOMPARE(textsOf(scripted.frames), QStringList{pushed("Offline/Connected")});
}

void TestStatusWatch::settledReplyEndsWatch()
{
  ScriptedWatch scripted({"Connecting/Offline"});
  scripted.answer("connect", "Connecting/Offline");
  QVERIFY(scripted.watch.isWatching());
  // A disconnect answered while the connection was still coming up.
  scripted.watch.onStatusSent(reply("Offline/Offline", 8));
  QVERIFY(!scripted.watch.isWatching());
  scripted.watch.onRequestDone("disconnect");
  QVERIFY(!scripted.watch.isWatching());
  QCOMPARE(scripted.frames.count(), 0);
}

void TestStatusWatch::followsPastTheFirstPhase()
{
  // The list reads Connecting/Offline until release(), then Connected/Offline.
  ScriptedAccountList vpncmd({"Connecting/Offline|Connected/Offline"});
  CommandRunner runner(vpncmd.path());
  StatusReading reading(&runner);
  StatusWatch watch(&reading, 10, 200, 50);
  QSignalSpy frames(&watch, &StatusWatch::statusChanged);

  watch.onStatusSent(reply("Connecting/Offline"));
  watch.onRequestDone("connect");
  // After 400 ms, longer than the 200 passed to the watch, it must still be reading and still
  // silent, since each reading repeats the reply.
  QDeadlineTimer firstPhase(400);
  QTRY_VERIFY(firstPhase.hasExpired());
  QVERIFY(watch.isWatching());
  QCOMPARE(frames.count(), 0);
  vpncmd.release();
  QVERIFY(frames.wait(30000));
  QCOMPARE(textsOf(frames), QStringList{pushed("Connected/Offline")});
  QTRY_VERIFY(!watch.isWatching());
}

void TestStatusWatch::endsAfterTimeLimit()
{
  ScriptedAccountList vpncmd({"Connecting/Offline"});
  CommandRunner runner(vpncmd.path());
  StatusReading reading(&runner);
  // The list never changes, so only the watch's own limits can end it; runs >= 1 shows it did read
  // meanwhile.
  StatusWatch watch(&reading, 10, 100, 20, 200);
  QSignalSpy frames(&watch, &StatusWatch::statusChanged);

  watch.onStatusSent(reply("Connecting/Offline"));
  watch.onRequestDone("connect");
  QVERIFY(watch.isWatching());
  QTRY_VERIFY_WITH_TIMEOUT(!watch.isWatching(), 30000);
  QVERIFY(vpncmd.runs() >= 1);
  // Nothing changed, so the clients heard nothing.
  QCOMPARE(frames.count(), 0);
}

void TestStatusWatch::repeatedRequestKeepsOneWatch()
{
  ScriptedWatch scripted({"Connecting/Offline", "Connected/Offline"});
  // Three identical answers must not start three watches: two runs in all and a single push.
  for (int msgId = 1; msgId <= 3; ++msgId)
    scripted.answer("connect", "Connecting/Offline", msgId);
  QTRY_VERIFY(!scripted.watch.isWatching());
  QCOMPARE(scripted.vpncmd.runs(), 2);
  QCOMPARE(textsOf(scripted.frames), QStringList{pushed("Connected/Offline")});
}

void TestStatusWatch::simulatedClientConnects()
{
  QTemporaryDir state;
  QVERIFY(state.isValid());
  qputenv("VELMOVPN_VPNCLIENT_DIR", state.path().toUtf8());
  // Long enough that the reply to the connect still reads "Connecting" under a sanitizer.
  qputenv("VELMOVPN_VPNCLIENT_CONNECT_DELAY_MS", "1500");
  CommandRunner runner(TestPaths::binDir());
  RouteTable routes(&runner, state.filePath("installed-routes.json"));
  VpnAccounts accounts(&runner, &routes);
  StatusProbe probe(&runner);
  // The account must be created, given a password and connected before probing, so the probe's
  // reply still reads Connecting.
  accounts.CMD_NicCreate();
  accounts.CMD_AccountCreate("79001234567", "operator-vpn");
  accounts.CMD_AccountPasswordSet("s3cret");
  accounts.CMD_AccountConnect(1);
  const QJsonObject answered = probe.CMD_get_vpn_status();
  QCOMPARE(answered.value("status1").toString(), QString("Connecting"));

  StatusReading reading(&runner);
  // The default limits apply here, unlike the scripted tests.
  StatusWatch watch(&reading);
  QSignalSpy frames(&watch, &StatusWatch::statusChanged);
  watch.onStatusSent(answered);
  watch.onRequestDone("connect");
  QVERIFY(frames.wait(30000));
  QCOMPARE(textsOf(frames), QStringList{pushed("Connected/Offline")});
  // The Connected/Offline push ends the watch in the same step, with both accounts settled.
  QVERIFY(!watch.isWatching());
  qunsetenv("VELMOVPN_VPNCLIENT_CONNECT_DELAY_MS");
}

QTEST_GUILESS_MAIN(TestStatusWatch)
#include "tst_statuswatch.moc"
