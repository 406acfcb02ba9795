// Recording stand-in for `route` and `dhclient` on Windows, built once under each name: like the
// shell script beside it, it changes nothing and appends one line per call to the file named by
// VELMOVPN_ROUTE_LOG, in the same format (the program name, then each argument single-quoted the
// way a POSIX shell quotes, in UTF-8), so that one reader serves both platforms. It always exits
// 0, as the real commands do when they succeed. VELMOVPN_ROUTE_DELAY_MS=N (or N-M, a random time
// in that range) makes each call take that long first. Plain Win32, without Qt.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

std::string utf8(const std::wstring &text)
{
  if (text.empty())
    return std::string();
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(size_t(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &bytes[0], size, nullptr, nullptr);
  return bytes;
}

std::string shellQuoted(const std::string &arg)
{
  std::string quoted = "'";
  for (char c : arg) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

// The name this copy was built under: the module's file name without directory and ".exe".
std::wstring programName()
{
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name(path, length);
  const size_t slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos)
    name.erase(0, slash + 1);
  const size_t dot = name.find_last_of(L'.');
  if (dot != std::wstring::npos)
    name.erase(dot);
  return name;
}

std::wstring environment(const wchar_t *name)
{
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0)
    return std::wstring();
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, &value[0], size);
  value.resize(length);
  return value;
}

void delay()
{
  const std::wstring range = environment(L"VELMOVPN_ROUTE_DELAY_MS");
  if (range.empty())
    return;
  wchar_t *rest = nullptr;
  const unsigned long low = std::wcstoul(range.c_str(), &rest, 10);
  unsigned long high = low;
  if (rest && *rest == L'-')
    high = std::wcstoul(rest + 1, nullptr, 10);
  if (high < low)
    high = low;
  const unsigned long spread = high - low + 1;
  Sleep(DWORD(low + (GetTickCount() * 2654435761u) % spread));
}

}  // namespace

int main()
{
  delay();
  const std::wstring log = environment(L"VELMOVPN_ROUTE_LOG");
  if (log.empty())
    return 0;
  int count = 0;
  wchar_t **args = CommandLineToArgvW(GetCommandLineW(), &count);
  std::string line = utf8(programName());
  for (int i = 1; args && i < count; ++i)
    line += " " + shellQuoted(utf8(args[i]));
  line += "\n";
  LocalFree(args);
  // Append-only access makes every write land at the end, and one write per call keeps
  // concurrent callers from interleaving inside a line.
  const HANDLE file = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return 0;
  DWORD written = 0;
  WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr);
  CloseHandle(file);
  return 0;
}
