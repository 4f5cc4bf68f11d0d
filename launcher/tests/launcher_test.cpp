// The built launcher with a .payload section attached by objcopy, run as a
// separate process under chosen names, arguments, umasks and temp dirs.
#include "korvel/payload_digest.hpp"
#include "korvel/payload_find.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <thread>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace korvel;

namespace fs = boost::filesystem;
using Args = std::vector<std::string>;

// Records what the payload received, NUL-separated: its own path, that file's
// mode, its working directory, then every argument.
constexpr char kRecordingPayload[] =
    "#!/bin/bash\n"
    "printf '%s\\0' \"$0\" \"$(stat -c %a -- \"$0\")\" \"$PWD\" \"$@\" > \"$KORVEL_TEST_RECORD\"\n"
    "exit \"${KORVEL_TEST_STATUS:-0}\"\n";

struct Outcome {
  int waitStatus = 0;
  std::string out;
  std::string err;

  bool exited() const { return WIFEXITED(waitStatus); }
  int status() const { return WEXITSTATUS(waitStatus); }
};

struct Launch {
  std::string exe;
  std::optional<std::string> argv0;  // default: exe
  bool noArgv = false;               // start it with an empty argument vector
  Args args;
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<mode_t> umask;
  std::string cwd = "/";
  // Called with the launcher's pid (also its process group) while it runs.
  std::function<void(pid_t)> whileRunning;
  // Called in the launcher's process just before exec, to set up the signal
  // state a caller may hand on; async-signal-safe calls only.
  std::function<void()> beforeExec;
};

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) {
    out.push_back(s.data());
  }
  out.push_back(nullptr);
  return out;
}

// Runs `launch` and returns its wait status and what it wrote.
Outcome run(const Launch& launch) {
  support::TempDir capture;
  const std::string outFile = capture / "out";
  const std::string errFile = capture / "err";

  std::vector<std::string> argvStrings;
  if (!launch.noArgv) {
    argvStrings.push_back(launch.argv0.value_or(launch.exe));
    argvStrings.insert(argvStrings.end(), launch.args.begin(), launch.args.end());
  }
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool overridden = false;
    for (const auto& [name, value] : launch.env) {
      overridden = overridden || entry.rfind(name + "=", 0) == 0;
    }
    if (!overridden) {
      envStrings.push_back(entry);
    }
  }
  for (const auto& [name, value] : launch.env) {
    envStrings.push_back(name + "=" + value);
  }
  auto argv = pointers(argvStrings);
  auto envp = pointers(envStrings);

  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    if (launch.umask) {
      ::umask(*launch.umask);
    }
    int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(launch.cwd.c_str()) != 0) {
      ::_exit(250);
    }
    if (launch.beforeExec) {
      launch.beforeExec();
    }
    ::execve(launch.exe.c_str(), argv.data(), envp.data());
    ::_exit(251);
  }
  if (launch.whileRunning) {
    launch.whileRunning(pid);
  }
  Outcome outcome;
  while (::waitpid(pid, &outcome.waitStatus, 0) < 0 && errno == EINTR) {
  }
  outcome.out = support::readFile(outFile);
  outcome.err = support::readFile(errFile);
  return outcome;
}

// Fails the test unless `argv` ran and ended with status 0.
void runTool(std::vector<std::string> argv) {
  Launch tool;
  tool.exe = argv.front();
  tool.argv0 = argv.front();
  tool.args.assign(argv.begin() + 1, argv.end());
  const Outcome outcome = run(tool);
  ASSERT_TRUE(outcome.exited() && outcome.status() == 0) << argv.front() << ": " << outcome.err;
}

