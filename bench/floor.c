/* The floor the benchmark measures linklist against: per name exactly one
 * open, one read, one close and one write of the line to an O_APPEND
 * descriptor, and no more work than it takes to form a line. It checks
 * nothing and handles none of linklist's rules: it is for the benchmark
 * only. Built statically, like the release build of linklist. */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv) {
  int list = open("out.txt", O_WRONLY | O_APPEND | O_CREAT, 0666);
  char buffer[4096];
  char line[8192];
  for (int i = 1; i < argc; ++i) {
    int fd = open(argv[i], O_RDONLY);
    if (fd < 0) continue;
    ssize_t got = read(fd, buffer, sizeof buffer);
    close(fd);
    if (got <= 0) continue;
    /* The value runs from the first '=' to the next line end. */
    char *equals = memchr(buffer, '=', (size_t)got);
    if (equals == NULL) continue;
    char *value = equals + 1;
    char *end = memchr(value, '\r', (size_t)(buffer + got - value));
    if (end == NULL) end = buffer + got;
    size_t name = strlen(argv[i]);
    size_t length = (size_t)(end - value);
    if (name + length + 3 > sizeof line) continue;
    memcpy(line, argv[i], name);
    line[name] = ',';
    memcpy(line + name + 1, value, length);
    memcpy(line + name + 1 + length, "\r\n", 2);
    if (write(list, line, name + length + 3) < 0) break;
  }
  return 0;
}
