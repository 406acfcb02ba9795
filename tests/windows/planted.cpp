// A program planted where only the platform's search for a bare name would find it (the
// program's folder, a folder on PATH), for the Wine run: if it is ever started it appends
// "planted <its full path>" to the file named by VELMOVPN_ROUTE_LOG, which the run
// reads along with the recording route.exe's lines. Plain Win32, compiled by
// scripts/test-windows.sh and copied under the names of the system's commands.
#include <windows.h>

int wmain()
{
  wchar_t log[MAX_PATH];
  if (!GetEnvironmentVariableW(L"VELMOVPN_ROUTE_LOG", log, MAX_PATH))
    return 0;
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  char line[4 * MAX_PATH] = "planted ";
  int size = 8;
  size += WideCharToMultiByte(CP_UTF8, 0, path, int(length), line + size, sizeof(line) - size - 1,
                              nullptr, nullptr);
  line[size++] = '\n';
  const HANDLE file = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return 0;
  DWORD written = 0;
  WriteFile(file, line, DWORD(size), &written, nullptr);
  CloseHandle(file);
  return 0;
}
