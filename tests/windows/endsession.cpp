// Asks every process of one program name to end as Restart Manager does for an upgrade, for the
// Wine run: each top-level window of those processes, hidden ones too (a client in the tray
// keeps its window hidden), is sent WM_QUERYENDSESSION and then WM_ENDSESSION with wParam TRUE,
// both with ENDSESSION_CLOSEAPP. With --close-command the shown windows are sent instead the
// window's own close command, as the title-bar button and Alt+F4 send it (WM_SYSCOMMAND,
// SC_CLOSE). Plain Win32, compiled by scripts/test-windows.sh.
//   endsession.exe [--close-command] <program file name>  ->  "windows <n>"; exit code 1 when
//   none was found
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <vector>

namespace {

std::vector<DWORD> processesNamed(const wchar_t *name)
{
  std::vector<DWORD> ids;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return ids;
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (lstrcmpiW(entry.szExeFile, name) == 0)
      ids.push_back(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return ids;
}

struct Search {
  std::vector<DWORD> processes;
  bool shownOnly = false;
  std::vector<HWND> windows;
};

// EnumWindows lists the top-level windows whether shown or not.
BOOL CALLBACK collect(HWND window, LPARAM data)
{
  Search &search = *reinterpret_cast<Search *>(data);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (search.shownOnly && !IsWindowVisible(window))
    return TRUE;
  for (DWORD id : search.processes) {
    if (id == process)
      search.windows.push_back(window);
  }
  return TRUE;
}

// Sent, not posted, as the system sends them; a program that stops answering does not hold the
// probe up, and one that ends while a message is underway only makes the send fail.
void send(HWND window, UINT message, WPARAM wParam, LPARAM lParam = ENDSESSION_CLOSEAPP)
{
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, 5000, &answer);
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
  const bool closeCommand = argc == 3 && lstrcmpW(argv[1], L"--close-command") == 0;
  if (argc != 2 && !closeCommand) {
    std::fprintf(stderr, "usage: endsession [--close-command] <program file name>\n");
    return 2;
  }
  Search search;
  search.processes = processesNamed(argv[argc - 1]);
  search.shownOnly = closeCommand;
  EnumWindows(collect, reinterpret_cast<LPARAM>(&search));
  std::printf("windows %u\n", unsigned(search.windows.size()));
  if (search.windows.empty())
    return 1;
  if (closeCommand) {
    for (HWND window : search.windows)
      send(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    return 0;
  }
  // Every window is asked first, as the session's end asks every program before it ends any.
  for (HWND window : search.windows)
    send(window, WM_QUERYENDSESSION, 0);
  for (HWND window : search.windows)
    send(window, WM_ENDSESSION, TRUE);
  return 0;
}
