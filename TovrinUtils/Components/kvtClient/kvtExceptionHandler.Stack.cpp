// Stack traces: every C++ throw records its stack (through __cxa_throw), and the crash signals'
// handler writes a report with the frames to the log before the process ends.

#include "TovrinUtils/Components/kvtClient/kvtExceptionHandler_p.h"

#include "TovrinUtils/Components/kvtClient/kvtExceptionHandler.h"

#include <QByteArray>
#include <QDateTime>
#include <QFileInfo>

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <typeinfo>

#include <cxxabi.h>

namespace kvtExceptionHandler::Detail {

namespace {

// One throw: the thrown object's address, which identifies it later, and the raw return addresses.
// Count stays 0 in a slot never written, and the search skips such slots.
struct TThrowRecord {
    const void *Object = nullptr;
    int Count = 0;
    std::array<void *, kMaxStackFrames> Frames{};
};

// Frames of the recorder and of __cxa_throw itself.
constexpr int kSkippedFrames = 2;

std::atomic<bool> GRecording{false};
std::mutex GRecordsLock;
// A ring guarded by GRecordsLock: GNextRecord is the slot to overwrite next, GLatestRecord the
// last one written, or -1 before the first throw. After 32 further throws a record is gone.
std::array<TThrowRecord, kRememberedThrows> GRecords;
int GNextRecord = 0;
int GLatestRecord = -1;

// Kept out of line so that it has a stack frame of its own; kSkippedFrames counts on this frame
// and that of __cxa_throw coming first.
[[gnu::noinline]] void RecordThrow(const void *AObject)
{
    TThrowRecord record;
    record.Object = AObject;
    // The stack is walked before the lock is taken, so threads throwing at the same time wait only
    // for the copy.
    record.Count = backtrace(record.Frames.data(), kMaxStackFrames);
    std::lock_guard lock(GRecordsLock);
    GRecords[GNextRecord] = record;
    GLatestRecord = GNextRecord;
    GNextRecord = (GNextRecord + 1) % kRememberedThrows;
}

QString Demangle(const char *ASymbol)
{
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(ASymbol, nullptr, nullptr, &status), &std::free);
    return QString::fromLatin1(status == 0 && demangled ? demangled.get() : ASymbol);
}

// "module+0xoffset" for addr2line, and the procedure where the dynamic symbols name it.
QString DescribeFrame(void *AAddress)
{
    Dl_info info{};
    if (!dladdr(AAddress, &info) || !info.dli_fname)
        return QStringLiteral("0x%1").arg(quintptr(AAddress), 0, 16);
    const auto address = quintptr(AAddress);
    // The offset is relative to the module's load base and so does not depend on where the loader
    // put it: 0x7f0000001234 in a module based at 0x7f0000000000 gives +0x1234.
    QString line = QStringLiteral("%1+0x%2").arg(QFileInfo(QString::fromLocal8Bit(info.dli_fname)).fileName())
                       .arg(address - quintptr(info.dli_fbase), 0, 16);
    if (info.dli_sname)
        line += QStringLiteral(" %1+0x%2").arg(Demangle(info.dli_sname)).arg(address - quintptr(info.dli_saddr), 0, 16);
    return line;
}

// ---- Crash signals: nothing below may allocate, lock or call what is not async-signal-safe ----

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kCrashSignalCount = int(sizeof(kCrashSignals) / sizeof(kCrashSignals[0]));
constexpr size_t kPathCapacity = 4096;
constexpr size_t kMapsCapacity = 256 * 1024;
constexpr size_t kAltStackSize = 64 * 1024;
constexpr int kSecondsPerDay = 86400;

struct TCrashPath {
    char Text[kPathCapacity] = {};
};
// Two buffers, so a new path is written into the one the handler is not reading.
TCrashPath GCrashPaths[2];
std::atomic<const char *> GCrashPath{nullptr};
int GNextCrashPath = 0;
char GProgramName[kPathCapacity] = {};
std::atomic<long> GUtcOffsetSeconds{0};
// The dispositions found at installation, indexed like kCrashSignals; UninstallCrashHandlers puts
// them back.
struct sigaction GPreviousActions[kCrashSignalCount];
bool GCrashHandlersInstalled = false;
std::atomic<bool> GCrashing{false};
// Static because the handler may not allocate, and its 64 KiB alternate stack could not hold this
// 256 KiB buffer.
char GMaps[kMapsCapacity];
alignas(16) char GAltStack[kAltStackSize];

void Put(int AFd, const char *AText, size_t ALength)
{
    // write may take only part of the bytes, so the loop goes on from where it stopped; an error
    // or a zero result drops the rest.
    while (ALength > 0) {
        const ssize_t n = write(AFd, AText, ALength);
        if (n <= 0)
            return;
        AText += n;
        ALength -= size_t(n);
    }
}

void Put(int AFd, const char *AText) { Put(AFd, AText, strlen(AText)); }

// Digits are collected lowest first and then reversed. AMinDigits pads with zeros: 7 in base 10
// with two digits collects '7' and '0' and prints 07. The do loop makes 0 print a digit. The
// 32-byte buffers suffice for bases 10 and 16, where a 64-bit value takes at most 20 digits.
void PutNumber(int AFd, unsigned long long AValue, int ABase, int AMinDigits)
{
    char digits[32];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[AValue % unsigned(ABase)];
        AValue /= unsigned(ABase);
    } while (AValue > 0 || n < AMinDigits);
    char out[32];
    for (int i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    Put(AFd, out, size_t(n));
}

void PutRule(int AFd, char AChar)
{
    char rule[TExceptionHandler::kRuleWidth + 2];
    memset(rule, AChar, TExceptionHandler::kRuleWidth);
    rule[TExceptionHandler::kRuleWidth] = '\r';
    rule[TExceptionHandler::kRuleWidth + 1] = '\n';
    Put(AFd, rule, sizeof(rule));
}

// Local time from the offset taken at installation: localtime_r may lock.
void PutTimestamp(int AFd)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long local = now.tv_sec + GUtcOffsetSeconds.load();
    long long days = local / kSecondsPerDay;
    long long seconds = local % kSecondsPerDay;
    // Division truncates toward zero, so a local time before 1970 leaves a negative remainder:
    // -3600 gives day 0 and -3600 s, corrected to day -1 and 82800 s, which is 23:00.
    if (seconds < 0) {
        seconds += kSecondsPerDay;
        --days;
    }
    // Civil date from days since 1970-01-01 (H. Hinnant's algorithm).
    const long long z = days + 719468;
    // The shift by 719468 days moves the origin to 0000-03-01, so a leap day ends its year; an era
    // is 400 years or 146097 days. Traced for day 0: z = 719468, era = 4, doe = 135080, yoe = 369,
    // doy = 306, mp = 10, which gives day 1, month 1 and year 369 + 1600 + 1 = 1970.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    // mp counts from March, so 10 and 11 are January and February, which belong to the next
    // calendar year.
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    PutNumber(AFd, (unsigned long long)year, 10, 4);
    Put(AFd, "-");
    PutNumber(AFd, (unsigned long long)month, 10, 2);
    Put(AFd, "-");
    PutNumber(AFd, (unsigned long long)day, 10, 2);
    Put(AFd, " ");
    PutNumber(AFd, (unsigned long long)(seconds / 3600), 10, 2);
    Put(AFd, ":");
    PutNumber(AFd, (unsigned long long)(seconds / 60 % 60), 10, 2);
    Put(AFd, ":");
    PutNumber(AFd, (unsigned long long)(seconds % 60), 10, 2);
}

