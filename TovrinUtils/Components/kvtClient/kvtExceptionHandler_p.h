#pragma once

#include <QString>

// The error log's stack-trace facility: the stack of every C++ exception, taken where it is
// thrown, and the report a crash signal writes before the process ends.
namespace kvtExceptionHandler::Detail {

// Frames kept per thrown exception, and exceptions remembered at once.
inline constexpr int kMaxStackFrames = 64;
inline constexpr int kRememberedThrows = 32;

void SetThrowRecording(bool AOn);
// The frames recorded when the object at AExceptionObject was thrown, one line each ending in
// CR LF; nullptr asks for the latest throw. Empty when nothing was recorded.
QString RecordedStackText(const void *AExceptionObject);

// SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT append a short report to the log and end the
// process with the signal.
void InstallCrashHandlers(const QString &ALogPath, const QString &AProgramName);
void SetCrashLogPath(const QString &ALogPath);
void UninstallCrashHandlers();

} // namespace kvtExceptionHandler::Detail
