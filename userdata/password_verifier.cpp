/*
 * Creates and checks password verifiers with libsodium's Argon2id, and still accepts lines that
 * hold a plain password. Each hash runs inside a GatePlace, which takes a slot from the
 * process-wide Gate. This keeps the number of hashes holding their memory at once within `limit_`,
 * and VerifierGate exposes that limit and the peak count. CheckVerifier checks the stored
 * parameters with ParametersWithinBounds before verifying, so a stored string cannot push a check
 * beyond the configured maxima.
 */
#include "userdata/password_verifier.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

namespace corvane {

namespace {

bool SodiumReady() {
  // sodium_init runs once per process as a thread-safe function-local static. A failure is
  // remembered, and the functions that need libsodium then return 0.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Bounds the hashes running at once; each holds its memory cost while it runs.
class Gate {
 public:
  static Gate& Instance() {
    static Gate gate;
    return gate;
  }

  void Enter() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Blocks until a slot is free; the notify_all in SetLimit wakes waiters when the limit is
    // raised.
    changed_.wait(lock, [this] { return running_ < limit_; });
    ++running_;
    peak_ = std::max(peak_, running_);
  }

  void Leave() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --running_;
    }
    // Notifies after unlocking. Waking one waiter is enough because one slot was freed.
    changed_.notify_one();
  }

  uint32_t Limit() {
    std::lock_guard<std::mutex> lock(mutex_);
    return limit_;
  }
  void SetLimit(uint32_t limit) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // 0 is raised to 1, since a limit of 0 would block every Enter.
      limit_ = std::max<uint32_t>(limit, 1);
    }
    changed_.notify_all();
  }
  uint32_t Peak() {
    std::lock_guard<std::mutex> lock(mutex_);
    return peak_;
  }
  void ResetPeak() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The count restarts from the hashes running now, not from 0, so those still running are
    // included in the next Peak.
    peak_ = running_;
  }

 private:
  // For example, 4 hardware threads give a limit of 4 and 32 give 16. An unknown count, reported
  // as 0, gives 1.
  Gate() : limit_(std::clamp<uint32_t>(std::thread::hardware_concurrency(), 1, 16)) {}

  std::mutex mutex_;
  std::condition_variable changed_;
  uint32_t limit_;       // guarded by mutex_
  uint32_t running_ = 0; // guarded by mutex_
  uint32_t peak_ = 0;    // guarded by mutex_
};

class GatePlace {
 public:
  GatePlace() { Gate::Instance().Enter(); }
  ~GatePlace() { Gate::Instance().Leave(); }
  GatePlace(const GatePlace&) = delete;
  GatePlace& operator=(const GatePlace&) = delete;
};

// Reads "<key>=<number>" at the front of `text` and moves past it.
bool TakeNumber(std::string_view* text, std::string_view key, uint64_t* value) {
  if (text->substr(0, key.size()) != key) return false;
  text->remove_prefix(key.size());
  // from_chars rejects a sign and reports an error for a number that does not fit in 64 bits, so
  // either case fails here.
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), *value);
  if (error != std::errc() || end == text->data()) return false;
  text->remove_prefix(static_cast<size_t>(end - text->data()));
  return true;
}

// Checks the parameters of a stored Argon2id string against the bounds before any memory is
// committed: "$argon2id$v=19$m=<KiB>,t=<passes>,p=<lanes>$...".
bool ParametersWithinBounds(std::string_view encoded) {
  std::string_view rest = encoded.substr(std::strlen("$argon2id$"));
  uint64_t version = 0, memory = 0, passes = 0, lanes = 0;
  if (!TakeNumber(&rest, "v=", &version) || version != 19) return false;
  if (!TakeNumber(&rest, "$m=", &memory) || memory == 0 || memory > kMaxCheckMemoryKiB) return false;
  if (!TakeNumber(&rest, ",t=", &passes) || passes == 0 || passes > kMaxCheckPasses) return false;
  if (!TakeNumber(&rest, ",p=", &lanes) || lanes == 0 || lanes > kMaxCheckLanes) return false;
  // The parameters must be followed directly by '$'; any other text in between fails.
  return !rest.empty() && rest.front() == '$';
}

bool Printable(std::string_view text) {
  // Spaces and control bytes are refused, so the verifier stays a single unbroken line in the
  // account file.
  return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

}  // namespace

bool IsVerifierText(const String& line2) {
  return line2.View().substr(0, std::strlen(kVerifierMarker)) == kVerifierMarker;
}

uint32_t MakeVerifier(const String& password, String* verifier) {
  if (password.Empty() || verifier == nullptr || !SodiumReady()) return 0;
  char encoded[crypto_pwhash_STRBYTES];
  int result;
  {
    GatePlace place;
    // The slot is held only for the hash itself and is released when `place` leaves this block.
    result = crypto_pwhash_str_alg(encoded, password.Text(), password.Length(), kVerifierPasses,
                                   static_cast<size_t>(kVerifierMemoryKiB) * 1024,
                                   crypto_pwhash_ALG_ARGON2ID13);
  }
  if (result != 0) return 0;
  std::string text = std::string(kVerifierPrefix) + encoded;
  // The encoded hash is wiped from the stack once it has been copied into `text`.
  sodium_memzero(encoded, sizeof encoded);
  if (text.size() > kMaxVerifierLength || !Printable(text)) return 0;
  *verifier = String(std::move(text));
  return 1;
}

uint32_t CheckVerifier(const String& line2, const String& password) {
  if (password.Empty()) return 0;
  if (!IsVerifierText(line2)) {
    // Old-style line: the password itself, compared byte for byte.
    if (line2.Length() != password.Length() || !SodiumReady()) return 0;
    // Lengths are compared first because sodium_memcmp needs equal sizes. It then compares in time
    // that does not depend on where the bytes differ.
    return sodium_memcmp(line2.Text(), password.Text(), line2.Length()) == 0 ? 1 : 0;
  }
  std::string_view encoded = line2.View().substr(std::strlen(kVerifierPrefix));
  // Refusing lengths of crypto_pwhash_STRBYTES or more leaves room for the terminating zero in
  // `stored`.
  if (encoded.size() >= crypto_pwhash_STRBYTES || !ParametersWithinBounds(encoded) || !SodiumReady())
    return 0;
  char stored[crypto_pwhash_STRBYTES] = {};
  std::memcpy(stored, encoded.data(), encoded.size());
  // Unlike in MakeVerifier, this slot is held until the function returns.
  GatePlace place;
  return crypto_pwhash_str_verify(stored, password.Text(), password.Length()) == 0 ? 1 : 0;
}

uint32_t VerifierGate::Limit() { return Gate::Instance().Limit(); }
void VerifierGate::SetLimit(uint32_t limit) { Gate::Instance().SetLimit(limit); }
uint32_t VerifierGate::Peak() { return Gate::Instance().Peak(); }
void VerifierGate::ResetPeak() { Gate::Instance().ResetPeak(); }

}  // namespace corvane
