#pragma once

#include <QCoreApplication>
#include <QString>

#include <benchmark/benchmark.h>

#include <memory>

namespace BenchSupport {

// A fixture that is started on first use and kept for the rest of the program: TFixture has
// `bool Start()` and `QString Error`. One that does not start skips every benchmark that asks for
// it with its error; a started one is freed when the application ends.
template <class TFixture>
TFixture *SharedFixture(benchmark::State &AState)
{
    static std::unique_ptr<TFixture> fixture;
    static QString error;
    if (!fixture && error.isEmpty()) {
        fixture = std::make_unique<TFixture>();
        if (!fixture->Start()) {
            error = fixture->Error;
            fixture.reset();
        } else {
            qAddPostRoutine([] { fixture.reset(); });
        }
    }
    if (!fixture)
        AState.SkipWithError(error.toStdString().c_str());
    return fixture.get();
}

} // namespace BenchSupport
