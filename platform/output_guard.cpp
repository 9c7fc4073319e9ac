#include "platform/output_guard.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/files.h"

#ifdef _WIN32
#include <windows.h>

#include <string>

#include "platform/text.h"
#else
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kelvane {

namespace {

// The records of live temporary files. A handler reads them while other
// threads change them, so each is a fixed buffer guarded by a lock-free
// atomic state:
//   free     -> claimed   a thread took the record and writes the path
//   claimed  -> creating  the file is being created (a handler waits)
//   creating -> live      the file exists: a handler removes it
//   creating -> free      it could not be created
//   live     -> free      it was moved into place or removed
enum slot_state : int { slot_free, slot_claimed, slot_creating, slot_live };

struct temporary_record {
  std::atomic<int> state{slot_free};
  char path[temporary_path_capacity] = {};
};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the handlers rely on lock-free atomics");

// Constant-initialized (all free): nothing here is touched at start-up,
// and a record's page only once a file uses it.
constinit temporary_record records[temporary_slots];

// Set by a handler before it looks at the records; no record enters
// "creating" once it is set.
std::atomic<bool> interrupting{false};

// Waits until no record is being created, so that every file that exists is
// seen as live. Safe inside a handler: it only reads atomics.
void wait_for_creations() {
  for (temporary_record& r : records)
    while (r.state.load() == slot_creating) {
    }
}

#ifndef _WIN32
void cleanup_signal_set(sigset_t* set);
#endif

int claim_record(const char* path) {
  const std::size_t n = std::strlen(path);
  if (n >= temporary_path_capacity) {
    errno = ENAMETOOLONG;
    return -1;
  }
  for (int i = 0; i < temporary_slots; ++i) {
    int expected = slot_free;
    if (records[i].state.compare_exchange_strong(expected, slot_claimed)) {
      // A handler may still be reading the path of the file that held this
      // record a moment ago: once the flag is set, no path is written. (The
      // handler sets the flag before it reads a state; a record it saw live
      // was freed and claimed after that, so this load sees the flag.)
      if (interrupting.load()) {
        records[i].state.store(slot_free);
        errno = EINTR;
        return -1;
      }
      std::memcpy(records[i].path, path, n + 1);
      return i;
    }
  }
  errno = EMFILE;
  return -1;
}

// Creates the file of a claimed record. The "creating" state is stored
// before the flag is read, and a handler sets the flag before it reads the
// states: either the handler waits for this creation, or this creation sees
// the flag and does not happen.
template <class Create>
bool create_claimed(int slot, Create create) {
  temporary_record& r = records[slot];
  r.state.store(slot_creating);
  if (interrupting.load()) {
    r.state.store(slot_free);
    errno = EINTR;
    return false;
  }
  const bool made = create(r.path);
  const int saved = errno;
  r.state.store(made ? slot_live : slot_free);
  errno = saved;
  return made;
}

// Runs create_claimed with no cleanup signal on this thread (POSIX): the
// handler would wait for the creation for ever.
template <class Create>
bool create_recorded(const char* path, int* slot, Create create) {
  *slot = -1;
  const int claimed = claim_record(path);
  if (claimed < 0) return false;
#ifdef _WIN32
  const bool made = create_claimed(claimed, create);
#else
  sigset_t block, old;
  cleanup_signal_set(&block);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  const bool made = create_claimed(claimed, create);
  const int saved = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
#endif
  if (made) *slot = claimed;
  return made;
}

#ifdef _WIN32

// The console's Ctrl-C, Ctrl-Break and window closing (and logoff or
// shutdown): the handler runs on a thread of its own while the writers go
// on, and a file open in a writer cannot be removed. Writers see the flag at
// their next write, remove their file and wait; the handler waits for them
// (a few seconds at most), then lets the default handler end the process
// with the usual status.
BOOL WINAPI on_console_event(DWORD) {
  interrupting.store(true);
  wait_for_creations();
  for (int waited_ms = 0; waited_ms < 4000; waited_ms += 10) {
    bool any_live = false;
    for (temporary_record& r : records) {
      if (r.state.load() != slot_live) continue;
      // An ordinary thread, not a signal handler: the usual file calls serve.
      if (remove_file(r.path) || errno == ENOENT) continue;
      any_live = true;
    }
    if (!any_live) break;
    Sleep(10);
  }
  blank_line_in_place();
  return FALSE;
}

bool set_up_process() {
  SetConsoleCtrlHandler(on_console_event, TRUE);
  return true;
}

#else

constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Removes every live temporary file, then ends the program as the signal
// would have: the default action is restored and the signal raised again;
// it is blocked while this runs and takes effect as the handler returns.
// Only async-signal-safe calls and lock-free atomics.
void on_cleanup_signal(int sig) {
  const int saved = errno;
  interrupting.store(true);
  wait_for_creations();
  for (temporary_record& r : records)
    if (r.state.load() == slot_live) unlink(r.path);
  blank_line_in_place();
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
  errno = saved;
}

void cleanup_signal_set(sigset_t* set) {
  sigemptyset(set);
  for (const int sig : cleanup_signals) sigaddset(set, sig);
}

bool set_up_process() {
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);

  struct sigaction handler;
  std::memset(&handler, 0, sizeof handler);
  handler.sa_handler = on_cleanup_signal;
  cleanup_signal_set(&handler.sa_mask);  // one cleanup at a time
  for (const int sig : cleanup_signals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0) continue;
    // A signal the caller ignores (nohup, a background job) stays ignored.
    if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &handler, nullptr);
  }
  return true;
}

