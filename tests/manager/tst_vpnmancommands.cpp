/*
 * Runs a copy of the manager as a separate process against a fake vpncmd and sends JSON requests
 * through FrameClient. It then checks the argument vectors the fake recorded, the system commands
 * in the route log, the reply and the log. plain and csv build the two vpncmd call forms, and
 * disconnectAll and createSteps list fixed sequences built from them. HangingVpncmd rewrites the
 * fake into a script that records its pid and sleeps, for the termination tests. Its destructor
 * kills each recorded pid.
 */
#include "fakevpncmd.h"
#include "frameclient.h"
#include "managerprocess.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <csignal>

namespace {

using Calls = QList<QStringList>;

// Quotes, spaces, %n placeholders, option-like text and non-ASCII letters would change the
// recorded vectors if a value were re-substituted or split.
const QString HostileLogin = QStringLiteral("Иван \"the\" %1 /SERVER:x:443");
const QString HostilePassword = QStringLiteral("p a\"s%1 %2 /TYPE:x");
const QString HostileHub = QStringLiteral("hub %3 \"q\"");
// Canned AccountList output, read back as status1 Connected and status2 Offline in the replies.
const QString StatusList = QStringLiteral("Corvane_1,Connected\nCorvane_2,Offline\n");

QStringList plain(const QString &command, const QStringList &args = {})
{
  // A non-CSV vpncmd call, with any extra arguments after the command name.
  return QStringList{"/CLIENT", "localhost", "/CMD", command} + args;
}

QStringList csv(const QString &command)
{
  return QStringList{"/CLIENT", "localhost", "/CSV", "/CMD", command};
}

QString request(const QJsonObject &object)
{
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

Calls disconnectAll()
{
  return {plain("AccountDisconnect", {"Corvane_1"}), plain("AccountDisconnect", {"Corvane_2"})};
}

Calls createSteps(const QString &login, const QString &pwd, const QString &hub)
{
  // The sequence used when the adapter must be made: the adapter, an account per server, passwords
  // for both, then RemoteDisable.
  return {plain("NicCreate", {"VPN99"}),
          plain("AccountCreate", {"Corvane_1", "/SERVER:vpn1.corvane.example:443", "/HUB:" + hub,
                                  "/NICNAME:VPN99", "/USERNAME:" + login}),
          plain("AccountCreate", {"Corvane_2", "/SERVER:vpn2.corvane.example:443", "/HUB:" + hub,
                                  "/NICNAME:VPN99", "/USERNAME:" + login}),
          plain("AccountPasswordSet", {"Corvane_1", "/PASSWORD:" + pwd, "/TYPE:standard"}),
          plain("AccountPasswordSet", {"Corvane_2", "/PASSWORD:" + pwd, "/TYPE:standard"}),
          plain("RemoteDisable")};
}

// The dhclient stop as the route log records it, each argument single-quoted.
const QString DhclientStop = QStringLiteral("dhclient '-r' 'vpn_VPN99'");

// The command lines the log shows after each "cmd:" line, timestamps taken off.
QStringList loggedCommandLines(const QString &log)
{
  QStringList lines = log.split('\n');
  QStringList commands;
  // i + 1 < size keeps the following line in range; the last line can never start a pair.
  for (int i = 0; i + 1 < lines.size(); ++i) {
    // mid(21) drops the 21-character timestamp prefix, so a bare "cmd:" marks the next line as a
    // command line.
    if (lines.at(i).mid(21) == QLatin1String("cmd:"))
      commands.append(lines.at(i + 1).mid(21));
  }
  return commands;
}

// Turns the fake vpncmd into one that never answers. Each run records its process id, and all
// of them are ended when this object goes.
class HangingVpncmd {
 public:
  // The pid file sits beside the fake program, where the script appends $$ using dirname of $0.
  explicit HangingVpncmd(const FakeVpncmd &fake) : pidsPath(fake.dir() + "/pids")
  {
    QFile script(fake.program());
    written =
        script.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
        script.write("#!/bin/sh\necho $$ >> \"$(dirname \"$0\")/pids\"\nexec sleep 120\n") > 0;
  }
  ~HangingVpncmd()
  {
    // SIGKILL goes to every recorded pid, ended already or not.
    for (int pid : pids())
      ::kill(pid, SIGKILL);
  }
  // Not copyable, so only one object kills the recorded processes.
  HangingVpncmd(const HangingVpncmd &) = delete;
  HangingVpncmd &operator=(const HangingVpncmd &) = delete;

  bool isValid() const { return written; }
  QList<int> pids() const
  {
    QFile file(pidsPath);
    QList<int> found;
    if (file.open(QIODevice::ReadOnly)) {
      for (const QByteArray &line : file.readAll().split('\n')) {
        // The empty trailing line reads as 0 and is skipped.
        if (line.toInt() > 0)
          found.append(line.toInt());
      }
    }
    return found;
  }

 private:
  QString pidsPath;
  bool written = false;
};

}  // namespace

// The argument vectors velmovpnman hands to vpncmd, recorded by a fake vpncmd beside a copy of
// the manager: every sequence of requests and of the delete option, hostile values included.
class TestVpnManCommands : public QObject {
  Q_OBJECT

