#include "http/connection_limits.h"

#include <algorithm>

namespace zx::http {

std::size_t overall_connection_cap(std::uint64_t descriptor_limit) {
  const std::uint64_t reserve = std::max<std::uint64_t>(64, descriptor_limit / 4);
  if (descriptor_limit <= reserve + 16) return 16;
  return static_cast<std::size_t>(std::min<std::uint64_t>(4096, descriptor_limit - reserve));
}

std::size_t ConnectionTable::unfinished(const std::string& address) const {
  const auto it = unfinished_.find(address);
  return it == unfinished_.end() ? 0 : it->second;
}

std::optional<ConnectionTable::Id> ConnectionTable::longest_in(ConnectionPhase phase,
                                                               std::optional<TimePoint> before) const {
  std::optional<Id> found;
  TimePoint since{};
  for (const auto& [id, entry] : entries_) {
    if (entry.giving_way || entry.phase != phase || (before && entry.since > *before)) continue;
    if (!found || entry.since < since) {
      found = id;
      since = entry.since;
    }
  }
  return found;
}

void ConnectionTable::count_out(const Entry& entry) {
  --open_;
  if (!is_unfinished(entry.phase)) return;
  if (const auto it = unfinished_.find(entry.address); it != unfinished_.end() && --it->second == 0) {
    unfinished_.erase(it);
  }
}

void ConnectionTable::give_way(Id id) {
  auto& entry = entries_.at(id);
  count_out(entry);
  entry.giving_way = true;
}

ConnectionTable::Admission ConnectionTable::admit(const std::string& address, bool loopback, TimePoint now) {
  Admission admission;
  const auto share = loopback ? shares_.per_loopback_address : shares_.per_address;
  // Heads that began at or before this have had their time to speak.
  const TimePoint spoken = now - shares_.head_grace;
  if (unfinished(address) >= share) {
    std::size_t counted = 0;
    std::vector<std::pair<TimePoint, Id>> late_heads;
    for (const auto& [id, entry] : entries_) {
      if (entry.giving_way || entry.address != address) continue;
      if (entry.phase == ConnectionPhase::Body) {
        ++counted;
      } else if (entry.phase == ConnectionPhase::Head && entry.since <= spoken) {
        ++counted;
        late_heads.emplace_back(entry.since, id);
      }
    }
    if (counted >= share) {
      std::sort(late_heads.begin(), late_heads.end());
      for (std::size_t i = 0; i < late_heads.size() && counted >= share; ++i, --counted) {
        give_way(late_heads[i].second);
        admission.heads_ended.push_back(late_heads[i].second);
      }
      if (counted >= share) {
        admission.refusal = Refusal::AddressFull;
        return admission;
      }
    }
  }
  if (open_ >= shares_.overall) {
    if (const auto idle = longest_in(ConnectionPhase::Idle)) {
      give_way(*idle);
      admission.idle_ended.push_back(*idle);
    } else if (const auto head = longest_in(ConnectionPhase::Head, spoken)) {
      give_way(*head);
      admission.heads_ended.push_back(*head);
    } else {
      admission.refusal = Refusal::ServerFull;
      return admission;
    }
  }
  const Id id = next_id_++;
  entries_.emplace(id, Entry{address, ConnectionPhase::Head, now, false});
  ++unfinished_[address];
  ++open_;
  admission.id = id;
  return admission;
}

bool ConnectionTable::enter(Id id, ConnectionPhase phase, TimePoint now) {
  const auto it = entries_.find(id);
  if (it == entries_.end() || it->second.giving_way) return false;
  auto& entry = it->second;
  const bool was = is_unfinished(entry.phase);
  const bool is = is_unfinished(phase);
  if (was && !is) {
    if (const auto count = unfinished_.find(entry.address); count != unfinished_.end() && --count->second == 0) {
      unfinished_.erase(count);
    }
  } else if (!was && is) {
    ++unfinished_[entry.address];
  }
  entry.phase = phase;
  entry.since = now;
  return true;
}

void ConnectionTable::remove(Id id) {
  const auto it = entries_.find(id);
  if (it == entries_.end()) return;
  if (!it->second.giving_way) count_out(it->second);
  entries_.erase(it);
}

}  // namespace zx::http