#endif

}  // namespace

bool output_target_refused(const char* path, bool* earlier_file, bool* others_place) {
  bool file = false;
  bool refused = false;
  bool not_ours = false;
#ifdef _WIN32
  std::wstring wide;
  // A name that is not text names no file; creating it fails on its own.
  const DWORD attributes = wide_name(path, &wide) ? GetFileAttributesW(wide.c_str()) : INVALID_FILE_ATTRIBUTES;
  if (names_no_plain_file(path, path_style::windows)) {
    refused = not_ours = true;
    errno = EINVAL;
  } else if (attributes != INVALID_FILE_ATTRIBUTES) {
    refused = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0;
    if (refused) errno = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EISDIR : EACCES;
    file = !refused && (attributes & (FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  } else {
    // A part longer than the file system takes a name: no file can have it.
    // Windows' file systems take 255 UTF-16 units; not every system says
    // so when asked about the name (Wine answers "not found").
    const DWORD code = GetLastError();
    const std::size_t last_part = wide.find_last_of(L"\\/");
    const std::size_t part_length = last_part == std::wstring::npos ? wide.size() : wide.size() - last_part - 1;
    refused = code == ERROR_FILENAME_EXCED_RANGE || code == ERROR_INVALID_NAME || part_length > 255;
    if (refused) errno = ENAMETOOLONG;
  }
#else
  struct stat st;
  if (lstat(path, &st) == 0) {
    // What the effective user may do: root may write a read-only file. A
    // link is replaced itself, whatever it leads to.
    refused = S_ISDIR(st.st_mode) ||
              (S_ISREG(st.st_mode) && faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0 &&
               (errno == EACCES || errno == EPERM));
    if (S_ISDIR(st.st_mode)) errno = EISDIR;  // else the refusal's own reason stands
    if (!refused && st.st_uid != geteuid() && geteuid() != 0) {
      // In a sticky folder only the owner of an entry, or of the folder,
      // may rename over it: the move would fail once the work was done.
      std::string folder(path);
      const std::size_t cut = folder.find_last_of('/');
      folder = cut == std::string::npos ? std::string(".") : cut == 0 ? std::string("/") : folder.substr(0, cut);
      struct stat dir;
      refused = not_ours = stat(folder.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) != 0 && dir.st_uid != geteuid();
      if (refused) errno = EPERM;  // what the move would answer
    }
    file = !refused && S_ISREG(st.st_mode);
  } else if (errno == ENAMETOOLONG) {
    // The path itself fits (the program checked it), so a part of it is a
    // name longer than the file system's own limit.
    refused = true;
  }
#endif
  if (earlier_file != nullptr) *earlier_file = file;
  if (others_place != nullptr) *others_place = not_ours;
  return refused;
}

void keep_permissions(std::FILE* f, const char* path) {
#ifdef _WIN32
  (void)f;
  (void)path;  // a read-only earlier file is refused; nothing else to keep
#else
  struct stat st;
  if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return;
  fchmod(fileno(f), st.st_mode & 0777);
#endif
}

void watch_for_interruptions() {
  static const bool set_up = set_up_process();
  (void)set_up;
}

std::FILE* create_temporary_file(const char* path, int* slot) {
  std::FILE* f = nullptr;
  create_recorded(path, slot, [&f](const char* p) {
    f = create_new_file(p);
    return f != nullptr;
  });
  return f;
}

bool name_temporary_file(std::FILE* f, const char* path, int* slot) {
  return create_recorded(path, slot, [f](const char* p) { return name_unnamed_file(f, p); });
}

void forget_temporary_file(int slot) {
  if (slot >= 0 && slot < temporary_slots) records[slot].state.store(slot_free);
}

bool interruption_pending() { return interrupting.load(std::memory_order_relaxed); }

void wait_for_interruption_end() {
  for (;;) {
#ifdef _WIN32
    Sleep(INFINITE);
#else
    pause();
#endif
  }
}

}  // namespace kelvane
