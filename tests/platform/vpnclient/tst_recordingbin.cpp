/*
 * Runs the recording route and dhclient programs from the test bin directory and checks what they
 * write to the file named by VELMOVPN_ROUTE_LOG. runRecorder starts one program with that variable
 * set or removed. unquote turns a logged line back into words, so the argument vector can be
 * compared with what was passed. Each call must add exactly one line, and without the variable the
 * program must still exit 0.
 */
#include "testpaths.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Reads one recorded line back: words separated by one blank, each in single quotes except the
// program name, with '\'' standing for a quote inside a word.
QStringList unquote(const QString &line)
{
  QStringList words;
  QString word;
  bool quoted = false;
  for (int i = 0; i < line.size(); ++i) {
    const QChar c = line.at(i);
    if (quoted) {
      if (c == QLatin1Char('\''))
        quoted = false;
      else
        word += c;
    } else if (c == QLatin1Char('\'')) {
      quoted = true;
    } else if (c == QLatin1Char('\\') && i + 1 < line.size()) {
      word += line.at(++i);
    } else if (c == QLatin1Char(' ')) {
      words.append(word);
      word.clear();
    } else {
      word += c;
    }
  }
  words.append(word);
  return words;
}

int runRecorder(const QString &program, const QStringList &args, const QString &logPath)
{
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // An empty path removes the variable, so a value inherited from the environment cannot make the
  // program log.
  if (logPath.isEmpty())
    env.remove(QStringLiteral("VELMOVPN_ROUTE_LOG"));
  else
    env.insert(QStringLiteral("VELMOVPN_ROUTE_LOG"), logPath);
  process.setProcessEnvironment(env);
  process.start(TestPaths::recordingBinDir() + QLatin1Char('/') + program, args);
  // A run still going after 30 seconds and a crash both give -1, so either shows up as a mismatch
  // against the expected 0.
  if (!process.waitForFinished(30000))
    return -1;
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

}  // namespace

class TestRecordingBin : public QObject {
  Q_OBJECT
 private slots:
  void recordsArgumentVector_data();
  void recordsArgumentVector();
  void appendsOneLinePerCall();
  void withoutLogRecordsNothing();
};

void TestRecordingBin::recordsArgumentVector_data()
{
  QTest::addColumn<QString>("program");
  QTest::addColumn<QStringList>("args");
  QTest::newRow("route add") << "route" << QStringList{"add", "10.1.0.0/16", "192.168.7.1"};
  QTest::newRow("dhclient release") << "dhclient" << QStringList{"-r", "vpn_VPN99"};
  QTest::newRow("no arguments") << "route" << QStringList{};
  QTest::newRow("blanks and empty") << "route" << QStringList{"a b", "", "  "};
  QTest::newRow("quotes") << "route" << QStringList{"it's", "'", "\"x\"", "a'b'c"};
  // Shell syntax must come back unchanged, so none of it may be expanded when it is logged.
  QTest::newRow("shell specials") << "route" << QStringList{"$HOME", "`id`", "\\n", "*", "%1"};
  QTest::newRow("cyrillic") << "dhclient" << QStringList{"сеть 1"};
}

void TestRecordingBin::recordsArgumentVector()
{
  QFETCH(QString, program);
  QFETCH(QStringList, args);
  QTemporaryDir dir;
  const QString log = dir.filePath(QStringLiteral("route.log"));
  QCOMPARE(runRecorder(program, args, log), 0);
  QFile file(log);
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(file.readAll());
  // One trailing newline and no other shows the whole vector went onto a single line. chopped(1)
  // drops that newline before parsing.
  QVERIFY(text.endsWith(QLatin1Char('\n')));
  QCOMPARE(text.count(QLatin1Char('\n')), 1);
  QCOMPARE(unquote(text.chopped(1)), QStringList{program} + args);
}

void TestRecordingBin::appendsOneLinePerCall()
{
  QTemporaryDir dir;
  const QString log = dir.filePath(QStringLiteral("route.log"));
  // The second run must append to the file the first run created, not replace it.
  QCOMPARE(runRecorder(QStringLiteral("route"), {"delete", "10.0.0.0/8"}, log), 0);
  QCOMPARE(runRecorder(QStringLiteral("dhclient"), {"-r", "vpn_VPN99"}, log), 0);
  QFile file(log);
  QVERIFY(file.open(QIODevice::ReadOnly));
  QCOMPARE(file.readAll(), QByteArray("route 'delete' '10.0.0.0/8'\ndhclient '-r' 'vpn_VPN99'\n"));
}

void TestRecordingBin::withoutLogRecordsNothing()
{
  QTemporaryDir dir;
  QProcess process;
  process.setWorkingDirectory(dir.path());
  QCOMPARE(runRecorder(QStringLiteral("route"), {"add", "1.2.3.0/24", "1.2.3.4"}, QString()), 0);
  QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

QTEST_GUILESS_MAIN(TestRecordingBin)
#include "tst_recordingbin.moc"
