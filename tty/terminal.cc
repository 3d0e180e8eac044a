#include "tty/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "tty/cp437.h"
#include "tty/locale.h"

namespace autopost::tty {

std::atomic<Terminal*> Terminal::active_{nullptr};

namespace {

constexpr const char* kProgram = "autopost-review: ";

// Signals a fault raises in the faulting thread; they are handled there, at
// once, as a fault cannot wait.
constexpr std::array kFaultSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};

// The other signals whose default ends the process and that a process may
// catch, besides the real-time ones: each ends the program as a break does.
constexpr std::array kEndingSignals = {
    SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,   SIGALRM, SIGUSR1, SIGUSR2,
    SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGPWR  // not on every Linux architecture
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

bool isFault(int signal) {
  return std::find(kFaultSignals.begin(), kFaultSignals.end(), signal) != kFaultSignals.end();
}

// The breaks holdBreaks() defers: every ending signal that is not a fault,
// and the suspend key, whose stop would leave the rotation half done too.
// SIGRTMIN and SIGRTMAX are looked up at run time (the C library keeps the
// first real-time signals for itself).
sigset_t breakSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kEndingSignals) sigaddset(&set, s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
  sigaddset(&set, SIGTSTP);
  return set;
}

// Everything the terminal's handlers act on, held around a screen write so
// that no handler writes into the middle of a sequence.
sigset_t asyncSignals() {
  sigset_t set = breakSignals();
  sigaddset(&set, SIGWINCH);
  return set;
}

// Every signal the terminal handles while it is taken over.
std::vector<int> handledSignals() {
  std::vector<int> all(kFaultSignals.begin(), kFaultSignals.end());
  const sigset_t others = asyncSignals();
  for (int s = 1; s < NSIG; ++s) {
    if (sigismember(&others, s) == 1) all.push_back(s);
  }
  return all;
}

// Blocks `set` in the calling thread for a scope.
class SignalHold {
 public:
  explicit SignalHold(const sigset_t& set) { pthread_sigmask(SIG_BLOCK, &set, &previous_); }
  ~SignalHold() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

 private:
  sigset_t previous_;
};

int fromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? 0 : std::max(std::atoi(value), 0);
}

void writeFully(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a terminal gone away: output never fails, it just goes nowhere
    }
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
}

}  // namespace

Terminal::Terminal(const char* path) {
  tty_.reset(::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (tty_.get() < 0 || tcgetattr(tty_.get(), &saved_) != 0) {
    throw TerminalUnusable(std::string(kProgram) + "no terminal: " + std::strerror(errno));
  }
  const std::optional<Capabilities> caps = loadCapabilities(tty_.get());

  int rows = 0;
  int columns = 0;
  if (winsize size{}; ioctl(tty_.get(), TIOCGWINSZ, &size) == 0) {
    rows = size.ws_row;
    columns = size.ws_col;
  }
  // A terminal that reports no size (0 x 0): as other terminal programs do,
  // the environment, then the terminfo entry.
  if (rows == 0 || columns == 0) {
    rows = fromEnvironment("LINES");
    columns = fromEnvironment("COLUMNS");
  }
  if ((rows == 0 || columns == 0) && caps) {
    rows = caps->entryRows;
    columns = caps->entryColumns;
  }
  if (rows < kWindowRows || columns < 40) {
    throw TerminalUnusable(std::string(kProgram) +
                           "the terminal needs at least 40 columns and 24 rows");
  }
  if (!caps || caps->cursorAddress.empty()) {
    throw TerminalUnusable(std::string(kProgram) + "the terminal cannot address the cursor");
  }
  width_ = columns >= 80 ? 80 : 40;
  utf8_ = localeIsUtf8();
  renderer_.emplace(*caps, rows, columns, utf8_);

  // Raw mode with the signal keys kept, and no flush of the input on a
  // signal; without IXON, ^S and ^Q are keys rather than flow control.
  raw_ = saved_;
  raw_.c_iflag &=
      ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK);
  raw_.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw_.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  raw_.c_lflag |= ISIG | NOFLSH;
  raw_.c_cflag = (raw_.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS8;
  raw_.c_cc[VMIN] = 1;
  raw_.c_cc[VTIME] = 0;
}

Terminal::~Terminal() {
  // A start-up message has no line end of its own; the shell's prompt must
  // not join it.
  if (messageShown_ && !takenOver_) writeAll("\r\n");
  leave();
}

void Terminal::writeMessage(std::string_view text) {
  std::string out;
  for (char c : text) appendGlyph(out, static_cast<std::uint8_t>(c), utf8_);
  std::lock_guard lock(writeMutex_);
  writeAll(out);
  messageShown_ = messageShown_ || !out.empty();
}

void Terminal::writeAll(std::string_view bytes) {
  writeFully(tty_.get(), bytes.data(), bytes.size());
}

struct sigaction Terminal::installHandler(int signal) {
  struct sigaction action {};
  action.sa_handler = onSignal;
  // No SA_RESTART: a handled signal wakes the key wait. While one handler
  // runs, the others wait, so two never restore at once.
  action.sa_mask = asyncSignals();
  struct sigaction previous {};
  sigaction(signal, &action, &previous);
  return previous;
}

void Terminal::takeOver() {
  assert(!takenOver_);
  Terminal* expected = nullptr;
  [[maybe_unused]] const bool first = active_.compare_exchange_strong(expected, this);
  assert(first && "only one Terminal may be taken over at a time");

  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead_.reset(pipeEnds[0]);
    wakeWrite_.reset(pipeEnds[1]);
  }
  owner_ = pthread_self();

  {
    // The handlers first, so that no signal finds raw mode without them.
    SignalHold hold(asyncSignals());
    previousActions_.clear();
    for (const int signal : handledSignals()) {
      previousActions_.emplace_back(signal, installHandler(signal));
    }
    // TCSANOW, never TCSAFLUSH: keys typed ahead stay queued.
    tcsetattr(tty_.get(), TCSANOW, &raw_);
    takenOver_ = true;

    // What was typed before now went through the line discipline, which
    // turned Enter into 10 when ICRNL was on.
    int queued = 0;
    if (ioctl(tty_.get(), FIONREAD, &queued) != 0) queued = 0;
    decoder_.setTypeahead(static_cast<std::size_t>(queued), (saved_.c_iflag & ICRNL) != 0);

    const Capabilities& caps = renderer_->capabilities();
    std::string out = expand(caps.exitAttributes) + expand(caps.cursorInvisible);
    if (!caps.clearScreen.empty()) {
      out += expand(caps.clearScreen);
      renderer_->markCleared();
    }
    {
      std::lock_guard lock(writeMutex_);
      writeAll(out);
    }
    prepareRestoreBytes();
  }
}

