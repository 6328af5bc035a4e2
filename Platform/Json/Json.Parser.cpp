/*
 * Parses JSON text in one recursive descent and throws EJsonParseError at the first fault. Every
 * Parse overload checks the size and ends in ParseOwned, whose Parser moves the bytes into a pool;
 * plain strings and numbers then borrow straight from that source, while decoded strings, names
 * and closed containers are allocated in the pool. Items and members of all open containers share
 * two stacks, and each container moves its own part into the pool when it closes. Member names are
 * interned, so equal names are one entry and can be compared by address.
 */
#include "Platform/Json/Json.Parser.h"

#include "Platform/Json/Json.Text_p.h"
#include "Platform/Json/Json.Value_p.h"

#include <QHash>

#include <cstring>
#include <memory>

namespace Json {

namespace {

// Rows repeat their member names in the same order: the name last seen at a member position is
// tried first, by comparing bytes, before hashing.
constexpr qsizetype kNameGuesses = 64;

// Works out line and column only when an error is raised, so parsing itself need not count lines.
// The offset is in bytes, while the column counts characters: a two-byte "é" before the fault adds
// one column and two bytes.
ParseError MakeError(const char *begin, const char *at, QString reason)
{
    ParseError error;
    error.Reason = std::move(reason);
    error.Offset = at - begin;
    const char *lineStart = begin;
    for (const char *p = begin; p < at; ++p) {
        // Jumps from newline to newline; the loop's own increment then steps past the one just
        // found.
        p = static_cast<const char *>(std::memchr(p, '\n', size_t(at - p)));
        if (!p)
            break;
        ++error.Line;
        lineStart = p + 1;
    }
    for (const char *p = lineStart; p < at; ++p)
        if (!IsUtf8Continuation(static_cast<unsigned char>(*p)))
            ++error.Column;
    return error;
}

QString CodePointName(char32_t cp)
{
    // At least four digits, padded with zeros: 0x1B becomes "U+001B".
    return QStringLiteral("U+%1").arg(uint(cp), 4, 16, QLatin1Char('0')).toUpper();
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The four hex digits of a \u escape at `p`, or -1.
int Hex4(const char *p, const char *end)
{
    if (end - p < 4)
        return -1;
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = HexDigit(p[i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    // For example "00e9" gives 0x00E9, or 233. Valid results lie between 0 and 0xFFFF, which
    // leaves -1 free to mean failure.
    return value;
}

bool IsHighSurrogate(int u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(int u) { return u >= 0xDC00 && u <= 0xDFFF; }

char Unescaped(char c)
{
    switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return 0;
    }
}

class Parser {
public:
    // The bytes must be in the pool before the pointers are taken, as all borrowed text points
    // into the pool's copy. Members are initialised in the order they are declared, so FPool has
    // to stay ahead of FBegin, FPos and FEnd.
    explicit Parser(QByteArray source)
        : FPool(new Pool(std::move(source))),
          FBegin(FPool->Source().constData()),
          FPos(FBegin),
          FEnd(FBegin + FPool->Source().size())
    {
        FItems.reserve(1024);
        FMembers.reserve(1024);
    }

    Value Run()
    {
        SkipWhitespace();
        Value root;
        ParseValue(root, 0);
        SkipWhitespace();
        // Exactly one value may stand in the input: "1 2" fails at the 2.
        if (FPos != FEnd)
            Fail(FPos, QStringLiteral("Trailing characters after JSON value"));
        // A root string or number still borrows bytes from the pool this parser holds, so it goes
        // through MakeOwned before it outlives the parser.
        ValueAccess::MakeOwned(root);
        return root;
    }

private:
    [[noreturn]] void Fail(const char *at, QString reason) const
    {
        throw EJsonParseError(MakeError(FBegin, at, std::move(reason)));
    }

    [[noreturn]] void FailUnexpected(const char *at) const
    {
        // The end is tested first because FEnd must not be read as a character.
        if (at == FEnd)
            Fail(at, QStringLiteral("Unexpected end of input"));
        const auto c = static_cast<unsigned char>(*at);
        // Visible ASCII is quoted as it is. Blanks, control characters and anything beyond ASCII
        // are named by code point, so the message stays readable.
        if (c > 0x20 && c < 0x7F)
            Fail(at, QStringLiteral("Unexpected character '%1'").arg(QLatin1Char(char(c))));
        if (c < 0x80)
            Fail(at, QStringLiteral("Unexpected character %1").arg(CodePointName(c)));
        // The bytes must form a valid sequence before DecodeUtf8 may read them.
        if (Utf8SequenceLength(at, FEnd) == 0)
            Fail(at, QStringLiteral("Invalid UTF-8"));
        Fail(at, QStringLiteral("Unexpected character %1").arg(CodePointName(DecodeUtf8(at))));
    }

    void SkipWhitespace() noexcept
    {
        // Indented files have long runs of spaces; those go eight at a time.
        constexpr std::uint64_t kSpaces = 0x2020202020202020ULL;
        while (FPos < FEnd) {
            const char c = *FPos;
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
                return;
            ++FPos;
            // Tried only after one whitespace character, so dense input pays nothing for it. A
            // newline and 20 spaces take one single step, two steps of eight and four single ones.
            // memcpy allows any alignment, and byte order is irrelevant as all eight bytes are
            // equal.
            while (FEnd - FPos >= 8) {
                std::uint64_t w;
                std::memcpy(&w, FPos, 8);
                if (w != kSpaces)
                    break;
                FPos += 8;
            }
        }
    }

    bool AtContainer() const noexcept { return FPos < FEnd && (*FPos == '[' || *FPos == '{'); }

    // Past whitespace, then one of `close` or ','; returns true at `close`.
    bool AtEndOfContainer(char close)
    {
        SkipWhitespace();
        if (FPos < FEnd) {
            if (*FPos == ',') {
                ++FPos;
                SkipWhitespace();
                // The comma is consumed and another element is now required, so "[1,]" fails when
                // the next ParseValue meets the "]".
                return false;
            }
            if (*FPos == close) {
                ++FPos;
                return true;
            }
        }
        FailUnexpected(FPos);
    }

    // Expects whitespace to be skipped already and leaves FPos just behind the value. `out` must
    // be a fresh Value, since null sets nothing on it.
    void ParseValue(Value &out, int depth)
    {
        if (FPos == FEnd)
            FailUnexpected(FPos);
        switch (*FPos) {
        case '"': {
            bool plain;
            const QByteArrayView text = ParseString(plain);
            ValueAccess::SetBorrowed(out, ValueKind::String, text.data(), text.size());
            return;
        }
        case '[': ParseArray(out, depth + 1); return;
        case '{': ParseObject(out, depth + 1); return;
        case 't':
            ParseLiteral("true");
            ValueAccess::SetBool(out, true);
            return;
        case 'f':
            ParseLiteral("false");
            ValueAccess::SetBool(out, false);
            return;
        case 'n': ParseLiteral("null"); return;
        case '-':
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': ParseNumber(out); return;
        default: FailUnexpected(FPos);
        }
    }

    template <qsizetype N>
    void ParseLiteral(const char (&word)[N])
    {
        constexpr qsizetype length = N - 1;
        // The length is compared first so that memcmp never reads past the end. What follows the
        // word is left to the caller: "truex" fails there at the x.
        if (FEnd - FPos < length || std::memcmp(FPos, word, size_t(length)) != 0)
            Fail(FPos, QStringLiteral("Invalid literal"));
        FPos += length;
    }

    void ParseNumber(Value &out)
    {
        NumberFault fault;
        const char *end = ScanNumber(FPos, FEnd, fault);
        if (fault == NumberFault::LeadingZero)
            Fail(FPos, QStringLiteral("Leading zero in number"));
        if (fault == NumberFault::Invalid)
            Fail(FPos, QStringLiteral("Invalid number"));
        // The number is kept as its source text and not converted here, so no digits are lost.
        ValueAccess::SetBorrowed(out, ValueKind::Number, FPos, end - FPos);
        FPos = end;
    }

    void CheckDepth(int depth) const
    {
        // The outermost container has depth 1. Bounding the depth also bounds the recursion, and
        // with it the use of the call stack. FPos still stands on the opening bracket, which the
        // error then points to.
        if (depth > kMaxNestingDepth)
            Fail(FPos, QStringLiteral("Nesting too deep"));
    }

    void ParseArray(Value &out, int depth)
    {
        CheckDepth(depth);
        ++FPos;
        SkipWhitespace();
        // Everything from this index up belongs to this array; what lies below belongs to the
        // arrays around it.
        const size_t base = FItems.size();
        if (FPos < FEnd && *FPos == ']') {
            ++FPos;
        } else {
            do {
                // A nested container pushes onto the same vector, which may reallocate, so a
                // reference to a slot in it would dangle. It is parsed into a local and appended
                // afterwards; a scalar pushes nothing and can be parsed in place. In [1,[2,3]] the
                // inner array starts at base 1, puts 2 and 3 in slots 1 and 2, moves them out and
                // shrinks the vector to 1, and only then does the inner array take slot 1.
                if (AtContainer()) {
                    Value nested;
                    ParseValue(nested, depth);
                    FItems.emplace_back(std::move(nested));
                } else {
                    ParseValue(FItems.emplace_back().value, depth);
                }
            } while (!AtEndOfContainer(']'));
        }
        ValueAccess::SetArray(out, CloseContainer(FItems, base, &ArrayData::items));
    }

    // Works like ParseArray, on FMembers. Repeated names are not merged: each member is kept, in
    // source order.
    void ParseObject(Value &out, int depth)
    {
        CheckDepth(depth);
        ++FPos;
        SkipWhitespace();
        const size_t base = FMembers.size();
        if (FPos < FEnd && *FPos == '}') {
            ++FPos;
        } else {
            qsizetype position = 0;
            do {
                // Also reached after a comma, so a trailing comma as in {"a":1,} is an error.
                if (FPos == FEnd || *FPos != '"')
                    FailUnexpected(FPos);
                const NameEntry *name = ParseName(position++);
                SkipWhitespace();
                if (FPos == FEnd || *FPos != ':')
                    FailUnexpected(FPos);
                ++FPos;
                SkipWhitespace();
                if (AtContainer()) {
                    Value nested;
                    ParseValue(nested, depth);
                    FMembers.emplace_back(NameRef::Pooled(name), std::move(nested));
                } else {
                    Member &member = FMembers.emplace_back();
                    member.name = NameRef::Pooled(name);
                    ParseValue(member.value, depth);
                }
            } while (!AtEndOfContainer('}'));
        }
        ObjectData *data = CloseContainer(FMembers, base, &ObjectData::members);
        // Large objects that follow one another with the same names in the same order, as rows do,
        // share one shape. Only the last large object closed is compared, so one with other names
        // in between breaks the run.
        if (data->members.size() > kLinearLookupMembers) {
            if (FLastLarge && SameNames(*FLastLarge, *data))
                data->ShareShape(*FLastLarge);
            FLastLarge = data;
        }
        ValueAccess::SetObject(out, data);
    }

    // A closed container goes into the pool, its slots right behind it, moved from the open ones.
    template <typename Data, typename Slot>
    Data *CloseContainer(std::vector<Slot> &open, size_t base, Slots<Slot> Data::*slotsOf)
    {
        // Ensures that the first slot, placed directly behind Data, is properly aligned.
        static_assert(sizeof(Data) % alignof(Slot) == 0);
        const qsizetype count = qsizetype(open.size() - base);
        void *memory = FPool->Allocate(qsizetype(sizeof(Data)) + count * qsizetype(sizeof(Slot)), alignof(Data));
        auto *data = new (memory) Data;
        data->pool = FPool;
        data->inPool = true;
        Slot *placed = reinterpret_cast<Slot *>(static_cast<char *>(memory) + sizeof(Data));
        std::uninitialized_move(open.begin() + ptrdiff_t(base), open.end(), placed);
        (data->*slotsOf).AdoptPooled(placed, count);
        // Removes only this container's moved-from slots, so the parent finds the stack as it was
        // before.
        open.resize(base);
        return data;
    }

    static bool SameNames(const ObjectData &a, const ObjectData &b)
    {
        if (a.members.size() != b.members.size())
            return false;
        for (qsizetype i = 0; i < a.members.size(); ++i)
            if (&*a.members[i].name != &*b.members[i].name)
                return false;
        return true;
    }

    const NameEntry *ParseName(qsizetype position)
    {
        Q_ASSERT(FPos < FEnd && *FPos == '"');
        // Positions from kNameGuesses on go straight to the hash.
        const bool guessable = position < kNameGuesses;
        if (guessable) {
            if (const NameEntry *guess = FGuesses[position]) {
                const qsizetype size = guess->utf8.size();
                // The bound is tested before the closing quote is read. For the guess "id",
                // FPos[3] must be a quote, the two bytes between must match, and FPos moves on by
                // 4. The closing quote keeps "id" from matching the start of "idle".
                if (FEnd - FPos > size + 1 && FPos[size + 1] == '"'
                    && EqualBytes(FPos + 1, guess->utf8.constData(), size)) {
                    FPos += size + 2;
                    return guess;
                }
            }
        }
        bool plain;
        const QByteArrayView text = ParseString(plain);
        const NameEntry *entry = FNames.value(text);
        if (!entry) {
            entry = FPool->AddName(text.data(), text.size(), plain);
            // The key must view the entry's own bytes, which live in the pool as long as the entry
            // does.
            FNames.insert(QByteArrayView(entry->utf8), entry);
        }
        // Guesses are compared with raw source bytes, so only names written without escapes
        // qualify. Such a name has passed the string checks once, so equal bytes need no second
        // check.
        if (guessable && entry->plain)
            FGuesses[position] = entry;
        return entry;
    }

    // The decoded bytes of the string at FPos: inside the source when it has no escapes
    // (`plain`), else in the pool.
    QByteArrayView ParseString(bool &plain)
    {
        const char *quote = FPos;
        const char *start = quote + 1;
        bool nonAscii = false;
        // The scan stops at a quote, a backslash, a control character or the end of the input, and
        // the tests below tell these apart.
        const char *p = ScanStringBytes(start, FEnd, nonAscii);
        // UTF-8 is checked up to the stop, so a fault earlier in the string is reported first.
        if (nonAscii)
            CheckUtf8(start, p);
        if (p < FEnd && *p == '"') {
            FPos = p + 1;
            plain = true;
            return QByteArrayView(start, p - start);
        }
        if (p == FEnd)
            Fail(quote, QStringLiteral("Unterminated string"));
        if (*p != '\\')
            FailControl(p);
        plain = false;
        return ParseEscapedString(quote, p);
    }

    void CheckUtf8(const char *from, const char *to) const
    {
        if (const char *bad = FindInvalidUtf8(from, to))
            Fail(bad, QStringLiteral("Invalid UTF-8"));
    }

    [[noreturn]] void FailControl(const char *at) const
    {
        Fail(at, QStringLiteral("Unescaped control character %1 in string")
                     .arg(CodePointName(static_cast<unsigned char>(*at))));
    }

    // Checks the rest of the string from its first escape, then decodes it into the pool.
    QByteArrayView ParseEscapedString(const char *quote, const char *firstEscape)
    {
        const char *p = firstEscape;
        // First pass: checks every escape and the text between escapes without writing, so that
        // the second pass can decode without any error handling and the size needed is known.
        for (;;) {
            p = CheckEscape(quote, p);
            const char *segment = p;
            bool nonAscii = false;
            p = ScanStringBytes(p, FEnd, nonAscii);
            if (nonAscii)
                CheckUtf8(segment, p);
            if (p == FEnd)
                Fail(quote, QStringLiteral("Unterminated string"));
            if (*p == '"')
                break;
            if (*p != '\\')
                FailControl(p);
        }
        const char *close = p;
        const char *start = quote + 1;
        // Decoding never lengthens a string.
        char *out = static_cast<char *>(FPool->Allocate(close - start, 1));
        char *o = out;
        p = start;
        while (p < close) {
            // Copies the run up to the next backslash in one go. The first pass made sure that a
            // complete escape follows it, so p[1] and the hex digits can be read unchecked.
            const auto *backslash = static_cast<const char *>(std::memchr(p, '\\', size_t(close - p)));
            const char *runEnd = backslash ? backslash : close;
            std::memcpy(o, p, size_t(runEnd - p));
            o += runEnd - p;
            p = runEnd;
            if (p == close)
                break;
            if (p[1] != 'u') {
                *o++ = Unescaped(p[1]);
                p += 2;
                continue;
            }
            char32_t cp = char32_t(Hex4(p + 2, close));
            p += 6;
            if (IsHighSurrogate(int(cp))) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + char32_t(Hex4(p + 2, close) - 0xDC00);
                p += 6;
            }
            o = EncodeUtf8(cp, o);
        }
        FPos = close + 1;
        return QByteArrayView(out, o - out);
    }

    // Validates the escape at `p`; returns the position after it.
    const char *CheckEscape(const char *quote, const char *p) const
    {
        Q_ASSERT(*p == '\\');
        if (FEnd - p < 2)
            Fail(quote, QStringLiteral("Unterminated string"));
        if (p[1] != 'u') {
            if (!Unescaped(p[1]))
                Fail(p, QStringLiteral("Invalid escape sequence"));
            return p + 2;
        }
        const int unit = Hex4(p + 2, FEnd);
        if (unit < 0)
            Fail(p, QStringLiteral("Invalid escape sequence"));
        // A low half may only appear as the second of a pair, which the code below consumes
        // together with the first; one met here stands alone.
        if (IsLowSurrogate(unit))
            Fail(p, QStringLiteral("Unpaired surrogate in \\u escape"));
        if (!IsHighSurrogate(unit))
            return p + 6;
        const char *next = p + 6;
        // The length test must come first, as it guards the reads after it. Bad hex digits give
        // -1, which is no low surrogate and so fails here too.
        if (FEnd - next < 6 || next[0] != '\\' || next[1] != 'u' || !IsLowSurrogate(Hex4(next + 2, FEnd)))
            Fail(p, QStringLiteral("Unpaired surrogate in \\u escape"));
        return next + 6;
    }

    // Declared first, destroyed last: everything below may borrow from it.
    SharedRef<Pool> FPool;
    const char *FBegin;
    const char *FPos;
    const char *FEnd;
    // Items and members of the open containers, moved into exact-size storage when one closes.
    std::vector<Item> FItems;
    // Kept apart from FItems because the slot types differ; arrays inside objects and objects
    // inside arrays use both stacks at once.
    std::vector<Member> FMembers;
    QHash<QByteArrayView, const NameEntry *> FNames;
    const NameEntry *FGuesses[kNameGuesses] = {};
    // Points into the pool, so it stays valid for as long as the parser lives.
    const ObjectData *FLastLarge = nullptr;
};

ParseError TooLarge()
{
    ParseError error;
    error.Reason = QStringLiteral("Input too large");
    return error;
}

// A QString with a lone surrogate has no UTF-8 form; the error points at its UTF-8 position.
std::optional<ParseError> CheckSurrogates(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (!QChar::isSurrogate(u))
            continue;
        // A proper pair is skipped as a whole, or its second half would be taken for a lone one.
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            ++i;
            continue;
        }
        // The text before the fault has been checked already, so its UTF-8 length is the exact
        // offset: after "aé" the error lies at offset 3.
        const QByteArray before = text.first(i).toUtf8();
        return MakeError(before.constData(), before.constData() + before.size(),
                         QStringLiteral("Unpaired surrogate"));
    }
    return std::nullopt;
}

Value ParseOwned(QByteArray utf8)
{
    // Checked again here because UTF-8 can be up to three times as long as the number of UTF-16
    // units tested by the QStringView overload.
    if (utf8.size() > kMaxInputBytes)
        throw EJsonParseError(TooLarge());
    return Parser(std::move(utf8)).Run();
}

} // namespace

// The base class is initialised first, so the message is built before `error` is moved into
// FError.
EJsonParseError::EJsonParseError(ParseError error)
    : Rtl::Exception(QStringLiteral("%1 at line %2, column %3").arg(error.Reason).arg(error.Line).arg(error.Column)),
      FError(std::move(error))
{
}

Value Parse(const QByteArray &utf8)
{
    // Tested before the copy below, so an oversized input is not duplicated first.
    if (utf8.size() > kMaxInputBytes)
        throw EJsonParseError(TooLarge());
    // data_ptr() has no const overload; it only reads whether the bytes are Qt's own.
    if (const_cast<QByteArray &>(utf8).data_ptr().isMutable())
        return ParseOwned(utf8);
    // Bytes wrapped by fromRawData belong to the caller and could vanish while values still borrow
    // from them, so they are copied. An array that owns its bytes is shared instead.
    return ParseOwned(QByteArray(utf8.constData(), utf8.size()));
}

Value Parse(const char *utf8, qsizetype size)
{
    if (size > kMaxInputBytes)
        throw EJsonParseError(TooLarge());
    // Always copies. A negative size makes QByteArray measure the text up to its terminating zero,
    // and ParseOwned then checks that length.
    return ParseOwned(QByteArray(utf8, size));
}

Value Parse(QStringView text)
{
    // Each UTF-16 unit needs at least one byte in UTF-8, so a text with too many units is too
    // large in any case and need not be converted to find out.
    if (text.size() > kMaxInputBytes)
        throw EJsonParseError(TooLarge());
    if (auto error = CheckSurrogates(text))
        throw EJsonParseError(std::move(*error));
    return ParseOwned(text.toUtf8());
}

std::optional<ParseError> TryParse(const QByteArray &utf8, Value &result)
{
    try {
        // The assignment happens only after a complete parse, so `result` keeps its old value on
        // failure. Exceptions other than EJsonParseError pass through to the caller.
        result = Parse(utf8);
        return std::nullopt;
    } catch (const EJsonParseError &e) {
        return e.Error();
    }
}

std::optional<ParseError> TryParse(QStringView text, Value &result)
{
    try {
        result = Parse(text);
        return std::nullopt;
    } catch (const EJsonParseError &e) {
        return e.Error();
    }
}

} // namespace Json
