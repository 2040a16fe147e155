// The parts of the test support that differ by platform: here Windows', for
// a test program run natively on Windows or under Wine.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "test_support.h"

void start_harness() {
  // Nothing to set: a Windows program has no SIGPIPE, and a broken pipe is
  // a failed write that the harness checks where it writes.
}

void append_line(const char* file, const std::string& line) {
  // Append access alone: every write goes at the end, so tests running at
  // once keep their lines whole.
  HANDLE handle = CreateFileW(fs::u8path(file).c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(handle);
}

namespace {

// ntdll's own report of the system's version, which GetVersionEx does not
// give a program without a manifest that names Windows 10 (RtlGetVersion:
// "Returns version information about the currently running operating
// system"), and Wine's export that Windows' ntdll lacks.
using RtlGetVersionCall = LONG(WINAPI*)(OSVERSIONINFOW*);
using WineGetVersionCall = const char*(CDECL*)();
using RtlAreLongPathsEnabledCall = BOOLEAN(WINAPI*)();

template <typename Call>
Call ntdll_call(const char* name) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(ntdll, name)));
}

// HKLM\SYSTEM\CurrentControlSet\Control\FileSystem, LongPathsEnabled: the
// setting "Maximum Path Length Limitation" names, read where ntdll has no
// RtlAreLongPathsEnabled.
bool long_paths_setting() {
  DWORD value = 0;
  DWORD size = sizeof value;
  return RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\FileSystem",
                      L"LongPathsEnabled", RRF_RT_REG_DWORD, nullptr, &value,
                      &size) == ERROR_SUCCESS &&
         value == 1;
}

}  // namespace

WindowsHost windows_host() {
  WindowsHost host;
  if (auto wine_get_version = ntdll_call<WineGetVersionCall>("wine_get_version")) {
    host.wine = true;
    const char* version = wine_get_version();
    host.wine_version = version != nullptr ? version : "";
    return host;
  }
  host.wine = false;
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (auto rtl_get_version = ntdll_call<RtlGetVersionCall>("RtlGetVersion")) {
    if (rtl_get_version(&version) == 0) host.build = version.dwBuildNumber;
  }
  auto are_long_paths_enabled = ntdll_call<RtlAreLongPathsEnabledCall>("RtlAreLongPathsEnabled");
  host.long_paths =
      are_long_paths_enabled != nullptr ? are_long_paths_enabled() != 0 : long_paths_setting();
  return host;
}

std::string describe(const WindowsHost& host) {
  if (host.wine) return "Wine " + host.wine_version;
  return std::string(host.windows_11() ? "Windows 11" : "Windows 10") + " build " +
         std::to_string(host.build) + ", long paths " + (host.long_paths ? "enabled" : "disabled");
}

std::string why_no_unprivileged_user() {
  return std::string(kLinuxOnly) +
         "a run as another user: Windows has no user every system has, and making one needs an "
         "administrator (the access cases take an ACL instead)";
}

std::string find_program(const std::string& name) {
  wchar_t found[MAX_PATH];
  DWORD length = SearchPathW(nullptr, fs::u8path(name).c_str(), L".exe", MAX_PATH, found, nullptr);
  if (length == 0 || length >= MAX_PATH) return "";
  return fs::path(found).u8string();
}

fs::path verbatim(const fs::path& path) {
  std::wstring full = fs::absolute(path).make_preferred().wstring();
  if (full.compare(0, 4, L"\\\\?\\") == 0) return full;
  // A share, \\SERVER\SHARE\..., is \\?\UNC\SERVER\SHARE\... verbatim.
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

int open_to_read(const fs::path& path) {
  return _wopen(verbatim(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

std::string rest_of(int fd) {
  std::string rest;
  char buffer[4096];
  int got;
  while ((got = _read(fd, buffer, sizeof buffer)) > 0)
    rest.append(buffer, static_cast<std::size_t>(got));
  return rest;
}

void close_descriptor(int fd) { _close(fd); }

std::size_t page_size() {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  return system.dwPageSize;
}

ScratchDir::ScratchDir() {
  // A name no other folder has: this process's id and a count of the clock.
  const fs::path temp = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    char name[64];
    std::snprintf(name, sizeof name, "linklist-test-%lx-%llx-%d", GetCurrentProcessId(),
                  static_cast<unsigned long long>(count.QuadPart), attempt);
    std::error_code error;
    if (fs::create_directory(temp / name, error)) path_ = temp / name;
  }
  if (path_.empty()) std::abort();
}

ScratchDir::~ScratchDir() {
  // Verbatim: a file named with a trailing space keeps a plain remove_all
  // trying for ever.
  std::error_code ignored;
  // A read-only file is not removed until its attribute is cleared.
  for (fs::recursive_directory_iterator it(verbatim(path_), ignored), end; it != end;
       it.increment(ignored)) {
    SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  fs::remove_all(verbatim(path_), ignored);
}

std::string drive_path(const fs::path& path) {
  return fs::absolute(path).make_preferred().u8string();
}
