/*
 * Keeps each message both as a QString and as UTF-8 bytes, so what() can return a pointer without
 * converting.
 */
#include "Platform/Rtl/Rtl.Exceptions.h"

namespace Rtl {

Exception::Exception(const QString &message) : FMessage(message), FUtf8(message.toUtf8()) {}

Exception::~Exception() = default;

void Exception::SetMessage(const QString &message)
{
    FMessage = message;
    FUtf8 = message.toUtf8();
}

const char *Exception::what() const noexcept { return FUtf8.constData(); }

} // namespace Rtl
