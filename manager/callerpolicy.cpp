/*
 * Decides whether a caller may make a changing request, against the group named in the
 * AllowedCallers setting. allows() lets every caller through while the setting is empty and
 * otherwise asks the platform's allowsCaller(). On Windows the group name becomes a SID, which is
 * checked against the token of the caller's process. Elsewhere the caller's uid is looked up, and
 * the groups of that user are searched for the group's gid. On Windows the setting is a value in
 * the registry key from PublishedManager::location(). Elsewhere it is the first line of a file in
 * the program directory.
 */
#include "callerpolicy.h"

#include "publishedmanager.h"

#include <QFile>
#include <QSettings>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>
#endif

namespace {

const char SettingName[] = "AllowedCallers";

bool isAdministrators(const QString &group)
{
  // Case-insensitive, so "administrators" also names the administrators.
  return group.compare(QLatin1String("Administrators"), Qt::CaseInsensitive) == 0;
}

void explain(QString *reason, const QString &text)
{
  if (reason)
    *reason = text;
}

#ifdef Q_OS_WIN

QByteArray groupSid(const QString &group)
{
  // SECURITY_MAX_SID_SIZE holds any SID; sidSize goes in as the buffer size and comes back as the
  // size used.
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof sid;
  if (isAdministrators(group)) {
    // The built-in SID does not depend on what name the system gives the group.
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &sidSize))
      return QByteArray();
  } else {
    wchar_t domain[256];
    DWORD domainSize = 256;
    SID_NAME_USE use;
    // The name is looked up on the local machine; any failure, including a domain name over 256
    // characters, gives an empty SID.
    if (!LookupAccountNameW(nullptr, reinterpret_cast<const wchar_t *>(group.utf16()), sid,
                            &sidSize, domain, &domainSize, &use))
      return QByteArray();
  }
  // Only the SID's own length is kept, not the whole buffer.
  return QByteArray(reinterpret_cast<const char *>(sid), int(GetLengthSid(sid)));
}

// Membership as the caller's own token has it: an administrator whose programs run without
// elevation holds the Administrators group for denial only, and is not counted.
bool isMember(qint64 processId, const QByteArray &sid)
{
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(processId));
  if (!process)
    return false;
  HANDLE token = nullptr;
  HANDLE identification = nullptr;
  BOOL member = FALSE;
  // CheckTokenMembership needs an impersonation token, so the process's primary token is
  // duplicated at identification level.
  if (OpenProcessToken(process, TOKEN_QUERY | TOKEN_DUPLICATE, &token) &&
      DuplicateToken(token, SecurityIdentification, &identification))
    CheckTokenMembership(identification, PSID(sid.constData()), &member);
  if (identification)
    CloseHandle(identification);
  if (token)
    CloseHandle(token);
  CloseHandle(process);
  // If the process, its token or the duplicate cannot be opened, the caller counts as no member.
  return member;
}

bool allowsCaller(const QString &allowed, const FarEnd::Caller &caller, QString *reason)
{
  if (caller.processId == 0) {
    explain(reason, QStringLiteral("the caller's process cannot be told"));
    return false;
  }
  const QByteArray sid = groupSid(allowed);
  if (sid.isEmpty()) {
    explain(reason, QStringLiteral("there is no local group named %1").arg(allowed));
    return false;
  }
  if (isMember(caller.processId, sid))
    return true;
  explain(reason, QStringLiteral("not a member of %1").arg(allowed));
  return false;
}

#else

// Root and its group stand for the Administrators, as elsewhere in the stand-ins.
bool isMember(uid_t uid, gid_t group)
{
  struct passwd entry;
  struct passwd *found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || !found)
    return false;
  // The first try has room for 64 groups. When that is too few, getgrouplist fails and sets count
  // to the number needed, and the second call uses a vector resized to that number.
  int count = 64;
  std::vector<gid_t> groups(size_t(count), 0);
  if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    groups.resize(size_t(count));
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0)
      return false;
  }
  // count now holds the number of groups actually stored; the user's primary group is among them.
  groups.resize(size_t(count));
  for (gid_t each : groups) {
    if (each == group)
      return true;
  }
  return false;
}

bool allowsCaller(const QString &allowed, const FarEnd::Caller &caller, QString *reason)
{
  // A negative uid means the caller's user could not be found.
  if (caller.uid < 0) {
    explain(reason, QStringLiteral("the caller's user cannot be told"));
    return false;
  }
  const uid_t uid = uid_t(caller.uid);
  if (isAdministrators(allowed)) {
    // Root itself, or any user in group 0, counts as an administrator.
    if (uid == 0 || isMember(uid, 0))
      return true;
    explain(reason, QStringLiteral("not an administrator"));
    return false;
  }
  struct group entry;
  struct group *found = nullptr;
  char buffer[4096];
  const QByteArray name = allowed.toLocal8Bit();
  // Any lookup failure, including a buffer too small for the entry, is reported as no such group.
  if (::getgrnam_r(name.constData(), &entry, buffer, sizeof buffer, &found) != 0 || !found) {
    explain(reason, QStringLiteral("there is no local group named %1").arg(allowed));
    return false;
  }
  if (isMember(uid, found->gr_gid))
    return true;
  explain(reason, QStringLiteral("not a member of %1").arg(allowed));
  return false;
}

#endif

}  // namespace

CallerPolicy::CallerPolicy(const QString &programDirectory)
    : settingFile(programDirectory + QLatin1Char('/') + QLatin1String(SettingName))
{
}

QString CallerPolicy::allowedCallers() const
{
#ifdef Q_OS_WIN
  const QSettings parameters(PublishedManager::location(), QSettings::NativeFormat);
  return parameters.value(QLatin1String(SettingName)).toString().trimmed();
#else
  QFile file(settingFile);
  if (!file.open(QIODevice::ReadOnly))
    return QString();
  // Only the first line is used, trimmed. A missing or unreadable file gives an empty setting, so
  // every caller is allowed.
  return QString::fromUtf8(file.readLine()).trimmed();
#endif
}

bool CallerPolicy::allows(const QString &allowed, const FarEnd::Caller &caller, QString *reason)
{
  // With an empty setting the caller is not looked up at all and `reason` is left as it was.
  return allowed.isEmpty() || allowsCaller(allowed, caller, reason);
}
