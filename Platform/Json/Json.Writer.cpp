/*
 * Serialises a Json::Value tree to JSON text by recursive descent into one growing byte buffer.
 * Write makes a Writer for a single run: WriteValue dispatches on kind, the array and object
 * writers call back into it for their children, and Finish hands out the buffer. The output goes
 * through a raw cursor into the buffer, so space must be reserved before the cursor is written or
 * moved. Strings and member names share one escaping routine, while numbers are copied unchanged.
 */
#include "Platform/Json/Json.Writer.h"

#include "Platform/Json/Json.Parser.h"
#include "Platform/Json/Json.Text_p.h"
#include "Platform/Json/Json.Value_p.h"
#include "Platform/Rtl/Rtl.Exceptions.h"

#include <algorithm>

namespace Json {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

class Writer {
public:
    Writer(WriteOptions options, qsizetype expectedSize)
        : FAsciiOnly(options.testFlag(WriteOption::AsciiOnly)),
          FIndented(options.testFlag(WriteOption::Indented))
    {
        Grow(expectedSize);
    }

    // `depth` counts the containers around the value, so a root array or object is written at
    // depth 1 and a root scalar never reaches the depth check.
    void WriteValue(const Value &v, int depth)
    {
        switch (v.Kind()) {
        case ValueKind::Null: Put("null", 4); return;
        case ValueKind::Bool: v.AsBool() ? Put("true", 4) : Put("false", 5); return;
        case ValueKind::Number: Put(ValueAccess::Text(v)); return;
        case ValueKind::String: WriteString(ValueAccess::Text(v)); return;
        case ValueKind::Array: WriteArray(*ValueAccess::Array(v), depth + 1); return;
        case ValueKind::Object: WriteObject(*ValueAccess::Object(v), depth + 1); return;
        }
    }

    // Ends the writer's use: the buffer is moved out, which leaves the cursor pointers
    // meaningless. The truncation drops the reserved bytes that were never written.
    QByteArray Finish()
    {
        if (FIndented)
            Put('\n');
        FOut.truncate(FPos - FOut.data());
        return std::move(FOut);
    }

private:
    void CheckDepth(int depth) const
    {
        if (depth > kMaxNestingDepth)
            throw Rtl::EInvalidOperation(
                QStringLiteral("A JSON tree nested deeper than %1 levels cannot be written").arg(kMaxNestingDepth));
    }

    void WriteArray(const ArrayData &array, int depth)
    {
        // Checked before descending, so a tree that is too deep throws instead of recursing
        // without limit.
        CheckDepth(depth);
        Put('[');
        bool first = true;
        for (const Item &item : array.items) {
            if (!first)
                Put(',');
            first = false;
            NewLine(depth);
            WriteValue(item.value, depth);
        }
        // An empty array stays `[]` even when indented; otherwise the closing bracket lines up
        // with the line that opened the array.
        if (!first)
            NewLine(depth - 1);
        Put(']');
    }

    void WriteObject(const ObjectData &object, int depth)
    {
        CheckDepth(depth);
        Put('{');
        bool first = true;
        for (const Member &member : object.members) {
            if (!first)
                Put(',');
            first = false;
            NewLine(depth);
            WriteString(QByteArrayView(member.name->utf8));
            FIndented ? Put(": ", 2) : Put(':');
            WriteValue(member.value, depth);
        }
        if (!first)
            NewLine(depth - 1);
        Put('}');
    }

    void NewLine(int depth)
    {
        if (!FIndented)
            return;
        const qsizetype width = 2 * qsizetype(depth);
        // Reserves the line break and the indentation together, 7 bytes at depth 3, because the
        // writes below do no checks of their own.
        Room(1 + width);
        *FPos++ = '\n';
        std::fill_n(FPos, width, ' ');
        FPos += width;
    }

