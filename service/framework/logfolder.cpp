#include "logfolder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>

#include <aclapi.h>

#include <vector>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const qintptr NoHandle = -1;

enum class Check { Usable, Missing, Link, Stranger };

#ifdef Q_OS_WIN
const wchar_t *wide(const QString &text)
{
  return reinterpret_cast<const wchar_t *>(text.utf16());
}

QString nativePath(const QString &folder, const QString &name)
{
  return QDir::toNativeSeparators(folder + QLatin1Char('/') + name);
}

bool isProcessUser(PSID sid)
{
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<quint64> buffer(size / sizeof(quint64) + 1);
  const bool same = GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
                    EqualSid(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid, sid);
  CloseHandle(token);
  return same;
}

// Asked of the open folder, not of its name, so the answer is about the folder that is used.
bool ownerTrusted(HANDLE folder)
{
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  const bool trusted = IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
                       IsWellKnownSid(owner, WinLocalSystemSid) || isProcessUser(owner);
  LocalFree(descriptor);
  return trusted;
}

// Without FILE_SHARE_DELETE nobody can rename the folder away while it is open; a reparse point
// (a junction or a symbolic link) is opened as itself, not followed.
Check openFolder(const QString &path, qintptr *handle)
{
  const HANDLE folder =
      CreateFileW(wide(QDir::toNativeSeparators(path)), READ_CONTROL | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE)
    return Check::Missing;
  BY_HANDLE_FILE_INFORMATION info;
  Check check = Check::Usable;
  if (!GetFileInformationByHandle(folder, &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    check = Check::Missing;
  else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    check = Check::Link;
  else if (!ownerTrusted(folder))
    check = Check::Stranger;
  if (check == Check::Usable)
    *handle = qintptr(folder);
  else
    CloseHandle(folder);
  return check;
}

// Append-only access: every write lands at the end. A link in the file's place is opened as
// itself and then refused, as is a file that has another name too.
qintptr openFile(const QString &folder, qintptr, const QString &name, bool *refused)
{
  const HANDLE file =
      CreateFileW(wide(nativePath(folder, name)), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return NoHandle;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(file, &info) &&
      !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
      info.nNumberOfLinks == 1)
    return qintptr(file);
  CloseHandle(file);
  *refused = true;
  return NoHandle;
}

bool writeAll(qintptr file, const QByteArray &bytes)
{
  DWORD written = 0;
  return WriteFile(HANDLE(file), bytes.constData(), DWORD(bytes.size()), &written, nullptr) &&
         written == DWORD(bytes.size());
}

void closeHandle(qintptr handle)
{
  CloseHandle(HANDLE(handle));
}

qint64 fileSize(const QString &folder, qintptr, const QString &name)
{
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide(nativePath(folder, name)), GetFileExInfoStandard, &data))
    return 0;
  return (qint64(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool renameFile(const QString &folder, qintptr, const QString &from, const QString &to)
{
  return MoveFileExW(wide(nativePath(folder, from)), wide(nativePath(folder, to)),
                     MOVEFILE_REPLACE_EXISTING);
}
#else
// Stands for the platform's owners: the system account is root, and the service's own account
// the user it runs as.
bool ownerTrusted(uid_t owner)
{
  return owner == 0 || owner == ::geteuid();
}

Check openFolder(const QString &path, qintptr *handle)
{
  const QByteArray name = QFile::encodeName(path);
  const int folder = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat status;
  if (folder < 0)
    return ::lstat(name.constData(), &status) == 0 && S_ISLNK(status.st_mode) ? Check::Link
                                                                              : Check::Missing;
  if (::fstat(folder, &status) != 0 || !ownerTrusted(status.st_uid)) {
    ::close(folder);
    return Check::Stranger;
  }
  *handle = folder;
  return Check::Usable;
}

// Relative to the open folder; never through a link, and never blocking on a pipe put in the
// file's place.
qintptr openFile(const QString &, qintptr folder, const QString &name, bool *refused)
{
  const int file =
      ::openat(int(folder), QFile::encodeName(name).constData(),
               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (file < 0) {
    *refused = errno == ELOOP;
    return NoHandle;
  }
  struct stat status;
  if (::fstat(file, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1)
    return file;
  ::close(file);
  *refused = true;
  return NoHandle;
}

bool writeAll(qintptr file, const QByteArray &bytes)
{
  qint64 done = 0;
  while (done < bytes.size()) {
    const ssize_t written =
        ::write(int(file), bytes.constData() + done, size_t(bytes.size() - done));
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return false;
    done += written;
  }
  return true;
}

void closeHandle(qintptr handle)
{
  ::close(int(handle));
}

qint64 fileSize(const QString &, qintptr folder, const QString &name)
{
  struct stat status;
  if (::fstatat(int(folder), QFile::encodeName(name).constData(), &status, AT_SYMLINK_NOFOLLOW) !=
          0 ||
      !S_ISREG(status.st_mode))
    return 0;
  return status.st_size;
}

bool renameFile(const QString &, qintptr folder, const QString &from, const QString &to)
{
  return ::renameat(int(folder), QFile::encodeName(from).constData(), int(folder),
                    QFile::encodeName(to).constData()) == 0;
}
#endif

}  // namespace

LogFolder::LogFolder(const QString &path) : path(path)
{
  switch (openFolder(path, &handle)) {
  case Check::Usable: folderState = Usable; break;
  case Check::Missing: folderState = Missing; break;
  case Check::Link:
    folderState = Refused;
    refusalText =
        QStringLiteral("The log folder %1 is not used: it is a link or junction.").arg(path);
    break;
  case Check::Stranger:
    folderState = Refused;
    refusalText = QStringLiteral(
                      "The log folder %1 is not used: it is owned neither by the Administrators "
                      "group, the system account nor the account the service runs as.")
                      .arg(path);
    break;
  }
}

LogFolder::~LogFolder()
{
  if (handle != NoHandle)
    closeHandle(handle);
}

LogFolder::State LogFolder::state() const
{
  return folderState;
}

QString LogFolder::refusal() const
{
  return refusalText;
}

bool LogFolder::append(const QString &name, const QByteArray &bytes)
{
  if (folderState != Usable)
    return false;
  bool refused = false;
  const qintptr file = openFile(path, handle, name, &refused);
  if (refused) {
    refusalText =
        QStringLiteral("The log file %1/%2 is not written: it is a link or has more than one name.")
            .arg(path, name);
  }
  if (file == NoHandle)
    return false;
  const bool written = writeAll(file, bytes);
  closeHandle(file);
  return written;
}

qint64 LogFolder::size(const QString &name) const
{
  return folderState == Usable ? fileSize(path, handle, name) : 0;
}

bool LogFolder::rename(const QString &from, const QString &to)
{
  return folderState == Usable && renameFile(path, handle, from, to);
}
