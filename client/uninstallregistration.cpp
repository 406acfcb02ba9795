#include "uninstallregistration.h"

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
  return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

bool installedByMachinePackage(const QString &dir)
{
  const std::unique_ptr<QSettings> key = UninstallRegistration::openKey(MachineKey);
  return sameFolder(key->value(InstallLocation, QString()).toString(), dir);
}

}  // namespace

namespace UninstallRegistration {

QString keyPath(const QString &applicationDir)
{
  return UninstallKey + (isUnderX86ProgramFiles(applicationDir) ? QStringLiteral("32") : QString());
}

std::unique_ptr<QSettings> openKey(const QString &keyPath)
{
#ifdef Q_OS_WIN
  return std::make_unique<QSettings>(keyPath, QSettings::NativeFormat);
#else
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
  const std::unique_ptr<QSettings> key = openKey(keyPath(applicationDir));
  if (installedByMachinePackage(dir)) {
    if (sameFolder(key->value(InstallLocation, QString()).toString(), dir))
      key->remove(QString());
    return;
  }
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
