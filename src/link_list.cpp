#include "link_list.h"

void link_list_open(LinkList& list) {
  list.handle = platform::open_for_appending("out.txt");
  list.failed = list.handle == platform::kNoHandle;
}

// Text-mode writing: every line feed goes out as CR LF. A 0x00 byte ends the
// field. Gives the new end of the line, or nullptr if the field does not fit.
static char* put_text(char* out, const char* end, std::string_view text) {
  for (char byte : text) {
    if (byte == '\0') break;
    if (byte == '\n') {
      if (out == end) return nullptr;
      *out++ = '\r';
    }
    if (out == end) return nullptr;
    *out++ = byte;
  }
  return out;
}

void link_list_write_line(LinkList& list, std::string_view entry_name,
                          std::string_view link_value) {
  if (list.failed) return;
  // The whole line is built first and goes out in one write, so it is in the
  // file before the run goes on and never interleaves with another run's.
  char line[kLineCapacity];
  const char* end = line + sizeof line;
  char* out = put_text(line, end, entry_name);
  if (out != nullptr) out = put_text(out, end, ",");
  if (out != nullptr) out = put_text(out, end, link_value);
  if (out != nullptr) out = put_text(out, end, "\n");
  if (out == nullptr) return;
  // Whatever of a failed line did not reach the file is lost, and so is every
  // later line: after a short write the list no longer ends on a line end.
  if (!platform::append_once(list.handle, line, static_cast<std::size_t>(out - line))) {
    list.failed = true;
  }
}

void link_list_close(LinkList& list) {
  // Nothing is ever held back: each line was written whole when it was made.
  if (list.handle != platform::kNoHandle) platform::close(list.handle);
  list.handle = platform::kNoHandle;
  list.failed = true;
}
