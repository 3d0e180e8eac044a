// The writer's speed: bytes through writeRaw and printText, with the wraps
// and scrolls a full screen of records brings.

#include <benchmark/benchmark.h>

#include <string>

#include "console/console.h"
#include "testing/silent_speaker.h"

namespace autopost {
namespace {

class NoKeys final : public ConsoleDevice {
 public:
  Key readKey(Screen&) override { return Key{Key::Kind::kEnter}; }
};

// A 255-byte record of printable bytes with a tab and a line end in it.
std::string sampleRecord() {
  std::string record;
  for (int i = 0; i < 255; ++i) record += static_cast<char>(' ' + i % 95);
  record[40] = '\t';
  record[120] = '\r';
  return record;
}

void BM_WriteRaw(benchmark::State& state) {
  test::SilentSpeaker speaker;
  ToneQueue tones(speaker);
  NoKeys keys;
  Console console(static_cast<int>(state.range(0)), tones, keys);
  console.clearScreen();
  const std::string record = sampleRecord();
  for (auto _ : state) {
    console.writeRaw(record);
    benchmark::DoNotOptimize(console.screen().at(1, 1));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(record.size()));
}
BENCHMARK(BM_WriteRaw)->Arg(80)->Arg(40);

void BM_PrintRowsAndScroll(benchmark::State& state) {
  test::SilentSpeaker speaker;
  ToneQueue tones(speaker);
  NoKeys keys;
  Console console(80, tones, keys);
  console.clearScreen();
  const std::string row(79, 'x');
  for (auto _ : state) {
    console.printText(row);
    console.endLine();
    benchmark::DoNotOptimize(console.screen().at(24, 1));
  }
  state.SetBytesProcessed(state.iterations() * 80);
}
BENCHMARK(BM_PrintRowsAndScroll);

}  // namespace
}  // namespace autopost
