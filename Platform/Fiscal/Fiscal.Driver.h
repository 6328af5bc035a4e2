#pragma once

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.Variant.h"

#include <QString>

#include <QtGlobal>

// The cash register driver as the client reaches it: the driver's own member names, every
// constant read from the driver by its property name right before it is passed back. Methods
// return 0 on success and anything else on failure; a failure is told by errorCode and
// errorDescription, which describe the last call.
namespace Fiscal {

// A member the driver does not have, as a late-bound call reports it.
class EFiscalMemberMissing : public Rtl::Exception {
public:
    using Exception::Exception;
};
// The driver object cannot be made.
class EFiscalDriverUnavailable : public Rtl::Exception {
public:
    using Exception::Exception;
};

class IFiscalDriver {
public:
    virtual ~IFiscalDriver() = default;

    // The value of a constant property (LIBFPTR_PARAM_PRICE, LIBFPTR_RT_SELL, ...);
    // EFiscalMemberMissing for a name the driver does not have.
    virtual Rtl::TVariant Property(const QString &AName) = 0;

    // The driver's own settings text, which the client never looks into.
    virtual int setSettings(const QString &ASettings) = 0;
    virtual QString getSettings() = 0;
    virtual int open() = 0;
    // The driver's modal settings dialog over the window with that handle (0: none).
    virtual int ShowProperties(const Rtl::TVariant &AParentKind, quint32 AWindowHandle) = 0;

    // AParam is a parameter property's value or a numeric tag (a 32-bit integer).
    virtual int setParam(const Rtl::TVariant &AParam, const Rtl::TVariant &AValue) = 0;
    virtual int getParamInt(const Rtl::TVariant &AParam) = 0;
    virtual bool getParamBool(const Rtl::TVariant &AParam) = 0;
    virtual double getParamDouble(const Rtl::TVariant &AParam) = 0;

    virtual int operatorLogin() = 0;
    virtual int queryData() = 0;
    virtual int openShift() = 0;
    virtual int openReceipt() = 0;
    virtual int registration() = 0;
    virtual int receiptTotal() = 0;
    virtual int payment() = 0;
    virtual int closeReceipt() = 0;
    virtual int checkDocumentClosed() = 0;
    virtual int continuePrint() = 0;
    virtual int cancelReceipt() = 0;
    virtual int report() = 0;

    virtual int errorCode() = 0;
    virtual QString errorDescription() = 0;
};

} // namespace Fiscal
