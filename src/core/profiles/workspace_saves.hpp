// Workspace tab-state saves: newest save wins, per workspace.
//
// Saves of one workspace can overlap (the window saves on every layout
// change). A save that a newer valid save of the same workspace has overtaken
// before it reached the store lane writes nothing; its caller gets the
// outcome of the newer save. The coordinator also counts the saves in flight,
// so that the exit can wait for them (settled).
//
// A save (LatestSaves::save), with its sequence number n:
//
//   take n, pending + 1 ........................ (pending - 1 on every exit)
//   check payload (blocking pool, no lane) --invalid--> its error, no effect
//   arm Publish(n), then raise slot.latest to n
//   hold the store lane
//   slot.latest > n ? --yes--> give the lane back, disarm Publish(n),
//                              wait until slot's cell holds a number >= n,
//                              answer that outcome
//                    --no---> write (blocking pool, lane held),
//                              Publish(n) publishes the write's outcome,
//                              answer it
//
// Each slot's cell holds the last published (number, outcome), starting at
// (0, success); a publish is accepted only with a number greater than the
// cell's, and wakes every waiter.
//
// Why the Publish is armed before latest is raised (and not only when the
// save reaches its write): whichever save holds a slot's latest number must
// always be one that will publish. An overtaken save waits for a number at
// least its own, which only the holder of latest, or a save newer still,
// publishes. If the holder were abandoned while it waited for the lane (its
// task torn down) with nothing armed, the overtaken saves would wait for
// ever and keep the exit waiting its whole limit. Armed early, an abandoned
// holder's Publish releases them with workspace_state_unavailable. A save
// that finds itself overtaken disarms: the newer save's own Publish, armed
// before it raised latest, now covers every waiter; and a dropped Publish
// whose number is no longer the slot's latest publishes nothing, so it never
// answers older waiters ahead of a newer save that is still writing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/command_error.hpp"
#include "core/result.hpp"
#include "core/runtime/semaphore.hpp"
#include "core/runtime/task.hpp"

namespace orvane::runtime::detail {
class OpenEvent;
}

namespace orvane::profiles {

class LatestSaves {
 public:
  // A published outcome: the publishing save's number and its error, none
  // for success.
  struct Published {
    std::uint64_t sequence = 0;
    std::optional<CommandError> error;
  };

  // One workspace's coordination: the highest number among its saves that
  // passed the check, and the broadcast cell of the last published outcome.
  class Slot {
   public:
    Slot();
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    std::atomic<std::uint64_t> latest{0};

    // Raises latest to `sequence` when it is lower.
    void raise_latest(std::uint64_t sequence);
    // Replaces the cell's value when `sequence` is greater than the one it
    // holds, and then wakes every waiter; otherwise changes nothing.
    void publish(std::uint64_t sequence, std::optional<CommandError> error);
    Published current() const;
    // Waits until the cell holds a number of at least `sequence`; a copy of
    // what it holds then.
    runtime::Task<Published> wait_for_at_least(std::uint64_t sequence);

   private:
    mutable std::mutex mutex_;
    Published value_;
    // Fired and replaced on every accepted publish.
    std::shared_ptr<runtime::detail::OpenEvent> changed_;
  };

  // The pending outcome of the save that will write, armed before the save
  // raises its slot's latest. Publishing ends it; dropped unpublished while
  // still armed and still the slot's latest, it publishes the failure
  // workspace_state_unavailable, so that waiters are released.
  class [[nodiscard]] Publish {
   public:
    Publish(std::shared_ptr<Slot> slot, std::uint64_t sequence);
    Publish(const Publish&) = delete;
    Publish& operator=(const Publish&) = delete;
    ~Publish();

    void publish(const Status<>& outcome);
    // The save was overtaken: a newer save's Publish answers the waiters.
    void disarm() { armed_ = false; }

   private:
    std::shared_ptr<Slot> slot_;
    std::uint64_t sequence_;
    bool armed_ = true;
  };

  // Marks one save as in flight until it is destroyed.
  class [[nodiscard]] PendingSave {
   public:
    explicit PendingSave(LatestSaves& saves) : saves_(&saves) { saves_->pending_.fetch_add(1); }
    PendingSave(PendingSave&& other) noexcept : saves_(other.saves_) { other.saves_ = nullptr; }
    PendingSave(const PendingSave&) = delete;
    PendingSave& operator=(const PendingSave&) = delete;
    PendingSave& operator=(PendingSave&&) = delete;
    ~PendingSave() {
      if (saves_) saves_->pending_.fetch_sub(1);
    }

   private:
    LatestSaves* saves_;
  };

  // The steps of a save that touch threads and the store, given by the
  // caller (the command uses the blocking pool and the store lane).
  struct SaveSteps {
    // The payload check; runs outside any lane.
    std::function<runtime::Task<Status<>>()> check;
    // Takes the store lane in turn.
    std::function<runtime::Task<runtime::Semaphore::Permit>()> hold_lane;
    // The write, given the held lane, which it keeps until the write has
    // ended (also when the awaiting task is torn down meanwhile).
    std::function<runtime::Task<Status<>>(runtime::Semaphore::Permit)> write;
  };

  PendingSave begin() { return PendingSave(*this); }
  std::size_t pending() const { return pending_.load(); }

  // The workspace's slot (exact id text), created on first use and kept for
  // the whole run.
  std::shared_ptr<Slot> slot(std::string_view workspace_id);

  // One save of `workspace_id` (see the file comment); its outcome.
  runtime::Task<Status<>> save(std::string workspace_id, SaveSteps steps);

  // Waits until nothing is pending, testing every 5 milliseconds, for at
  // most `limit`; whether it settled. Holds no lock while it waits.
  runtime::Task<bool> settled(std::chrono::steady_clock::duration limit) const;

 private:
  std::atomic<std::uint64_t> next_sequence_{0};
  std::atomic<std::size_t> pending_{0};
  std::mutex slots_mutex_;
  std::map<std::string, std::shared_ptr<Slot>, std::less<>> slots_;
};

// The process-wide coordinator.
inline LatestSaves WORKSPACE_SAVES;

// WORKSPACE_SAVES.settled(limit); the exit calls it with 3.5 seconds.
runtime::Task<bool> saves_settled(std::chrono::steady_clock::duration limit);

}  // namespace orvane::profiles
