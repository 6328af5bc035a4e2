/*
 * Declares a base exception on top of std::exception and derives a family of named types from it
 * by macro. The derived types add no data or behaviour; they differ in type alone, so that
 * handlers can select by class. Catching a base such as EArgumentException or EMathError also
 * catches the types below it, so a handler for the narrower type must come first.
 */
#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// The run-time library's exception hierarchy. Every exception of the system derives from
// Rtl::Exception and carries a user-readable Message().
namespace Rtl {

class Exception : public std::exception {
public:
    explicit Exception(const QString &message);
    ~Exception() override;

    const QString &Message() const noexcept { return FMessage; }
    void SetMessage(const QString &message);
    // Returns the UTF-8 copy. The pointer stays good until SetMessage replaces the text or the
    // exception is destroyed.
    const char *what() const noexcept override;

private:
    QString FMessage;
    QByteArray FUtf8;
};

// Inherits the base's constructors, so each type is built from a message. The expansion ends
// without a semicolon; the line that uses the macro supplies it.
#define RTL_DECLARE_EXCEPTION(Name, Base)                                                          \
    class Name : public Base {                                                                     \
    public:                                                                                        \
        using Base::Base;                                                                          \
    }

RTL_DECLARE_EXCEPTION(EConvertError, Exception);
RTL_DECLARE_EXCEPTION(EInvalidCast, Exception);
RTL_DECLARE_EXCEPTION(EInvalidOperation, Exception);
RTL_DECLARE_EXCEPTION(EAbort, Exception);
RTL_DECLARE_EXCEPTION(ENotSupportedException, Exception);
RTL_DECLARE_EXCEPTION(EArgumentException, Exception);
RTL_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException);
RTL_DECLARE_EXCEPTION(EArgumentNilException, EArgumentException);
RTL_DECLARE_EXCEPTION(EListError, Exception);
RTL_DECLARE_EXCEPTION(EFileNotFoundException, Exception);
RTL_DECLARE_EXCEPTION(EInOutError, Exception);
RTL_DECLARE_EXCEPTION(EMathError, Exception);
RTL_DECLARE_EXCEPTION(EInvalidOp, EMathError);
RTL_DECLARE_EXCEPTION(EVariantError, Exception);
RTL_DECLARE_EXCEPTION(EVariantTypeCastError, EVariantError);
RTL_DECLARE_EXCEPTION(EMaskException, Exception);
RTL_DECLARE_EXCEPTION(EAssertionFailed, Exception);

} // namespace Rtl
