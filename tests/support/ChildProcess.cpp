/*
 * Forks and execs one program at a time and keeps its process id, a pidfd, the two pipe ends and
 * the output buffer as shared state. Start sets these up, and the waiting methods feed the buffer
 * through ReadSome, so output is kept whichever of them happens to be running. Reap turns a
 * finished child into an exit status and clears the pid, which the other methods test to learn
 * whether there is still a process to signal or wait for. RunToEnd wraps the whole sequence for
 * tools whose exit code and separate stderr are wanted.
 */
#include "tests/support/ChildProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace TestSupport {

namespace {

// poll takes a negative timeout as "wait forever", so the remaining time is held at 0 or more.
int RemainingMs(const QDeadlineTimer &ADeadline)
{
    return int(std::max<qint64>(ADeadline.remainingTime(), 0));
}

// Reads errno, so it has to run before another call, such as a close, can overwrite it.
QString SystemError(const char *AWhat) { return QStringLiteral("%1: %2").arg(QLatin1String(AWhat), QString::fromLocal8Bit(strerror(errno))); }

} // namespace

// May take up to 5 s after SIGTERM and another 5 s after SIGKILL when the child does not end.
TChildProcess::~TChildProcess() { Stop(5000); }

bool TChildProcess::Start(const QString &AProgram, const QStringList &AArguments, const QString &ALogFile)
{
    // The old child goes first: stopping it still drains its pipe into FOutput, which would
    // otherwise mix with the output of the new one.
    Stop(5000);
    FOutput.clear();
    FConsumed = 0;
    FStatus = 0;
    FError.clear();

    // Everything the child needs is made before the fork: between fork and exec it may only
    // make async-signal-safe calls.
    const QString path = AProgram.contains(u'/') ? AProgram : QStandardPaths::findExecutable(AProgram);
    // execve does no PATH search, so a bare name has to be resolved to a full path here.
    if (path.isEmpty()) {
        FError = QStringLiteral("%1 is not installed").arg(AProgram);
        return false;
    }
    const QByteArray program = QFile::encodeName(path);
    std::vector<QByteArray> arguments{program};
    for (const QString &argument : AArguments)
        arguments.push_back(argument.toLocal8Bit());
    // argv points into the buffers of arguments, so it is filled after that vector is complete,
    // and arguments must stay unchanged until the exec.
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // The child's stdin stays open until Stop: a peer that serves until its input ends also
    // ends with the test program.
    int inputFds[2] = {-1, -1};
    const int log = ALogFile.isEmpty() ? -1 : ::open(QFile::encodeName(ALogFile).constData(),
                                                     O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int pipeFds[2] = {-1, -1};
    // The failure pipe tells exec's errno to the parent; it closes on a successful exec.
    int failFds[2] = {-1, -1};
    // The chain stops at the first failure, so errno still belongs to the failed call when the
    // message is made. Descriptors not yet opened are -1 and are skipped by the cleanup.
    if ((!ALogFile.isEmpty() && log < 0) || ::pipe2(inputFds, O_CLOEXEC) != 0 || ::pipe2(pipeFds, O_CLOEXEC) != 0
        || ::pipe2(failFds, O_CLOEXEC) != 0) {
        FError = SystemError("cannot prepare the child's input and output");
        for (int fd : {log, inputFds[0], inputFds[1], pipeFds[0], pipeFds[1], failFds[0], failFds[1]})
            if (fd >= 0)
                ::close(fd);
        return false;
    }

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(inputFds[0], STDIN_FILENO);
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::dup2(log >= 0 ? log : pipeFds[1], STDERR_FILENO);
        // Descriptors other threads opened without close-on-exec stay out of the child.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        // A signal the test's threads ignore or block must still reach the child.
        ::signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv.data(), environ);
        // execve returns only on failure. The child then leaves through _exit, which runs none of
        // the exit handlers copied from the test program.
        const int error = errno;
        [[maybe_unused]] const ssize_t written = ::write(failFds[1], &error, sizeof(error));
        ::_exit(127);
    }
    // The closes below may change errno, so fork's value is kept. The parent must give up its
    // copies of the write ends: with pipeFds[1] open the output would never end, and with
    // failFds[1] open the read below would block forever after a successful exec.
    const int forkError = errno;
    for (int fd : {log, inputFds[0], pipeFds[1], failFds[1]})
        if (fd >= 0)
            ::close(fd);
    if (pid < 0) {
        errno = forkError;
        FError = SystemError("fork failed");
        ::close(inputFds[1]);
        ::close(pipeFds[0]);
        ::close(failFds[0]);
        return false;
    }
    FPid = pid;
    FInputFd = inputFds[1];
    FOutputFd = pipeFds[0];

    // The read waits for the exec to be decided. It gives 0 bytes when the exec closed the pipe,
    // or one whole int when the child sent its errno.
    int execError = 0;
    ssize_t got;
    do
        got = ::read(failFds[0], &execError, sizeof(execError));
    while (got < 0 && errno == EINTR);
    ::close(failFds[0]);
    if (got == sizeof(execError)) {
        errno = execError;
        FError = SystemError(QStringLiteral("cannot run %1").arg(AProgram).toLocal8Bit().constData());
        // The failed child is already on its way to _exit, so a blocking wait is short and leaves
        // no zombie.
        Reap(true);
        Close();
        return false;
    }
    // A pidfd becomes readable when the process ends, which lets WaitForExit poll for the end and
    // for output together.
    FPidFd = int(::syscall(SYS_pidfd_open, FPid, 0));
    return true;
}

