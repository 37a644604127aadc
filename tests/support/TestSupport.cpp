/*
 * Gives the tests scratch folders, whole-file reading and writing, a limit on file sizes and a way
 * to run the built programs, with separate Windows and POSIX forms where the systems differ. The
 * scratch folder and the size limit take effect in their constructors and are undone in their
 * destructors, so their scope decides how long they last.
 */
#include "support/TestSupport.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qtx::test {

namespace {

unsigned long ProcessId() {
#ifdef _WIN32
    return ::GetCurrentProcessId();
#else
    return static_cast<unsigned long>(::getpid());
#endif
}

}  // namespace

TempDir::TempDir() {
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (int i = 0; i < 100; ++i) {
        // create_directory returns false for a folder that already exists, so a name in use leads
        // to another random number instead of a shared folder. Other failures, such as a missing
        // parent, throw at once.
        auto p = base / ("qtx-test-" + std::to_string(ProcessId()) + "-" + std::to_string(rd()));
        if (std::filesystem::create_directory(p)) {
            path_ = p;
            return;
        }
    }
    throw std::runtime_error("cannot create a scratch folder");
}

TempDir::~TempDir() {
    // The overload with an error code does not throw for a file that cannot be removed, which in a
    // destructor would end the program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

#ifdef _WIN32

bool FileSizeLimit::Available() { return false; }
FileSizeLimit::FileSizeLimit(std::uint64_t) {}
FileSizeLimit::~FileSizeLimit() = default;

#else

bool FileSizeLimit::Available() { return true; }

// Lowers only the soft limit, which a process may raise again up to its hard limit. It applies to
// the whole process, and nested objects must end in reverse order for the first values to come
// back.
FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
    rlimit r{};
    ::getrlimit(RLIMIT_FSIZE, &r);
    oldSoft_ = r.rlim_cur;
    // By default this signal ends the process. Once it is ignored, the write that passes the limit
    // fails with an error instead.
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    r.rlim_cur = static_cast<rlim_t>(bytes);
    ::setrlimit(RLIMIT_FSIZE, &r);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit r{};
    ::getrlimit(RLIMIT_FSIZE, &r);
    r.rlim_cur = static_cast<rlim_t>(oldSoft_);
    ::setrlimit(RLIMIT_FSIZE, &r);
    std::signal(SIGXFSZ, oldHandler_);
}

#endif

#ifdef _WIN32

namespace {

std::wstring Wide(const std::string& s) {
    // MultiByteToWideChar treats a length of zero as an error.
    if (s.empty()) return {};
    // The first call only measures. With an explicit length no terminating zero is counted or
    // written.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// One argument as the C runtime of the started program splits its command
// line: quoted, with the backslashes before a quote doubled.
std::wstring Quoted(const std::wstring& arg) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character is known. Before a quote they are
        // doubled and one more escapes the quote, so two backslashes and a quote become five and a
        // quote; before other characters they stay as they are.
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote follows these, so they are doubled too; an odd number would escape it and
    // run this argument into the next.
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

}  // namespace

int RunProgram(const std::string& program, const std::vector<std::string>& args) {
    std::wstring exe = Wide(BinDir() + "/" + program + ".exe");
    for (wchar_t& c : exe)
        if (c == L'/') c = L'\\';
    // The started program takes its first argument from the command line, so the path is repeated
    // there.
    std::wstring line = Quoted(exe);
    for (const std::string& a : args) line += L" " + Quoted(Wide(a));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may change the command line in place and therefore needs a writable buffer.
    if (!::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
    ::CloseHandle(pi.hThread);
    DWORD code = 0;
    const bool ended =
        ::WaitForSingleObject(pi.hProcess, INFINITE) == WAIT_OBJECT_0 && ::GetExitCodeProcess(pi.hProcess, &code) != 0;
    ::CloseHandle(pi.hProcess);
    // A crash ends a Windows program with its exception code (0xC0000005, ...).
    return ended && code < 0xC0000000 ? static_cast<int>(code) : -1;
}

#else

int RunProgram(const std::string& program, const std::vector<std::string>& args) {
    const std::string exe = BinDir() + "/" + program;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    // The pointers lead into exe and args, which stay alive and unchanged until the child has
    // called execv. The null pointer after them ends the list.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    // WIFEXITED is false for a child that a signal ended, which gives -1 like a failed wait.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

#endif

namespace {

// Paths are UTF-8 here as in the library; the streams want the system's form.
std::filesystem::path SystemPath(const std::string& utf8) { return {std::u8string(utf8.begin(), utf8.end())}; }

}  // namespace

std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::ifstream f(SystemPath(path), std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream f(SystemPath(path), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

#ifdef _WIN32

// MinGW's std::filesystem::resize_file stops at 2 GiB.
void ResizeFile(const std::string& path, std::uint64_t length) {
    // A share mode of 0 makes this fail while another handle to the file is open, and
    // OPEN_EXISTING does not create a missing file.
    HANDLE h = ::CreateFileW(SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
    DWORD n = 0;
    (void)::DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &n, nullptr);  // else dense
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(length);
    // SetEndOfFile cuts or extends the file at the current position, so the pointer has to be
    // moved first.
    const bool done = ::SetFilePointerEx(h, to, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
    ::CloseHandle(h);
    if (!done) throw std::runtime_error("cannot resize " + path);
}

#else

void ResizeFile(const std::string& path, std::uint64_t length) { std::filesystem::resize_file(path, length); }

#endif

std::string TestDataDir() { return QTX_TESTDATA_DIR; }
std::string BinDir() { return QTX_BIN_DIR; }

}  // namespace qtx::test