// Waits until `file` holds a complete line, for at most ten seconds, and
// returns the line without its line feed; empty when it never came.
std::string awaitLine(const std::string& file) {
  for (int i = 0; i < 1000; ++i) {
    std::string line = fs::exists(file) ? support::readFile(file) : "";
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      return line;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

Args split(const std::string& record) {
  Args parts;
  std::size_t start = 0;
  for (std::size_t end; (end = record.find('\0', start)) != std::string::npos; start = end + 1) {
    parts.push_back(record.substr(start, end - start));
  }
  return parts;
}

class Launcher : public ::testing::Test {
 protected:
  support::TempDir work_;
  support::TempDir temp_;
  std::string record_ = work_ / "record";

  // A copy of the built launcher named `name`, with `payload` attached as its
  // .payload section unless it is none, after its digest section, as the
  // package build does: the payload's own digest, or `digest` when given
  // (none: no digest section).
  std::string package(const std::optional<std::string>& payload, const std::string& name = "package",
                      const std::optional<std::optional<std::string>>& digest = std::nullopt) {
    const std::string file = work_ / name;
    fs::copy_file(KORVEL_LAUNCHER_EXE, file, fs::copy_options::overwrite_existing);
    if (payload) {
      const std::optional<std::string> section = digest ? *digest : std::optional(digestOf(*payload));
      if (section) {
        const std::string digestFile = work_ / (name + ".sha256");
        support::writeFile(digestFile, *section);
        runTool({KORVEL_OBJCOPY, "--add-section", std::string(kPayloadDigestSection) + "=" + digestFile, file});
      }
      const std::string content = work_ / (name + ".payload");
      support::writeFile(content, *payload);
      runTool({KORVEL_OBJCOPY, "--add-section", ".payload=" + content, file});
    }
    return file;
  }

  static std::string digestOf(const std::string& bytes) {
    Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    const Sha256Digest digest = hash.finish();
    return std::string(digest.begin(), digest.end());
  }

  Launch launch(const std::string& exe) {
    Launch l;
    l.exe = exe;
    // No session bus: failures must not reach the desktop of whoever runs
    // the tests.
    l.env = {{"TMPDIR", temp_.path()}, {"KORVEL_TEST_RECORD", record_}, {"DBUS_SESSION_BUS_ADDRESS", ""},
             {"XDG_RUNTIME_DIR", ""}};
    return l;
  }

  // Path, mode, working directory and arguments the payload recorded.
  Args recorded() { return split(support::readFile(record_)); }
  Args recordedArguments() {
    Args all = recorded();
    return Args(all.begin() + std::min<std::ptrdiff_t>(3, static_cast<std::ptrdiff_t>(all.size())), all.end());
  }
  bool tempIsEmpty() { return support::entries(temp_.path()).empty(); }
};

constexpr char kDamaged[] = "File corrupted...\nKorvel could not be installed: the download is damaged or incomplete\n";

TEST_F(Launcher, MissingSmallOrCutSectionIsCorrupted) {
  struct Case {
    const char* what;
    std::optional<std::string> payload;
    std::uintmax_t cut = 0;  // bytes cut off the end of the package, as by a broken download
  };
  const Case cases[] = {
      {"no section", std::nullopt},
      {"empty section", ""},
      {"8 bytes", "#!/bin/s"},
      {"download cut short", support::pattern(100000), 50000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string exe = package(c.payload);
    fs::resize_file(exe, fs::file_size(exe) - c.cut);
    const Outcome outcome = run(launch(exe));
    EXPECT_TRUE(outcome.exited());
    EXPECT_EQ(outcome.status(), 1);
    EXPECT_EQ(outcome.err, kDamaged);
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(tempIsEmpty());
    EXPECT_FALSE(fs::exists(record_));
  }
}

// Any byte of the payload that differs from what the package was built with,
// the header's own text first of all, keeps every byte of it from running.
TEST_F(Launcher, PayloadThatDoesNotMatchItsDigestNeverRuns) {
  const std::string good = kRecordingPayload;
  std::string header = good;
  header.replace(header.find("printf"), 4, "XXXX");
  std::string last = good;
  last.back() = ' ';
  struct Case {
    const char* what;
    std::string payload;
    std::optional<std::string> digest;
  };
  const Case cases[] = {
      {"a changed byte in the header's text", header, digestOf(good)},
      {"the last byte changed", last, digestOf(good)},
      {"the first byte changed", "X" + good.substr(1), digestOf(good)},
      {"a byte appended", good + "\n", digestOf(good)},
      {"no digest section", good, std::nullopt},
      {"a digest one byte short", good, digestOf(good).substr(1)},
      {"a digest one byte long", good, digestOf(good) + "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = run(launch(package(c.payload, "package", c.digest)));
    EXPECT_TRUE(outcome.exited());
    EXPECT_EQ(outcome.status(), 1);
    EXPECT_EQ(outcome.err, kDamaged);
    EXPECT_EQ(outcome.out, "");
    EXPECT_FALSE(fs::exists(record_)) << "the payload must not have run";
    EXPECT_TRUE(tempIsEmpty());
  }
}

TEST_F(Launcher, NineBytesAreExtractedAndRun) {
  const Outcome outcome = run(launch(package(std::string("#!/bin/sh"))));
  ASSERT_TRUE(outcome.exited());
  EXPECT_EQ(outcome.status(), 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(tempIsEmpty());
}

TEST_F(Launcher, AttachedSectionIsFoundWhereObjcopyPutIt) {
  const std::string payload = support::pattern(100000);
  const std::string file = package(payload);
  const FindResult found = payloadLocate(file.c_str(), ".payload");
  ASSERT_TRUE(found);
  ASSERT_EQ(found.size, payload.size());
  EXPECT_EQ(support::readFile(file).substr(found.offset, found.size), payload);
}

TEST_F(Launcher, EveryArgumentArrivesWhole) {
  const std::string odd = temp_ / "dir with blanks, 'quotes' and $HOME";
  fs::create_directory(odd);
  const Args args = {"", " ", "two words", "'single'", "\"double\"", "$HOME", "*", "line\nbreak", "\\", "-st", "tab\t"};
  Launch l = launch(package(std::string(kRecordingPayload)));
  l.args = args;
  l.env[0].second = odd;
  l.cwd = work_.path();
  const Outcome outcome = run(l);
  ASSERT_TRUE(outcome.exited());
  EXPECT_EQ(outcome.status(), 0) << outcome.err;
  const Args got = recorded();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(fs::path(got[0]).parent_path().string(), odd);
  EXPECT_EQ(got[2], work_.path());
  EXPECT_EQ(recordedArguments(), args);
  EXPECT_TRUE(support::entries(odd).empty());
}

TEST_F(Launcher, InvocationNameGivesTheToken) {
  struct Case {
    const char* what;
    std::optional<std::string> argv0;
    Args args;
    Args expected;
  };
  const Case cases[] = {
      {"token", std::string("Korvel_installer_abc123.lin"), {}, {"-st", "abc123"}},
      {"markers in a directory", std::string("/x_installer_dir/Korvel.lin"), {}, {}},
      {"token in a path", std::string("/dl/x_installer_tok.lin"), {}, {"-st", "tok"}},
      {"last markers win", std::string("a_installer_b_installer_t.lin.lin_x"), {}, {"-st", "t.lin"}},
      {"token with blanks", std::string("K_installer_a b$c.lin"), {}, {}},
      {"token like an option", std::string("K_installer_-j.lin"), {}, {}},
      {"second download", std::string("Korvel_installer_abc (1).lin"), {}, {"-st", "abc"}},
      {"only a copy number", std::string("Korvel_installer_(1).lin"), {}, {}},
      {"empty token", std::string("Korvel_installer_.lin"), {}, {}},
      {".lin before the marker", std::string("Korvel.lin_installer_x"), {}, {}},
      {"no markers", std::string("Korvel"), {}, {}},
      {"empty name", std::string(""), {}, {}},
      {"no argv at all", std::nullopt, {}, {}},
      {"one empty argument wins over the token", std::string("Korvel_installer_abc.lin"), {""}, {""}},
      {"own arguments win over the token", std::string("Korvel_installer_abc.lin"), {"x", "-st"}, {"x", "-st"}},
  };
  const std::string exe = package(std::string(kRecordingPayload));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(record_);
    Launch l = launch(exe);
    l.argv0 = c.argv0;
    l.noArgv = !c.argv0;
    l.args = c.args;
    const Outcome outcome = run(l);
    EXPECT_TRUE(outcome.exited());
    EXPECT_EQ(outcome.status(), 0) << outcome.err;
    EXPECT_EQ(recordedArguments(), c.expected);
  }
}

TEST_F(Launcher, ExitStatusFollowsThePayload) {
  struct Case {
    const char* what;
    std::string payload;
    int status;
    std::string err;
  };
  const std::string notStarted = "Korvel could not be installed: the installer could not be started ";
  const Case cases[] = {
      {"success", "#!/bin/bash\nexit 0\n", 0, ""},
      {"failure", "#!/bin/bash\nexit 3\n", 3, ""},
      {"status 1 of the payload", "#!/bin/bash\nexit 1\n", 1, ""},
      {"status 127 of the payload itself", "#!/bin/bash\nexit 127\n", 127, ""},
      {"status 255", "#!/bin/bash\nexit 255\n", 255, ""},
      {"ended by SIGTERM", "#!/bin/bash\nkill -TERM $$\n", 128 + SIGTERM, ""},
      {"ended by SIGKILL", "#!/bin/bash\nkill -KILL $$\n", 128 + SIGKILL, ""},
      {"interpreter missing", "#!/nonexistent/interpreter\nexit 0\n", 127,
       notStarted + "(No such file or directory)\n"},
      {"interpreter is a directory", "#!/\nexit 0\n", 127, notStarted + "(Permission denied)\n"},
      {"not a program", "just some text, no interpreter line\n", 127, notStarted + "(Exec format error)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = run(launch(package(c.payload)));
    EXPECT_TRUE(outcome.exited());
    EXPECT_EQ(outcome.status(), c.status);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(tempIsEmpty());
  }
}

TEST_F(Launcher, PayloadModeIsOwnerOnlyWhateverTheUmask) {
  const std::string exe = package(std::string(kRecordingPayload));
  for (mode_t mask : {mode_t{0}, mode_t{077}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    Launch l = launch(exe);
    l.umask = mask;
    const Outcome outcome = run(l);
    EXPECT_TRUE(outcome.exited());
    EXPECT_EQ(outcome.status(), 0) << outcome.err;
    EXPECT_EQ(recorded().at(1), "700");
    EXPECT_TRUE(tempIsEmpty());
  }
}

TEST_F(Launcher, InterruptEndsThePayloadAndTheFileIsRemoved) {
  Launch l = launch(package(
      "#!/bin/bash\n"
      "printf '%s\\n' \"$0\" > \"$KORVEL_TEST_RECORD\"\n"
      "exec sleep 60\n"));
  std::string payloadPath;
  l.whileRunning = [&](pid_t group) {
    // Only builtins run before the sleep, so no child of bash can swallow the
    // interrupt.
    payloadPath = awaitLine(record_);
    // The launcher alone must shrug off a quit; then, as a terminal does, an
    // interrupt to the whole foreground process group.
    ::kill(group, SIGQUIT);
    ::kill(-group, SIGINT);
  };
  const Outcome outcome = run(l);
  ASSERT_TRUE(outcome.exited()) << "the launcher itself must survive the interrupt";
  EXPECT_EQ(outcome.status(), 128 + SIGINT);
  EXPECT_FALSE(payloadPath.empty());
  EXPECT_FALSE(fs::exists(payloadPath));
  EXPECT_TRUE(tempIsEmpty());
}

// A payload that records the stop signal it gets and then, like the payload
// header of an interrupted install, ends by that same signal. It writes its
// path once the traps are set, then waits in a builtin, where a trapped
// signal is taken at once.
constexpr char kStoppablePayload[] =
    "#!/bin/bash\n"
    "sleep 60 & sleeper=$!\n"
    "for s in TERM HUP; do\n"
    "  trap \"printf '%s\\\\n' $s >\\\"\\$KORVEL_TEST_RECORD.signal\\\"; kill \\$sleeper; trap - $s; kill -s $s \\$\\$\" \"$s\"\n"
    "done\n"
    "printf '%s\\n' \"$0\" > \"$KORVEL_TEST_RECORD\"\n"
    "wait \"$sleeper\"\n"
    "exit 9\n";

// A payload that gets the stop signal when its work is done already, like an
// install that has started the application: it records the signal and
// finishes with 0.
constexpr char kFinishingPayload[] =
    "#!/bin/bash\n"
    "sleep 60 & sleeper=$!\n"
    "for s in TERM HUP; do\n"
    "  trap \"printf '%s\\\\n' $s >\\\"\\$KORVEL_TEST_RECORD.signal\\\"; kill \\$sleeper; exit 0\" \"$s\"\n"
    "done\n"
    "printf '%s\\n' \"$0\" > \"$KORVEL_TEST_RECORD\"\n"
    "wait \"$sleeper\"\n"
    "exit 9\n";

TEST_F(Launcher, StopSignalIsPassedOnAndTheFileIsRemoved) {
  const std::string exe = package(std::string(kStoppablePayload));
  const std::pair<int, std::string> cases[] = {{SIGTERM, "TERM"}, {SIGHUP, "HUP"}};
  for (const auto& [signal, name] : cases) {
    SCOPED_TRACE(name);
    fs::remove(record_);
    Launch l = launch(exe);
    std::string payloadPath;
    l.whileRunning = [&, signal = signal](pid_t launcher) {
      payloadPath = awaitLine(record_);
      ::kill(launcher, signal);
    };
    const Outcome outcome = run(l);
    EXPECT_TRUE(outcome.exited());
    EXPECT_EQ(outcome.status(), 128 + signal);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(support::readFile(record_ + ".signal"), name + "\n");
    EXPECT_FALSE(payloadPath.empty());
    EXPECT_FALSE(fs::exists(payloadPath));
    EXPECT_TRUE(tempIsEmpty());
  }
}

TEST_F(Launcher, StopSignalToAPayloadThatFinishesGivesItsOwnStatus) {
  const std::string exe = package(std::string(kFinishingPayload));
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    fs::remove(record_);
    Launch l = launch(exe);
    l.whileRunning = [&, signal = signal](pid_t launcher) {
      awaitLine(record_);
      ::kill(launcher, signal);
    };
    const Outcome outcome = run(l);
    ASSERT_TRUE(outcome.exited());
    EXPECT_EQ(outcome.status(), 0);
    EXPECT_TRUE(tempIsEmpty());
  }
}

TEST_F(Launcher, HangupIgnoredByTheCallerStaysIgnored) {
  Launch l = launch(package(std::string(kStoppablePayload)));
  l.beforeExec = [] {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGHUP, &ignore, nullptr);
  };
  l.whileRunning = [&](pid_t launcher) {
    awaitLine(record_);
    // An ignored signal is dropped as it is sent; the SIGTERM then ends the
    // run, and the status tells which signal the launcher took first.
    ::kill(launcher, SIGHUP);
    ::kill(launcher, SIGTERM);
  };
  const Outcome outcome = run(l);
  ASSERT_TRUE(outcome.exited());
  EXPECT_EQ(outcome.status(), 128 + SIGTERM);
  EXPECT_EQ(support::readFile(record_ + ".signal"), "TERM\n");
  EXPECT_TRUE(tempIsEmpty());
}

TEST_F(Launcher, SignalBeforeTheRunKeepsThePayloadFromStarting) {
  const std::string exe = package(std::string(kRecordingPayload));
  // Ctrl-C (SIGINT, SIGQUIT) as much as a stop signal: none may leave a half
  // written payload file behind.
  for (const int number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(::strsignal(number));
    Launch l = launch(exe);
    // A signal pending across exec stands for one that arrives while the
    // launcher writes the payload file out: both wait, blocked, until the
    // launcher looks.
    l.beforeExec = [number] {
      sigset_t held;
      sigemptyset(&held);
      sigaddset(&held, number);
      ::sigprocmask(SIG_BLOCK, &held, nullptr);
      ::raise(number);
    };
    const Outcome outcome = run(l);
    EXPECT_TRUE(outcome.exited());
    EXPECT_EQ(outcome.status(), 128 + number);
    EXPECT_EQ(outcome.err, "");
    EXPECT_FALSE(fs::exists(record_)) << "the payload must not have run";
    EXPECT_TRUE(tempIsEmpty());
  }
}

TEST_F(Launcher, ChildSignalIgnoredByTheCallerStillGivesThePayloadStatus) {
  const std::string exe = package(std::string(kRecordingPayload));
  for (const char* status : {"0", "3"}) {
    SCOPED_TRACE(status);
    Launch l = launch(exe);
    l.env.emplace_back("KORVEL_TEST_STATUS", status);
    // Ignoring SIGCHLD makes the kernel reap children unasked.
    l.beforeExec = [] {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      ::sigaction(SIGCHLD, &ignore, nullptr);
    };
    const Outcome outcome = run(l);
    EXPECT_TRUE(outcome.exited());
    EXPECT_EQ(outcome.status(), std::stoi(status)) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_TRUE(tempIsEmpty());
  }
}

TEST_F(Launcher, UnusableTemporaryDirectoryFailsExtraction) {
  const std::string file = work_ / "a-file";
  support::writeFile(file, "x");
  const std::string prefix = "Can't extract data...\nKorvel could not be installed: ";
  struct Case {
    std::string tmpdir;
    std::string reason;
  };
  const Case cases[] = {
      {"", "no temporary directory: TMPDIR is empty"},
      {temp_ / "missing", "the temporary directory " + temp_ / "missing" + " cannot be used (No such file or directory)"},
      {file, "the temporary directory " + file + " cannot be used (Not a directory)"},
  };
  const std::string exe = package(std::string(kRecordingPayload));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpdir);
    Launch l = launch(exe);
    l.env[0].second = c.tmpdir;
    const Outcome outcome = run(l);
    EXPECT_TRUE(outcome.exited());
    EXPECT_EQ(outcome.status(), 2);
    EXPECT_EQ(outcome.err, prefix + c.reason + "\n");
    EXPECT_EQ(outcome.out, "");
    EXPECT_FALSE(fs::exists(record_));
  }
}

// Mounts a small tmpfs on a directory for the test's lifetime; root only.
class ScopedTmpfs {
 public:
  ScopedTmpfs(const std::string& dir, const char* options) : dir_(dir) {
    fs::create_directory(dir_);
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV, options) == 0;
  }
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
  ~ScopedTmpfs() {
    if (mounted_) {
      ::umount2(dir_.c_str(), MNT_DETACH);
    }
  }
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

TEST_F(Launcher, NoexecTemporaryDirectoryRunsThePayloadWithBash) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "mounting a noexec tmpfs needs root";
  }
  // Named with a leading "-" so that, given relative, it would pass for an
  // option of bash if it were not kept apart from the options.
  const std::string dir = work_ / "-noexec";
  ScopedTmpfs tmpfs(dir, "size=4m,mode=1777");
  if (!tmpfs.mounted()) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  const std::string exe = package(std::string(kRecordingPayload));
  for (const std::string& tmpdir : {dir, std::string("-noexec")}) {
    SCOPED_TRACE(tmpdir);
    fs::remove(record_);
    Launch l = launch(exe);
    l.env[0].second = tmpdir;
    l.env.emplace_back("KORVEL_TEST_STATUS", "5");
    l.args = {"a b", ""};
    l.cwd = work_.path();
    const Outcome outcome = run(l);
    EXPECT_TRUE(outcome.exited());
    EXPECT_EQ(outcome.status(), 5) << outcome.err;
    const Args got = recorded();
    const std::string expected = tmpdir.front() == '/' ? tmpdir : "./" + tmpdir;
    EXPECT_EQ(fs::path(got.empty() ? "" : got[0]).parent_path().string(), expected);
    EXPECT_EQ(recordedArguments(), Args({"a b", ""}));
    EXPECT_TRUE(support::entries(dir).empty());
  }
}

// The kernel hands a script's own path to its interpreter as the first
// argument; a relative one beginning with "-" must not become bash's option.
TEST_F(Launcher, RelativeTemporaryDirectoryBeginningWithADashIsNoOption) {
  fs::create_directory(work_ / "-i");
  Launch l = launch(package(std::string(kRecordingPayload)));
  l.env[0].second = "-i";
  l.args = {"x"};
  l.cwd = work_.path();
  const Outcome outcome = run(l);
  ASSERT_TRUE(outcome.exited());
  EXPECT_EQ(outcome.status(), 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  const Args got = recorded();
  EXPECT_EQ(fs::path(got.empty() ? "" : got[0]).parent_path().string(), "./-i");
  EXPECT_EQ(recordedArguments(), Args({"x"}));
  EXPECT_TRUE(support::entries(work_ / "-i").empty());
}

}  // namespace
