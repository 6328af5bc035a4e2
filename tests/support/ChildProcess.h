#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

#include <sys/types.h>

// A child program for tests: started with fork() and execve() (ThreadSanitizer follows a fork,
// not the vfork-like clone QProcess uses), its stdout and stderr merged into one pipe that the
// test reads line by line, its stdin a pipe that stays open until Stop, stopped with SIGTERM and
// then SIGKILL.
namespace TestSupport {

class TChildProcess {
public:
    TChildProcess() = default;
    TChildProcess(const TChildProcess &) = delete;
    TChildProcess &operator=(const TChildProcess &) = delete;
    ~TChildProcess();

    // Starts AProgram (a bare name is looked up in PATH); with ALogFile set, the child's stderr is appended to that file instead
    // of the pipe. False with Error() when the program cannot be started.
    bool Start(const QString &AProgram, const QStringList &AArguments, const QString &ALogFile = {});

    // The next whole line of output (without the line end), waiting at most ATimeoutMs; false
    // when the time is up or the child closed its output first.
    bool NextLine(QByteArray &ALine, int ATimeoutMs);
    // Waits for a line that starts with APrefix, past the lines already read; returns it in ALine.
    bool WaitForLine(const QByteArray &APrefix, int ATimeoutMs, QByteArray *ALine = nullptr);

    // Reads what the child writes within ATimeoutMs; false once its output has ended.
    bool WaitForOutput(int ATimeoutMs) { return ReadSome(ATimeoutMs); }
    // All output read so far.
    QByteArray Output() const { return FOutput; }
    QString Error() const { return FError; }

    // The child's pid while it is running or not yet reaped, otherwise 0.
    pid_t Pid() const { return FPid; }
    bool Running();
    // True once the child has ended, without reaping it: safe beside a thread that waits for it.
    bool Ended() const;

    // Writes to the child's stdin; false when it is closed.
    bool Write(const QByteArray &AData);
    void CloseInput();

    bool Signal(int ASignal);
    // Waits for the child to end, reading its output meanwhile; true once it is reaped.
    bool WaitForExit(int ATimeoutMs);
    // SIGKILL, then waits for the end.
    bool Kill(int ATimeoutMs);
    // Closes the child's stdin, sends SIGTERM, waits AGraceMs, then SIGKILL.
    void Stop(int AGraceMs);

    // How the reaped child ended, as waitpid reports it.
    int ExitStatus() const { return FStatus; }

private:
    // Reads what the pipe holds, waiting at most ATimeoutMs for something; false at its end.
    bool ReadSome(int ATimeoutMs);
    bool Reap(bool ABlock);
    // Reads what the pipe holds now, without waiting.
    void Drain();
    void Close();

    pid_t FPid = 0;
    int FPidFd = -1;
    int FInputFd = -1;
    int FOutputFd = -1;
    int FStatus = 0;
    QByteArray FOutput;
    qsizetype FConsumed = 0;
    QString FError;
};

// Runs a tool to its end, at most ATimeoutMs: its stdout in AOutput, its stderr in AErrors. The
// exit code; none when it did not start, did not end in time or was ended by a signal.
std::optional<int> RunToEnd(const QString &AProgram, const QStringList &AArguments, int ATimeoutMs, QByteArray &AOutput,
              QString &AErrors);

} // namespace TestSupport
