/*
 * Decides whether accounts other than trusted ones can alter a file or folder, either by name or
 * by open handle. On Windows it reads the owner and DACL and refuses an untrusted owner, a missing
 * DACL or an unreadable one. It then checks each allow entry that applies to the object itself
 * against the rights that matter for the kind. Elsewhere it reads stat and judges the owner uid,
 * the sticky bit, and the group and other write bits. Every failure to read counts as others may
 * change it.
 */
#include "writeaccess.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <vector>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// why may be null when the caller wants only the verdict.
void explain(QString *why, const QString &text)
{
  if (why)
    *why = text;
}

#ifdef Q_OS_WIN

// What lets an account put other code or text in the place of what the service uses.
DWORD changingRights(WriteAccess::Kind kind)
{
  // Rights that let any holder change the object whatever its kind, such as deleting it, rewriting
  // its rules or taking ownership.
  const DWORD always = DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL | MAXIMUM_ALLOWED;
  switch (kind) {
  // For a Parent, only removing an entry inside counts; adding one does not.
  case WriteAccess::Parent: return always | FILE_DELETE_CHILD;
  case WriteAccess::Folder:
    return always | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | GENERIC_WRITE;
  case WriteAccess::File: return always | FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE;
  }
  return always;
}

// The SID of the account this process runs as, copied so it outlives the token buffer. The result
// is empty on any failure, and sameSid treats an empty SID as no match.
QByteArray tokenUser()
{
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return QByteArray();
  DWORD size = 0;
  // This first call only learns the needed size. The buffer is quint64-aligned and one element
  // larger than size rounds down to.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<quint64> buffer(size / sizeof(quint64) + 1);
  QByteArray sid;
  if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    const PSID user = reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid;
    sid = QByteArray(static_cast<const char *>(user), int(GetLengthSid(user)));
  }
  CloseHandle(token);
  return sid;
}

// The service SID of the Windows Modules Installer, which owns the system's own files: a
// service's SID is S-1-5-80 followed by the SHA-1 of its upper-case name, so it is the same on
// every machine (and needs no lookup, which Wine does not answer).
QByteArray trustedInstaller()
{
  PSID sid = nullptr;
  if (!ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
                              &sid))
    return QByteArray();
  const QByteArray copy(static_cast<const char *>(sid), int(GetLengthSid(sid)));
  LocalFree(sid);
  return copy;
}

bool sameSid(PSID sid, const QByteArray &other)
{
  return !other.isEmpty() && EqualSid(sid, PSID(other.constData()));
}

bool trusted(PSID sid)
{
  // Both are looked up once per process and kept. An empty result matches nothing.
  static const QByteArray own = tokenUser();
  static const QByteArray installer = trustedInstaller();
  return IsWellKnownSid(sid, WinLocalSystemSid) ||
         IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || sameSid(sid, own) ||
         sameSid(sid, installer);
}

QString sidText(PSID sid)
{
  wchar_t *text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text))
    return QStringLiteral("an unreadable SID");
  const QString result = QString::fromWCharArray(text);
  LocalFree(text);
  return result;
}