const char *SignalName(int ASignal)
{
    switch (ASignal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "SIGNAL";
    }
}

const char *SignalText(int ASignal)
{
    switch (ASignal) {
    case SIGSEGV: return "Нарушение доступа к памяти";
    case SIGBUS: return "Ошибка шины";
    case SIGFPE: return "Арифметическая ошибка";
    case SIGILL: return "Недопустимая инструкция";
    case SIGABRT: return "Аварийное завершение программы";
    default: return "Сигнал";
    }
}

// Leaves AText on the first character that is not a digit, so the caller can step over the
// separator: "1a-" gives 26 and stops at '-'. Only lower-case letters count, as the maps file has
// them.
unsigned long long ParseHex(const char *&AText)
{
    unsigned long long value = 0;
    for (;; ++AText) {
        const char c = *AText;
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return value;
        value = value * 16 + unsigned(digit);
    }
}

// One frame as "module+0xoffset [0xaddress]", from the mappings read at the crash.
void PutFrame(int AFd, void *AAddress, size_t AMapsLength)
{
    const auto address = (unsigned long long)AAddress;
    for (const char *line = GMaps; line < GMaps + AMapsLength;) {
        const char *end = static_cast<const char *>(memchr(line, '\n', size_t(GMaps + AMapsLength - line)));
        if (!end)
            end = GMaps + AMapsLength;
        const char *p = line;
        const unsigned long long start = ParseHex(p);
        ++p;
        const unsigned long long stop = ParseHex(p);
        if (address >= start && address < stop) {
            // "start-stop perms offset dev inode path"
            p = static_cast<const char *>(memchr(p, ' ', size_t(end - p)));
            const char *offsetText = p ? static_cast<const char *>(memchr(p + 1, ' ', size_t(end - p - 1))) : nullptr;
            unsigned long long fileOffset = 0;
            if (offsetText) {
                ++offsetText;
                fileOffset = ParseHex(offsetText);
            }
            // The first slash starts the path. A mapping without one, such as the heap or
            // anonymous memory, prints "?".
            const char *path = static_cast<const char *>(memchr(line, '/', size_t(end - line)));
            const char *name = path;
            for (const char *q = path; q && q < end; ++q)
                if (*q == '/')
                    name = q + 1;
            if (name)
                Put(AFd, name, size_t(end - name));
            else
                Put(AFd, "?");
            Put(AFd, "+0x");
            // Adding the mapping's file offset turns the address into a position in the module's
            // file: 0x5234 in a mapping 5000-6000 with offset 2000 prints 0x234 + 0x2000 =
            // +0x2234.
            PutNumber(AFd, address - start + fileOffset, 16, 1);
            break;
        }
        line = end + 1;
    }
    Put(AFd, " [0x");
    PutNumber(AFd, address, 16, 1);
    Put(AFd, "]\r\n");
}

