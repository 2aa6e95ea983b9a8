// Microbenchmarks of the hot formatting paths, into a stream that keeps nothing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "hex.h"
#include "null_stream.h"
#include "output.h"
#include "report.h"

namespace {

using common::NullBuf;

void HexDumpLine(benchmark::State& state) {
  NullBuf sink;
  std::ostream out(&sink);
  std::uint8_t line[16];
  for (int i = 0; i < 16; ++i) line[i] = static_cast<std::uint8_t>(i * 17);
  for (auto _ : state) mapsift::hexDump(out, line, sizeof line, 0, false);
}
BENCHMARK(HexDumpLine);

void HexStr(benchmark::State& state) {
  std::uint16_t v = 0;
  for (auto _ : state) benchmark::DoNotOptimize(mapsift::hexStr(++v));
}
BENCHMARK(HexStr);

void SlotLine(benchmark::State& state) {
  NullBuf sink;
  std::ostream out(&sink);
  // The listing prints its heading and one line per entry: 1024 entries
  // make the heading negligible; the time reported is per slot line.
  std::vector<farlink::JumpEntry> entries;
  for (std::uint32_t i = 0; i < 1024; ++i)
    entries.push_back({i, 36 + 2 * i, static_cast<std::uint16_t>(i * 7)});
  common::Output output(out);
  const auto printer = farlink::textReportPrinter(output);
  for (auto _ : state) benchmark::DoNotOptimize(printer->listing(entries, 0));
  state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(SlotLine);

}  // namespace

BENCHMARK_MAIN();
