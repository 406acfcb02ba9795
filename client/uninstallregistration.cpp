/*
 * Registers the program in the current user's uninstall list unless the machine-wide package
 * already covers its folder. The folder it runs from is compared with the InstallLocation the
 * machine key names. On a match, a per-user entry for the same folder is removed; otherwise the
 * entry is written once. On Windows, reads and removals go through the hive's Software key, so a
 * missing key is never created; elsewhere each key becomes an INI file under the user's config
 * folder.
 */
#include "uninstallregistration.h"

#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

namespace {

const QString UninstallKey = QStringLiteral(
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelmoVPN");
// Written by the Windows Installer package; its "InstallLocation" names the folder it installed.
const QString MachineKey = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Corvane\\VelmoVPN");
const QString InstallLocation = QStringLiteral("InstallLocation");

QString backslashed(const QString &applicationDir)
{
  QString dir = applicationDir;
  return dir.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

bool isUnderX86ProgramFiles(const QString &applicationDir)
{
  // Matches a whole path component, case-sensitively: "C:/Program Files (x86)/App" counts, while a
  // folder whose name merely contains those words does not.
  return backslashed(applicationDir)
      .split(QLatin1Char('\\'))
      .contains(QStringLiteral("Program Files (x86)"), Qt::CaseSensitive);
}

// Windows paths name the same folder whatever their letter case and trailing backslash.
bool sameFolder(QString a, QString b)
{
  while (a.endsWith(QLatin1Char('\\')))
    a.chop(1);
  while (b.endsWith(QLatin1Char('\\')))
    b.chop(1);
  // Trailing backslashes are dropped first, so "C:\App\" equals "c:\app". An empty value, as from
  // an absent key, never matches.
  return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

#ifdef Q_OS_WIN
// QSettings creates the registry key it is opened on wherever the user may, so a key that may
// be absent is reached as a group below its hive's "Software", which is always there.
int softwareEnd(const QString &keyPath)
{
  // 9 is the length of the backslash and "Software" together, so left() keeps the path up to
  // "Software", e.g. "HKEY_CURRENT_USER\Software\X" gives "HKEY_CURRENT_USER\Software".
  return keyPath.indexOf(QLatin1String("\\Software\\")) + 9;
}

std::unique_ptr<QSettings> softwareOf(const QString &keyPath)
{
  return std::make_unique<QSettings>(keyPath.left(softwareEnd(keyPath)), QSettings::NativeFormat);
}

QString groupBelowSoftware(const QString &keyPath)
{
  // The part after Software's trailing backslash, with QSettings' group separator "/", e.g.
  // "Microsoft/Windows/CurrentVersion/Uninstall/…".
  return keyPath.mid(softwareEnd(keyPath) + 1).replace(QLatin1Char('\\'), QLatin1Char('/'));
}
#endif

// One value of a key, read without creating the key.
QString valueOf(const QString &keyPath, const QString &name)
{
#ifdef Q_OS_WIN
  return softwareOf(keyPath)
      ->value(groupBelowSoftware(keyPath) + QLatin1Char('/') + name)
      .toString();
#else
  return UninstallRegistration::openKey(keyPath)->value(name).toString();
#endif
}

void removeKey(const QString &keyPath)
{
#ifdef Q_OS_WIN
  softwareOf(keyPath)->remove(groupBelowSoftware(keyPath));
#else
  QFile::remove(UninstallRegistration::openKey(keyPath)->fileName());
#endif
}

}  // namespace

namespace UninstallRegistration {

QString keyPath(const QString &applicationDir)
{
  // A copy under Program Files (x86) gets a key ending in "32", apart from the entry of a copy
  // elsewhere.
  return UninstallKey + (isUnderX86ProgramFiles(applicationDir) ? QStringLiteral("32") : QString());
}

std::unique_ptr<QSettings> openKey(const QString &keyPath)
{
#ifdef Q_OS_WIN
  return std::make_unique<QSettings>(keyPath, QSettings::NativeFormat);
#else
  // Backslashes become folder separators, so a key path maps to
  // "<config>/HKEY_CURRENT_USER/Software/…/<name>.ini".
  QString relative = keyPath;
  relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
  const QString configDir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return std::make_unique<QSettings>(configDir + QLatin1Char('/') + relative +
                                         QStringLiteral(".ini"),
                                     QSettings::IniFormat);
#endif
}

void registerProgram(const QString &applicationDir)
{
  const QString dir = backslashed(applicationDir);
  const QString userKey = keyPath(applicationDir);
  // The machine-wide package already lists this folder, so a per-user entry for it would list it a
  // second time and is removed instead.
  if (sameFolder(valueOf(MachineKey, InstallLocation), dir)) {
    if (sameFolder(valueOf(userKey, InstallLocation), dir))
      removeKey(userKey);
    return;
  }
  const std::unique_ptr<QSettings> key = openKey(userKey);
  // An entry that already has a DisplayName is kept as it is, so later starts do not rewrite it.
  if (!key->value(QStringLiteral("DisplayName"), QString()).toString().isEmpty())
    return;
  const QString nameSuffix =
      isUnderX86ProgramFiles(applicationDir) ? QStringLiteral(" 32") : QString();
  key->setValue(QStringLiteral("DisplayName"), QStringLiteral("VelmoVPN") + nameSuffix);
  key->setValue(QStringLiteral("DisplayVersion"), QStringLiteral(VELMOVPN_VERSION));
  key->setValue(QStringLiteral("Publisher"), QStringLiteral("Corvane"));
  key->setValue(QStringLiteral("UrlInfoAbout"), QStringLiteral("https://corvane.example/"));
  key->setValue(InstallLocation, dir);
  key->setValue(QStringLiteral("UninstallString"),
                QLatin1Char('"') + dir + QStringLiteral("\\uninstall.bat") + QLatin1Char('"'));
  key->setValue(QStringLiteral("NoModify"), 1);
  key->setValue(QStringLiteral("NoRepair"), 1);
}

}  // namespace UninstallRegistration
