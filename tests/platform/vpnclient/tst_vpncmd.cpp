/*
 * Drives the built vpncmd through VpncmdRunner and checks its exit codes, its output and the state
 * it keeps in vpnclient.json. init gives every test function, and every row of a data-driven one,
 * a new empty temporary state directory and a runner bound to it, so no test sees another's
 * accounts or adapters. The expected exit codes are 0 for success, 1 for a rejected command line,
 * 2 for a refused state change and 3 for an unreadable state file. Some tests start several
 * processes at once or set fault variables.
 */
#include "vpncmdrunner.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Setup steps in the '|'-separated form that VpncmdRunner::cmd splits into arguments. A and B
// differ only in their server and both use adapter VPN99, which lets a row test one adapter asked
// to carry two accounts.
const QString NicVpn99 = QStringLiteral("NicCreate|VPN99");
const QString CreateA =
    QStringLiteral("AccountCreate|A|/SERVER:vpn1.example:443|/HUB:h|/NICNAME:VPN99|/USERNAME:u");
const QString CreateB =
    QStringLiteral("AccountCreate|B|/SERVER:vpn2.example:443|/HUB:h|/NICNAME:VPN99|/USERNAME:u");
const QString PasswordA = QStringLiteral("AccountPasswordSet|A|/PASSWORD:p|/TYPE:standard");
const QString PasswordB = QStringLiteral("AccountPasswordSet|B|/PASSWORD:p|/TYPE:standard");

// Reads the account entry straight from the state file, bypassing vpncmd, so tests can see the
// stored fields. The name compares exactly and the first match wins. A missing file, content that
// is not a JSON object or an unknown name all give an empty object.
QJsonObject storedAccount(const QString &stateDir, const QString &name)
{
  QFile file(stateDir + QStringLiteral("/vpnclient.json"));
  if (!file.open(QIODevice::ReadOnly))
    return QJsonObject();
  const QJsonArray accounts =
      QJsonDocument::fromJson(file.readAll()).object().value("accounts").toArray();
  for (const QJsonValue &value : accounts) {
    if (value.toObject().value("name").toString() == name)
      return value.toObject();
  }
  return QJsonObject();
}

}  // namespace

class TestVpncmd : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void transitions_data();
  void transitions();
  void connectingTurnsConnectedAfterDelay();
  void valuesKeptIntact_data();
  void valuesKeptIntact();
  void csvListsParseBack();
  void passwordNeverStoredInClear();
  void commandLineErrors_data();
  void commandLineErrors();
  void namesAndOptionsIgnoreCase();
  void corruptStateFile_data();
  void corruptStateFile();
  void concurrentCreatesAllLand();
  void concurrentDuplicateCreateOnlyOnceSucceeds();
  void faults_data();
  void faults();
  void faultLimitedToListedCommands();

 private:
  // Replaced in init before each test, which removes the previous temporary directory together
  // with its state.
  std::unique_ptr<QTemporaryDir> stateDir;
  // Built after stateDir because its environment points vpncmd at that directory.
  std::unique_ptr<VpncmdRunner> vpncmd;
};

void TestVpncmd::init()
{
  stateDir.reset(new QTemporaryDir);
  QVERIFY(stateDir->isValid());
  vpncmd.reset(new VpncmdRunner(stateDir->path()));
}