// True means that the output may go on, not that something was read: a timeout or an interrupted
// call also gives true. At the end of the pipe, or on a read error that is not worth a retry, the
// descriptor is closed and later calls return false at once.
bool TChildProcess::ReadSome(int ATimeoutMs)
{
    if (FOutputFd < 0)
        return false;
    pollfd p{FOutputFd, POLLIN, 0};
    const int ready = ::poll(&p, 1, ATimeoutMs);
    if (ready < 0)
        return errno == EINTR;
    if (ready == 0)
        return true;
    char buffer[8192];
    const ssize_t got = ::read(FOutputFd, buffer, sizeof(buffer));
    if (got > 0) {
        FOutput.append(buffer, got);
        return true;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    ::close(FOutputFd);
    FOutputFd = -1;
    return false;
}

bool TChildProcess::NextLine(QByteArray &ALine, int ATimeoutMs)
{
    // A negative number would make a QDeadlineTimer that never expires, so it counts as 0.
    const QDeadlineTimer deadline(std::max(ATimeoutMs, 0));
    for (;;) {
        // The buffer is searched before the deadline is tested, so a timeout of 0 still returns
        // lines already read. With "ready\r\nport 5" buffered, the break is found at 6, ALine
        // becomes "ready" and FConsumed 7; "port 5" waits for its own line break. Consumed text
        // stays in FOutput for Output().
        const qsizetype end = FOutput.indexOf('\n', FConsumed);
        if (end >= 0) {
            ALine = FOutput.mid(FConsumed, end - FConsumed);
            if (ALine.endsWith('\r'))
                ALine.chop(1);
            FConsumed = end + 1;
            return true;
        }
        if (deadline.hasExpired() || !ReadSome(RemainingMs(deadline)))
            return false;
    }
}

bool TChildProcess::WaitForLine(const QByteArray &APrefix, int ATimeoutMs, QByteArray *ALine)
{
    // One deadline covers all the lines, so a child that prints many other lines cannot prolong
    // the wait.
    const QDeadlineTimer deadline(std::max(ATimeoutMs, 0));
    for (QByteArray line; NextLine(line, RemainingMs(deadline));)
        if (line.startsWith(APrefix)) {
            if (ALine)
                *ALine = line;
            return true;
        }
    return false;
}

bool TChildProcess::Reap(bool ABlock)
{
    if (FPid <= 0)
        return true;
    pid_t done;
    do
        done = ::waitpid(FPid, &FStatus, ABlock ? 0 : WNOHANG);
    while (done < 0 && errno == EINTR);
    // 0 means that the child still runs. An error such as ECHILD falls through and counts as
    // ended, since there is nothing left to wait for.
    if (done == 0)
        return false;
    // Once reaped, the number may be given to another process, so it is forgotten at once and
    // Signal can no longer use it.
    FPid = 0;
    if (FPidFd >= 0)
        ::close(FPidFd);
    FPidFd = -1;
    // What the child wrote before it ended is still in the pipe: a caller that reaped it first
    // must still get its last words.
    Drain();
    return true;
}

void TChildProcess::Drain()
{
    while (FOutputFd >= 0) {
        pollfd p{FOutputFd, POLLIN, 0};
        // ReadSome also returns true when nothing has come, so this poll is what ends the loop on
        // a pipe that is empty but still open.
        if (::poll(&p, 1, 0) <= 0 || !ReadSome(0))
            break;
    }
}

// Reaps the child as a side effect: after a false, Pid() is 0 and ExitStatus() holds the result.
bool TChildProcess::Running() { return !Reap(false); }

bool TChildProcess::Ended() const
{
    if (FPid <= 0)
        return true;
    // WNOWAIT leaves the child to be reaped later. With WNOHANG the call also succeeds while the
    // child runs, and si_pid then stays 0, hence the comparison.
    siginfo_t info{};
    return ::waitid(P_PID, id_t(FPid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == FPid;
}

bool TChildProcess::Write(const QByteArray &AData)
{
    // A child that closed its stdin must not end the test with SIGPIPE: the signal is blocked on
    // this thread for the write and a pending one is taken back.
    sigset_t pipeSignal, saved;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &saved);
    qsizetype done = 0;
    while (FInputFd >= 0 && done < AData.size()) {
        // A pipe may take just a part of the data, so the loop goes on from done.
        const ssize_t wrote = ::write(FInputFd, AData.constData() + done, size_t(AData.size() - done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            if (errno == EPIPE) {
                const timespec now{};
                ::sigtimedwait(&pipeSignal, nullptr, &now);
            }
            break;
        }
        done += wrote;
    }
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return done == AData.size();
}

// The test of FPid matters: kill with pid 0 would signal the test program's own process group.
bool TChildProcess::Signal(int ASignal) { return FPid > 0 && ::kill(FPid, ASignal) == 0; }

bool TChildProcess::WaitForExit(int ATimeoutMs)
{
    const QDeadlineTimer deadline(std::max(ATimeoutMs, 0));
    // Reap comes before the deadline test, so a timeout of 0 still collects a child that has
    // already ended.
    while (!Reap(false)) {
        if (deadline.hasExpired())
            return false;
        // The child may block on a full pipe: keep draining it while waiting for its end.
        pollfd p[2] = {{FPidFd, POLLIN, 0}, {FOutputFd, POLLIN, 0}};
        // The pidfd comes first so that a closed output pipe can be left out by passing a count of
        // 1.
        const int ready = ::poll(p, FOutputFd >= 0 ? 2 : 1, RemainingMs(deadline));
        if (ready > 0 && FOutputFd >= 0 && (p[1].revents & (POLLIN | POLLHUP)))
            ReadSome(0);
    }
    return true;
}

bool TChildProcess::Kill(int ATimeoutMs)
{
    if (!Signal(SIGKILL))
        return false;
    return WaitForExit(ATimeoutMs);
}

// Harmless without a child, so Start and the destructor can call it in any state. The grace time
// applies twice, once after each signal.
void TChildProcess::Stop(int AGraceMs)
{
    CloseInput();
    if (FPid > 0) {
        Signal(SIGTERM);
        if (!WaitForExit(AGraceMs))
            Kill(AGraceMs);
    }
    Close();
}

void TChildProcess::CloseInput()
{
    if (FInputFd >= 0)
        ::close(FInputFd);
    FInputFd = -1;
}

void TChildProcess::Close()
{
    CloseInput();
    // What the child wrote last is kept for the reasons a test prints.
    Drain();
    if (FOutputFd >= 0)
        ::close(FOutputFd);
    FOutputFd = -1;
}

std::optional<int> RunToEnd(const QString &AProgram, const QStringList &AArguments, int ATimeoutMs, QByteArray &AOutput,
                            QString &AErrors)
{
    AOutput.clear();
    AErrors.clear();
    QTemporaryDir dir;
    const QString errors = dir.filePath(QStringLiteral("stderr"));
    TChildProcess child;
    if (!dir.isValid() || !child.Start(AProgram, AArguments, errors)) {
        AErrors = dir.isValid() ? child.Error() : QStringLiteral("no temporary folder for %1's errors").arg(AProgram);
        return std::nullopt;
    }
    // A tool that reads its stdin sees the end of input at once instead of waiting until the
    // timeout.
    child.CloseInput();
    const bool ended = child.WaitForExit(ATimeoutMs);
    // Ends a tool that ran out of time and drains the pipe, so it must come before Output() is
    // taken.
    child.Stop(1000);
    AOutput = child.Output();
    QFile file(errors);
    if (file.open(QIODevice::ReadOnly))
        AErrors = QString::fromLocal8Bit(file.readAll());
    if (!ended) {
        AErrors += QStringLiteral("%1 did not end within %2 ms").arg(AProgram).arg(ATimeoutMs);
        return std::nullopt;
    }
    // The wait status packs both kinds of ending: exit code 3 arrives as 0x300 and WEXITSTATUS
    // gives 3, while a SIGKILL arrives as 9 and WTERMSIG gives 9.
    if (!WIFEXITED(child.ExitStatus())) {
        AErrors += QStringLiteral("%1 was ended by signal %2").arg(AProgram).arg(WTERMSIG(child.ExitStatus()));
        return std::nullopt;
    }
    return WEXITSTATUS(child.ExitStatus());
}

} // namespace TestSupport