 private slots:
  void requestSequences_data();
  void requestSequences();
  void deleteOption_data();
  void deleteOption();
  void deleteRunEndsOnTermination();
  void secondTerminationEndsAtOnce();
  void toolThatCannotRunIsNoMissingAdapter_data();
  void toolThatCannotRunIsNoMissingAdapter();
};

void TestVpnManCommands::requestSequences_data()
{
  // Rows: adapter present, request text, expected vpncmd calls between the framing runs, expected
  // route log, expected reply.
  QTest::addColumn<bool>("adapter");
  QTest::addColumn<QString>("text");
  QTest::addColumn<Calls>("steps");
  QTest::addColumn<QStringList>("systemCommands");
  QTest::addColumn<QString>("reply");

  const QString status =
      R"({"action":"status","msg_id":%1,"status1":"Connected","status2":"Offline"})";
  QTest::newRow("connect 1") << true
                             << R"({"action":"connect","hub":"operator-vpn","id":1,"msg_id":11})"
                             << Calls{plain("AccountDisconnect", {"Corvane_2"}),
                                      plain("AccountConnect", {"Corvane_1"}), plain("AccountList")}
                             << QStringList() << status.arg(11);
  QTest::newRow("connect 2") << true
                             << R"({"action":"connect","hub":"operator-xweb","id":2,"msg_id":12})"
                             << Calls{plain("AccountDisconnect", {"Corvane_1"}),
                                      plain("AccountConnect", {"Corvane_2"}), plain("AccountList")}
                             << QStringList() << status.arg(12);
  // Id 7 names no connection, so nothing is run, but a status reply still comes.
  QTest::newRow("connect 7 names no connection: refused")
      << true << R"({"action":"connect","id":7,"msg_id":13})" << Calls() << QStringList()
      << status.arg(13);
  QTest::newRow("disconnect") << true << R"({"action":"disconnect","msg_id":14})"
                              << disconnectAll() + Calls{plain("AccountList")}
                              << QStringList{DhclientStop} << status.arg(14);
  QTest::newRow("create with hostile values")
      << true
      << request({{"action", "create"},
                  {"login", HostileLogin},
                  {"pwd", HostilePassword},
                  {"hub", HostileHub},
                  {"msg_id", 15}})
      << createSteps(HostileLogin, HostilePassword, HostileHub) + Calls{plain("AccountList")}
      << QStringList() << status.arg(15);
  QTest::newRow("update with hostile values")
      << true
      << request({{"action", "update"},
                  {"login", HostileLogin},
                  {"pwd", HostilePassword},
                  {"hub", HostileHub},
                  {"msg_id", 16}})
      << disconnectAll() +
             Calls{plain("AccountUsernameSet", {"Corvane_1", "/USERNAME:" + HostileLogin}),
                   plain("AccountUsernameSet", {"Corvane_2", "/USERNAME:" + HostileLogin}),
                   plain("AccountPasswordSet",
                         {"Corvane_1", "/PASSWORD:" + HostilePassword, "/TYPE:standard"}),
                   plain("AccountPasswordSet",
                         {"Corvane_2", "/PASSWORD:" + HostilePassword, "/TYPE:standard"}),
                   plain("AccountSet",
                         {"Corvane_1", "/SERVER:vpn1.corvane.example:443", "/HUB:" + HostileHub}),
                   plain("AccountSet",
                         {"Corvane_2", "/SERVER:vpn2.corvane.example:443", "/HUB:" + HostileHub}),
                   plain("AccountList")}
      << QStringList{DhclientStop} << status.arg(16);
  QTest::newRow("update without adapter creates")
      << false
      << request({{"action", "update"},
                  {"login", HostileLogin},
                  {"pwd", HostilePassword},
                  {"hub", HostileHub},
                  {"msg_id", 17}})
      << createSteps(HostileLogin, HostilePassword, HostileHub) + Calls{plain("AccountList")}
      << QStringList() << status.arg(17);
  // A string msg_id is echoed as 0, and a string id names no connection.
  QTest::newRow("connect with an id of another type names no connection: refused")
      << true << R"({"action":"connect","hub":5,"id":"1","msg_id":"19"})" << Calls()
      << QStringList() << status.arg(0);
  // Values that are not strings read as empty strings; the fractional msg_id reads as 0.
  QTest::newRow("create with keys of other types read as defaults")
      << true << R"({"action":"create","hub":["h"],"login":{"l":1},"msg_id":20.5,"pwd":7})"
      << createSteps("", "", "") + Calls{plain("AccountList")} << QStringList() << status.arg(0);
  // An action that is not a string runs nothing, but msg_id is still echoed.
  QTest::newRow("action of another type does nothing")
      << true << R"({"action":["connect"],"id":1,"msg_id":21})" << Calls() << QStringList()
      << status.arg(21);
  QTest::newRow("delete") << true << R"({"action":"delete","msg_id":18})"
                          << disconnectAll() + Calls{plain("AccountDelete", {"Corvane_1"}),
                                                     plain("AccountDelete", {"Corvane_2"}),
                                                     plain("NicDelete", {"VPN99"}),
                                                     plain("AccountList")}
                          << QStringList{DhclientStop} << status.arg(18);
}

void TestVpnManCommands::requestSequences()
{
  QFETCH(bool, adapter);
  QFETCH(QString, text);
  QFETCH(Calls, steps);
  QFETCH(QStringList, systemCommands);
  QFETCH(QString, reply);

  FakeVpncmd fake;
  QVERIFY(fake.isValid());
  fake.setAdapterPresent(adapter);
  fake.setOutput("AccountList", StatusList.toUtf8());
  ManagerProcess manager(fake.copyManager());
  QVERIFY2(manager.start(), qPrintable(manager.log() + manager.errorOutput()));
  FrameClient client;
  QVERIFY(client.connectTo(manager.port()));
  client.send(text);
  QCOMPARE(client.takeMessage(), reply);

  const Calls calls = fake.calls();
  // In every row the run starts with a CSV NicList and ends with a CSV AccountList.
  QCOMPARE(calls, Calls{csv("NicList")} + steps + Calls{csv("AccountList")});
  QCOMPARE(manager.routeLog(), systemCommands);

  // Each logged vpncmd line reads back as the vector that was run, the password masked.
  QStringList logged;
  for (const QString &line : loggedCommandLines(manager.log())) {
    // Parses each logged line back into words; only lines starting with the fake's path count as
    // vpncmd runs, so dhclient lines are skipped.
    const QStringList words = QProcess::splitCommand(line);
    if (words.value(0) == fake.program())
      logged.append(words.mid(1).join(QChar(0x1f)));
  }
  QStringList expected;
  for (QStringList call : calls) {
    // Empty arguments, as in the default-value row, are dropped from the expectation because the
    // logged line does not give them back.
    call.removeAll(QString());
    for (QString &word : call) {
      if (word.startsWith("/PASSWORD:"))
        word = "/PASSWORD:********";
    }
    expected.append(call.join(QChar(0x1f)));
  }
  QCOMPARE(logged, expected);
  // The raw password never reaches the log; any logged request shows pwd masked.
  QVERIFY(!manager.log().contains(HostilePassword));
  if (text.contains("pwd"))
    QVERIFY(manager.log().contains(R"("pwd":"********")"));
  QVERIFY(manager.stop());
}

void TestVpnManCommands::deleteOption_data()
{
  QTest::addColumn<QStringList>("args");
  QTest::newRow("short") << QStringList{"-d"};
  QTest::newRow("long with a port") << QStringList{"--delete", "-p", "1"};
}

void TestVpnManCommands::deleteOption()
{
  QFETCH(QStringList, args);
  FakeVpncmd fake;
  QVERIFY(fake.isValid());
  ManagerProcess manager(fake.copyManager());
  // execute runs the manager with these options until it exits; code 0 is expected.
  QCOMPARE(manager.execute(args), 0);
  // No framing CSV runs here: the delete option goes straight to the deletion sequence.
  const Calls expected =
      disconnectAll() + Calls{plain("AccountDelete", {"Corvane_1"}),
                              plain("AccountDelete", {"Corvane_2"}), plain("NicDelete", {"VPN99"}),
                              plain("AccountList")};
  QCOMPARE(fake.calls(), expected);
  QCOMPARE(manager.routeLog(), QStringList{DhclientStop});
  // The delete option neither listens nor tries to start a server.
  QVERIFY(!manager.log().contains("listening"));
  QVERIFY(!manager.log().contains("Unable to start"));
}

void TestVpnManCommands::deleteRunEndsOnTermination()
{
  FakeVpncmd fake;
  QVERIFY(fake.isValid());
  // Declared before the manager so that it ends the vpncmds after the manager has been ended.
  HangingVpncmd hanging(fake);
  QVERIFY(hanging.isValid());

  const QString program = fake.copyManager();
  QVERIFY(!program.isEmpty());
  ManagerProcess manager(program);
  // The environment is applied by hand because the process is started directly instead of through
  // start().
  manager.process().setProcessEnvironment(manager.environment());
  manager.process().start(program, {"-d"});
  // Waits up to 30 seconds for the first vpncmd to hang.
  QTRY_COMPARE_WITH_TIMEOUT(hanging.pids().size(), 1, 30000);

  manager.process().terminate();
  QVERIFY(manager.process().waitForFinished(20000));
  // Termination ends the manager by signal while that vpncmd still hangs; only one vpncmd ever
  // started, so the sequence went no further.
  QCOMPARE(manager.process().exitStatus(), QProcess::CrashExit);
  QCOMPARE(hanging.pids().size(), 1);
}

// The first termination request waits for the request in hand, which a hung vpncmd stretches
// to its time-out for every command; the second ends the manager at once.
void TestVpnManCommands::secondTerminationEndsAtOnce()
{
  FakeVpncmd fake;
  QVERIFY(fake.isValid());
  HangingVpncmd hanging(fake);
  QVERIFY(hanging.isValid());
  ManagerProcess manager(fake.copyManager());
  QVERIFY2(manager.start(), qPrintable(manager.log() + manager.errorOutput()));
  FrameClient client;
  QVERIFY(client.connectTo(manager.port()));
  client.send(R"({"action":"status","msg_id":5})");
  QTRY_COMPARE_WITH_TIMEOUT(hanging.pids().size(), 1, 30000);

  // Two signals sent at once may reach the process as one, so they are repeated until it ends.
  QProcess &process = manager.process();
  // qWaitFor repeats terminate and a 100 ms wait until the process finishes, for at most 20
  // seconds.
  QVERIFY(QTest::qWaitFor(
      [&process] {
        process.terminate();
        return process.waitForFinished(100);
      },
      20000));
  QCOMPARE(process.exitStatus(), QProcess::CrashExit);
  QCOMPARE(hanging.pids().size(), 1);
  // The status request in hand never gets a reply.
  QVERIFY(client.messages.isEmpty());
}

void TestVpnManCommands::toolThatCannotRunIsNoMissingAdapter_data()
{
  QTest::addColumn<QString>("text");
  QTest::newRow("status") << R"({"action":"status","msg_id":5})";
  QTest::newRow("update") << R"({"action":"update","hub":"h","login":"l","msg_id":5,"pwd":"p"})";
}

// Whatever the request, a vpncmd that cannot be started says nothing about the adapter: the
// manager answers with what it knows (nothing) instead of asking for credentials, and does not
// carry the request out.
void TestVpnManCommands::toolThatCannotRunIsNoMissingAdapter()
{
  QFETCH(QString, text);
  FakeVpncmd fake;
  QVERIFY(fake.isValid());
  const QString program = fake.copyManager();
  QVERIFY(!program.isEmpty());
  // Removing the execute bit keeps vpncmd from starting.
  QVERIFY(QFile::setPermissions(fake.program(), QFile::ReadOwner | QFile::WriteOwner));
  ManagerProcess manager(program);
  QVERIFY2(manager.start(), qPrintable(manager.log() + manager.errorOutput()));
  FrameClient client;
  QVERIFY(client.connectTo(manager.port()));
  client.send(text);
  QCOMPARE(client.takeMessage(),
           QString(R"({"action":"status","msg_id":5,"status1":"unknown","status2":"unknown"})"));
  QVERIFY(manager.log().contains("ERROR :: Cannot run " + fake.program() + ": "));
  // Only the status command runs: the update request is not carried out.
  QCOMPARE(manager.logCount("== CMD_"), 1);
  QCOMPARE(manager.logCount("== CMD_get_vpn_status =="), 1);
  // Nothing is run through the system route log either.
  QCOMPARE(manager.routeLog(), QStringList());
  QVERIFY(manager.stop());
}

QTEST_GUILESS_MAIN(TestVpnManCommands)
#include "tst_vpnmancommands.moc"