// Each row holds the steps that must all succeed, then one command, its expected exit code and the
// status of account A afterwards. An empty status means A is not listed at all.
void TestVpncmd::transitions_data()
{
  QTest::addColumn<QStringList>("setup");
  QTest::addColumn<QString>("command");
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<QString>("statusA");

  // The least setup from which AccountConnect succeeds: an adapter, an account on it and a
  // password. The rows named "connect without" each remove one of these parts.
  const QStringList ready{NicVpn99, CreateA, PasswordA};
  QTest::newRow("create") << QStringList{} << CreateA << 0 << "Offline";
  QTest::newRow("create existing") << QStringList{CreateA} << CreateA << 2 << "Offline";
  QTest::newRow("connect complete") << ready << "AccountConnect|A" << 0 << "Connecting";
  QTest::newRow("connect without password")
      << QStringList{NicVpn99, CreateA} << "AccountConnect|A" << 2 << "Offline";
  QTest::newRow("connect without user name")
      << QStringList{NicVpn99, CreateA, PasswordA, "AccountUsernameSet|A|/USERNAME:"}
      << "AccountConnect|A" << 2 << "Offline";
  QTest::newRow("connect after empty password")
      << QStringList{NicVpn99, CreateA, PasswordA, "AccountPasswordSet|A|/PASSWORD:|/TYPE:standard"}
      << "AccountConnect|A" << 2 << "Offline";
  QTest::newRow("connect without adapter")
      << QStringList{CreateA, PasswordA} << "AccountConnect|A" << 2 << "Offline";
  QTest::newRow("connect missing account") << QStringList{} << "AccountConnect|A" << 2 << "";
  // A second connect is refused and A stays Connecting, which relies on the long connect delay the
  // runner sets.
  QTest::newRow("connect twice") << ready + QStringList{"AccountConnect|A"} << "AccountConnect|A"
                                 << 2 << "Connecting";
  // B is connecting on VPN99, so A cannot connect through the same adapter until B disconnects, as
  // the next row shows.
  QTest::newRow("connect while adapter carries another")
      << ready + QStringList{CreateB, PasswordB, "AccountConnect|B"} << "AccountConnect|A" << 2
      << "Offline";
  QTest::newRow("connect after the other disconnected")
      << ready + QStringList{CreateB, PasswordB, "AccountConnect|B", "AccountDisconnect|B"}
      << "AccountConnect|A" << 0 << "Connecting";
  QTest::newRow("disconnect connected")
      << ready + QStringList{"AccountConnect|A"} << "AccountDisconnect|A" << 0 << "Offline";
  QTest::newRow("disconnect offline") << ready << "AccountDisconnect|A" << 2 << "Offline";
  QTest::newRow("disconnect missing") << QStringList{} << "AccountDisconnect|A" << 2 << "";
  // Deleting works even while the account is connected, and afterwards A is no longer listed.
  QTest::newRow("delete connected")
      << ready + QStringList{"AccountConnect|A"} << "AccountDelete|A" << 0 << "";
  QTest::newRow("delete missing") << QStringList{} << "AccountDelete|A" << 2 << "";
  QTest::newRow("set") << QStringList{CreateA} << "AccountSet|A|/SERVER:other:8443|/HUB:x" << 0
                       << "Offline";
  QTest::newRow("set missing") << QStringList{} << "AccountSet|A|/SERVER:s:443|/HUB:x" << 2 << "";
  QTest::newRow("user name set missing")
      << QStringList{} << "AccountUsernameSet|A|/USERNAME:x" << 2 << "";
  QTest::newRow("password set missing") << QStringList{} << PasswordA << 2 << "";
  QTest::newRow("nic create existing") << QStringList{NicVpn99} << NicVpn99 << 2 << "";
  QTest::newRow("nic delete missing") << QStringList{} << "NicDelete|VPN99" << 2 << "";
  // Deleting the adapter returns the account on it to Offline. The next row shows the account then
  // cannot connect.
  QTest::newRow("nic delete drops its connection")
      << ready + QStringList{"AccountConnect|A"} << "NicDelete|VPN99" << 0 << "Offline";
  QTest::newRow("connect after nic deleted")
      << ready + QStringList{"NicDelete|VPN99"} << "AccountConnect|A" << 2 << "Offline";
  // RemoteDisable needs no account and succeeds on empty state.
  QTest::newRow("remote disable") << QStringList{} << "RemoteDisable" << 0 << "";
}

void TestVpncmd::transitions()
{
  QFETCH(QStringList, setup);
  QFETCH(QString, command);
  QFETCH(int, exitCode);
  QFETCH(QString, statusA);

  // Every setup step must exit 0, and a failure message names the step and its standard error.
  for (const QString &step : setup) {
    const VpncmdRun run = vpncmd->cmd(step);
    QVERIFY2(run.exitCode == 0, qPrintable(step + ": " + QString::fromUtf8(run.err)));
  }
  const VpncmdRun run = vpncmd->cmd(command);
  // A crashed run would make the exit code meaningless, so the exit status is checked first.
  QCOMPARE(run.exitStatus, QProcess::NormalExit);
  QCOMPARE(run.exitCode, exitCode);
  // Standard error must be empty exactly when the command succeeds. Every refusal therefore has to
  // explain itself, and no success may print there.
  QCOMPARE(run.err.isEmpty(), exitCode == 0);
  QCOMPARE(vpncmd->status(QStringLiteral("A")), statusA);
}

