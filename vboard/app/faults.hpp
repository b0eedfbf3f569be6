// --fault: the board's fault hooks (a dead or stuck I2C device, a bus held low,
// lost arbitration, a serial flash with another id or stuck busy) switched on
// and off at the times the user gave, as scheduled events.
#pragma once
#include <map>
#include <vector>

#include "options.hpp"
#include "vboard/board/board.hpp"

namespace vb::app {

class FaultInjector {
 public:
  explicit FaultInjector(Board& board) : board_(board) {}
  FaultInjector(const FaultInjector&) = delete;
  FaultInjector& operator=(const FaultInjector&) = delete;

  // Applies the faults without a time now and schedules the others. Faults of
  // one kind may overlap: a hold or a dead device ends when the last of them
  // that covers the moment ends.
  void schedule(const std::vector<InjectedFault>& faults);

 private:
  void begin(const InjectedFault& f);
  void end(const InjectedFault& f);

  Board& board_;
  int holds_ = 0;
  int busy_ = 0;
  std::map<std::uint32_t, int> dead_;  // I2C address -> faults in force
};

}  // namespace vb::app
