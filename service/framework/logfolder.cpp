/*
 * Appends to, measures and renames files in one log folder, which is opened once and held by its
 * handle. Every later file operation names its file relative to that handle, so it acts on the
 * folder that was checked, not on whatever the path names later. On opening, the folder must be a
 * real directory, not a link or junction, owned by an account the code accepts, and not changeable
 * by other accounts. Any failure leaves it Missing or Refused, with a refusal text. On Windows,
 * the relative opens and the rename go through ntdll; elsewhere, through openat, fstatat and
 * renameat.
 */
#include "logfolder.h"

#include "writeaccess.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>

#include <aclapi.h>

#include <cstddef>
#include <cstring>

#include <vector>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Marks a missing handle: openFile returns it on failure, and the destructor closes the folder
// handle only when it differs from this.
const qintptr NoHandle = -1;

// Result of openFolder, which the constructor maps as follows: Usable and Missing keep their
// names, and Link, Stranger and Writable all become Refused with their own text.
enum class Check { Usable, Missing, Link, Stranger, Writable };

#ifdef Q_OS_WIN
// The native file interface, which alone opens a name relative to an open folder. Declared here
// as the platform documents it, and found in ntdll at run time.
typedef LONG NtStatus;

// Length and MaximumLength count bytes, not characters, and the name needs no terminating null.
struct NtUnicodeString {
  USHORT Length;
  USHORT MaximumLength;
  PWSTR Buffer;
};

struct NtObjectAttributes {
  ULONG Length;
  HANDLE RootDirectory;
  NtUnicodeString *ObjectName;
  ULONG Attributes;
  PVOID SecurityDescriptor;
  PVOID SecurityQualityOfService;
};

struct NtIoStatusBlock {
  union {
    NtStatus Status;
    PVOID Pointer;
  };
  ULONG_PTR Information;
};

// FILE_RENAME_INFORMATION: the new name is taken relative to RootDirectory.
struct NtRenameInformation {
  BOOLEAN ReplaceIfExists;
  HANDLE RootDirectory;
  ULONG FileNameLength;
  // The one-element array only marks where the name starts; renameFile allocates the real space
  // after it.
  WCHAR FileName[1];
};

typedef NtStatus(NTAPI *NtCreateFileFunction)(PHANDLE, ACCESS_MASK, NtObjectAttributes *,
                                              NtIoStatusBlock *, PLARGE_INTEGER, ULONG, ULONG,
                                              ULONG, ULONG, PVOID, ULONG);
typedef NtStatus(NTAPI *NtSetInformationFileFunction)(HANDLE, NtIoStatusBlock *, PVOID, ULONG, int);

const ULONG ObjCaseInsensitive = 0x40;
// Fails the open at any reparse point on the way, where the folder handle alone would not.
const ULONG ObjDontReparse = 0x1000;
const ULONG FileOpen = 1;
const ULONG FileOpenIf = 3;
const ULONG FileSynchronousIoNonalert = 0x20;
const ULONG FileNonDirectoryFile = 0x40;
const ULONG FileOpenReparsePoint = 0x00200000;
const int FileRenameInformationClass = 10;