void TestVpncmd::connectingTurnsConnectedAfterDelay()
{
  for (const QString &step : {NicVpn99, CreateA, PasswordA, QStringLiteral("AccountConnect|A")})
    QCOMPARE(vpncmd->cmd(step).exitCode, 0);
  // The runner's connect delay of 600000 ms keeps the account Connecting at this point.
  QCOMPARE(vpncmd->status(QStringLiteral("A")), QStringLiteral("Connecting"));
  // The delay is applied when the status is read, so a shorter one lets the connection finish.
  vpncmd->setEnv(QStringLiteral("VELMOVPN_VPNCLIENT_CONNECT_DELAY_MS"), QStringLiteral("300"));
  // Polls the status until it reads Connected or 20 seconds pass, which leaves ample room for the
  // 300 ms delay.
  QTRY_COMPARE_WITH_TIMEOUT(vpncmd->status(QStringLiteral("A")), QStringLiteral("Connected"),
                            20000);
  // Disconnecting a connected account returns it straight to Offline.
  QCOMPARE(vpncmd->cmd(QStringLiteral("AccountDisconnect|A")).exitCode, 0);
  QCOMPARE(vpncmd->status(QStringLiteral("A")), QStringLiteral("Offline"));
}

// The rows hold names and values that would come back changed if vpncmd split them at blanks or
// commas, treated quotes as delimiters, substituted %1-style placeholders, or read a value
// starting with a slash as another parameter.
void TestVpncmd::valuesKeptIntact_data()
{
  // clang-format off
  QTest::addColumn<QString>("account");
  QTest::addColumn<QString>("hub");
  QTest::addColumn<QString>("username");
  QTest::newRow("blanks") << "Corvane 1" << "operator vpn" << "ива нов";
  QTest::newRow("quotes and commas") << "a,\"b\"" << "\"quoted\" hub" << "o'neil \"x\"";
  QTest::newRow("placeholders") << "%1" << "%2 %1" << "%1%2";
  QTest::newRow("looks like a parameter") << "Corvane_1" << "/SERVER:x:443" << "/PASSWORD:y";
  QTest::newRow("cyrillic") << "Корвейн" << "хаб" << "пользователь";
  // clang-format on
}

void TestVpncmd::valuesKeptIntact()
{
  QFETCH(QString, account);
  QFETCH(QString, hub);
  QFETCH(QString, username);

  // run passes each value as one argument of its own, with no '|' splitting. The account is then
  // checked through vpncmd's own CSV list and in the stored JSON. Last, the same name must still
  // address the account for deletion.
  const VpncmdRun create = vpncmd->run({"/CLIENT", "localhost", "/CMD", "AccountCreate", account,
                                        "/SERVER:vpn1.example:443", "/HUB:" + hub, "/NICNAME:VPN99",
                                        "/USERNAME:" + username});
  QVERIFY2(create.exitCode == 0, create.err.constData());
  QCOMPARE(vpncmd->status(account), QStringLiteral("Offline"));
  const QJsonObject stored = storedAccount(stateDir->path(), account);
  QCOMPARE(stored.value("hub").toString(), hub);
  QCOMPARE(stored.value("username").toString(), username);
  QCOMPARE(vpncmd->run({"/CLIENT", "localhost", "/CMD", "AccountDelete", account}).exitCode, 0);
}

