#include "userdata/account_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace corvane {

namespace {

// A read-only descriptor holding a shared flock; closed (and so unlocked) on destruction.
class SharedReader {
 public:
  explicit SharedReader(const String& path) {
    if (path.Empty()) return;
    fd_ = ::open(path.Text(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    struct stat state;
    // A file that is not regular, or whose shared lock is not granted at once, is closed and
    // treated as not open. The caller then sees the same result as for a missing file.
    if (::fstat(fd_, &state) != 0 || !S_ISREG(state.st_mode) || ::flock(fd_, LOCK_SH | LOCK_NB) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~SharedReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  SharedReader(const SharedReader&) = delete;
  SharedReader& operator=(const SharedReader&) = delete;

  bool IsOpen() const { return fd_ >= 0; }

  // Appends up to `limit` bytes from the current position; false on a read error.
  bool ReadUpTo(size_t limit, std::string* out) {
    std::vector<char> buffer(4096);
    while (limit > 0) {
      // `limit` caps the total across reads, not each single read. A read of 0 (end of file) stops
      // early and keeps what was read.
      ssize_t got = ::read(fd_, buffer.data(), std::min(limit, buffer.size()));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      if (got == 0) break;
      out->append(buffer.data(), static_cast<size_t>(got));
      limit -= static_cast<size_t>(got);
    }
    return true;
  }

 private:
  int fd_ = -1;
};

// One line ending with LF within kMaxAccountLine bytes, taken from the front of `text`.
bool TakeLine(std::string_view* text, std::string_view* line) {
  // Only the first kMaxAccountLine bytes are searched for LF. A 256-byte line that includes its LF
  // is accepted; a 257-byte line is not.
  size_t lf = text->substr(0, kMaxAccountLine).find('\n');
  if (lf == std::string_view::npos) return false;
  *line = text->substr(0, lf + 1);
  text->remove_prefix(lf + 1);
  return true;
}

String Cut(std::string_view text, size_t capacity) {
  text = text.substr(0, capacity);
  return String(text.data(), static_cast<uint32_t>(text.size()));
}

}  // namespace

AccountRead ReadAccountHead(const String& path, bool with_tail, AccountFileHead* head) {
  *head = AccountFileHead();
  SharedReader reader(path);
  if (!reader.IsOpen()) return AccountRead::kNotOpened;

  // Two lines of at most 256 bytes, then (for a rewrite) the tail and one byte to tell whether
  // the tail went past its limit.
  std::string bytes;
  // With the tail this comes to 512 + 65536 + 1 bytes. The extra byte lets a tail longer than
  // 65536 be detected instead of silently cut.
  size_t limit = 2 * kMaxAccountLine + (with_tail ? kMaxAccountTail + 1 : 0);
  if (!reader.ReadUpTo(limit, &bytes)) return AccountRead::kUnreadable;

  std::string_view text = bytes;
  std::string_view line1, line2;
  if (!TakeLine(&text, &line1) || !TakeLine(&text, &line2)) return AccountRead::kUnreadable;
  // For example, "v1\r\n" gives "v1". "v1\n" has no CR, so end becomes size minus 1, which also
  // gives "v1".
  size_t end = line2.find('\r');
  if (end == std::string_view::npos) end = line2.size() - 1;
  head->line1.assign(line1);
  head->verifier_text = String(line2.data(), static_cast<uint32_t>(end));
  if (!with_tail) return AccountRead::kRead;

  // Lines 3 to 13: eleven LF-ended lines, or what is left when the file ends sooner.
  size_t taken = 0;
  // Each pass moves `taken` past one LF. When no LF is left it jumps to the end, so an
  // unterminated last line is included.
  for (int line = 3; line <= 13 && taken < text.size(); ++line) {
    size_t lf = text.find('\n', taken);
    taken = lf == std::string_view::npos ? text.size() : lf + 1;
  }
  // `taken` can exceed 65536 only through the extra byte read. In that case the tail stays empty
  // and is marked incomplete.
  head->tail_complete = taken <= kMaxAccountTail;
  if (head->tail_complete) head->tail.assign(text.substr(0, taken));
  return AccountRead::kRead;
}

std::string ComposePasswordChange(const AccountFileHead& head, const String& verifier) {
  std::string out = head.line1;
  out += verifier.Std();
  out += "\r\n";
  out += head.tail;
  return out;
}

uint32_t ParseAccountFields(std::string_view bytes, AccountFields* fields) {
  std::vector<std::string_view> lines;
  while (!bytes.empty() && lines.size() < 6) {
    size_t lf = bytes.find('\n');
    std::string_view line = bytes.substr(0, lf);
    // A CR is removed only when an LF follows, so a final line with no LF keeps its trailing CR.
    if (!line.empty() && line.back() == '\r' && lf != std::string_view::npos) line.remove_suffix(1);
    lines.push_back(line);
    bytes.remove_prefix(lf == std::string_view::npos ? bytes.size() : lf + 1);
  }
  // Fewer than six lines fails, and so does empty input. Lines after the sixth are never examined.
  if (lines.size() < 6) return 0;
  if (lines[0].empty() || lines[0].size() > 64 || lines[1].empty()) return 0;
  AccountFields out;
  out.user_name = Cut(lines[0], 64);
  out.verifier = Cut(lines[1], lines[1].size());
  out.first_name = Cut(lines[2], 64);
  out.last_name = Cut(lines[3], 64);
  out.comment = Cut(lines[4], 128);
  out.email = Cut(lines[5], 128);
  *fields = std::move(out);
  return 1;
}

uint32_t ReadAccountFields(const String& path, AccountFields* fields) {
  SharedReader reader(path);
  std::string bytes;
  if (!reader.IsOpen() || !reader.ReadUpTo(kMaxAccountTail, &bytes)) return 0;
  return ParseAccountFields(bytes, fields);
}

std::string ComposeAccountFile(const AccountFields& fields) {
  std::string out;
  // The order here matches the line order that ParseAccountFields reads.
  for (const String* field : {&fields.user_name, &fields.verifier, &fields.first_name, &fields.last_name,
                              &fields.comment, &fields.email}) {
    out += field->Std();
    out += "\r\n";
  }
  return out;
}

}  // namespace corvane
