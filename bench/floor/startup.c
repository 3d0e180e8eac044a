/* The start-up floor: what a one-record review cannot do without, in the
 * review's order. It opens the terminal through terminfo, creates the work
 * file and flushes its directory entry, clears the terminal and draws the
 * banner, the record and the question, and reads the answer. Then the rest
 * of the flushes a durable one-record review makes: the record written and
 * the file flushed, and the two renames of the rotation (AUTOPOST.MSG to
 * BACKUP.MSG, TEMP.MSG to AUTOPOST.MSG), each flushed in the directory.
 * Last, the terminal put back.
 *
 *   floor-startup DATA-DIRECTORY   (it must hold AUTOPOST.MSG, no BACKUP.MSG) */
#include <curses.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

static int tty = -1;
static char screen[4096];
static size_t used = 0;

static int put(int c) {
  if (used < sizeof screen) screen[used++] = (char)c;
  return c;
}

static void text(const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i) put(s[i]);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: floor-startup DIRECTORY\n");
    return 2;
  }
  tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  struct termios saved, raw;
  if (tty < 0 || tcgetattr(tty, &saved) != 0) return 1;
  int status = 0;
  if (setupterm(NULL, tty, &status) != OK) return 1;
  raw = saved;
  cfmakeraw(&raw);
  raw.c_lflag |= ISIG | NOFLSH;
  tcsetattr(tty, TCSANOW, &raw);

  const int dir = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 1;
  const int file = openat(dir, "TEMP.MSG", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (file < 0) return 1;
  if (fsync(dir) != 0) return 1;
  char record[255];
  for (int i = 0; i < 255; ++i) record[i] = (char)('a' + i % 26);
  tputs(tigetstr("civis"), 1, put);
  tputs(tigetstr("clear"), 1, put);
  static const char banner[] = "Autopost review";
  text(banner, sizeof banner - 1);
  static const int slices[4][2] = {{0, 18}, {18, 79}, {97, 79}, {176, 79}};
  for (int s = 0; s < 4; ++s) {
    tputs(tiparm(tigetstr("cup"), 3 + s, 0), 1, put);
    text(record + slices[s][0], (size_t)slices[s][1]);
  }
  static const char question[] = "Do you want to delete this autopost (Y or N)?  ";
  tputs(tiparm(tigetstr("cup"), 9, 0), 1, put);
  text(question, sizeof question - 1);
  tputs(tigetstr("cnorm"), 1, put);
  if (write(tty, screen, used) != (ssize_t)used) return 1;
  char answer[2];
  if (read(tty, answer, sizeof answer) <= 0) return 1;

  if (write(file, record, sizeof record) != (ssize_t)sizeof record) return 1;
  if (fsync(file) != 0 || close(file) != 0) return 1;
  if (renameat(dir, "AUTOPOST.MSG", dir, "BACKUP.MSG") != 0 || fsync(dir) != 0) return 1;
  if (renameat(dir, "TEMP.MSG", dir, "AUTOPOST.MSG") != 0 || fsync(dir) != 0) return 1;
  close(dir);
  tcsetattr(tty, TCSADRAIN, &saved);
  return 0;
}
