// SignOnSeats: keeps the MaxUser limit exact while many sign-ons run at once. A sign-on that has
// passed the limit check holds a seat until its AddUser has answered, so that sign-ons checking
// at the same moment count it although the directory does not list it yet. Without seats a flood
// of concurrent sign-ons could each see room for one more user and all be added.
//
// The directory's count is read outside the seats' lock (no lock is held while a component
// answers). Sign-ons that completed between that read and the check may or may not be in the
// count, so they are counted once more: near the limit the check errs on refusing, never on
// admitting one user too many.
#pragma once

#include <cstdint>
#include <mutex>

namespace corvane {

class SignOnSeats {
 public:
  // The seats of one server, named by its directory (any stable address; null is a valid key).
  // The object lives as long as the process.
  static SignOnSeats& For(const void* directory);

  // Taken before the directory is counted; passed back to TakeSeat.
  uint64_t Opening() const;
  // With `online` users listed when counted after `opening`: takes a seat unless online users,
  // held seats and sign-ons completed since the opening reach `limit`. True when taken.
  bool TakeSeat(uint64_t opening, uint32_t online, uint32_t limit);
  // Gives a taken seat back; `added` when its user is now listed in the directory.
  void ReleaseSeat(bool added);

  uint32_t Held() const;

  // A seat for the life of one sign-on; released as not added unless MarkAdded was called.
  class Seat {
   public:
    explicit Seat(SignOnSeats* seats) : seats_(seats) {}
    ~Seat() {
      if (seats_ != nullptr) seats_->ReleaseSeat(added_);
    }
    Seat(const Seat&) = delete;
    Seat& operator=(const Seat&) = delete;
    void MarkAdded(bool added) { added_ = added; }

   private:
    SignOnSeats* seats_;
    bool added_ = false;
  };

 private:
  mutable std::mutex mutex_;
  uint32_t held_ = 0;       // guarded by mutex_: seats taken and not yet released
  uint64_t completed_ = 0;  // guarded by mutex_: seats released with their user added
};

}  // namespace corvane
