#include "httpclient/interceptor.h"

#include "core/mutex.h"

namespace httpclient::internal {

struct ListGate::Generation {
  explicit Generation(std::shared_ptr<const List> l) : list(std::move(l)) {}
  const std::shared_ptr<const List> list;
  // The walks running over `list`. Read and written only through
  // State::WalksOver, which needs the gate's lock.
  int walks = 0;
};

struct ListGate::State {
  int& WalksOver(Generation& g) REQUIRES(mu) { return g.walks; }

  // Held by a registration from start to end, so registrations run one at
  // a time: one that waits for the walks over the state it replaced keeps
  // a later one from returning before those walks, which the later one was
  // issued during, have ended. Taken before `mu`.
  Mutex registering;
  Mutex mu;       // held only to publish or to count a walk, never while one runs
  CondVar ended;  // a walk over a replaced generation ended
  std::shared_ptr<Generation> current GUARDED_BY(mu);
};

ListGate::ListGate(std::shared_ptr<const List> first) : state(std::make_unique<State>()) {
  MutexLock lock(state->mu);
  state->current = std::make_shared<Generation>(std::move(first));
}

ListGate::~ListGate() = default;

void ListGate::Publish(
    const std::function<std::shared_ptr<const List>(const List& current)>& next) {
  MutexLock one_at_a_time(state->registering);
  MutexLock lock(state->mu);
  auto published = std::make_shared<Generation>(next(*state->current->list));
  const std::shared_ptr<Generation> replaced = std::exchange(state->current, std::move(published));
  while (state->WalksOver(*replaced) != 0) state->ended.Wait(state->mu);
}

ListGate::Walk::Walk(const ListGate& gate) : gate(gate) {
  MutexLock lock(gate.state->mu);
  generation = gate.state->current;
  ++gate.state->WalksOver(*generation);
  walked = generation->list.get();
}

ListGate::Walk::~Walk() {
  State& s = *gate.state;
  MutexLock lock(s.mu);
  // Only a registration waits, and only on a generation it has replaced.
  if (--s.WalksOver(*generation) == 0 && generation != s.current) s.ended.NotifyAll();
}

}  // namespace httpclient::internal
