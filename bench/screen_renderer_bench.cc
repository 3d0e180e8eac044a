// The bytes sent to the terminal per reviewed record, and the time each
// render takes, with the capability strings of real terminfo entries. The
// review is the real one (reviewRecord on a console); only the file side is
// left out. Each render is timed by itself (manual time): the console work
// and the set-up around it are not counted.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "tty/screen_renderer.h"
#include "review/review_pass.h"
#include "review/review_record.h"
#include "testing/silent_speaker.h"

namespace autopost::tty {
namespace {

constexpr int kTerminalRows = 24;
constexpr int kTerminalColumns = 80;
// Records reviewed before a steady-state measurement: by then every record
// scrolls the window.
constexpr int kWarmUpRecords = 8;

const char* const kTerminals[] = {"tmux-256color", "xterm-256color"};

// A record as operators write them: words, then blanks up to 255 bytes.
std::string sampleRecord(int n) {
  static const char* const kWords[] = {"meeting", "board", "sysop", "files", "tonight",
                                       "upload",  "new",   "door",  "games", "the",
                                       "for",     "at",    "call",  "node",  "message"};
  std::uint32_t seed = 2654435761u * static_cast<std::uint32_t>(n + 1);
  const auto nextRandom = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const std::size_t length = 60 + nextRandom() % 196;  // 60..255 bytes of text
  std::string record;
  while (record.size() < length) {
    record += kWords[nextRandom() % std::size(kWords)];
    record += ' ';
  }
  record.resize(length);
  record.resize(kRecordLength, ' ');
  return record;
}

// The display side of one review: every key read first brings the terminal
// up to date, as the terminal does before it waits for a key. The keys answer
// N and Enter to each question.
class RenderingKeys final : public ConsoleDevice {
 public:
  explicit RenderingKeys(ScreenRenderer& renderer) : renderer_(renderer) {}

  Key readKey(Screen& screen) override {
    const auto start = std::chrono::steady_clock::now();
    const std::string bytes = renderer_.render(screen);
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(bytes.data());
    renders.push_back({bytes.size(), std::chrono::duration<double>(end - start).count()});
    const bool answer = (keysRead_++ % 2) == 0;
    return answer ? Key::of('N') : Key{Key::Kind::kEnter};
  }

  struct Render {
    std::size_t bytes;
    double seconds;
  };
  std::vector<Render> renders;

 private:
  ScreenRenderer& renderer_;
  int keysRead_ = 0;
};

// One review's console and terminal, taken over as the terminal takes it:
// default colours, cursor hidden, screen cleared.
struct Session {
  explicit Session(const Capabilities& caps)
      : renderer(caps, kTerminalRows, kTerminalColumns, true),
        keys(renderer),
        console(kTerminalColumns, tones, keys) {
    takeOverBytes = expand(caps.exitAttributes) + expand(caps.cursorInvisible);
    takeOverBytes += expand(caps.clearScreen);
    renderer.markCleared();
    // The review pass up to its first record.
    console.clearScreen();
    console.printText(Text(kBanner));
    for (int i = 0; i < 3; ++i) console.endLine();
  }

  // Reviews one record: the render before N (the record and its question),
  // then the one before Enter (the echo of N).
  void review(int n) {
    keys.renders.clear();
    reviewRecord(console, sampleRecord(n));
  }
  const RenderingKeys::Render& questionRender() const { return keys.renders.at(0); }
  const RenderingKeys::Render& echoRender() const { return keys.renders.at(1); }

  test::SilentSpeaker speaker;
  ToneQueue tones{speaker};
  ScreenRenderer renderer;
  RenderingKeys keys;
  Console console;
  std::string takeOverBytes;
};

Capabilities capabilitiesOf(benchmark::State& state) {
  const char* const name = kTerminals[state.range(0)];
  state.SetLabel(name);
  std::optional<Capabilities> caps = loadCapabilitiesFor(name);
  if (!caps) {
    state.SkipWithError("no terminfo entry");
    return {};
  }
  return *caps;
}

void setBytes(benchmark::State& state, double totalBytes, std::int64_t renders) {
  state.counters["bytes_per_record"] = totalBytes / static_cast<double>(renders);
}

// The first screen: the take-over bytes and the first render (banner, the
// first record and its question), from a cleared terminal.
void BM_FirstScreen(benchmark::State& state) {
  const Capabilities caps = capabilitiesOf(state);
  double bytes = 0;
  for (auto _ : state) {
    Session session(caps);
    session.review(0);
    bytes += static_cast<double>(session.takeOverBytes.size() + session.questionRender().bytes);
    state.SetIterationTime(session.questionRender().seconds);
  }
  setBytes(state, bytes, state.iterations());
}
BENCHMARK(BM_FirstScreen)->DenseRange(0, 1)->UseManualTime();

// The second record, drawn below the first while the window has room.
void BM_RecordBeforeTheWindowIsFull(benchmark::State& state) {
  const Capabilities caps = capabilitiesOf(state);
  double bytes = 0;
  for (auto _ : state) {
    Session session(caps);
    session.review(0);
    session.review(1);
    bytes += static_cast<double>(session.questionRender().bytes);
    state.SetIterationTime(session.questionRender().seconds);
  }
  setBytes(state, bytes, state.iterations());
}
BENCHMARK(BM_RecordBeforeTheWindowIsFull)->DenseRange(0, 1)->UseManualTime();

// Reviews record after record on a full window and counts, for each, the
// render that `which` picks out of the session.
template <class Which>
void reviewOnAFullWindow(benchmark::State& state, Which which) {
  const Capabilities caps = capabilitiesOf(state);
  Session session(caps);
  for (int n = 0; n < kWarmUpRecords; ++n) session.review(n);
  int n = kWarmUpRecords;
  double bytes = 0;
  for (auto _ : state) {
    session.review(n++);
    const auto& render = which(session);
    bytes += static_cast<double>(render.bytes);
    state.SetIterationTime(render.seconds);
  }
  setBytes(state, bytes, state.iterations());
}

// A record once the window is full: the line end of the last answer, the
// scroll (as a scroll region) and the rows of the new record and question.
void BM_RecordOnceTheWindowScrolls(benchmark::State& state) {
  reviewOnAFullWindow(
      state, [](Session & session) -> const auto& { return session.questionRender(); });
}
BENCHMARK(BM_RecordOnceTheWindowScrolls)->DenseRange(0, 1)->UseManualTime();

// The echo of the one key typed in answer.
void BM_EchoOfOneKey(benchmark::State& state) {
  reviewOnAFullWindow(
      state, [](Session & session) -> const auto& { return session.echoRender(); });
}
BENCHMARK(BM_EchoOfOneKey)->DenseRange(0, 1)->UseManualTime();

// A full redraw of a full window (after a resume or a resize), with the
// question on screen.
void BM_FullRedraw(benchmark::State& state) {
  const Capabilities caps = capabilitiesOf(state);
  Session session(caps);
  for (int n = 0; n < kWarmUpRecords; ++n) session.review(n);
  Screen& screen = session.console.screen();
  std::size_t bytes = 0;
  for (auto _ : state) {
    session.renderer.invalidate();
    const auto start = std::chrono::steady_clock::now();
    const std::string out = session.renderer.render(screen);
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(out.data());
    bytes = out.size();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["bytes_per_record"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FullRedraw)->DenseRange(0, 1)->UseManualTime();

}  // namespace
}  // namespace autopost::tty
