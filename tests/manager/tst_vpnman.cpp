/*
 * Tests the manager's command layer inside this process. It checks CommandRunner's text templates
 * and how StatusProbe parses vpncmd CSV output for account status and adapter presence. It also
 * checks how runCmd handles NUL bytes, standard error, programs that cannot start and time-outs.
 * FakeVpncmd supplies canned output per command and records each argument vector. Small shell
 * scripts in one shared temporary folder stand in for other programs.
 */
#include "commandrunner.h"
#include "fakevpncmd.h"
#include "filledcommand.h"
#include "statusprobe.h"

#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>

// The manager's command layer in this process: the templates, the runner and the status probes,
// against a fake vpncmd and small scripts.
class TestVpnMan : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void templatesAsListed();
  void unknownTemplate();
  void accountStatus_data();
  void accountStatus();
  void adapterCheck_data();
  void adapterCheck();
  void adapterCheckWithoutTool();
  void runCmdCutsOutputAtNul();
  void runCmdReturnsOnlyStandardOutput();
  void runCmdOnUnstartableProgram_data();
  void runCmdOnUnstartableProgram();
  void runCmdKillsOnTimeOut();

 private:
  // Writes an executable shell script with the given body into the shared folder; returns its
  // path, or an empty string if it cannot be opened.
  QString script(const QString &name, const QByteArray &body);

  // Shared by all tests and removed together with the test object.
  QTemporaryDir scripts;
};

void TestVpnMan::initTestCase()
{
  // A route download must never leave this machine.
  qputenv("VELMOVPN_ROUTE_SERVERS", "127.0.0.1:9,127.0.0.1:9");
  QVERIFY(scripts.isValid());
}

QString TestVpnMan::script(const QString &name, const QByteArray &body)
{
  const QString path = scripts.filePath(name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly))
    return QString();
  file.write("#!/bin/sh\n" + body);
  file.close();
  // Permissions are set after closing: owner read, write and execute only.
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

void TestVpnMan::templatesAsListed()
{
  // A folder with a space shows that templates quote the vpncmd path.
  const CommandRunner runner("/opt/my dir");
  QCOMPARE(runner.getCmd(CommandRunner::Vpncmd),
           QString("\"/opt/my dir/vpncmd\" /CLIENT localhost /CMD %1"));
  QCOMPARE(runner.getCmd(CommandRunner::AccountListCsv),
           QString("\"/opt/my dir/vpncmd\" /CLIENT localhost /CSV /CMD AccountList"));
  // Account templates carry no vpncmd prefix; %1 to %6 are left to be filled.
  QCOMPARE(runner.getCmd(CommandRunner::AccountCreate),
           QString("AccountCreate %1 /SERVER:%2:%3 /HUB:%4 /NICNAME:%5 /USERNAME:%6"));
  QCOMPARE(runner.getCmd(CommandRunner::DhclientStop), QString("dhclient -r vpn_%1"));
  QCOMPARE(runner.getCmd(CommandRunner::RouteDelete), QString("route delete %1"));
}

void TestVpnMan::unknownTemplate()
{
  const CommandRunner runner("/opt");
  // An unknown type yields error text naming the number instead of an empty string.
  QCOMPARE(runner.getCmd(CommandRunner::CmdType(99)), QString("ERROR: UNKNOWN TYPE 99"));
}

void TestVpnMan::accountStatus_data()
{
  // clang-format off
  QTest::addColumn<QByteArray>("output");
  QTest::addColumn<QString>("status1");
  QTest::addColumn<QString>("status2");
  // These rows show the parsing rules. A line counts for an account if it contains its name
  // anywhere. The status is the text after the first comma up to the next comma, kept verbatim. A
  // line without a comma sets nothing, and a later matching line wins.
  QTest::newRow("empty output") << QByteArray() << "unknown" << "unknown";
  QTest::newRow("typical list")
      << QByteArray("VPN Connection Setting Name,Status,VPN Server Hostname\n"
                    "Corvane_1,Connected,vpn1:443\nCorvane_2,Offline,vpn2:443\n")
      << "Connected" << "Offline";
  // One line containing both names sets both statuses.
  QTest::newRow("one line names both") << QByteArray("Corvane_1 Corvane_2,Connecting,x\n")
                                       << "Connecting" << "Connecting";
  QTest::newRow("no comma") << QByteArray("Corvane_1\nCorvane_2,Offline\n") << "unknown"
                            << "Offline";
  QTest::newRow("no comma keeps earlier status")
      << QByteArray("Corvane_1,Offline\nCorvane_1 removed\n") << "Offline" << "unknown";
  QTest::newRow("later line wins") << QByteArray("Corvane_2,Offline\nCorvane_2,Connected\n")
                                   << "unknown" << "Connected";
  QTest::newRow("blanks and quotes kept") << QByteArray("Corvane_1, \"Connected\" ,x\n")
                                          << " \"Connected\" " << "unknown";
  // The CR stays where the status runs to the line end ("Offline\r"); on the first line the third
  // field takes it.
  QTest::newRow("CR before LF") << QByteArray("Corvane_1,Connected,x\r\nCorvane_2,Offline\r\n")
                                << "Connected" << "Offline\r";
  QTest::newRow("empty second field") << QByteArray("Corvane_1,\n") << "" << "unknown";
  // The explicit length 39 keeps the NUL byte: 20 bytes for the first line, 1 for NUL, 18 for the
  // second. Text after the NUL is ignored, so status2 stays unknown.
  QTest::newRow("cut at NUL") << QByteArray("Corvane_1,Connected\n\0Corvane_2,Offline\n", 39)
                              << "Connected" << "unknown";
  // clang-format on
}

