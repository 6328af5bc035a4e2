#pragma once

#include "Platform/Json/Json.Value.h"
#include "Platform/Rtl/Rtl.Exceptions.h"

#include <QByteArray>
#include <QStringView>

#include <optional>

// Strict RFC 8259 parsing into Json::Value.
namespace Json {

// Arrays and objects nested deeper are rejected, so hostile input cannot exhaust the stack.
inline constexpr int kMaxNestingDepth = 512;
// Longer texts are rejected before reading them.
inline constexpr qsizetype kMaxInputBytes = qsizetype(1) << 30;

// Where and why a text is not JSON. Offset counts bytes of the UTF-8 text (for a QString, of its
// UTF-8 form); Line and Column count from 1, Column in characters.
struct ParseError {
    QString Reason;
    qsizetype Offset = 0;
    qsizetype Line = 1;
    qsizetype Column = 1;
};

// Message() reads "<Reason> at line <Line>, column <Column>".
class EJsonParseError : public Rtl::Exception {
public:
    explicit EJsonParseError(ParseError error);
    const ParseError &Error() const noexcept { return FError; }

private:
    ParseError FError;
};

// The tree shares the buffer of `utf8` (implicit sharing) instead of copying it; a QByteArray
// made by fromRawData() is copied, since its bytes belong to the caller.
Value Parse(const QByteArray &utf8);
Value Parse(const char *utf8, qsizetype size);
Value Parse(QStringView text);

// The same without exceptions: no error on success; on an error `result` is left as it was.
std::optional<ParseError> TryParse(const QByteArray &utf8, Value &result);
std::optional<ParseError> TryParse(QStringView text, Value &result);

} // namespace Json
