// The installer's custom action CheckLogFolder: refuses the install, before anything is changed,
// when the log folder (the property VelmoLogDir, C:\Velmo\) exists and could let someone else
// choose where the service writes as the system account. Any user may create a folder at the
// root of the system drive: as a link or junction to a folder of their choice, or as a folder
// they own, whose access rules they can change back after the package has set them.

#include <windows.h>

#include <aclapi.h>
#include <msi.h>
#include <msiquery.h>

#include <cwchar>
#include <string>

namespace {

std::wstring property(MSIHANDLE install, const wchar_t *name)
{
  wchar_t empty[1] = L"";
  DWORD size = 0;
  if (MsiGetPropertyW(install, name, empty, &size) != ERROR_MORE_DATA)
    return std::wstring();
  std::wstring value(size + 1, L'\0');
  size = static_cast<DWORD>(value.size());
  if (MsiGetPropertyW(install, name, &value[0], &size) != ERROR_SUCCESS)
    return std::wstring();
  value.resize(size);
  return value;
}

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type)
{
  return sid != nullptr && IsWellKnownSid(sid, type);
}

// The account that runs the install, when it is an administrator: a folder it owns is as safe
// as one owned by the Administrators group, which is the owner an elevated administrator's
// folders get.
bool isInstallingAdministrator(PSID owner)
{
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
      !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return false;
  bool same = false;
  union {
    TOKEN_USER user;
    BYTE bytes[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
  } buffer;
  DWORD size = 0;
  if (GetTokenInformation(token, TokenUser, &buffer, sizeof buffer, &size))
    same = EqualSid(buffer.user.User.Sid, owner);
  CloseHandle(token);
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof administrators;
  BOOL member = FALSE;
  // No token: the thread's impersonation token, else a copy of the process's own.
  return same &&
         CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &sidSize) &&
         CheckTokenMembership(nullptr, administrators, &member) && member;
}

bool sameFolder(std::wstring finalPath, const std::wstring &folder)
{
  const std::wstring local = L"\\\\?\\";
  if (finalPath.compare(0, local.size(), local) == 0)
    finalPath.erase(0, local.size());
  return CompareStringOrdinal(finalPath.c_str(), -1, folder.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Why the folder cannot be used, or an empty text when it can (or does not exist yet).
std::wstring problem(const std::wstring &folder)
{
  const std::wstring fix = L" Remove " + folder + L" and run the installation again.";
  // Of the name itself: a link's or junction's own attributes, not its target's.
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      return std::wstring();
    return folder + L" exists but cannot be checked (error " + std::to_wstring(error) + L")." + fix;
  }
  const std::wstring redirected =
      folder +
      L" is a link or junction to another place. The VelmoVPN service writes its log there as the"
      L" system account, so it must be an ordinary folder." +
      fix;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return redirected;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return folder + L" exists and is a file, not a folder." + fix;

  HANDLE handle = CreateFileW(folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return folder + L" exists but cannot be opened (error " + std::to_wstring(GetLastError()) +
           L")." + fix;
  // Where the opened folder really is: a link that does not say so by its attributes, or a
  // parent that leads elsewhere, shows here.
  wchar_t finalPath[MAX_PATH * 2];
  const DWORD length =
      GetFinalPathNameByHandleW(handle, finalPath, MAX_PATH * 2, FILE_NAME_NORMALIZED);
  const DWORD lengthError = GetLastError();
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD ownerError = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                           &owner, nullptr, nullptr, nullptr, &descriptor);
  CloseHandle(handle);
  const bool trusted =
      ownerError == ERROR_SUCCESS &&
      (isWellKnown(owner, WinLocalSystemSid) || isWellKnown(owner, WinBuiltinAdministratorsSid) ||
       isInstallingAdministrator(owner));
  if (descriptor != nullptr)
    LocalFree(descriptor);

  if (length == 0 || length >= MAX_PATH * 2)
    return folder + L" exists but its location cannot be read (error " +
           std::to_wstring(lengthError) + L")." + fix;
  if (!sameFolder(finalPath, folder))
    return redirected;
  if (ownerError != ERROR_SUCCESS)
    return folder + L" exists but its owner cannot be read (error " + std::to_wstring(ownerError) +
           L")." + fix;
  if (!trusted)
    return folder +
           L" belongs to an account other than Administrators or the system account, which could"
           L" change its access rules after the installation. Remove it, or make Administrators"
           L" its owner, and run the installation again.";
  return std::wstring();
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall CheckLogFolder(MSIHANDLE install)
{
  std::wstring folder = property(install, L"VelmoLogDir");
  while (folder.size() > 3 && folder.back() == L'\\')
    folder.pop_back();
  if (folder.empty())
    return ERROR_INSTALL_FAILURE;
  const std::wstring text = problem(folder);
  if (text.empty())
    return ERROR_SUCCESS;
  MSIHANDLE record = MsiCreateRecord(1);
  // Field 0 is a template: brackets and braces in the text would be read as references.
  MsiRecordSetStringW(record, 0, L"[1]");
  MsiRecordSetStringW(record, 1, text.c_str());
  MsiProcessMessage(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), record);
  MsiCloseHandle(record);
  return ERROR_INSTALL_FAILURE;
}
