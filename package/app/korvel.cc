// Stand-in for the Korvel desktop application.
//
// Started, it appends one line to "$HOME/.korvel/Korvel.log" that records what
// it was given:
//
//   {"args":["-st","tok en"],"cwd":"/home/user/Korvel"}
//
// "args" holds argv[1..] byte for byte as JSON strings (argv[0] is left out), and
// "cwd" the working directory. Then it stays up until a signal ends it, as a
// desktop application would, so that the installer and uninstaller have a real
// process named "Korvel" to find and end.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <limits.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Appends `text` to `out` as a JSON string literal. Bytes from 0x80 up are
// copied unchanged, so valid UTF-8 stays readable.
void appendJsonString(std::string &out, const char *text) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (const char *p = text; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      if (c < 0x20 || c == 0x7f) {
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0x0f];
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  out += '"';
}

std::string currentDirectory() {
  std::string buf(PATH_MAX, '\0');
  for (;;) {
    if (getcwd(&buf[0], buf.size()) != nullptr) {
      buf.resize(std::char_traits<char>::length(buf.c_str()));
      return buf;
    }
    if (errno != ERANGE) return std::string();
    buf.resize(buf.size() * 2);
  }
}

// Writes the whole line with one O_APPEND write, so lines of copies started
// side by side never interleave.
bool appendLogLine(const std::string &line) {
  const char *home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return false;
  const std::string dir = std::string(home) + "/.korvel";
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
  const std::string log = dir + "/Korvel.log";
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const ssize_t written = write(fd, line.data(), line.size());
  const bool ok = written == static_cast<ssize_t>(line.size());
  return close(fd) == 0 && ok;
}

} // namespace

int main(int argc, char **argv) {
  // The comm name comes from the file name; a copy started under another name
  // must still be found as "Korvel".
  prctl(PR_SET_NAME, "Korvel", 0, 0, 0);

  std::string line = "{\"args\":[";
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ',';
    appendJsonString(line, argv[i]);
  }
  line += "],\"cwd\":";
  appendJsonString(line, currentDirectory().c_str());
  line += "}\n";

  if (!appendLogLine(line)) {
    std::perror("Korvel: cannot write $HOME/.korvel/Korvel.log");
  }

  for (;;) pause();
}
