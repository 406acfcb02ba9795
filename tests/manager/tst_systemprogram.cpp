/*
 * Tests how system programs are found and run. findIn looks only in the given absolute folders and
 * returns the first executable file there. directories splits PATH and drops empty entries.
 * resolve keeps a name that is already a full path. A running manager whose PATH lacks dhclient
 * runs nothing for it and logs that once. The folder test builds a temporary tree and moves the
 * current folder into it, so any relative lookup would find a program.
 */
#include "fakevpncmd.h"
#include "frameclient.h"
#include "managerprocess.h"
#include "systemprogram.h"
#include "testpaths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Writes a shell script that exits 0; with executable false it keeps its default permissions as a
// non-executable decoy. Returns false if opening, writing or setting permissions fails.
bool writeProgram(const QString &path, bool executable = true)
{
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\nexit 0\n") <= 0)
    return false;
  return !executable || file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

const QString NotPresent = QStringLiteral("dhclient is not present on this system; it is not run.");

}  // namespace

class TestSystemProgram : public QObject {
  Q_OBJECT
 private slots:
  void findsOnlyInTheGivenFolders_data();
  void findsOnlyInTheGivenFolders();
  void searchPathHasNoCurrentFolder();
  void fullPathIsKept();
  void missingProgramIsNotRunAndNamedOnce();
};

void TestSystemProgram::findsOnlyInTheGivenFolders_data()
{
  QTest::addColumn<QString>("name");
  QTest::addColumn<QStringList>("folders");
  QTest::addColumn<QString>("found");
  // Each row gives a name, folders under the temporary dir ("relative" stays relative), and the
  // folder expected to hold the hit, where empty means not found.
  QTest::newRow("first folder that holds it") << "route" << QStringList{"empty", "a", "b"} << "a";
  QTest::newRow("not there") << "dhclient" << QStringList{"a", "b"} << QString();
  // a/plain lacks the execute bit, so the search goes on to b/plain.
  QTest::newRow("not executable") << "plain" << QStringList{"a", "b"} << "b";
  QTest::newRow("a relative folder is not looked in")
      << "route" << QStringList{"relative", "b"} << "b";
  // "." is the temporary dir, where a/route exists, yet a name holding a slash gives nothing.
  QTest::newRow("a name with a folder is not looked up")
      << "a/route" << QStringList{"empty", "."} << QString();
  QTest::newRow("no name") << "" << QStringList{"a"} << QString();
}

void TestSystemProgram::findsOnlyInTheGivenFolders()
{
  QFETCH(QString, name);
  QFETCH(QStringList, folders);
  QFETCH(QString, found);
  QTemporaryDir dir;
  for (const char *folder : {"empty", "a", "b"})
    QVERIFY(QDir(dir.path()).mkpath(QLatin1String(folder)));
  QVERIFY(writeProgram(dir.filePath(QStringLiteral("a/route"))));
  QVERIFY(writeProgram(dir.filePath(QStringLiteral("b/route"))));
  QVERIFY(writeProgram(dir.filePath(QStringLiteral("a/plain")), false));
  QVERIFY(writeProgram(dir.filePath(QStringLiteral("b/plain"))));
  // The relative folder would hold a route too, seen from the test's current folder.
  QVERIFY(QDir::setCurrent(dir.filePath(QStringLiteral("a"))));
  QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("a/relative")));
  QVERIFY(writeProgram(dir.filePath(QStringLiteral("a/relative/route"))));

  QStringList absolute;
  for (const QString &folder : folders)
    absolute.append(folder == QLatin1String("relative") ? folder : dir.filePath(folder));
  // The expected path is dir/found/name, for example dir/a/route in the first row.
  QCOMPARE(SystemProgram::findIn(name, absolute),
           found.isEmpty() ? QString() : dir.filePath(found + QLatin1Char('/') + name));
}

// An empty entry in PATH would stand for the current folder.
void TestSystemProgram::searchPathHasNoCurrentFolder()
{
  const QByteArray saved = qgetenv("PATH");
  // The middle and trailing entries are empty; both must be dropped with the order kept.
  qputenv("PATH", "/first::/second:");
  QCOMPARE(SystemProgram::directories(), (QStringList{"/first", "/second"}));
  // Restores PATH for the tests that follow.
  qputenv("PATH", saved);
}

void TestSystemProgram::fullPathIsKept()
{
  QCOMPARE(SystemProgram::resolve(QStringLiteral("/opt/velmo/vpncmd")),
           QStringLiteral("/opt/velmo/vpncmd"));
}

// Each disconnect asks for dhclient; where it is missing nothing is run, the log says so once,
// and the sequence goes on to its reply.
void TestSystemProgram::missingProgramIsNotRunAndNamedOnce()
{
  QTemporaryDir bin;
  // A recording route in the manager's working folder would show in routeLog if it were run from
  // there, and routeLog must stay empty.
  QVERIFY(QFile::link(TestPaths::recordingBinDir() + QStringLiteral("/route"),
                      bin.filePath(QStringLiteral("route"))));
  // A dhclient in the manager's current folder is no system command either.
  QVERIFY(writeProgram(bin.filePath(QStringLiteral("dhclient"))));
  FakeVpncmd fake;
  QVERIFY(fake.isValid());
  fake.setAdapterPresent(true);
  ManagerProcess manager(fake.copyManager());
  // The test relies on dhclient being absent from /usr/bin and /bin.
  manager.environment().insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
  manager.process().setWorkingDirectory(bin.path());
  QVERIFY2(manager.start(), qPrintable(manager.log() + manager.errorOutput()));
  FrameClient client;
  QVERIFY(client.connectTo(manager.port()));
  // Two disconnects, each answered, while the not-present line is still counted only once.
  for (int id : {1, 2}) {
    client.send(QStringLiteral(R"({"action":"disconnect","msg_id":%1})").arg(id));
    QVERIFY(!client.takeMessage().isEmpty());
  }
  QCOMPARE(manager.logCount(NotPresent), 1);
  QCOMPARE(manager.logCount(QStringLiteral("ERROR :: Cannot run")), 0);
  QVERIFY(manager.routeLog().isEmpty());
}

QTEST_GUILESS_MAIN(TestSystemProgram)
#include "tst_systemprogram.moc"
