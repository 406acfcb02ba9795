/*
 * Tests LogFolder's checks on a log folder and on the files in it, and ServiceLog's bounded
 * append. A folder is Usable only when it is a plain directory owned by this user that no other
 * account may write. A link, a stranger's folder or a folder writable by others, even a sticky
 * one, is Refused with a fixed reason. A missing folder, or a file in its place, is Missing with
 * no reason. Appends must not write through a symbolic link, a dangling link, a second hard link
 * or a pipe. Cases that need root are skipped otherwise.
 */
#include "logfolder.h"
#include "servicelog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Used as both user and group id for a folder that must belong to someone else.
const uid_t Nobody = 65534;
// The reason text that follows the "The log folder %1 is not used: " prefix.
const QString Owners = QStringLiteral(
    "it is owned neither by the Administrators group, the system account nor the account the "
    "service runs as.");
const QString Writers = QStringLiteral(
    "accounts other than the Administrators group, the system account and the account the "
    "service runs as may add, remove or change files in it.");

QByteArray contents(const QString &path)
{
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write(const QString &path, const QByteArray &bytes)
{
  QFile file(path);
  // True only when every byte was written.
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

class TestLogFolder : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();
  void folderIsChecked_data();
  void folderIsChecked();
  void fileInPlaceIsRefused_data();
  void fileInPlaceIsRefused();
  void appendsToAPlainFile();
  void boundedLogKeepsTwoFiles();

 private:
  QString path(const QString &name) const { return dir->filePath(name); }
  QScopedPointer<QTemporaryDir> dir;
};

void TestLogFolder::init()
{
  dir.reset(new QTemporaryDir);
  // Each test gets a real "log" folder. The link row points at it, and the checks confirm nothing
  // is written into it.
  QVERIFY(QDir(dir->path()).mkpath(QStringLiteral("log")));
}

void TestLogFolder::cleanup()
{
  dir.reset();
}

void TestLogFolder::folderIsChecked_data()
{
  QTest::addColumn<QString>("setup");
  QTest::addColumn<int>("state");
  QTest::addColumn<QString>("refusal");
  QTest::newRow("own folder") << "own" << int(LogFolder::Usable) << QString();
  QTest::newRow("missing folder") << "missing" << int(LogFolder::Missing) << QString();
  // A regular file named "folder" counts as Missing rather than Refused, and gives no reason.
  QTest::newRow("a file in its place") << "file" << int(LogFolder::Missing) << QString();
  QTest::newRow("a link to an own folder")
      << "link" << int(LogFolder::Refused) << "it is a link or junction.";
  QTest::newRow("a stranger's folder") << "stranger" << int(LogFolder::Refused) << Owners;
  QTest::newRow("own folder everyone may write")
      << "everyone writes" << int(LogFolder::Refused) << Writers;
  QTest::newRow("sticky own folder everyone may write")
      << "everyone writes, sticky" << int(LogFolder::Refused) << Writers;
  QTest::newRow("own folder another group may write")
      << "group writes" << int(LogFolder::Refused) << Writers;
}

void TestLogFolder::folderIsChecked()
{
  QFETCH(QString, setup);
  QFETCH(int, state);
  QFETCH(QString, refusal);
  const QString folder = path(QStringLiteral("folder"));
  if (setup == QLatin1String("own"))
    QVERIFY(QDir().mkdir(folder));
  if (setup == QLatin1String("file"))
    QVERIFY(write(folder, "x"));
  if (setup == QLatin1String("link"))
    QVERIFY(QFile::link(path(QStringLiteral("log")), folder));
  if (setup == QLatin1String("stranger")) {
    if (::geteuid() != 0)
      QSKIP("only root can give a folder to another user");
    QVERIFY(QDir().mkdir(folder));
    QCOMPARE(::chown(QFile::encodeName(folder).constData(), Nobody, Nobody), 0);
  }
  if (setup.endsWith(QLatin1String("writes")) || setup.endsWith(QLatin1String("sticky"))) {
    QVERIFY(QDir().mkdir(folder));
    const QByteArray name = QFile::encodeName(folder);
    if (setup.startsWith(QLatin1String("group"))) {
      if (::geteuid() != 0)
        QSKIP("only root can give a folder to another group");
      // uid -1 keeps the owner, so only the group changes.
      QCOMPARE(::chown(name.constData(), uid_t(-1), Nobody), 0);
    }
    const mode_t everyone = setup.endsWith(QLatin1String("sticky")) ? 01777 : 0777;
    // The group row gets 0775, so only the group may write. The others get 0777, or 01777 where
    // the sticky bit must not save the folder.
    QCOMPARE(::chmod(name.constData(), setup.startsWith(QLatin1String("group")) ? 0775 : everyone),
             0);
  }

  LogFolder log(folder);
  QCOMPARE(int(log.state()), state);
  QCOMPARE(log.refusal(),
           refusal.isEmpty()
               ? QString()
               : QStringLiteral("The log folder %1 is not used: ").arg(folder) + refusal);
  // Append must succeed exactly when the folder is Usable.
  QCOMPARE(log.append(QStringLiteral("velmovpnman.log"), "line\n"), state == LogFolder::Usable);
  // In the link row, an append through "folder" would land here.
  QCOMPARE(QFileInfo::exists(path(QStringLiteral("log/velmovpnman.log"))), false);
}

void TestLogFolder::fileInPlaceIsRefused_data()
{
  QTest::addColumn<QString>("setup");
  QTest::addColumn<bool>("reported");
  QTest::newRow("a link to another file") << "link" << true;
  QTest::newRow("a dangling link") << "dangling" << true;
  QTest::newRow("a second name of another file") << "hardlink" << true;
  // A pipe is refused without any reason being reported.
  QTest::newRow("a pipe") << "fifo" << false;
}

// Whatever stands in the file's place, nothing is written through it.
void TestLogFolder::fileInPlaceIsRefused()
{
  QFETCH(QString, setup);
  QFETCH(bool, reported);
  const QString target = path(QStringLiteral("target"));
  QVERIFY(write(target, "untouched\n"));
  const QString file = path(QStringLiteral("log/velmovpnman.log"));
  const QByteArray name = QFile::encodeName(file);
  if (setup == QLatin1String("link"))
    QVERIFY(QFile::link(target, file));
  if (setup == QLatin1String("dangling"))
    QVERIFY(QFile::link(path(QStringLiteral("nowhere")), file));
  if (setup == QLatin1String("hardlink"))
    QCOMPARE(::link(QFile::encodeName(target).constData(), name.constData()), 0);
  if (setup == QLatin1String("fifo"))
    QCOMPARE(::mkfifo(name.constData(), 0644), 0);

  LogFolder log(path(QStringLiteral("log")));
  QCOMPARE(log.state(), LogFolder::Usable);
  QVERIFY(!log.append(QStringLiteral("velmovpnman.log"), "planted\n"));
  QCOMPARE(contents(target), QByteArray("untouched\n"));
  // The dangling link's target must not be created.
  QVERIFY(!QFileInfo::exists(path(QStringLiteral("nowhere"))));
  QCOMPARE(log.refusal(),
           reported ? QStringLiteral("The log file %1 is not written: it is a link or has more "
                                     "than one name.")
                          .arg(file)
                    : QString());
}

void TestLogFolder::appendsToAPlainFile()
{
  LogFolder log(path(QStringLiteral("log")));
  QVERIFY(log.append(QStringLiteral("velmovpnman.log"), "one\n"));
  QVERIFY(log.append(QStringLiteral("velmovpnman.log"), "два\n"));
  QCOMPARE(contents(path(QStringLiteral("log/velmovpnman.log"))), QByteArray("one\nдва\n"));
  // "one\n" is 4 bytes and "два\n" is 3 two-byte letters plus a newline, 7 bytes, so 11.
  QCOMPARE(log.size(QStringLiteral("velmovpnman.log")), qint64(11));
  QCOMPARE(log.refusal(), QString());
}

void TestLogFolder::boundedLogKeepsTwoFiles()
{
  qputenv("VELMOVPN_LOG_DIR", QFile::encodeName(path(QStringLiteral("log"))));
  const QString name = QStringLiteral("velmovpnman-console.log");
  for (const char *chunk : {"first\n", "second\n", "third\n"})
    ServiceLog::append(name, chunk, 10);
  QCOMPARE(contents(path(QStringLiteral("log/velmovpnman-console.log"))), QByteArray("third\n"));
  QCOMPARE(contents(path(QStringLiteral("log/velmovpnman-console.1.log"))), QByteArray("second\n"));
  // A chunk larger than a file keeps its end.
  ServiceLog::append(name, "0123456789abc", 10);
  // The 13-byte chunk keeps its last 10 bytes, and "third\n" moves to .1.
  QCOMPARE(contents(path(QStringLiteral("log/velmovpnman-console.log"))), QByteArray("3456789abc"));
  QCOMPARE(contents(path(QStringLiteral("log/velmovpnman-console.1.log"))), QByteArray("third\n"));
}

QTEST_GUILESS_MAIN(TestLogFolder)
#include "tst_logfolder.moc"
