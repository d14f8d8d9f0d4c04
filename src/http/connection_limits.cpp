/*
 * Decides which connections may stay open, overall and per client address, and which ones must end
 * to let a newcomer in. Each connection's phase, its start and a giving-way mark share one atomic
 * word, so Place::enter changes phase without the table's mutex while admit, holding it, picks
 * connections to end. Both sides use compare-exchange on that word, so a connection either moves
 * on or gives way, never both. A connection made to give way leaves the counts at once, but its
 * entry stays until remove is called with its id.
 */
#include "http/connection_limits.h"

#include <algorithm>
#include <tuple>

namespace zx::http {

// A quarter of the descriptors, at least 64, is kept back from connections, and the result stays
// between 16 and 4096. A limit of 1024 keeps back 256 and gives 768; a limit of 100 keeps back 64
// and gives 36.
std::size_t overall_connection_cap(std::uint64_t descriptor_limit) {
  const std::uint64_t reserve = std::max<std::uint64_t>(64, descriptor_limit / 4);
  // Checked before the subtraction below, which is unsigned and would wrap for a limit smaller
  // than the reserve.
  if (descriptor_limit <= reserve + 16) return 16;
  return static_cast<std::size_t>(std::min<std::uint64_t>(4096, descriptor_limit - reserve));
}

namespace {

// A place's word: the phase in the two lowest bits, then the giving-way bit, then the moment in
// nanoseconds of the steady clock.
constexpr std::uint64_t kPhaseBits = 0b11;
constexpr std::uint64_t kGivingWay = 0b100;
constexpr int kTimeShift = 3;

}  // namespace

// A moment of 5 ns is stored as 40 plus the phase, and since_of shifts it back to 5. Times before
// the clock's epoch become 0, as a negative count would turn into a huge unsigned one. The
// giving-way bit starts clear.
std::uint64_t ConnectionTable::Place::pack(ConnectionPhase phase, TimePoint since) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since.time_since_epoch()).count();
  return (static_cast<std::uint64_t>(std::max<std::int64_t>(ns, 0)) << kTimeShift) | static_cast<std::uint64_t>(phase);
}

ConnectionPhase ConnectionTable::Place::phase_of(std::uint64_t word) {
  return static_cast<ConnectionPhase>(word & kPhaseBits);
}

ConnectionTable::TimePoint ConnectionTable::Place::since_of(std::uint64_t word) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::nanoseconds(static_cast<std::int64_t>(word >> kTimeShift))));
}

bool ConnectionTable::Place::giving_way(std::uint64_t word) { return (word & kGivingWay) != 0; }

// Returns false once the connection has been made to give way, and the word then stays as it was.
// A failed exchange reloads the word, so the mark is tested again before each retry.
bool ConnectionTable::Place::enter(ConnectionPhase phase, TimePoint now) {
  auto word = word_.load(std::memory_order_acquire);
  const auto next = pack(phase, now);
  do {
    if (giving_way(word)) return false;
  } while (!word_.compare_exchange_weak(word, next, std::memory_order_acq_rel, std::memory_order_acquire));
  // After the exchange, word holds exactly the value that was replaced, so each transition is
  // counted once. The counters move after the word does: a thread that counts the entry out in
  // between can take one below zero for a moment, which is why readers clamp them at 0.
  const bool was = is_unfinished(phase_of(word));
  const bool is = is_unfinished(phase);
  if (was && !is) {
    unfinished_->fetch_sub(1, std::memory_order_relaxed);
  } else if (!was && is) {
    unfinished_->fetch_add(1, std::memory_order_relaxed);
  }
  const bool was_body = phase_of(word) == ConnectionPhase::Body;
  const bool is_body = phase == ConnectionPhase::Body;
  if (was_body != is_body) bodies_->fetch_add(is_body ? 1 : -1, std::memory_order_relaxed);
  return true;
}

// Takes back what the entry adds to its address's counters, judged by the given word. It must run
// once per entry: in give_way, or in remove if the entry never gave way.
void ConnectionTable::count_out(const Entry& entry, std::uint64_t word) {
  auto& address = entry.address->second;
  if (is_unfinished(Place::phase_of(word))) address.unfinished.fetch_sub(1, std::memory_order_relaxed);
  if (Place::phase_of(word) == ConnectionPhase::Body) address.bodies.fetch_sub(1, std::memory_order_relaxed);
}

