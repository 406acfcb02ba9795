/*
 * Checks whether ProgramFolder judges that someone else could change the folder holding a program,
 * its parent, the program, a named helper or a library beside it. init builds top/app with three
 * empty files and sets both folders to 0755. Each row then changes one entry with chown or chmod
 * and names the path that must be reported, or none. unsafePath() is compared by canonical path,
 * and isSafe() and an empty reason() must agree with it.
 */
#include "programfolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Used as both the user and the group id of a stranger in the chown rows.
const uid_t Nobody = 65534;

bool touch(const QString &path)
{
  QFile file(path);
  return file.open(QIODevice::WriteOnly);
}

}  // namespace

// A program in <temp>/top/app with a manager and a library beside it; each row changes one
// entry's owner or mode and names the path that must be found.
class TestProgramFolder : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void judgesEveryPathTheServiceUses_data();
  void judgesEveryPathTheServiceUses();
  void missingProgramIsUnsafe();

 private:
  QString path(const QString &name) const { return QDir(dir->path()).filePath(name); }
  QScopedPointer<QTemporaryDir> dir;
};

void TestProgramFolder::init()
{
  dir.reset(new QTemporaryDir);
  QVERIFY(QDir(dir->path()).mkpath(QStringLiteral("top/app")));
  for (const char *name : {"top/app/host", "top/app/velmovpnman", "top/app/libhelper.so.1"})
    QVERIFY(touch(path(QLatin1String(name))));
  // Both folders start at 0755, so a row that changes one entry sees every other path as safe.
  for (const char *name : {"top", "top/app"})
    QVERIFY(QFile::setPermissions(path(QLatin1String(name)),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                      QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                      QFile::ExeOther));
}

void TestProgramFolder::judgesEveryPathTheServiceUses_data()
{
  QTest::addColumn<QString>("entry");
  QTest::addColumn<int>("mode");
  QTest::addColumn<bool>("strangerOwns");
  QTest::addColumn<bool>("strangerGroup");
  QTest::addColumn<QString>("unsafe");

  // clang-format off
  QTest::newRow("all safe") << "top/app" << 0755 << false << false << QString();
  QTest::newRow("folder writable by everyone") << "top/app" << 0777 << false << false << "top/app";
  // The sticky bit does not make the program's own folder acceptable, while the same mode on the
  // parent does, as the sticky parent row expects.
  QTest::newRow("sticky folder writable by everyone") << "top/app" << 01777 << false << false << "top/app";
  QTest::newRow("folder writable by another group") << "top/app" << 0775 << false << true << "top/app";
  // Another group may read and search the folder; only write rights or a foreign owner make a path
  // unsafe.
  QTest::newRow("folder readable by another group") << "top/app" << 0755 << false << true << QString();
  QTest::newRow("folder of another user") << "top/app" << 0755 << true << false << "top/app";
  QTest::newRow("parent writable by everyone") << "top" << 0777 << false << false << "top";
  QTest::newRow("sticky parent writable by everyone") << "top" << 01777 << false << false << QString();
  QTest::newRow("parent of another user") << "top" << 0755 << true << false << "top";
  QTest::newRow("program writable by everyone") << "top/app/host" << 0666 << false << false << "top/app/host";
  QTest::newRow("manager writable by another group") << "top/app/velmovpnman" << 0664 << false << true << "top/app/velmovpnman";
  // The library is not among the names passed to ProgramFolder, yet its owner is still judged.
  QTest::newRow("library of another user") << "top/app/libhelper.so.1" << 0644 << true << false << "top/app/libhelper.so.1";
  // clang-format on
}

void TestProgramFolder::judgesEveryPathTheServiceUses()
{
  QFETCH(QString, entry);
  QFETCH(int, mode);
  QFETCH(bool, strangerOwns);
  QFETCH(bool, strangerGroup);
  QFETCH(QString, unsafe);
  if ((strangerOwns || strangerGroup) && ::geteuid() != 0)
    QSKIP("only root can give a file to another user");
  const QByteArray name = QFile::encodeName(path(entry));
  if (strangerOwns || strangerGroup)
    QCOMPARE(::chown(name.constData(), strangerOwns ? Nobody : uid_t(-1),
                     strangerGroup ? Nobody : gid_t(-1)),
             0);
  QCOMPARE(::chmod(name.constData(), mode_t(mode)), 0);

  // There is no vpncmd in the folder; the "all safe" row shows that a named helper which is absent
  // does not make the folder unsafe.
  const ProgramFolder folder(path(QStringLiteral("top/app/host")),
                             {QStringLiteral("velmovpnman"), QStringLiteral("vpncmd")});
  QCOMPARE(folder.unsafePath(),
           unsafe.isEmpty() ? QString() : QFileInfo(path(unsafe)).canonicalFilePath());
  QCOMPARE(folder.isSafe(), unsafe.isEmpty());
  QCOMPARE(folder.reason().isEmpty(), unsafe.isEmpty());
}

void TestProgramFolder::missingProgramIsUnsafe()
{
  // A program path that does not exist is judged unsafe.
  QVERIFY(!ProgramFolder(path(QStringLiteral("top/app/gone"))).isSafe());
}

QTEST_GUILESS_MAIN(TestProgramFolder)
#include "tst_programfolder.moc"
