#pragma once

#include "Platform/Json/Json.Value.h"

#include <QByteArray>
#include <QFlags>

// JSON text from Json::Value.
namespace Json {

enum class WriteOption {
    // Every character below U+0020 or above U+007F as \uXXXX, with surrogate pairs beyond the
    // BMP, for peers that mangle anything but ASCII.
    AsciiOnly = 0x1,
    // Members and items on lines of their own, indented by two spaces, for files people read.
    Indented = 0x2,
};
Q_DECLARE_FLAGS(WriteOptions, WriteOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(WriteOptions)

// UTF-8 text, compact unless Indented; numbers are written as their text. A tree nested deeper
// than kMaxNestingDepth raises Rtl::EInvalidOperation, since the parser would not read it back.
QByteArray Write(const Value &value, WriteOptions options = {});

} // namespace Json