void TestVpncmd::csvListsParseBack()
{
  // The second account's name holds a comma and double quotes, so the CSV output must quote it and
  // double the inner quotes for parseCsv to return it whole.
  for (const QString &step : {NicVpn99, CreateA,
                              QStringLiteral("AccountCreate|Corvane, \"2\"|"
                                             "/SERVER:vpn2.example:4443|/HUB:h|"
                                             "/NICNAME:VPN99|/USERNAME:u")})
    QCOMPARE(vpncmd->cmd(step).exitCode, 0);

  const QList<QStringList> accounts = parseCsv(
      QString::fromUtf8(vpncmd->run({"/CLIENT", "localhost", "/CSV", "/CMD", "AccountList"}).out));
  // Three lines: the header, then one line per account, with A first.
  QCOMPARE(accounts.size(), 3);
  QCOMPARE(accounts.at(0), (QStringList{"VPN Connection Setting Name", "Status",
                                        "VPN Server Hostname", "Virtual Network Adapter Name"}));
  // The server column shows host and port followed by the connection kind.
  QCOMPARE(accounts.at(1),
           (QStringList{"A", "Offline", "vpn1.example:443 (Direct TCP/IP Connection)", "VPN99"}));
  QCOMPARE(accounts.at(2).value(0), QStringLiteral("Corvane, \"2\""));
  QCOMPARE(accounts.at(2).value(2), QStringLiteral("vpn2.example:4443 (Direct TCP/IP Connection)"));

  const QList<QStringList> nics = parseCsv(
      QString::fromUtf8(vpncmd->run({"/CLIENT", "localhost", "/CSV", "/CMD", "NicList"}).out));
  QCOMPARE(nics.size(), 2);
  QCOMPARE(nics.at(0),
           (QStringList{"Virtual Network Adapter Name", "Status", "MAC Address", "Version"}));
  QCOMPARE(nics.at(1).value(0), QStringLiteral("VPN99"));
  QCOMPARE(nics.at(1).value(1), QStringLiteral("Enabled"));
  // The MAC must be six upper-case hex pairs joined by dashes, the first pair being 5E.
  QVERIFY(QRegularExpression("^5E(-[0-9A-F]{2}){5}$").match(nics.at(1).value(2)).hasMatch());

  // Without /CSV the same list comes as a table whose columns are separated by '|'.
  const QString table = QString::fromUtf8(vpncmd->cmd(QStringLiteral("AccountList")).out);
  QVERIFY(table.contains(QStringLiteral("Corvane, \"2\"")));
  QVERIFY(table.contains(QStringLiteral("| Offline")));
  // A runner on a directory that holds no state yet must print only the header line for NicList,
  // still ending in a newline.
  const QString emptyNics =
      QString::fromUtf8(VpncmdRunner(stateDir->path() + QStringLiteral("/fresh"))
                            .run({"/CLIENT", "localhost", "/CSV", "/CMD", "NicList"})
                            .out);
  QCOMPARE(emptyNics, QStringLiteral("Virtual Network Adapter Name,Status,MAC Address,Version\n"));
}

void TestVpncmd::passwordNeverStoredInClear()
{
  // The password mixes a blank, double quotes and Cyrillic, so that neither its raw UTF-8 bytes
  // nor a JSON-escaped copy can slip past the byte checks below.
  const QString password = QStringLiteral("Sup3r \"secret\" пароль");
  for (const QString &step : {NicVpn99, CreateA,
                              QStringLiteral("AccountCreate|B|/SERVER:s:443|"
                                             "/HUB:h|/NICNAME:VPN99|/USERNAME:u")})
    QCOMPARE(vpncmd->cmd(step).exitCode, 0);
  // Both accounts get the same password, so identical stored hashes would show that no per-account
  // salt is used.
  for (const QString &account : {QStringLiteral("A"), QStringLiteral("B")}) {
    QCOMPARE(vpncmd
                 ->run({"/CLIENT", "localhost", "/CMD", "AccountPasswordSet", account,
                        "/PASSWORD:" + password, "/TYPE:standard"})
                 .exitCode,
             0);
  }
  const QJsonObject a = storedAccount(stateDir->path(), QStringLiteral("A"));
  const QJsonObject b = storedAccount(stateDir->path(), QStringLiteral("B"));
  QVERIFY(!a.value("passwordHash").toString().isEmpty());
  QVERIFY2(a.value("passwordHash") != b.value("passwordHash"), "the hash must be salted");

  // Scans every file, hidden ones and subdirectories included, in case the password lands in a
  // side file rather than in vpnclient.json.
  QDirIterator files(stateDir->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile file(files.next());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY2(!bytes.contains(password.toUtf8()), qPrintable(file.fileName()));
    // This is how the quoted part would look inside a JSON string, with each quote escaped by a
    // backslash.
    QVERIFY2(!bytes.contains(QByteArray("\\\"secret\\\"")), qPrintable(file.fileName()));
  }
  // The account list output must not echo the password either.
  QVERIFY(!vpncmd->cmd(QStringLiteral("AccountList")).out.contains("secret"));
}

