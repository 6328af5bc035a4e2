#pragma once

#include "Platform/Rtl/Rtl.Exceptions.h"

#include <QString>
#include <QtGlobal>

#include <memory>

// Regular expressions over PCRE2 (UTF-16 code units, Unicode properties), compiled once and
// matched any number of times. Every match runs with a limit on the matcher's steps, so a
// pattern that backtracks without end (a user's pattern over a long text) fails at once instead
// of hanging the caller.
namespace Rtl {

RTL_DECLARE_EXCEPTION(ERegularExpressionError, Exception);

// Steps of the matcher one match may take; past it the match fails with an error.
inline constexpr quint32 kRegexMatchLimit = 1000000;

class TRegEx {
public:
    // A pattern that does not compile raises ERegularExpressionError naming the error and the
    // offset in the pattern.
    explicit TRegEx(const QString &APattern, bool ACaseless = false);
    TRegEx(const TRegEx &) = delete;
    TRegEx &operator=(const TRegEx &) = delete;
    ~TRegEx();

    // Whether the pattern is found anywhere in the text. Invalid UTF-16 in the text never
    // matches. Hitting the step limit raises ERegularExpressionError.
    bool IsMatch(const QString &AText) const;
    // The same with an explicit step limit (tests put it at the edge).
    bool IsMatch(const QString &AText, quint32 AMatchLimit) const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> d;
};

} // namespace Rtl