std::size_t ConnectionTable::open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::size_t ConnectionTable::unfinished(const std::string& address) const {
  std::lock_guard lock(mutex_);
  const auto it = addresses_.find(address);
  if (it == addresses_.end()) return 0;
  return static_cast<std::size_t>(std::max<std::int64_t>(it->second.unfinished.load(std::memory_order_relaxed), 0));
}

// The word is returned with the id so that give_way can tell whether the connection has moved on
// since this scan.
std::optional<std::pair<ConnectionTable::Id, std::uint64_t>> ConnectionTable::longest_in(
    ConnectionPhase phase, std::optional<TimePoint> before) const {
  std::optional<std::pair<Id, std::uint64_t>> found;
  for (const auto& [id, entry] : entries_) {
    const auto word = entry.place.word_.load(std::memory_order_acquire);
    if (Place::giving_way(word) || Place::phase_of(word) != phase) continue;
    const auto since = Place::since_of(word);
    if (before && since > *before) continue;
    if (!found || since < Place::since_of(found->second)) found.emplace(id, word);
  }
  return found;
}

std::optional<std::pair<ConnectionTable::Id, std::uint64_t>> ConnectionTable::oldest_head_of_most_heads(
    Addresses::iterator newcomer) const {
  struct Heads {
    std::size_t count = 0;
    std::optional<std::pair<Id, std::uint64_t>> oldest;
  };
  std::map<const Address*, Heads> by_address;
  for (const auto& [id, entry] : entries_) {
    const auto word = entry.place.word_.load(std::memory_order_acquire);
    if (Place::giving_way(word) || Place::phase_of(word) != ConnectionPhase::Head) continue;
    auto& heads = by_address[&entry.address->second];
    ++heads.count;
    if (!heads.oldest || Place::since_of(word) < Place::since_of(heads.oldest->second)) heads.oldest.emplace(id, word);
  }
  const auto own = by_address.find(&newcomer->second);
  // With the newcomer, its address would hold this many.
  const std::size_t newcomers = (own == by_address.end() ? 0 : own->second.count) + 1;
  const Heads* most = nullptr;
  for (const auto& [address, heads] : by_address) {
    if (!most || heads.count > most->count) most = &heads;
  }
  // An address gives up a head only if it holds more than the newcomer's would after admission.
  // With 5 heads at most and 4 at the newcomer's address, 5 is not above 4 + 1 and nobody gives
  // way; with 3 there, the oldest of the five does.
  if (!most || most->count <= newcomers) return std::nullopt;
  return most->oldest;
}

// Succeeds only if the word is still the one seen; otherwise nothing is counted and the caller
// must look again. Needs mutex_ held, since open_ is a plain count.
bool ConnectionTable::give_way(Entry& entry, std::uint64_t seen) {
  if (!entry.place.word_.compare_exchange_strong(seen, seen | kGivingWay, std::memory_order_acq_rel)) return false;
  --open_;
  count_out(entry, seen);
  return true;
}

// Entries that gave way still count here until removed, because each holds an iterator to its
// address record.
void ConnectionTable::forget_if_unused(Addresses::iterator address) {
  if (address->second.entries == 0) addresses_.erase(address);
}