// Deny rules are not weighed: a rule that allows a change is enough to refuse, which may refuse
// a folder that is in fact safe but never passes one that is not.
bool judge(PSID owner, PACL dacl, WriteAccess::Kind kind, QString *why)
{
  // An untrusted owner can rewrite the rules, so no entry needs reading. A null owner also
  // refuses, with an empty name in the reason.
  if (!owner || !trusted(owner)) {
    explain(why, QStringLiteral("it is owned by %1").arg(owner ? sidText(owner) : QString()));
    return true;
  }
  if (!dacl) {
    explain(why, QStringLiteral("it has no access rules, so everyone may change it"));
    return true;
  }
  ACL_SIZE_INFORMATION size;
  if (!GetAclInformation(dacl, &size, sizeof size, AclSizeInformation)) {
    explain(why, QStringLiteral("its access rules cannot be read"));
    return true;
  }
  for (DWORD i = 0; i < size.AceCount; ++i) {
    void *entry = nullptr;
    // An entry that cannot be read is passed over rather than refused.
    if (!GetAce(dacl, i, &entry))
      continue;
    const auto *header = static_cast<ACE_HEADER *>(entry);
    // Inherit-only entries apply only to children, not to this object, so they are skipped.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
      continue;
    auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(entry);
    const PSID sid = PSID(&allowed->SidStart);
    // An entry is passed over when it grants none of the kind's rights, or when it belongs to a
    // trusted account, the owner (already judged trusted) or OWNER RIGHTS. For example, a Users
    // entry with only FILE_ADD_FILE refuses a Folder but not a Parent.
    if (!(allowed->Mask & changingRights(kind)) || trusted(sid) || EqualSid(sid, owner) ||
        IsWellKnownSid(sid, WinCreatorOwnerRightsSid))
      continue;
    explain(why, QStringLiteral("%1 may change it").arg(sidText(sid)));
    return true;
  }
  return false;
}

bool judgeDescriptor(DWORD result, PSID owner, PACL dacl, PSECURITY_DESCRIPTOR descriptor,
                     WriteAccess::Kind kind, QString *why)
{
  if (result != ERROR_SUCCESS) {
    explain(why, QStringLiteral("its owner and access rules cannot be read"));
    return true;
  }
  const bool others = judge(owner, dacl, kind, why);
  // owner and dacl point into the descriptor, so it is freed only after judge has read them.
  LocalFree(descriptor);
  return others;
}

#else

bool judge(const struct stat &status, WriteAccess::Kind kind, QString *why)
{
  // Only root or this process's effective user may own it. Any other owner could change the mode
  // at will.
  if (status.st_uid != 0 && status.st_uid != ::geteuid()) {
    explain(why, QStringLiteral("it belongs to uid %1").arg(status.st_uid));
    return true;
  }
  // Others may add entries to a sticky folder but not rename or remove ours.
  if (kind == WriteAccess::Parent && S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX))
    return false;
  if (status.st_mode & S_IWOTH) {
    explain(why, QStringLiteral("every user may write to it"));
    return true;
  }
  // Group write by gid 0 passes, since that group is counted with root as trusted.
  if ((status.st_mode & S_IWGRP) && status.st_gid != 0) {
    explain(why, QStringLiteral("its group (gid %1) may write to it").arg(status.st_gid));
    return true;
  }
  return false;
}

#endif

}  // namespace

namespace WriteAccess {

#ifdef Q_OS_WIN

bool othersMayChange(const QString &path, Kind kind, QString *why)
{
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // GetNamedSecurityInfoW is given the path with native backslash separators.
  const QString native = QDir::toNativeSeparators(path);
  const DWORD result =
      GetNamedSecurityInfoW(reinterpret_cast<const wchar_t *>(native.utf16()), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                            &dacl, nullptr, &descriptor);
  return judgeDescriptor(result, owner, dacl, descriptor, kind, why);
}

bool othersMayChange(qintptr handle, Kind kind, QString *why)
{
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD result = GetSecurityInfo(HANDLE(handle), SE_FILE_OBJECT,
                                       OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       &owner, nullptr, &dacl, nullptr, &descriptor);
  return judgeDescriptor(result, owner, dacl, descriptor, kind, why);
}

#else

bool othersMayChange(const QString &path, Kind kind, QString *why)
{
  struct stat status;
  // stat follows symbolic links, so the link's target is judged rather than the link itself.
  if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
    explain(why, QStringLiteral("it cannot be read"));
    return true;
  }
  return judge(status, kind, why);
}

bool othersMayChange(qintptr handle, Kind kind, QString *why)
{
  struct stat status;
  if (::fstat(int(handle), &status) != 0) {
    explain(why, QStringLiteral("it cannot be read"));
    return true;
  }
  return judge(status, kind, why);
}

#endif

}  // namespace WriteAccess
