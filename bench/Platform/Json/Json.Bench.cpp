/*
 * Measures JSON parsing, parsing plus reading of strings, and writing on one generated text of
 * about 50 MB, with Qt and simdjson as yardsticks for parsing. GenerateRows makes the text from
 * seeded pseudo-random draws, and Rows keeps the single copy that all the benchmarks share. Each
 * benchmark fetches or prepares its input first and hands one round of work to Run, so that
 * preparation stays out of the timing. What a round creates as its own local is also destroyed
 * inside it, so freeing the result counts as part of the cost.
 */
#include "Platform/Json/Json.Parser.h"
#include "Platform/Json/Json.Value.h"
#include "Platform/Json/Json.Writer.h"
#include "support/BenchReport.h"

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <malloc.h>

#include <array>
#include <cstdint>

namespace {

// Page faults cost microseconds on the virtual machines we measure on. The allocator keeps what
// is freed, as a long-running client's heap does, so fresh pages are not charged to whichever
// benchmark happens to run first.
const bool kAllocatorKeepsMemory = mallopt(M_MMAP_MAX, 0) && mallopt(M_TRIM_THRESHOLD, -1);

// A lower bound, not the exact size: the row that crosses 52,428,800 bytes is still completed and
// the closing bracket follows it.
constexpr qsizetype kTextBytes = 50 * 1024 * 1024;

// A fixed linear congruential generator, so every run parses the same text.
class Random {
public:
    std::uint64_t Next()
    {
        // Unsigned arithmetic wraps modulo 2^64, which is the generator's modulus, so the overflow
        // is intended.
        FState = FState * 6364136223846793005ULL + 1442695040888963407ULL;
        // The low bits of such a generator repeat after short periods, the lowest one simply
        // alternating. Dropping 17 of them leaves a value of 47 bits.
        return FState >> 17;
    }
    // Gives 0 to bound - 1; bound must not be 0. The bias of the remainder is negligible for
    // bounds this small against 47 bits.
    std::uint64_t Below(std::uint64_t bound) { return Next() % bound; }

private:
    std::uint64_t FState = 20240315;
};

// The element type is deduced as a plain C string and the length from the list, so draws below
// size() stay in range when entries are added or removed.
const std::array kNames = {"Иванов Иван Иванович", "Петрова Анна Сергеевна", "Смирнов Олег",
                           "Кузнецова Мария Петровна", "Соколов Дмитрий", "Попова Елена Викторовна",
                           "Лебедев Андрей Николаевич", "Новикова Ольга"};
const std::array kCities = {"Москва", "Санкт-Петербург", "Новосибирск", "Екатеринбург",
                            "Казань", "Нижний Новгород", "Самара", "Ростов-на-Дону"};
// Written as JSON string content: escapes and \u sequences, as server replies carry them.
const std::array kComments = {
    R"(Срочно: \"до 17:00\"\nзвонить заранее)",
    R"(Путь C:\\Заказы\\2024\t№ 15)",
    R"(Caf\u00e9 \u00abЛето\u00bb \ud83d\ude00)",
    R"(Line one\r\nLine two \/ \b\f done)",
    R"(Без экранирования, просто текст заказа)",
};

// About 50 MB: an array of rows with 16 members of every kind, the shape of a server reply.
QByteArray GenerateRows()
{
    // Local, so every call starts from the same seed. Adding, removing or moving a draw changes
    // all the values after it.
    Random random;
    QByteArray text;
    // The extra 4,096 bytes hold the last row's overshoot and the bracket, so the buffer need not
    // grow while rows are appended.
    text.reserve(kTextBytes + 4096);
    text += '[';
    for (qint64 row = 0; text.size() < kTextBytes; ++row) {
        if (row > 0)
            text += ',';
        const std::uint64_t month = 1 + random.Below(12);
        // Stops at 28 so that the date exists in every month.
        const std::uint64_t day = 1 + random.Below(28);
        text += QByteArray("{\"ID\":") + QByteArray::number(row + 1);
        text += ",\"DELTA\":-" + QByteArray::number(random.Below(100000));
        // Two 47-bit draws make one wide integer: this one fills bits 16 to 62, the next is XORed
        // into bits 0 to 46. Bit 63 stays clear, so the number is never negative, but it often
        // exceeds 2^53, beyond which a double cannot hold every integer.
        const std::uint64_t high = random.Next() << 16;
        text += ",\"GUID\":" + QByteArray::number(qint64(high ^ random.Next()));
        // Adding 10 keeps the fraction at two digits: draws of 1234567 and 5 give 1234567.15.
        text += ",\"PRICE\":" + QByteArray::number(random.Below(10000000)) + '.' + QByteArray::number(10 + random.Below(90));
        // Draws of 2, 45 and 3 give 3.45e-04, a number with both a fraction and a negative
        // exponent.
        text += ",\"FACTOR\":" + QByteArray::number(1 + random.Below(9)) + '.' + QByteArray::number(random.Below(1000)) + "e-0" + QByteArray::number(1 + random.Below(9));
        text += random.Below(2) ? ",\"ACTIVE\":true" : ",\"ACTIVE\":false";
        // Only a draw of 0 out of five gives true, so about one row in five is archived.
        text += random.Below(5) ? ",\"ARCHIVED\":false" : ",\"ARCHIVED\":true";
        text += ",\"PARENT_ID\":null";
        // Month and day are padded to two digits, while the time gets its width from fixed digits:
        // draws of 4, 7 and 2 give T14:37:02.
        text += ",\"CREATED\":\"2024-" + QByteArray::number(month).rightJustified(2, '0') + '-'
            + QByteArray::number(day).rightJustified(2, '0') + "T1" + QByteArray::number(random.Below(10))
            + ":3" + QByteArray::number(random.Below(10)) + ":0" + QByteArray::number(random.Below(10)) + '"';
        // The QByteArray wrapper is needed, since a literal plus a C string would be an addition
        // of two pointers and would not compile.
        text += QByteArray(",\"CUSTOMER\":\"") + kNames[random.Below(kNames.size())] + '"';
        text += QByteArray(",\"CITY\":\"") + kCities[random.Below(kCities.size())] + '"';
        text += QByteArray(",\"COMMENT\":\"") + kComments[random.Below(kComments.size())] + '"';
        text += ",\"NOTE\":\"\"";
        text += ",\"CODE\":\"A" + QByteArray::number(random.Below(900) + 100) + '"';
        text += ",\"WEIGHT\":0." + QByteArray::number(random.Below(100000));
        text += ",\"QTY\":" + QByteArray::number(random.Below(500)) + '}';
    }
    text += ']';
    return text;
}

const QByteArray &Rows()
{
    // Built on the first call and kept until exit. Callers ask for it before their timed loop, so
    // generation is not measured.
    static const QByteArray text = GenerateRows();
    return text;
}

// Each benchmark runs one untimed round first, so the allocator's first growth is not charged to
// whichever runs first.
template <typename Round>
void Run(benchmark::State &state, Round round)
{
    // A round that reports an error here keeps the timed loop from being entered at all.
    round();
    for (auto _ : state)
        round();
}

void BM_JsonParse_Ours(benchmark::State &state)
{
    const QByteArray &text = Rows();
    Run(state, [&] {
        const Json::Value rows = Json::Parse(text);
        benchmark::DoNotOptimize(rows.Count());
    });
}

void BM_JsonParse_Qt(benchmark::State &state)
{
    const QByteArray &text = Rows();
    Run(state, [&] {
        const QJsonDocument document = QJsonDocument::fromJson(text);
        if (!document.isArray())
            state.SkipWithError("Qt did not parse the rows");
        benchmark::DoNotOptimize(document.array().size());
    });
}

void BM_JsonParse_Simdjson(benchmark::State &state)
{
    const QByteArray &text = Rows();
    // simdjson may read past the end of its input, so it needs a copy with padding; the copy is
    // made once, outside the timing.
    const simdjson::padded_string padded(text.constData(), size_t(text.size()));
    // Shared by all rounds, so buffers grown in the untimed round are reused. The parsed array
    // points into the parser and is valid only until its next parse.
    simdjson::dom::parser parser;
    Run(state, [&] {
        simdjson::dom::array rows;
        // Errors pass along the chain, so this one check covers both malformed text and a root
        // that is not an array.
        if (parser.parse(padded).get_array().get(rows) != simdjson::SUCCESS)
            state.SkipWithError("simdjson did not parse the rows");
        benchmark::DoNotOptimize(rows.size());
    });
}

// Parsing and reading every string member, so that decoding strings on access is paid for.
void BM_JsonParseRead_Ours(benchmark::State &state)
{
    const QByteArray &text = Rows();
    Run(state, [&] {
        const Json::Value rows = Json::Parse(text);
        qsizetype characters = 0;
        for (qsizetype i = 0, n = rows.Count(); i < n; ++i) {
            const Json::Value &row = rows[i];
            // Members are visited by position, without key lookups. Six of the 16 are strings, one
            // of them empty.
            for (qsizetype j = 0, m = row.Count(); j < m; ++j)
                if (row[j].IsString())
                    characters += row[j].AsString().size();
        }
        // Using the sum keeps the compiler from dropping the reads.
        benchmark::DoNotOptimize(characters);
    });
}

void BM_JsonParseRead_Qt(benchmark::State &state)
{
    const QByteArray &text = Rows();
    Run(state, [&] {
        const QJsonArray rows = QJsonDocument::fromJson(text).array();
        qsizetype characters = 0;
        for (const QJsonValue &row : rows) {
            const QJsonObject object = row.toObject();
            for (auto it = object.constBegin(); it != object.constEnd(); ++it)
                if (it.value().isString())
                    characters += it.value().toString().size();
        }
        benchmark::DoNotOptimize(characters);
    });
}

void BM_JsonWrite_Ours(benchmark::State &state)
{
    // Parsed before Run, so only writing is timed.
    const Json::Value rows = Json::Parse(Rows());
    Run(state, [&] {
        const QByteArray text = Json::Write(rows);
        benchmark::DoNotOptimize(text.size());
    });
}

} // namespace

BENCHMARK(BM_JsonParse_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonParse_Qt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonParse_Simdjson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonParseRead_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonParseRead_Qt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonWrite_Ours)->Unit(benchmark::kMillisecond);

// The names must match the functions registered above, so rename both together.
VELMORA_BENCH_COMPARE("json_parse", "BM_JsonParse_Ours", "qt", "BM_JsonParse_Qt", bench::Unit::Milliseconds);
VELMORA_BENCH_COMPARE("json_parse", "BM_JsonParse_Ours", "simdjson", "BM_JsonParse_Simdjson", bench::Unit::Milliseconds);
VELMORA_BENCH_COMPARE("json_parse_read", "BM_JsonParseRead_Ours", "qt", "BM_JsonParseRead_Qt", bench::Unit::Milliseconds);
VELMORA_BENCH_COMPARE("json_write", "BM_JsonWrite_Ours", "", "", bench::Unit::Milliseconds);
