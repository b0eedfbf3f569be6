// The chip's system blocks on their own, wired as the board wires them with a net
// on every pin: SYSCON, IOCON, GPIO, the pin and group interrupts with their IRQ
// lines recorded, and the PMU; register access as the bus makes it.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vboard/core/net.hpp"
#include "vboard/core/scheduler.hpp"
#include "vboard/mcu/gpio.hpp"
#include "vboard/mcu/iocon.hpp"
#include "vboard/mcu/lpc11u14.hpp"
#include "vboard/mcu/pint.hpp"
#include "vboard/mcu/pmu.hpp"
#include "vboard/mcu/syscon.hpp"

namespace vb::chip_rig {

namespace ahb = lpc11u14::ahb;

constexpr std::uint64_t kMHz = 1'000'000;

inline std::uint32_t rd(Mmio& m, std::uint32_t off, unsigned size = 4) {
  MmioAccess a;
  return m.read(off, size, a);
}
inline void wr(Mmio& m, std::uint32_t off, std::uint32_t v, unsigned size = 4) {
  MmioAccess a;
  m.write(off, v, size, a);
}

struct IrqEvent {
  Picos time;
  int irq;
  bool level;
  bool operator==(const IrqEvent&) const = default;
};

// The chip's system blocks wired as the board wires them, a net on every pin.
class Mcu : public ::testing::Test {
 protected:
  Mcu() {
    for (int port = 0; port < 2; ++port)
      for (int pin = 0; pin < lpc11u14::kPinsPerPort[port]; ++pin) {
        char name[16];
        std::snprintf(name, sizeof name, "P%d.%d", port, pin);
        nets[{port, pin}] = std::make_unique<Net>(name, sched);
        gpio.attach(port, pin, *nets[{port, pin}]);
      }
    // What SystemInit and GPIOInit switch on: IOCON, pin and group interrupts.
    wr(syscon, Syscon::kSysAhbClkCtrl, syscon.sysahbclkctrl() | 1u << ahb::kIocon | 1u << ahb::kPint |
                                            1u << ahb::kGroup0Int | 1u << ahb::kGroup1Int);
  }

  Net& net(int port, int pin) { return *nets.at({port, pin}); }
  // A device on the pin, as the board's models drive it.
  void probe(int port, int pin, Drive d) {
    auto key = std::make_pair(port, pin);
    if (!probes.count(key)) probes[key] = net(port, pin).add_driver("test probe");
    net(port, pin).drive(probes[key], d);
  }
  void run_to_next_event() {
    Picos t = sched.next_time();
    ASSERT_NE(t, kNever) << "nothing scheduled";
    sched.run_until(t);
  }
  void on_irq(int irq, bool level) {
    irq_log.push_back({sched.now(), irq, level});
    lines[irq] = level;
  }

  Scheduler sched;
  std::map<std::pair<int, int>, std::unique_ptr<Net>> nets;  // outlive the models
  std::map<std::pair<int, int>, int> probes;
  std::vector<IrqEvent> irq_log;
  std::map<int, bool> lines;
  Syscon syscon{sched};
  Iocon iocon{sched, [this] { return syscon.ahb_clock(ahb::kIocon); }};
  Gpio gpio{sched, iocon, [this] { return syscon.ahb_clock(ahb::kGpio); }};
  PinInterrupts pint{sched, syscon, gpio, [this](int irq, bool level) { on_irq(irq, level); }};
  GroupInterrupt gint0{0, sched, syscon, gpio, [this](int irq, bool level) { on_irq(irq, level); }};
  GroupInterrupt gint1{1, sched, syscon, gpio, [this](int irq, bool level) { on_irq(irq, level); }};
  Pmu pmu;
};

}  // namespace vb::chip_rig
