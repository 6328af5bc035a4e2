// An exception's class name and message as error reports show them.

#include "TovrinUtils/Components/kvtClient/kvtExceptionHandler.h"

#include "Platform/Rtl/Rtl.Exceptions.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

// typeid on the reference yields the thrown type, not std::exception. The scope is searched only
// before the first '<', so "ns::TBox<a::b>" becomes "TBox<a::b>" and not "b>". If demangling
// fails, the mangled name is used.
QString ExceptionClassName(const std::exception &E)
{
    const char *mangled = typeid(E).name();
    int status = 0;
    // __cxa_demangle returns a malloc'ed buffer, hence std::free as the deleter.
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled.get() : mangled);
    // Namespaces go, template arguments stay.
    const qsizetype templateStart = name.indexOf(u'<');
    const qsizetype scope = name.left(templateStart < 0 ? name.size() : templateStart).lastIndexOf(QStringLiteral("::"));
    return scope < 0 ? name : name.mid(scope + 2);
}

QString ExceptionMessage(const std::exception &E)
{
    if (const auto *rtl = dynamic_cast<const Rtl::Exception *>(&E))
        return rtl->Message();
    return QString::fromUtf8(E.what());
}
