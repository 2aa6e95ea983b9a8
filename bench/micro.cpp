// Microbenchmarks of the hot formatting paths, into a stream that keeps nothing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <ostream>
#include <streambuf>
#include <vector>

#include "hex.h"
#include "report.h"

namespace {

class NullBuf : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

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
  // slotInfo prints its heading and one line per entry: 1024 entries make
  // the heading negligible; the time reported is per slot line.
  std::vector<farlink::Slot> entries;
  for (std::uint64_t i = 0; i < 1024; ++i)
    entries.push_back({i, 36 + 2 * i, static_cast<std::uint16_t>(i * 7)});
  for (auto _ : state) benchmark::DoNotOptimize(farlink::slotInfo(out, entries));
  state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(SlotLine);

}  // namespace

BENCHMARK_MAIN();
