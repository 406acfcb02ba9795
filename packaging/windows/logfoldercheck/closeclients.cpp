// The installer's custom action CloseClients: before an upgrade or a removal replaces the
// programs, the desktop clients started from the installed folder are asked to end as Restart
// Manager asks (WM_QUERYENDSESSION, then WM_ENDSESSION with ENDSESSION_CLOSEAPP), and waited
// for. A client still running holds velmovpn.exe and the Qt DLLs, which the installer can then
// only replace at the next restart (exit code 3010). Windows Installer's own use of Restart
// Manager does the same for every session; this covers the installing user's desktop also where
// the installer has none (Wine's msiexec). It never fails the installation: a client that does
// not end leaves the installer to its usual means.

#include <windows.h>

#include <msi.h>
#include <msiquery.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

namespace {

// Restart Manager gives an application this long before it reports it as not ending.
constexpr DWORD WaitMs = 30000;
constexpr UINT SendTimeoutMs = 5000;

std::wstring installFolder(MSIHANDLE install)
{
  wchar_t empty[1] = L"";
  DWORD size = 0;
  if (MsiGetPropertyW(install, L"INSTALLDIR", empty, &size) != ERROR_MORE_DATA)
    return std::wstring();
  std::wstring value(size + 1, L'\0');
  size = static_cast<DWORD>(value.size());
  if (MsiGetPropertyW(install, L"INSTALLDIR", &value[0], &size) != ERROR_SUCCESS)
    return std::wstring();
  value.resize(size);
  if (!value.empty() && value.back() != L'\\')
    value += L'\\';
  return value;
}

struct Client {
  DWORD id;
  HANDLE process;
};

// Only the client of this folder: a copy unzipped elsewhere is not the package's to close.
std::vector<Client> clientsOf(const std::wstring &program)
{
  std::vector<Client> clients;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return clients;
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (lstrcmpiW(entry.szExeFile, L"velmovpn.exe") != 0)
      continue;
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, entry.th32ProcessID);
    if (!process)
      continue;
    wchar_t image[MAX_PATH * 4];
    DWORD size = MAX_PATH * 4;
    if (QueryFullProcessImageNameW(process, 0, image, &size) &&
        lstrcmpiW(image, program.c_str()) == 0)
      clients.push_back({entry.th32ProcessID, process});
    else
      CloseHandle(process);
  }
  CloseHandle(snapshot);
  return clients;
}

struct Windows {
  const std::vector<Client> *clients;
  std::vector<HWND> found;
};

// Top-level windows, hidden ones too: a client in the tray keeps its window hidden.
BOOL CALLBACK collect(HWND window, LPARAM data)
{
  Windows &windows = *reinterpret_cast<Windows *>(data);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  for (const Client &client : *windows.clients) {
    if (client.id == process)
      windows.found.push_back(window);
  }
  return TRUE;
}

void send(HWND window, UINT message, WPARAM wParam)
{
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(window, message, wParam, ENDSESSION_CLOSEAPP, SMTO_ABORTIFHUNG, SendTimeoutMs,
                      &answer);
}

void logLine(MSIHANDLE install, const std::wstring &text)
{
  MSIHANDLE record = MsiCreateRecord(1);
  MsiRecordSetStringW(record, 0, L"[1]");
  MsiRecordSetStringW(record, 1, text.c_str());
  MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
  MsiCloseHandle(record);
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall CloseClients(MSIHANDLE install)
{
  const std::wstring folder = installFolder(install);
  if (folder.empty())
    return ERROR_SUCCESS;
  std::vector<Client> clients = clientsOf(folder + L"velmovpn.exe");
  if (clients.empty())
    return ERROR_SUCCESS;
  Windows windows{&clients, {}};
  EnumWindows(collect, reinterpret_cast<LPARAM>(&windows));
  // Every window is asked first, as the session's end asks every program before it ends any.
  for (HWND window : windows.found)
    send(window, WM_QUERYENDSESSION, 0);
  for (HWND window : windows.found)
    send(window, WM_ENDSESSION, TRUE);
  const ULONGLONG deadline = GetTickCount64() + WaitMs;
  unsigned running = 0;
  for (const Client &client : clients) {
    const ULONGLONG now = GetTickCount64();
    const DWORD left = now < deadline ? DWORD(deadline - now) : 0;
    if (WaitForSingleObject(client.process, left) != WAIT_OBJECT_0)
      ++running;
    CloseHandle(client.process);
  }
  logLine(install, L"CloseClients: " + std::to_wstring(clients.size()) + L" client(s) of " +
                       folder + L" asked to end, " + std::to_wstring(running) + L" still running");
  return ERROR_SUCCESS;
}