// Returns null when ntdll does not export the name, and each caller checks for that before
// calling.
template <typename Function>
Function ntdll(const char *name)
{
  return reinterpret_cast<Function>(
      reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

// `name` in the held folder, never through a reparse point: a link in the file's place is
// opened as itself and then refused by the caller.
HANDLE openRelative(qintptr folder, const QString &name, ACCESS_MASK access, ULONG disposition)
{
  // Static, so the lookup happens once per process.
  static const auto create = ntdll<NtCreateFileFunction>("NtCreateFile");
  if (!create)
    return INVALID_HANDLE_VALUE;
  // Copied because data() on a copy yields the writable buffer the structure wants. A 15-character
  // name gives a length of 30 bytes.
  QString native = name;
  NtUnicodeString objectName = {USHORT(native.size() * 2), USHORT(native.size() * 2),
                                reinterpret_cast<PWSTR>(native.data())};
  // RootDirectory makes the name relative to the held folder, not to the current directory.
  NtObjectAttributes attributes = {sizeof(NtObjectAttributes),          HANDLE(folder), &objectName,
                                   ObjCaseInsensitive | ObjDontReparse, nullptr,        nullptr};
  NtIoStatusBlock status = {};
  HANDLE file = INVALID_HANDLE_VALUE;
  const NtStatus result =
      create(&file, access | SYNCHRONIZE, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL,
             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
             FileNonDirectoryFile | FileSynchronousIoNonalert | FileOpenReparsePoint, nullptr, 0);
  // Native status codes below zero are failures, and all of them come back as
  // INVALID_HANDLE_VALUE.
  return result >= 0 ? file : INVALID_HANDLE_VALUE;
}

bool isProcessUser(PSID sid)
{
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return false;
  DWORD size = 0;
  // The first call only reports the size needed. The quint64 buffer rounds it up and aligns it;
  // for example, 44 bytes becomes 6 elements, or 48 bytes.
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
  // The owner is accepted if it is the Administrators group, the system account, or the account
  // this process runs as.
  const bool trusted = IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
                       IsWellKnownSid(owner, WinLocalSystemSid) || isProcessUser(owner);
  // The owner SID points into the descriptor, so every comparison must be done before the
  // descriptor is freed.
  LocalFree(descriptor);
  return trusted;
}

// Without FILE_SHARE_DELETE nobody can rename the folder away while it is open; a reparse point
// (a junction or a symbolic link) is opened as itself, not followed.
Check openFolder(const QString &path, qintptr *handle)
{
  // Backup semantics are what let CreateFileW open a directory at all. The rights asked for cover
  // only reading the owner and attributes, and traversal.
  const HANDLE folder =
      CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
                  READ_CONTROL | FILE_READ_ATTRIBUTES | FILE_TRAVERSE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE)
    return Check::Missing;
  BY_HANDLE_FILE_INFORMATION info;
  Check check = Check::Usable;
  // A non-directory counts as Missing before any other test; the reparse-point test comes before
  // the owner and write checks.
  if (!GetFileInformationByHandle(folder, &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    check = Check::Missing;
  else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    check = Check::Link;
  else if (!ownerTrusted(folder))
    check = Check::Stranger;
  else if (WriteAccess::othersMayChange(qintptr(folder), WriteAccess::Folder))
    check = Check::Writable;
  // The handle is kept only for a usable folder; every refused one is closed here.
  if (check == Check::Usable)
    *handle = qintptr(folder);
  else
    CloseHandle(folder);
  return check;
}

// Append-only access: every write lands at the end. A file that has another name too is
// refused, as is a link.
qintptr openFile(qintptr folder, const QString &name, bool *refused)
{
  // FileOpenIf creates the log file when it does not exist yet.
  const HANDLE file =
      openRelative(folder, name, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, FileOpenIf);
  if (file == INVALID_HANDLE_VALUE)
    return NoHandle;
  BY_HANDLE_FILE_INFORMATION info;
  // More than one link means a hard link elsewhere shares the file. This, a failed query, a
  // reparse point or a directory all give a refusal.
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
  // A single WriteFile call; writing fewer bytes than asked counts as failure.
  return WriteFile(HANDLE(file), bytes.constData(), DWORD(bytes.size()), &written, nullptr) &&
         written == DWORD(bytes.size());
}

void closeHandle(qintptr handle)
{
  CloseHandle(HANDLE(handle));
}

qint64 fileSize(qintptr folder, const QString &name)
{
  const HANDLE file = openRelative(folder, name, FILE_READ_ATTRIBUTES, FileOpen);
  // A missing file reports size 0, the same as an empty one.
  if (file == INVALID_HANDLE_VALUE)
    return 0;
  LARGE_INTEGER size;
  const bool read = GetFileSizeEx(file, &size);
  CloseHandle(file);
  return read ? size.QuadPart : 0;
}

// The new name is given relative to the held folder too, so the file never leaves it. The
// native call, as Wine's SetFileInformationByHandle does not take a root folder.
bool renameFile(qintptr folder, const QString &from, const QString &to)
{
  static const auto setInformation = ntdll<NtSetInformationFileFunction>("NtSetInformationFile");
  // DELETE access is what the native rename needs on the source file.
  const HANDLE file = openRelative(folder, from, DELETE, FileOpen);
  if (!setInformation || file == INVALID_HANDLE_VALUE)
    return false;
  // The buffer is zero-filled and sized for the header plus the name in bytes: a 5-character name
  // adds 10 bytes after the FileName offset.
  QByteArray buffer(int(offsetof(NtRenameInformation, FileName)) + to.size() * 2, '\0');
  auto *rename = reinterpret_cast<NtRenameInformation *>(buffer.data());
  // An existing file under the new name is replaced, as renameat does elsewhere.
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = HANDLE(folder);
  rename->FileNameLength = ULONG(to.size() * 2);
  memcpy(rename->FileName, to.utf16(), size_t(to.size() * 2));
  NtIoStatusBlock status = {};
  const bool renamed =
      setInformation(file, &status, rename, ULONG(buffer.size()), FileRenameInformationClass) >= 0;
  CloseHandle(file);
  return renamed;
}
#else
// Stands for the platform's owners: the system account is root, and the service's own account
// the user it runs as.
bool ownerTrusted(uid_t owner)
{
  // Root, or the effective user the service runs as.
  return owner == 0 || owner == ::geteuid();
}

Check openFolder(const QString &path, qintptr *handle)
{
  const QByteArray name = QFile::encodeName(path);
  // O_NOFOLLOW makes the open fail on a symbolic link, and O_DIRECTORY makes it fail on anything
  // but a directory. On failure, lstat tells a link apart from everything else, which is reported
  // as Missing.
  const int folder = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat status;
  if (folder < 0)
    return ::lstat(name.constData(), &status) == 0 && S_ISLNK(status.st_mode) ? Check::Link
                                                                              : Check::Missing;
  // If fstat fails, the folder is treated like one with a foreign owner.
  if (::fstat(folder, &status) != 0 || !ownerTrusted(status.st_uid)) {
    ::close(folder);
    return Check::Stranger;
  }
  if (WriteAccess::othersMayChange(folder, WriteAccess::Folder)) {
    ::close(folder);
    return Check::Writable;
  }
  *handle = folder;
  return Check::Usable;
}

// Relative to the open folder; never through a link, and never blocking on a pipe put in the
// file's place.
qintptr openFile(qintptr folder, const QString &name, bool *refused)
{
  // Mode 0644 applies only when the file is created. O_NONBLOCK keeps the open from waiting on a
  // pipe, which is then refused because it is not a regular file.
  const int file =
      ::openat(int(folder), QFile::encodeName(name).constData(),
               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (file < 0) {
    *refused = errno == ELOOP;
    return NoHandle;
  }
  struct stat status;
  // Only a regular file with exactly one name is kept.
  if (::fstat(file, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1)
    return file;
  ::close(file);
  *refused = true;
  return NoHandle;
}

bool writeAll(qintptr file, const QByteArray &bytes)
{
  qint64 done = 0;
  // Loops over partial writes and retries after EINTR. A write of zero bytes ends with failure
  // rather than looping forever.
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

qint64 fileSize(qintptr folder, const QString &name)
{
  struct stat status;
  // A link is examined as itself, so it is not regular and reports 0, like a missing file.
  if (::fstatat(int(folder), QFile::encodeName(name).constData(), &status, AT_SYMLINK_NOFOLLOW) !=
          0 ||
      !S_ISREG(status.st_mode))
    return 0;
  return status.st_size;
}

bool renameFile(qintptr folder, const QString &from, const QString &to)
{
  // Both names are relative to the same held folder, so the renamed file stays in it.
  return ::renameat(int(folder), QFile::encodeName(from).constData(), int(folder),
                    QFile::encodeName(to).constData()) == 0;
}
#endif

}  // namespace

LogFolder::LogFolder(const QString &path) : path(path)
{
  // Opened once here; every later call uses this handle, or returns early when the folder is not
  // Usable.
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
  case Check::Writable:
    folderState = Refused;
    refusalText = QStringLiteral(
                      "The log folder %1 is not used: accounts other than the Administrators "
                      "group, the system account and the account the service runs as may add, "
                      "remove or change files in it.")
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
  // A folder that is not Usable fails each append and keeps the refusal text from construction.
  if (folderState != Usable)
    return false;
  bool refused = false;
  const qintptr file = openFile(handle, name, &refused);
  // The new text replaces the folder's refusal, and refusal() reports it from then on.
  if (refused) {
    refusalText =
        QStringLiteral("The log file %1/%2 is not written: it is a link or has more than one name.")
            .arg(path, name);
  }
  if (file == NoHandle)
    return false;
  const bool written = writeAll(file, bytes);
  // Each append opens and closes the file afresh, so after a rename the next append creates a new
  // file under the old name.
  closeHandle(file);
  return written;
}

qint64 LogFolder::size(const QString &name) const
{
  // A folder that is not Usable reports 0, just as a missing file does.
  return folderState == Usable ? fileSize(handle, name) : 0;
}

bool LogFolder::rename(const QString &from, const QString &to)
{
  return folderState == Usable && renameFile(handle, from, to);
}