    void WriteString(QByteArrayView utf8)
    {
        Put('"');
        const char *p = utf8.data();
        const char *end = p + utf8.size();
        while (p < end) {
            bool nonAscii = false;
            const char *run = FAsciiOnly ? SkipPlainBytes(p, end) : ScanStringBytes(p, end, nonAscii);
            Put(QByteArrayView(p, run - p));
            p = run;
            if (p == end)
                break;
            const auto c = static_cast<unsigned char>(*p);
            if (c >= 0x80) {
                const char32_t cp = DecodeUtf8(p);
                p += c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
                if (cp >= 0x10000) {
                    PutUnicodeEscape(0xD800 + ((cp - 0x10000) >> 10));
                    PutUnicodeEscape(0xDC00 + ((cp - 0x10000) & 0x3FF));
                } else {
                    PutUnicodeEscape(cp);
                }
                continue;
            }
            ++p;
            switch (c) {
            case '"': Put("\\\"", 2); continue;
            case '\\': Put("\\\\", 2); continue;
            default: break;
            }
            if (!FAsciiOnly) {
                switch (c) {
                case '\b': Put("\\b", 2); continue;
                case '\f': Put("\\f", 2); continue;
                case '\n': Put("\\n", 2); continue;
                case '\r': Put("\\r", 2); continue;
                case '\t': Put("\\t", 2); continue;
                default: break;
                }
            }
            PutUnicodeEscape(c);
        }
        Put('"');
    }

    void PutUnicodeEscape(char32_t unit)
    {
        Q_ASSERT(unit <= 0xFFFF);
        Room(6);
        FPos[0] = '\\';
        FPos[1] = 'u';
        FPos[2] = kHexDigits[(unit >> 12) & 0xF];
        FPos[3] = kHexDigits[(unit >> 8) & 0xF];
        FPos[4] = kHexDigits[(unit >> 4) & 0xF];
        FPos[5] = kHexDigits[unit & 0xF];
        FPos += 6;
    }

    void Room(qsizetype size)
    {
        if (FEnd - FPos < size)
            Grow(size);
    }

    // Makes room for at least `size` more bytes. The array's size serves as the capacity until
    // Finish, and doubling it keeps repeated appends cheap: with 250 of 256 bytes used, a request
    // for 10 grows it to 512. Resizing may move the data, so both pointers are rebuilt from the
    // saved offset.
    void Grow(qsizetype size)
    {
        const qsizetype used = FPos ? FPos - FOut.data() : 0;
        const qsizetype capacity = std::max({used + size, 2 * FOut.size(), qsizetype(256)});
        FOut.resize(capacity);
        FPos = FOut.data() + used;
        FEnd = FOut.data() + capacity;
    }

    void Put(char c)
    {
        Room(1);
        *FPos++ = c;
    }

    void Put(const char *text, qsizetype size)
    {
        Room(size);
        std::memcpy(FPos, text, size_t(size));
        FPos += size;
    }

    void Put(QByteArrayView text) { Put(text.data(), text.size()); }

    const bool FAsciiOnly;
    const bool FIndented;
    QByteArray FOut;
    char *FPos = nullptr;
    char *FEnd = nullptr;
};

// A parsed tree is about as long as its source again, which saves regrowing a large buffer.
qsizetype ExpectedSize(const Value &value)
{
    const Pool *pool = nullptr;
    if (value.IsArray())
        pool = ValueAccess::Array(value)->pool.get();
    else if (value.IsObject())
        pool = ValueAccess::Object(value)->pool.get();
    // Adds an eighth for growth, so an 800-byte source reserves 900. Without a pool the result is
    // 0 and Grow starts at its 256-byte minimum.
    return pool ? pool->Source().size() + pool->Source().size() / 8 : 0;
}

} // namespace

QByteArray Write(const Value &value, WriteOptions options)
{
    Writer writer(options, ExpectedSize(value));
    writer.WriteValue(value, 0);
    return writer.Finish();
}

} // namespace Json