void TestVpnMan::accountStatus()
{
  QFETCH(QByteArray, output);
  QFETCH(QString, status1);
  QFETCH(QString, status2);
  FakeVpncmd fake;
  QVERIFY(fake.isValid());
  fake.setOutput("AccountList", output);
  CommandRunner runner(fake.dir());
  StatusProbe probe(&runner);
  const QJsonObject status = probe.CMD_get_vpn_status();
  QCOMPARE(status.value("action").toString(), QString("status"));
  QCOMPARE(status.value("status1").toString(), status1);
  QCOMPARE(status.value("status2").toString(), status2);
  // The reply holds exactly action, status1 and status2.
  QCOMPARE(status.size(), 3);
  // Exactly one vpncmd run, the CSV AccountList.
  QCOMPARE(fake.calls(),
           (QList<QStringList>{{"/CLIENT", "localhost", "/CSV", "/CMD", "AccountList"}}));
}

void TestVpnMan::adapterCheck_data()
{
  QTest::addColumn<QByteArray>("output");
  QTest::addColumn<bool>("present");
  QTest::newRow("empty output") << QByteArray() << false;
  QTest::newRow("header only") << QByteArray("Virtual Network Adapter Name,Status\n") << false;
  QTest::newRow("listed") << QByteArray("Virtual Network Adapter Name,Status\nVPN99,Enabled\n")
                          << true;
  // The adapter name VPN99 matches as a case-sensitive substring, as the next row shows.
  QTest::newRow("inside a longer name") << QByteArray("MyVPN99x,Enabled\n") << true;
  QTest::newRow("other case") << QByteArray("vpn99,Enabled\n") << false;
}

void TestVpnMan::adapterCheck()
{
  QFETCH(QByteArray, output);
  QFETCH(bool, present);
  FakeVpncmd fake;
  QVERIFY(fake.isValid());
  fake.setOutput("NicList", output);
  CommandRunner runner(fake.dir());
  StatusProbe probe(&runner);
  QCOMPARE(probe.CMDV_NicList(), present);
  QCOMPARE(fake.calls(), (QList<QStringList>{{"/CLIENT", "localhost", "/CSV", "/CMD", "NicList"}}));
}

void TestVpnMan::adapterCheckWithoutTool()
{
  // vpncmd cannot start from a folder that does not exist: checkAdapter reports ToolFailed, which
  // CMDV_NicList reads as not present.
  CommandRunner runner(scripts.filePath("no such dir"));
  StatusProbe probe(&runner);
  QCOMPARE(probe.checkAdapter(), StatusProbe::ToolFailed);
  QVERIFY(!probe.CMDV_NicList());
}

void TestVpnMan::runCmdCutsOutputAtNul()
{
  const QString program = script("nul", "printf 'before\\000after'\n");
  CommandRunner runner(scripts.path());
  // Output is cut at the first NUL byte the script prints.
  QCOMPARE(runner.runCmd(FilledCommand::fromTemplate("%1", {program})), QString("before"));
}

void TestVpnMan::runCmdReturnsOnlyStandardOutput()
{
  const QString program = script("both", "printf 'out:%s' \"$1\"; printf 'err' >&2; exit 3\n");
  CommandRunner runner(scripts.path());
  // "a b" reaches the script as the single argument $1; standard error and exit code 3 leave the
  // result untouched.
  QCOMPARE(runner.runCmd(FilledCommand::fromTemplate("%1 %2", {program, "a b"})),
           QString("out:a b"));
}

void TestVpnMan::runCmdOnUnstartableProgram_data()
{
  QTest::addColumn<QString>("program");
  QTest::newRow("missing") << scripts.filePath("missing");
  // Written without the execute bit.
  QFile plain(scripts.filePath("not-executable"));
  QVERIFY(plain.open(QIODevice::WriteOnly));
  plain.write("#!/bin/sh\necho hello\n");
  QTest::newRow("not executable") << plain.fileName();
}

void TestVpnMan::runCmdOnUnstartableProgram()
{
  QFETCH(QString, program);
  CommandRunner runner(scripts.path());
  // Both a missing and a non-executable program give an empty string.
  QCOMPARE(runner.runCmd(FilledCommand::fromTemplate("%1 x", {program})), QString());
}

void TestVpnMan::runCmdKillsOnTimeOut()
{
  const QString pidFile = scripts.filePath("hang.pid");
  const QString program = script("hang", "echo $$ > \"$1\"\nprintf 'partial'\nexec sleep 120\n");
  // A time-out of 1000, far shorter than the script's 120-second sleep.
  CommandRunner runner(scripts.path(), 1000);
  // Output printed before the hang is still returned.
  QCOMPARE(runner.runCmd(FilledCommand::fromTemplate("%1 %2", {program, pidFile})),
           QString("partial"));
  QFile file(pidFile);
  QVERIFY(file.open(QIODevice::ReadOnly));
  // exec keeps the shell's process id, so the recorded pid is the sleeping process.
  const pid_t pid = pid_t(file.readAll().trimmed().toInt());
  QVERIFY(pid > 0);
  // Signal 0 only probes for the process; ESRCH means runCmd killed and reaped it.
  QCOMPARE(::kill(pid, 0), -1);
  QCOMPARE(errno, ESRCH);
}

QTEST_GUILESS_MAIN(TestVpnMan)
#include "tst_vpnman.moc"