// Each row must fail on the command line alone. Many rows name accounts that do not exist, so if
// vpncmd rejected them for that reason the exit code would be 2 instead of the expected 1.
void TestVpncmd::commandLineErrors_data()
{
  QTest::addColumn<QStringList>("args");
  const QStringList cmd{"/CLIENT", "localhost", "/CMD"};
  QTest::newRow("nothing") << QStringList{};
  QTest::newRow("no /CLIENT") << QStringList{"/CMD", "NicList"};
  QTest::newRow("no host") << QStringList{"/CLIENT", "/CMD", "NicList"};
  QTest::newRow("other host") << QStringList{"/CLIENT", "vpn.example", "/CMD", "NicList"};
  QTest::newRow("no /CMD") << QStringList{"/CLIENT", "localhost", "NicList"};
  QTest::newRow("no command") << cmd;
  // Repeating an option is an error; it is not ignored.
  QTest::newRow("/CSV twice") << QStringList{"/CLIENT", "localhost", "/CSV",
                                             "/CSV",    "/CMD",      "NicList"};
  QTest::newRow("unknown command") << cmd + QStringList{"AccountGetEverything"};
  QTest::newRow("missing name") << cmd + QStringList{"AccountConnect"};
  QTest::newRow("empty name") << cmd + QStringList{"AccountConnect", ""};
  QTest::newRow("two names") << cmd + QStringList{"AccountConnect", "A", "B"};
  // NicList takes no name, so an extra argument is rejected.
  QTest::newRow("name for a list") << cmd + QStringList{"NicList", "VPN99"};
  QTest::newRow("missing /SERVER")
      << cmd + QStringList{"AccountCreate", "A", "/HUB:h", "/NICNAME:VPN99", "/USERNAME:u"};
  QTest::newRow("missing /TYPE") << cmd + QStringList{"AccountPasswordSet", "A", "/PASSWORD:p"};
  QTest::newRow("bad /TYPE") << cmd + QStringList{"AccountPasswordSet", "A", "/PASSWORD:p",
                                                  "/TYPE:x"};
  QTest::newRow("duplicate /HUB") << cmd + QStringList{"AccountSet", "A", "/SERVER:s:443", "/HUB:a",
                                                       "/HUB:b"};
  QTest::newRow("unknown parameter") << cmd + QStringList{"AccountConnect", "A", "/FOO:x"};
  // AccountConnect does not take /HUB, so it is rejected here.
  QTest::newRow("parameter of another command")
      << cmd + QStringList{"AccountConnect", "A", "/HUB:x"};
  QTest::newRow("parameter without value")
      << cmd + QStringList{"AccountSet", "A", "/SERVER:s:443", "/HUB"};
  QTest::newRow("empty hub") << cmd + QStringList{"AccountSet", "A", "/SERVER:s:443", "/HUB:"};
  QTest::newRow("control character in hub")
      << cmd + QStringList{"AccountSet", "A", "/SERVER:s:443", "/HUB:a\nb"};
  QTest::newRow("bad adapter name") << cmd + QStringList{"NicCreate", "VPN 99"};
  // A server value needs a host and a decimal port from 1 to 65535, written in digits only. These
  // rows drop the port, leave it empty, drop the host, go out of range at 0 and 65536, add a
  // letter, or put a '+' in front.
  for (const char *server : {"vpn.example", "vpn.example:", ":443", "vpn.example:0",
                             "vpn.example:65536", "vpn.example:44a", "vpn.example:+443"}) {
    QTest::newRow(qPrintable(QStringLiteral("server %1").arg(server)))
        << cmd + QStringList{"AccountSet", "A", QStringLiteral("/SERVER:%1").arg(server), "/HUB:h"};
  }
}

void TestVpncmd::commandLineErrors()
{
  QFETCH(QStringList, args);
  const VpncmdRun run = vpncmd->run(args);
  QCOMPARE(run.exitStatus, QProcess::NormalExit);
  QCOMPARE(run.exitCode, 1);
  // Every command-line error message on standard error carries this prefix.
  QVERIFY(run.err.contains("vpncmd: error: "));
  // No state file may appear, so a rejected command line must not create vpnclient.json.
  QVERIFY(!QFile::exists(stateDir->path() + QStringLiteral("/vpnclient.json")));
}

