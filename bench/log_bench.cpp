// Log lines per second through a log-site operation, against a plain fprintf
// of the same finished line with a timestamp made beforehand. Standard error
// goes to /dev/null for the whole run and both hooks are null, so the figures
// measure the path up to and including the write call.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "foundation/WDXLog.h"

namespace {

const platform::Value kRequest("card-request-42");

void BM_LogSite(benchmark::State& state) {
    for (auto _ : state) WDXLogInfo("Request %@ finished with status %d", kRequest, 200);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogSite)->ThreadRange(1, 8)->UseRealTime();

void BM_PlainFprintf(benchmark::State& state) {
    const std::string timestamp = WDXLogTimestamp(platform::Date::now());
    const std::string line = "INFO BM_LogSite #20 Request card-request-42 finished with status 200";
    for (auto _ : state) benchmark::DoNotOptimize(std::fprintf(stderr, "%s %s\n", timestamp.c_str(), line.c_str()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainFprintf)->ThreadRange(1, 8)->UseRealTime();

// The timestamp alone (the per-thread cached second plus milliseconds is
// inside WDXLog; this is the uncached conversion of an arbitrary date).
void BM_TimestampOfDate(benchmark::State& state) {
    platform::Date date{1583298367.089};
    for (auto _ : state) {
        benchmark::DoNotOptimize(WDXLogTimestamp(date));
        date.secondsSince1970 += 0.001;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimestampOfDate);

}  // namespace

int main(int argc, char** argv) {
    const int devNull = open("/dev/null", O_WRONLY);
    if (devNull < 0 || dup2(devNull, STDERR_FILENO) < 0) return 1;
    close(devNull);
    WDXLogErrorWarningHook = nullptr;
    WDXLoggingHook = nullptr;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