void Terminal::prepareRestoreBytes() {
  if (restorePrefix_.empty()) {
    const Capabilities& caps = renderer_->capabilities();
    restorePrefix_ = expand(caps.exitAttributes) + expand(caps.cursorNormal);
  }
  std::string bytes = restorePrefix_ +
                      renderer_->address(renderer_->shownCursorRow(), renderer_->shownCursorColumn());
  // Past column 1, the start of the next line (the terminal scrolls on its
  // last row), so that the shell's prompt never joins the last screen's
  // text, as DOS's command interpreter began its prompt on a fresh line.
  // Raw mode has no output processing: the carriage return is explicit.
  if (renderer_->shownCursorColumn() != 1) bytes += "\r\n";
  const int next = 1 - restoreIndex_.load();
  RestoreBytes& target = restoreBytes_[static_cast<std::size_t>(next)];
  assert(bytes.size() <= target.bytes.size());
  target.length = std::min(bytes.size(), target.bytes.size());
  std::copy_n(bytes.begin(), target.length, target.bytes.begin());
  restoreIndex_.store(next);
}

void Terminal::restoreFromSignal() const {
  const RestoreBytes& bytes = restoreBytes_[static_cast<std::size_t>(restoreIndex_.load())];
  writeFully(tty_.get(), bytes.bytes.data(), bytes.length);
  tcsetattr(tty_.get(), TCSANOW, &saved_);
}

void Terminal::wake() const {
  if (wakeWrite_.get() < 0) return;
  const char byte = 0;
  [[maybe_unused]] const ssize_t n = ::write(wakeWrite_.get(), &byte, 1);
}

void Terminal::onSignal(int signal) {
  const int savedErrno = errno;
  Terminal* const terminal = active_.load();

  // A break or resize that the kernel gave another thread (the tone timer's)
  // goes to the thread that took the terminal over, where holdBreaks() and
  // the screen writes block it.
  if (terminal != nullptr && !isFault(signal) && !pthread_equal(pthread_self(), terminal->owner_)) {
    pthread_kill(terminal->owner_, signal);
    errno = savedErrno;
    return;
  }

  if (signal == SIGWINCH) {
    if (terminal != nullptr) {
      terminal->resized_ = true;
      terminal->wake();
    }
    errno = savedErrno;
    return;
  }

  if (terminal != nullptr) terminal->restoreFromSignal();
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigaction(signal, &defaultAction, nullptr);
  sigset_t self;
  sigemptyset(&self);
  sigaddset(&self, signal);

  if (signal != SIGTSTP) {
    // Die by the signal itself, so the parent sees how the program ended.
    raise(signal);
    pthread_sigmask(SIG_UNBLOCK, &self, nullptr);
    errno = savedErrno;
    return;  // a fault repeats on return and now takes the default action
  }

  // Suspend as the shell expects; on resume, raw mode again (input kept) and
  // a full redraw at the next flush.
  raise(SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &self, nullptr);  // stops here until SIGCONT
  pthread_sigmask(SIG_BLOCK, &self, nullptr);
  installHandler(SIGTSTP);
  if (terminal != nullptr) {
    tcsetattr(terminal->tty_.get(), TCSANOW, &terminal->raw_);
    terminal->resumed_ = true;
    terminal->wake();
  }
  errno = savedErrno;
}