void TestVpncmd::namesAndOptionsIgnoreCase()
{
  // Option names, the host, command names, parameter names, the /TYPE value and account and
  // adapter names are all matched without regard to case.
  QCOMPARE(vpncmd->run({"/client", "LocalHost", "/csv", "/cmd", "niccreate", "VPN99"}).exitCode, 0);
  QCOMPARE(vpncmd
               ->run({"/CLIENT", "localhost", "/CMD", "accountcreate", "Corvane_1",
                      "/server:vpn1.example:443", "/Hub:h", "/nicname:vpn99", "/UserName:u"})
               .exitCode,
           0);
  QCOMPARE(vpncmd->cmd(QStringLiteral("AccountPasswordSet|CORVANE_1|/password:p|/type:Standard"))
               .exitCode,
           0);
  QCOMPARE(vpncmd->cmd(QStringLiteral("AccountConnect|corvane_1")).exitCode, 0);
  // VPN99 already exists and vpn99 counts as the same adapter, so this create is refused with 2.
  QCOMPARE(vpncmd->cmd(QStringLiteral("NicCreate|vpn99")).exitCode, 2);
  // The account keeps the spelling it was created with, because status compares names exactly.
  QCOMPARE(vpncmd->status(QStringLiteral("Corvane_1")), QStringLiteral("Connecting"));
}

void TestVpncmd::corruptStateFile_data()
{
  QTest::addColumn<QByteArray>("content");
  QTest::newRow("not JSON") << QByteArray("{\"accounts\": [");
  // The length is given because the bytes start with a NUL, where a plain C-string constructor
  // would stop.
  QTest::newRow("binary") << QByteArray("\x00\xff\xfe garbage", 12);
  // This is valid JSON, but the top level is an array, not an object.
  QTest::newRow("array") << QByteArray("[]");
  // These are well-formed files whose entries break the expected shape: an account lacks its name,
  // and an adapter is a number.
  QTest::newRow("account without name") << QByteArray(
      "{\"format\":1,\"remoteAdministration\":true,\"adapters\":[],"
      "\"accounts\":[{\"online\":true}]}");
  QTest::newRow("adapter is a number") << QByteArray(
      "{\"format\":1,\"remoteAdministration\":true,\"adapters\":[5],\"accounts\":[]}");
}

void TestVpncmd::corruptStateFile()
{
  QFETCH(QByteArray, content);
  const QString path = stateDir->path() + QStringLiteral("/vpnclient.json");
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(content);
  file.close();

  // A read-only command and a changing one must both refuse with code 3 and mention corrupt state.
  for (const QString &command : {QStringLiteral("AccountList"), NicVpn99}) {
    const VpncmdRun run = vpncmd->cmd(command);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 3);
    QVERIFY2(run.err.contains("corrupt"), run.err.constData());
  }
  // The file must keep its exact bytes, so no command replaces corrupt state with fresh content.
  QVERIFY(file.open(QIODevice::ReadOnly));
  QCOMPARE(file.readAll(), content);
}

// Twenty processes create distinct accounts on the same state file at once. If one process wrote
// back a copy it had read before another's change, that account would be missing from the final
// list.
void TestVpncmd::concurrentCreatesAllLand()
{
  const int count = 20;
  // Each unique_ptr owns a process returned by start, which leaves ownership with the caller.
  std::vector<std::unique_ptr<QProcess>> processes;
  for (int i = 0; i < count; ++i) {
    processes.emplace_back(vpncmd->start({"/CLIENT", "localhost", "/CMD", "AccountCreate",
                                          QStringLiteral("Acct_%1").arg(i), "/SERVER:s:443",
                                          "/HUB:h", "/NICNAME:VPN99", "/USERNAME:u"}));
  }
  for (auto &process : processes) {
    QVERIFY(process->waitForFinished(30000));
    QCOMPARE(process->exitCode(), 0);
  }
  for (int i = 0; i < count; ++i)
    QCOMPARE(vpncmd->status(QStringLiteral("Acct_%1").arg(i)), QStringLiteral("Offline"));
}

