// The whole review, start to end, through the real host layer on a scratch
// drive: records reviewed per second and the process's peak memory. The
// display answers each question at once (N, every tenth Y) and renders every
// screen it is shown with a real terminal entry, so the console and the
// renderer are in the time too; the file side reads with its 128-byte
// read-ahead, appends each kept record at once and makes the files durable
// before the renames. Wall time, as the disk's waits count.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "console/tone_queue.h"
#include "testing/temp_drive.h"
#include "host/posix_dos.h"
#include "tty/screen_renderer.h"
#include "console/machine.h"
#include "review/board_files.h"
#include "review/main_routine.h"
#include "review/review_record.h"
#include "testing/silent_speaker.h"

namespace autopost {
namespace {

constexpr int kDeleteEvery = 10;

// An 80 x 24 terminal that types each answer as soon as it is asked; the
// screens go through the renderer and are counted, not written.
class AnsweringDisplay final : public Display {
 public:
  explicit AnsweringDisplay(const tty::Capabilities& caps)
      : caps_(caps), renderer_(caps, 24, 80, true) {}

  int width() const override { return 80; }
  void writeMessage(std::string_view text) override { bytes += text.size(); }
  void takeOver() override {
    bytes += tty::expand(caps_.exitAttributes).size() +
             tty::expand(caps_.cursorInvisible).size() + tty::expand(caps_.clearScreen).size();
    renderer_.markCleared();
  }
  void restore(Screen& screen) override { flush(screen); }
  Key readKey(Screen& screen) override {
    flush(screen);
    if (!answered_) {
      answered_ = true;
      ++questions;
      return Key::of(questions % kDeleteEvery == 0 ? 'Y' : 'N');
    }
    answered_ = false;
    return Key{Key::Kind::kEnter};
  }

  std::size_t bytes = 0;  // sent to the terminal
  std::int64_t questions = 0;

 private:
  void flush(Screen& screen) override {
    const std::string out = renderer_.render(screen);
    bytes += out.size();
  }

  tty::Capabilities caps_;
  tty::ScreenRenderer renderer_;
  bool answered_ = false;
};

// Written record by record, so that the board never sits in memory whole.
void writeBoard(const test::TempDrive& drive, std::int64_t records) {
  std::ofstream out(drive.path(kAutopostFile), std::ios::binary | std::ios::trunc);
  for (std::int64_t n = 0; n < records; ++n) {
    std::string record = "Autopost " + std::to_string(n) +
                         ": sysop meeting tonight at node 2, new door games uploaded";
    record.resize(kRecordLength, ' ');
    out << record;
  }
}

long peakResidentKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_ReviewBoard(benchmark::State& state) {
  const std::int64_t records = state.range(0);
  const std::optional<tty::Capabilities> caps = tty::loadCapabilitiesFor("xterm-256color");
  if (!caps) {
    state.SkipWithError("no terminfo entry for xterm-256color");
    return;
  }
  double seconds = 0;
  double terminalBytes = 0;
  for (auto _ : state) {
    const test::TempDrive drive;
    writeBoard(drive, records);
    AnsweringDisplay display(*caps);
    test::SilentSpeaker speaker;
    NoBreakGuardian breaks;

    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    {
      host::PosixDos dos(drive.root().string());
      Machine machine{dos, display, speaker, breaks};
      status = mainRoutine(machine);
    }
    const auto end = std::chrono::steady_clock::now();

    const std::int64_t kept = records - records / kDeleteEvery;
    // By its size: reading it back would count it in the peak memory.
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(drive.path(kAutopostFile), error);
    if (status != 0 || display.questions != records || error ||
        size != static_cast<std::uintmax_t>(kept) * kRecordLength || !drive.exists(kBackupFile) ||
        drive.exists(kWorkFile)) {
      state.SkipWithError("the review did not end as it should");
      return;
    }
    const double elapsed = std::chrono::duration<double>(end - start).count();
    seconds += elapsed;
    terminalBytes += static_cast<double>(display.bytes);
    state.SetIterationTime(elapsed);
  }
  const double reviewed = static_cast<double>(records * state.iterations());
  state.counters["records_per_second"] = reviewed / seconds;
  state.counters["terminal_bytes_per_record"] = terminalBytes / reviewed;
  state.counters["peak_rss_kb"] = static_cast<double>(peakResidentKilobytes());
}
BENCHMARK(BM_ReviewBoard)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace autopost