void Terminal::checkEvents() {
  if (resized_.exchange(false)) {
    if (winsize size{};
        ioctl(tty_.get(), TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
      renderer_->setTerminalSize(size.ws_row, size.ws_col);
    } else {
      renderer_->invalidate();
    }
  }
  if (resumed_.exchange(false)) renderer_->invalidate();
}

void Terminal::writeScreen(const std::string& bytes) {
  SignalHold hold(asyncSignals());
  {
    std::lock_guard lock(writeMutex_);
    writeAll(bytes);
  }
  prepareRestoreBytes();
}

void Terminal::flush(Screen& screen) {
  assert(takenOver_);
  lastScreen_ = &screen;
  checkEvents();
  const std::string bytes = renderer_->render(screen);
  if (!bytes.empty()) writeScreen(bytes);
}

bool Terminal::inputWaiting() const {
  pollfd p{tty_.get(), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

Key Terminal::readKey(Screen& screen) {
  assert(takenOver_);
  lastScreen_ = &screen;
  for (;;) {
    if (std::optional<Key> key = decoder_.next()) return *key;
    checkEvents();
    const bool incomplete = decoder_.incomplete();
    // Before a wait for a key not typed yet the display must be exact; while
    // keys wait, drawing can wait too. Keys can stand unread only at the
    // start, after a read that filled its buffer or after a signal: otherwise
    // the poll that would tell is left out (a flush while keys wait is early,
    // never wrong).
    if (!(unreadKeysPossible_ && inputWaiting())) flush(screen);

    std::array<pollfd, 2> fds{{{tty_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}}};
    const int timeout = incomplete ? static_cast<int>(KeyDecoder::kEscapeWait.count()) : -1;
    const int ready = ::poll(fds.data(), wakeRead_.get() >= 0 ? 2 : 1, timeout);
    if (ready < 0) {  // EINTR: a signal; its flag is looked at above
      unreadKeysPossible_ = true;
      continue;
    }
    if (ready == 0) return decoder_.timeout();
    if ((fds[1].revents & POLLIN) != 0) {
      unreadKeysPossible_ = true;
      char drain[64];
      while (::read(wakeRead_.get(), drain, sizeof drain) > 0) {
      }
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char bytes[256];
      const ssize_t n = ::read(tty_.get(), bytes, sizeof bytes);
      if (n > 0) {
        unreadKeysPossible_ = static_cast<std::size_t>(n) == sizeof bytes;
        decoder_.push(std::string_view(bytes, static_cast<std::size_t>(n)));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        // The terminal hung up: end as a hangup does.
        raise(SIGHUP);
        std::abort();  // not reached: the handler ends the process by SIGHUP
      }
    }
  }
}

void Terminal::toneStarted() {
  std::lock_guard lock(writeMutex_);
  writeAll("\a");  // outside any sequence: the flush holds the same lock
}

void Terminal::holdBreaks() {
  if (breaksHeld_++ > 0) return;
  const sigset_t set = breakSignals();
  pthread_sigmask(SIG_BLOCK, &set, &maskBeforeHold_);
}

void Terminal::releaseBreaks() {
  assert(breaksHeld_ > 0);
  if (--breaksHeld_ > 0) return;
  // A break that came meanwhile ends the program the moment it is let
  // through, and its handler can only put the modes back: the screen is
  // brought up to date first, as every other end does. Answers typed ahead
  // may have left it behind.
  if (takenOver_ && lastScreen_ != nullptr && breakPending()) {
    try {
      flush(*lastScreen_);
    } catch (const std::bad_alloc&) {
      // No room to draw: the break still ends the program.
    }
  }
  pthread_sigmask(SIG_SETMASK, &maskBeforeHold_, nullptr);
}

bool Terminal::breakPending() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  const sigset_t breaks = breakSignals();
  for (int s = 1; s < NSIG; ++s) {
    if (sigismember(&breaks, s) == 1 && sigismember(&pending, s) == 1) return true;
  }
  return false;
}

void Terminal::restore(Screen& screen) {
  if (!takenOver_) return;
  flush(screen);
  leave();
}

void Terminal::leave() {
  if (!takenOver_) return;
  {
    SignalHold hold(asyncSignals());
    const RestoreBytes& bytes = restoreBytes_[static_cast<std::size_t>(restoreIndex_.load())];
    {
      std::lock_guard lock(writeMutex_);
      writeAll(std::string_view(bytes.bytes.data(), bytes.length));
    }
    tcsetattr(tty_.get(), TCSADRAIN, &saved_);
    takenOver_ = false;
    lastScreen_ = nullptr;  // the console may go before the terminal
    for (const auto& [signal, previous] : previousActions_) sigaction(signal, &previous, nullptr);
    active_.store(nullptr);
  }
  // A break held meanwhile is delivered here, to its previous handler.
}

}  // namespace autopost::tty