// Eight processes race to create the same adapter. Exactly one may succeed, and the list must then
// hold the header plus one adapter line.
void TestVpncmd::concurrentDuplicateCreateOnlyOnceSucceeds()
{
  std::vector<std::unique_ptr<QProcess>> processes;
  for (int i = 0; i < 8; ++i)
    processes.emplace_back(vpncmd->start({"/CLIENT", "localhost", "/CMD", "NicCreate", "VPN99"}));
  int succeeded = 0;
  for (auto &process : processes) {
    QVERIFY(process->waitForFinished(30000));
    succeeded += process->exitCode() == 0 ? 1 : 0;
  }
  QCOMPARE(succeeded, 1);
  QCOMPARE(parseCsv(QString::fromUtf8(
                        vpncmd->run({"/CLIENT", "localhost", "/CSV", "/CMD", "NicList"}).out))
               .size(),
           2);
}

// changesState tells whether NicCreate, run under that fault, must still leave VPN99 in place. Of
// these faults, only slow lets the command complete.
void TestVpncmd::faults_data()
{
  QTest::addColumn<QString>("fault");
  QTest::addColumn<bool>("changesState");
  QTest::newRow("slow") << "slow" << true;
  QTest::newRow("garbage") << "garbage" << false;
  QTest::newRow("crash") << "crash" << false;
  QTest::newRow("hang") << "hang" << false;
}

void TestVpncmd::faults()
{
  QFETCH(QString, fault);
  QFETCH(bool, changesState);
  vpncmd->setEnv(QStringLiteral("VELMOVPN_VPNCLIENT_FAULT"), fault);
  vpncmd->setEnv(QStringLiteral("VELMOVPN_VPNCLIENT_SLOW_MS"), QStringLiteral("200"));
  std::unique_ptr<QProcess> process(
      vpncmd->start({"/CLIENT", "localhost", "/CMD", "NicCreate", "VPN99"}));
  QVERIFY(process->waitForStarted());
  if (fault == QLatin1String("hang")) {
    // A hanging process must still be running after 500 ms. It is then killed so the test does not
    // wait out the hang.
    QVERIFY(!process->waitForFinished(500));
    process->kill();
    QVERIFY(process->waitForFinished());
  } else {
    QVERIFY(process->waitForFinished(30000));
  }
  const QByteArray out = process->readAllStandardOutput();
  if (fault == QLatin1String("crash"))
    QCOMPARE(process->exitStatus(), QProcess::CrashExit);
  if (fault == QLatin1String("garbage")) {
    QCOMPARE(process->exitCode(), 0);
    // Garbage output must contain a NUL byte and bytes that are not valid UTF-8, which decode to
    // the replacement character.
    QVERIFY(out.contains('\0'));
    QVERIFY(QString::fromUtf8(out).contains(QChar::ReplacementCharacter));
  }
  if (fault == QLatin1String("slow"))
    QCOMPARE(process->exitCode(), 0);
  // An empty value switches the fault off for the check that follows, which shows whether
  // NicCreate changed the state.
  vpncmd->setEnv(QStringLiteral("VELMOVPN_VPNCLIENT_FAULT"), QString());
  const VpncmdRun nics = vpncmd->run({"/CLIENT", "localhost", "/CSV", "/CMD", "NicList"});
  QCOMPARE(nics.out.contains("VPN99"), changesState);
}

void TestVpncmd::faultLimitedToListedCommands()
{
  vpncmd->setEnv(QStringLiteral("VELMOVPN_VPNCLIENT_FAULT"), QStringLiteral("crash"));
  // The command list is matched ignoring case and blanks after commas. NicCreate is not listed and
  // runs normally, while NicList is listed and crashes.
  vpncmd->setEnv(QStringLiteral("VELMOVPN_VPNCLIENT_FAULT_COMMANDS"),
                 QStringLiteral("AccountList, niclist"));
  QCOMPARE(vpncmd->cmd(NicVpn99).exitCode, 0);
  QCOMPARE(vpncmd->cmd(QStringLiteral("NicList")).exitStatus, QProcess::CrashExit);
  // An unknown fault name is a command-line error, exit 1, and the message names the value.
  vpncmd->setEnv(QStringLiteral("VELMOVPN_VPNCLIENT_FAULT"), QStringLiteral("explode"));
  const VpncmdRun unknown = vpncmd->cmd(QStringLiteral("NicList"));
  QCOMPARE(unknown.exitCode, 1);
  QVERIFY(unknown.err.contains("explode"));
}

QTEST_GUILESS_MAIN(TestVpncmd)
#include "tst_vpncmd.moc"
