#pragma once

#include <QFile>
#include <QString>

#include <mutex>

// The data server's log in a file that rotates by size while the server runs: a line that would
// take the file past its bound first turns FILE into FILE.1 (FILE.1 into FILE.2 and so on, the
// oldest beyond the kept ones going) and starts FILE afresh.
namespace DataServer {

inline constexpr qint64 kDefaultLogMaxBytes = 16 * 1024 * 1024;
// The smallest bound accepted: every line fits in it.
inline constexpr qint64 kMinLogMaxBytes = 4096;
inline constexpr int kLogFilesKept = 4;

class TLogFile {
public:
    TLogFile(const QString &path, qint64 maxBytes = kDefaultLogMaxBytes, int kept = kLogFilesKept);

    // Opens the file to append to it.
    bool Open(QString &error);
    // Writes one line (a line end is added); longer lines than the bound are cut. Safe from
    // several threads.
    void Write(const QString &line);

private:
    void Rotate();

    const QString FPath;
    const qint64 FMaxBytes;
    const int FKept;
    std::mutex FMutex;
    QFile FFile;
};

// While it lives, every message of the process goes to the file, one line each with its time,
// kind and category; the handler before it comes back when it goes.
class TLogToFile {
public:
    explicit TLogToFile(TLogFile &file);
    ~TLogToFile();
    TLogToFile(const TLogToFile &) = delete;
    TLogToFile &operator=(const TLogToFile &) = delete;
};

} // namespace DataServer