ConnectionTable::Admission ConnectionTable::admit(const std::string& address, bool loopback, TimePoint now) {
  std::lock_guard lock(mutex_);
  Admission admission;
  const auto share = loopback ? shares_.per_loopback_address : shares_.per_address;
  const auto of_address = addresses_.try_emplace(address).first;
  auto& place_of_address = of_address->second;
  // Heads that began at or before this have had their time to speak.
  const TimePoint spoken = now - shares_.head_grace;
  // A cheap test first: the entries are walked only when the unfinished count, fresh heads
  // included, reaches the share.
  if (place_of_address.unfinished.load(std::memory_order_relaxed) >= static_cast<std::int64_t>(share)) {
    // Its bodies count, and its heads that have had their grace: a head is never older than its
    // connection, so only connections admitted before the grace began are looked at (none, while
    // a hall's connections all come at once).
    std::size_t counted =
        static_cast<std::size_t>(std::max<std::int64_t>(place_of_address.bodies.load(std::memory_order_relaxed), 0));
    std::vector<std::tuple<TimePoint, Id, std::uint64_t>> late_heads;
    for (const auto& [id, entry] : entries_) {
      // Stopping here relies on entries being walked in order of admission, which the rising ids
      // give.
      if (entry.admitted > spoken) break;
      if (entry.address != of_address) continue;
      const auto word = entry.place.word_.load(std::memory_order_acquire);
      if (Place::giving_way(word)) continue;
      if (Place::phase_of(word) == ConnectionPhase::Head && Place::since_of(word) <= spoken) {
        ++counted;
        late_heads.emplace_back(Place::since_of(word), id, word);
      }
    }
    if (counted >= share) {
      // Oldest first, ending only as many as needed to get below the share. With a share of 4,
      // three bodies and two late heads count 5, so both heads end and the newcomer becomes the
      // fourth.
      std::sort(late_heads.begin(), late_heads.end());
      for (std::size_t i = 0; i < late_heads.size() && counted >= share; ++i) {
        const auto [since, id, word] = late_heads[i];
        if (give_way(entries_.at(id), word)) {
          admission.heads_ended.push_back(id);
          --counted;
        } else if (Place::phase_of(entries_.at(id).place.word_.load(std::memory_order_acquire)) != ConnectionPhase::Body) {
          --counted;  // its head came whole meanwhile (or a new one began): it no longer counts
        }
      }
      // Bodies alone can still fill the share. The refusal then also carries any heads already
      // ended in heads_ended.
      if (counted >= share) {
        forget_if_unused(of_address);
        admission.refusal = Refusal::AddressFull;
        return admission;
      }
    }
  }
  // A connection seen idle (or a late head) may move on before it is made to give way: then the
  // next one is looked for.
  while (open_ >= shares_.overall) {
    // Idle connections go first, then heads past their grace, then a head from the address holding
    // the most. Each pass frees one place or, if the chosen one moved on, scans again.
    if (const auto idle = longest_in(ConnectionPhase::Idle)) {
      if (give_way(entries_.at(idle->first), idle->second)) admission.idle_ended.push_back(idle->first);
    } else if (const auto head = longest_in(ConnectionPhase::Head, spoken)) {
      if (give_way(entries_.at(head->first), head->second)) admission.heads_ended.push_back(head->first);
    } else if (const auto burst = oldest_head_of_most_heads(of_address)) {
      if (give_way(entries_.at(burst->first), burst->second)) admission.heads_ended.push_back(burst->first);
    } else {
      forget_if_unused(of_address);
      admission.refusal = Refusal::ServerFull;
      return admission;
    }
  }
  const Id id = next_id_++;
  auto& entry = entries_.try_emplace(id, of_address, now).first->second;
  ++place_of_address.entries;
  place_of_address.unfinished.fetch_add(1, std::memory_order_relaxed);
  ++open_;
  admission.id = id;
  // Points into the table's entry, so it may be used only until remove is called for this id.
  admission.place = &entry.place;
  return admission;
}

// False means either that the id is unknown or that the connection is giving way.
bool ConnectionTable::enter(Id id, ConnectionPhase phase, TimePoint now) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(id);
  return it != entries_.end() && it->second.place.enter(phase, now);
}

void ConnectionTable::remove(Id id) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(id);
  if (it == entries_.end()) return;
  auto& entry = it->second;
  const auto word = entry.place.word_.load(std::memory_order_acquire);
  // One that gave way was already counted out in give_way; doing it again would make the counts
  // too low.
  if (!Place::giving_way(word)) {
    --open_;
    count_out(entry, word);
  }
  // Copied before the erase, which destroys the entry that holds it.
  const auto address = entry.address;
  entries_.erase(it);
  --address->second.entries;
  forget_if_unused(address);
}

}  // namespace zx::http
