#pragma once

#include <QString>

#include <exception>
#include <functional>

// The program entry of the client: process-wide preparation, the two data modules, the login,
// the splash, the main form and the shared windows, the message loop, and the shutdown that frees
// them in a fixed order.

// The program's parts, made and freed by RunProgram. TVelmora2Parts are the real ones.
class IProgramParts {
public:
    virtual ~IProgramParts() = default;
    // Single-run marker, highlight colour, fonts, error log, title and number format.
    virtual void PrepareProcess() = 0;
    virtual void CreateDMM() = 0;
    virtual void CreateDMA() = 0;
    // Shows the login window modally and frees it; true when a user was let in.
    virtual bool RunLogin() = 0;
    // The splash, which loads the handbooks of the second phase while it is shown.
    virtual void CreateSplash() = 0;
    // The main form builds its sections on the splash and closes it.
    virtual void CreateMainForm() = 0;
    virtual void CreateSharedWindows() = 0;
    virtual int RunMessageLoop() = 0;
    virtual void FreeSharedWindows() = 0;
    virtual void FreeSplash() = 0;
    virtual void FreeReleaseNotes() = 0;
    virtual void FreeMainForm() = 0;
    virtual void FreeDMA() = 0;
    virtual void FreeDMM() = 0;
    // A fault of a start-up or shutdown step, after which the shutdown goes on.
    virtual void HandleException(std::exception_ptr AError) = 0;
};

// Start-up, message loop and shutdown. The shutdown frees only what the start-up began to make
// and runs whole whatever a step raised. 0 after a normal end and a cancelled login, 1 when a step
// failed.
int RunProgram(IProgramParts &AParts);

// The process-wide settings of the start-up, one routine each.
// Highlight colour RGB(100, 149, 237) in the application's palette.
void SetHighlightColor();
// Numbers shown with a blank thousands separator and a decimal comma.
void SetNumberFormat();
// "Fira Sans" and "Fira Sans Bold" for the forms; a font that is missing is logged and the
// program goes on with Qt's default.
bool RegisterFonts();
// The error log in the cache folder: logs/errors.log.
void InstallExceptionHandler();

// Unsaved work anywhere: every order tab (its pending edits committed first), the tasks section,
// the polled lists.
bool HasUnsavedWork();
// Saves that work in the same order, one part after the other, stopping at the first failure;
// AOnComplete runs once, with the failure's reason.
void SaveAllWork(std::function<void(bool ASuccess, const QString &AError)> AOnComplete);

class TVelmora2Parts final : public IProgramParts {
public:
    TVelmora2Parts();
    ~TVelmora2Parts() override;

    void PrepareProcess() override;
    void CreateDMM() override;
    void CreateDMA() override;
    bool RunLogin() override;
    void CreateSplash() override;
    void CreateMainForm() override;
    void CreateSharedWindows() override;
    int RunMessageLoop() override;
    void FreeSharedWindows() override;
    void FreeSplash() override;
    void FreeReleaseNotes() override;
    void FreeMainForm() override;
    void FreeDMA() override;
    void FreeDMM() override;
    void HandleException(std::exception_ptr AError) override;

private:
    class TMainFormModel;
    TMainFormModel *FMainFormModel = nullptr;
};
