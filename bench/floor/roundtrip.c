/* The round-trip floor: for each of N records, one write of what must reach
 * the terminal (the answer's echo and line end, then the record's 255 glyph
 * bytes in its four rows, two empty rows and the question) and one read of
 * the answer. Nothing else: no file, no terminfo, no screen kept.
 *
 *   floor-roundtrip N
 *
 * Its bytes on the terminal are the glyph floor. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

static const char kQuestion[] = "Do you want to delete this autopost (Y or N)?  ";

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: floor-roundtrip N\n");
    return 2;
  }
  const long long n = atoll(argv[1]);
  const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  struct termios saved, raw;
  if (tty < 0 || tcgetattr(tty, &saved) != 0) return 1;
  raw = saved;
  cfmakeraw(&raw);
  raw.c_lflag |= ISIG | NOFLSH;
  tcsetattr(tty, TCSANOW, &raw);

  char record[255];
  for (int i = 0; i < 255; ++i) record[i] = (char)('a' + i % 26);
  char out[2 + 2 + 255 + 4 * 2 + 2 + sizeof kQuestion];
  char answer[2] = {0, 0};
  for (long long k = 0; k < n; ++k) {
    size_t length = 0;
    if (k > 0) {
      out[length++] = answer[0];
      out[length++] = '\r';
      out[length++] = '\n';
    }
    static const int slices[4][2] = {{0, 18}, {18, 79}, {97, 79}, {176, 79}};
    for (int s = 0; s < 4; ++s) {
      memcpy(out + length, record + slices[s][0], (size_t)slices[s][1]);
      length += (size_t)slices[s][1];
      out[length++] = '\r';
      out[length++] = '\n';
    }
    out[length++] = '\n';
    out[length++] = '\n';
    memcpy(out + length, kQuestion, sizeof kQuestion - 1);
    length += sizeof kQuestion - 1;
    if (write(tty, out, length) != (ssize_t)length) return 1;
    for (size_t got = 0; got < sizeof answer;) {
      const ssize_t r = read(tty, answer + got, sizeof answer - got);
      if (r <= 0) return 1;
      got += (size_t)r;
    }
  }
  const char end[3] = {answer[0], '\r', '\n'};
  if (n > 0 && write(tty, end, sizeof end) != (ssize_t)sizeof end) return 1;
  tcsetattr(tty, TCSADRAIN, &saved);
  return 0;
}