// Appends a report in the layout of BuildReport, with the interface section left empty, then lets
// the signal end the process. It works with static buffers, its own stack and raw descriptors and
// takes no lock, because the interrupted code may be holding the heap's lock or the log's.
void CrashHandler(int ASignal, siginfo_t *AInfo, void *)
{
    // The first crash sets the flag. A further crash signal, such as a different fault while the
    // report is being written, skips the report and takes the default action.
    if (GCrashing.exchange(true)) {
        signal(ASignal, SIG_DFL);
        raise(ASignal);
        return;
    }
    const char *path = GCrashPath.load();
    const int fd = path && *path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    if (fd >= 0) {
        struct stat st {};
        if (fstat(fd, &st) == 0 && st.st_size == 0)
            Put(fd, "\xEF\xBB\xBF");
        PutRule(fd, '=');
        Put(fd, "Время:        ");
        PutTimestamp(fd);
        Put(fd, "\r\nПриложение:   ");
        Put(fd, GProgramName);
        Put(fd, "\r\nКласс:        ");
        Put(fd, SignalName(ASignal));
        Put(fd, "\r\nСообщение:    ");
        Put(fd, SignalText(ASignal));
        // SIGABRT is sent by abort or by another process, not caused by a faulting instruction, so
        // it has no fault address to print.
        if (ASignal != SIGABRT && AInfo) {
            Put(fd, " по адресу 0x");
            PutNumber(fd, (unsigned long long)AInfo->si_addr, 16, 1);
        }
        Put(fd, "\r\n");
        PutRule(fd, '-');
        Put(fd, "\r\n");
        PutRule(fd, '-');
        Put(fd, "Стек вызовов:\r\n");
        void *frames[kMaxStackFrames];
        const int count = backtrace(frames, kMaxStackFrames);
        size_t mapsLength = 0;
        const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
        if (maps >= 0) {
            // The maps file arrives in pieces, so it is read until its end or until the buffer is
            // full.
            for (ssize_t n; mapsLength < kMapsCapacity && (n = read(maps, GMaps + mapsLength, kMapsCapacity - mapsLength)) > 0;)
                mapsLength += size_t(n);
            close(maps);
        }
        // The first frames are this handler and the signal trampoline.
        for (int i = 1; i < count; ++i)
            PutFrame(fd, frames[i], mapsLength);
        Put(fd, "\r\n");
        PutRule(fd, '=');
        Put(fd, "\r\n");
        close(fd);
    }
    // Continuing after such a fault is not possible here: the process ends with its signal.
    signal(ASignal, SIG_DFL);
    // The signal stays blocked while its handler runs, so this raise takes effect once the handler
    // returns.
    raise(ASignal);
}

} // namespace

