/*
 * Compiles a pattern once with PCRE2 and searches texts with it, using a match context and match
 * data made for each call. The compiled code sits in TImpl, which keeps PCRE2 types out of the
 * header. A failure to compile, or a match error other than a plain miss, leaves as
 * ERegularExpressionError with the library's message.
 */
#include "Platform/Rtl/Rtl.RegularExpressions.h"

// Has to stand before pcre2.h, which maps its unsuffixed names to the 16-bit library by it; the
// calls below pass QString's UTF-16 buffer directly.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <new>

namespace Rtl {

namespace {

QString ErrorText(int ACode)
{
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(ACode, buffer, sizeof buffer / sizeof buffer[0]);
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer));
}

} // namespace

struct TRegEx::TImpl {
    pcre2_code *Code = nullptr;
    ~TImpl() { pcre2_code_free(Code); }
};

TRegEx::TRegEx(const QString &APattern, bool ACaseless) : d(std::make_unique<TImpl>())
{
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    const uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | (ACaseless ? PCRE2_CASELESS : 0);
    d->Code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(APattern.utf16()), PCRE2_SIZE(APattern.size()), options,
                            &errorCode, &errorOffset, nullptr);
    if (!d->Code)
        throw ERegularExpressionError(QStringLiteral("Invalid regular expression \"%1\": %2 at offset %3")
                                          .arg(APattern, ErrorText(errorCode))
                                          .arg(qulonglong(errorOffset)));
}

TRegEx::~TRegEx() = default;

bool TRegEx::IsMatch(const QString &AText) const { return IsMatch(AText, kRegexMatchLimit); }

bool TRegEx::IsMatch(const QString &AText, quint32 AMatchLimit) const
{
    // Both free functions accept null, so one check covers either allocation failing.
    pcre2_match_context *context = pcre2_match_context_create(nullptr);
    pcre2_match_data *data = pcre2_match_data_create_from_pattern(d->Code, nullptr);
    if (!context || !data) {
        pcre2_match_context_free(context);
        pcre2_match_data_free(data);
        throw std::bad_alloc();
    }
    // The limit of the caller bounds any (*LIMIT_MATCH=...) the pattern itself sets.
    pcre2_set_match_limit(context, AMatchLimit);
    const int rc = pcre2_match(d->Code, reinterpret_cast<PCRE2_SPTR>(AText.utf16()), PCRE2_SIZE(AText.size()), 0, 0,
                               data, context);
    // Freed before the result is judged, so the throw below leaks nothing.
    pcre2_match_data_free(data);
    pcre2_match_context_free(context);
    // A miss is a negative code too, so it is told apart from real errors such as the step limit.
    if (rc >= 0)
        return true;
    if (rc == PCRE2_ERROR_NOMATCH)
        return false;
    throw ERegularExpressionError(QStringLiteral("Regular expression match failed: %1").arg(ErrorText(rc)));
}

} // namespace Rtl