void SetThrowRecording(bool AOn) { GRecording.store(AOn); }

QString RecordedStackText(const void *AExceptionObject)
{
    TThrowRecord record;
    {
        std::lock_guard lock(GRecordsLock);
        if (GLatestRecord < 0)
            return QString();
        // Newest first, so a reused address finds its latest throw.
        bool found = false;
        for (int k = 0; k < kRememberedThrows && !found; ++k) {
            // Adding kRememberedThrows keeps the index from going negative: with the latest record
            // in slot 0, k = 1 gives (0 - 1 + 32) % 32 = 31.
            const TThrowRecord &candidate = GRecords[(GLatestRecord - k + kRememberedThrows) % kRememberedThrows];
            if (candidate.Count > 0 && (!AExceptionObject || candidate.Object == AExceptionObject)) {
                record = candidate;
                found = true;
            }
        }
        if (!found)
            return QString();
    }
    // Formatting uses the copy after the lock is released: it allocates, and a throw here would
    // enter RecordThrow, which takes the same lock.
    QString text;
    for (int i = kSkippedFrames; i < record.Count; ++i)
        text += DescribeFrame(record.Frames[i]) + QStringLiteral("\r\n");
    return text;
}

// Fills the buffer not in use and publishes its pointer once the text is complete, so a crash
// during the copy still finds the old path intact. Calls must not overlap, because GNextCrashPath
// has no lock; SetLogPath makes its calls under FLogLock. Longer paths are cut to 4095 bytes.
void SetCrashLogPath(const QString &ALogPath)
{
    const QByteArray path = ALogPath.toLocal8Bit();
    TCrashPath &target = GCrashPaths[GNextCrashPath];
    GNextCrashPath = 1 - GNextCrashPath;
    const size_t length = std::min(size_t(path.size()), kPathCapacity - 1);
    memcpy(target.Text, path.constData(), length);
    target.Text[length] = '\0';
    GCrashPath.store(target.Text);
}

// The path, program name and UTC offset are refreshed on each call; the signal setup is done once
// until UninstallCrashHandlers.
void InstallCrashHandlers(const QString &ALogPath, const QString &AProgramName)
{
    SetCrashLogPath(ALogPath);
    const QByteArray program = AProgramName.toUtf8();
    const size_t length = std::min(size_t(program.size()), kPathCapacity - 1);
    memcpy(GProgramName, program.constData(), length);
    GProgramName[length] = '\0';
    GUtcOffsetSeconds.store(QDateTime::currentDateTime().offsetFromUtc());
    // backtrace loads its unwinder on first use, which must not happen inside a handler.
    void *warmUp[1];
    backtrace(warmUp, 1);
    if (GCrashHandlersInstalled)
        return;
    // A stack overflow leaves no stack for the handler, so it gets one of its own.
    stack_t altStack{};
    altStack.ss_sp = GAltStack;
    altStack.ss_size = kAltStackSize;
    // The alternate stack is a per-thread setting and serves the thread that runs this call.
    sigaltstack(&altStack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = &CrashHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kCrashSignalCount; ++i)
        sigaction(kCrashSignals[i], &action, &GPreviousActions[i]);
    GCrashHandlersInstalled = true;
}

void UninstallCrashHandlers()
{
    if (!GCrashHandlersInstalled)
        return;
    for (int i = 0; i < kCrashSignalCount; ++i)
        sigaction(kCrashSignals[i], &GPreviousActions[i], nullptr);
    GCrashHandlersInstalled = false;
}

} // namespace kvtExceptionHandler::Detail

// Every C++ throw of the program passes here, so its stack is taken while it still exists.
namespace __cxxabiv1 {
extern "C" void __cxa_throw(void *AObject, std::type_info *AType, void (_GLIBCXX_CDTOR_CALLABI *ADestructor)(void *))
{
    using TThrow = void (*)(void *, std::type_info *, void (_GLIBCXX_CDTOR_CALLABI *)(void *));
    // RTLD_NEXT finds the runtime's own __cxa_throw behind this definition. The static limits the
    // lookup to the first throw.
    static const auto real = reinterpret_cast<TThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
    if (kvtExceptionHandler::Detail::GRecording.load(std::memory_order_relaxed))
        kvtExceptionHandler::Detail::RecordThrow(AObject);
    real(AObject, AType, ADestructor);
    __builtin_unreachable();
}
} // namespace __cxxabiv1
