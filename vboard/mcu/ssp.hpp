// SSP0 and SSP1: the LPC11U14's synchronous serial ports, modelled as SPI masters.
//
// Each port has an 8-frame transmit FIFO, a shift register and an 8-frame receive
// FIFO. A frame leaves the transmit FIFO for the shift register as soon as the port
// is enabled (CR1.SSE) as master and the shift register is free, takes DSS bit
// times on the wire, and at its end is exchanged with the attached SPI devices whose
// chip select is active; the frame received in exchange goes into the receive FIFO.
//
// Timing: bit period = CPSDVSR * (SCR + 1) cycles of SSP_PCLK; a frame is DSS bit
// periods. Back-to-back frames follow each other with no gap. (In SPI mode with
// CPHA = 0 the chip pulses its own SSEL for half a bit between frames; the board
// uses GPIO chip selects, so only the frame rate matters, and it is the same.)
// The bit rate is taken when a frame starts; a clock change affects the next frame.
//
// Every change of BSY, TFE/TNF, RNE/RFF and of the interrupt status that is not the
// direct result of a register access happens inside an event on the scheduler, at
// the instant the wire allows, so a polling loop fast-forwarded to the next event
// sees it.
//
// What the devices' data sheets ask (checked for each device at each frame, the
// breach reported to the rule log once until the setting changes):
// - Mode (CR0 CPOL, CPHA) among the device's spi_modes() (kind "spi-mode"). Both
//   devices on this board sample MOSI on the rising edge and shift their output
//   out on the falling edge; in a mode they do not take, what each side samples
//   follows from the edges, with every sample taken on an edge that also changes
//   the line seeing the level from before that edge (clock-to-output delays exceed
//   hold times):
//     mode 1 (idle low, data launched on the rising edge): the device takes the
//       frame one bit late, the line's earlier level first (MOSI keeps the last bit
//       of the previous frame); the port reads the device correctly;
//     mode 2 (idle high, CPHA 0): MOSI arrives right; a device that also takes
//       mode 3 sees the clock idle high, waits for the first falling edge to put
//       out its first bit, and the port, sampling on that edge, reads it one bit
//       late behind a 1 (the released line);
//     mode 3: a device that takes only mode 0 shifts its first bit out on the
//       first falling edge, before the port samples: the port reads it one bit
//       early, ending in a 1.
//   So the panel (mode 0, no output) in modes 2 and 3 takes the right bits; the
//   breach is reported all the same. A device that states mode 1 or 2 samples on
//   the falling edge; for it the breach is reported and the frame left as sent.
// - SCK (SSP_PCLK / (CPSDVSR * (SCR + 1))) at most the device's max_sck_hz() for
//   the frame (kind "spi-speed"); the frame is delivered all the same.
// - MISO on its pin (set_miso_routed: IOCON gives the pin the MISO function):
//   without it the port's input is connected to no pad and reads 0 (the user
//   manual does not say what an unassigned input reads; 0 is this model's choice,
//   and it differs from an idle line's all ones). A frame with a device selected
//   and MISO unrouted is reported (kind "spi-miso").
// Breaches of the user manual among the notes go to the rule log as well: a
//   reserved data size, CPSDVSR below 2, MS written while enabled, a write to a
//   full transmit FIFO (kind "ssp-register"), a register access with the block's
//   clock off or in reset ("clock-off"), two devices selected ("spi-contention").
//
// Decisions where the hardware leaves room:
// - MISO: a frame with no device selected reads all ones (the MISO pad idles high
//   under its pull-up; on SSP0 MISO is not routed at all). Several selected devices
//   are ANDed, as open lines fighting would pull low, and noted.
// - Loopback (CR1.LBM): the received frame is the transmitted one; the devices do
//   not see the frame.
// - Slave mode (CR1.MS) and the TI and Microwire frame formats are not modelled:
//   they are noted; slave mode moves no frames, other formats shift like SPI.
// - CPSDVSR bit 0 reads 0 (the divider is even); a divider below 2 is noted and
//   shifts as 2.
// - DR read with an empty receive FIFO returns 0. A DR write to a full transmit FIFO
//   is lost and noted.
// - RTRIS (receive time-out) is raised when the receive FIFO has held data for 32
//   bit periods with no read and no new frame; it clears on ICR.RTIC or when reads
//   empty the FIFO. RORRIS (overrun) is raised when a frame completes with the
//   receive FIFO full (the frame is lost) and clears on ICR.RORIC. RXRIS = receive
//   FIFO at least half full (>= 4), TXRIS = transmit FIFO at least half empty
//   (<= 4 entries). The IRQ line is (RIS & IMSC) != 0.
// - Clearing SSE lets the frame in the shift register finish; the FIFOs keep their
//   contents.
// - With the register interface unusable (powered_and_out_of_reset() false: AHB
//   clock bit off or PRESETCTRL holding the block in reset) the register block's
//   clock gate is closed: reads return 0 and writes are ignored; no bus fault. hold_in_reset(true) returns every register
//   and FIFO to its reset state, drops the frame on the wire and keeps it there
//   until released; the board calls it from PRESETCTRL.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "vboard/core/buses.hpp"
#include "vboard/core/rules.hpp"
#include "vboard/core/scheduler.hpp"
#include "vboard/mcu/lpc11u14.hpp"
#include "vboard/mcu/regs.hpp"

namespace vb {

// One frame as it went over the wire.
struct SspFrame {
  Picos start = 0;            // first clock edge
  Picos end = 0;              // last bit done, exchange with the device
  std::uint16_t mosi = 0;
  std::uint16_t miso = 0;     // what the port received (also when lost to an overrun)
  std::uint8_t bits = 8;
  std::uint8_t mode = 0;      // SPI mode of the frame, CPOL * 2 + CPHA
  std::uint8_t devices = 0;   // number of selected devices that took part
  bool loopback = false;
  bool unrouted = false;      // SCK/MOSI not on the pins: no device saw it
  bool overrun = false;       // received frame dropped: receive FIFO full
  bool mode_mismatch = false; // a selected device does not take the port's SPI mode
  bool miso_unrouted = false; // MISO not on its pin: the port read 0
};

class Ssp : public RegisterBlock {
 public:
  // CR0 fields.
  static constexpr std::uint32_t kCr0Dss = field(0, 4);   // data size - 1, 3..15
  static constexpr std::uint32_t kCr0Frf = field(4, 2);   // 0 SPI, 1 TI, 2 Microwire
  static constexpr std::uint32_t kCr0Cpol = 1u << 6;
  static constexpr std::uint32_t kCr0Cpha = 1u << 7;
  static constexpr std::uint32_t kCr0Scr = field(8, 8);   // serial clock rate - 1
  static_assert(fields_disjoint({kCr0Dss, kCr0Frf, kCr0Cpol, kCr0Cpha, kCr0Scr}));
  // CR1 fields.
  static constexpr std::uint32_t kCr1Lbm = 1u << 0;  // loopback
  static constexpr std::uint32_t kCr1Sse = 1u << 1;  // port enable
  static constexpr std::uint32_t kCr1Ms = 1u << 2;   // 1 = slave; writable only while SSE = 0
  static constexpr std::uint32_t kCr1Sod = 1u << 3;  // slave output disable
  static_assert(fields_disjoint({kCr1Lbm, kCr1Sse, kCr1Ms, kCr1Sod}));
  // SR fields.
  static constexpr std::uint32_t kSrTfe = 1u << 0, kSrTnf = 1u << 1, kSrRne = 1u << 2, kSrRff = 1u << 3,
                                 kSrBsy = 1u << 4;
  static_assert(fields_disjoint({kSrTfe, kSrTnf, kSrRne, kSrRff, kSrBsy}));
  // CPSR: CPSDVSR, even; bit 0 reads 0.
  static constexpr std::uint32_t kCpsrCpsdvsr = field(0, 8);
  // The four interrupts, in the same bits of IMSC (..IM), RIS (..RIS) and MIS
  // (..MIS); ICR clears the first two (..IC).
  static constexpr std::uint32_t kImscRorim = 1u << 0, kImscRtim = 1u << 1, kImscRxim = 1u << 2,
                                 kImscTxim = 1u << 3;
  static_assert(fields_disjoint({kImscRorim, kImscRtim, kImscRxim, kImscTxim}));
  static constexpr std::uint32_t kRisRorris = kImscRorim, kRisRtris = kImscRtim, kRisRxris = kImscRxim,
                                 kRisTxris = kImscTxim;
  static constexpr std::uint32_t kMisRormis = kImscRorim, kMisRtmis = kImscRtim, kMisRxmis = kImscRxim,
                                 kMisTxmis = kImscTxim;
  static constexpr std::uint32_t kIcrRoric = kImscRorim, kIcrRtic = kImscRtim;
  static constexpr std::uint32_t kImscAll = kImscRorim | kImscRtim | kImscRxim | kImscTxim;

  // DR, SR, RIS, MIS and ICR act in on_read/on_write (FIFOs and interrupt state).
#define VB_SSP_REGISTERS(R)                                                                 \
  R(Cr0, "CR0", 0x000, 0x0000, kCr0Dss | kCr0Frf | kCr0Cpol | kCr0Cpha | kCr0Scr, 0)        \
  R(Cr1, "CR1", 0x004, 0x0, kCr1Lbm | kCr1Sse | kCr1Ms | kCr1Sod, 0)                        \
  R(Dr, "DR", 0x008, 0x0000, 0, 0)                                                          \
  R(Sr, "SR", 0x00C, kSrTfe | kSrTnf, 0, 0)                                                 \
  R(Cpsr, "CPSR", 0x010, 0x00, kCpsrCpsdvsr & ~1u, 0)                                       \
  R(Imsc, "IMSC", 0x014, 0x0, kImscAll, 0)                                                  \
  R(Ris, "RIS", 0x018, kRisTxris, 0, 0) /* the empty transmit FIFO is half empty */         \
  R(Mis, "MIS", 0x01C, 0x0, 0, 0)                                                           \
  R(Icr, "ICR", 0x020, 0x0, 0, 0) /* write-only */
  VB_REGISTERS(VB_SSP_REGISTERS);

  static constexpr std::size_t kFifoDepth = 8;
  static constexpr unsigned kTimeoutBits = 32;

  // pclk_hz: SSP_PCLK in Hz (main clock / SSPnCLKDIV; 0 while the divider is 0,
  //   which stops the port: a waiting frame starts once clock_changed() is called
  //   with a non-zero clock).
  // powered_and_out_of_reset: the register interface answers (SYSAHBCLKCTRL bit 11
  //   for SSP0 / 18 for SSP1 set, and PRESETCTRL bit 0 / 2 set). Empty = always.
  // irq: the NVIC line, called with the new level on every change. Empty = none.
  Ssp(const lpc11u14::SspPort& port, Scheduler& scheduler, std::function<std::uint64_t()> pclk_hz,
      std::function<bool()> powered_and_out_of_reset, std::function<void(bool)> irq);
  ~Ssp() override;
  Ssp(const Ssp&) = delete;
  Ssp& operator=(const Ssp&) = delete;

  // Devices on this port's SCK/MOSI/MISO. Not owned; each must outlive the port.
  void attach(SpiDevice* device) { devices_.push_back(device); }
  void detach(SpiDevice* device) { std::erase(devices_, device); }

  // reset() (from RegisterBlock) returns registers and FIFOs to their reset state
  // and drops a frame on the wire; the log and notes are kept.
  // Whether SCK and MOSI reach the board (IOCON selects the SSP functions on the
  // pins). When it returns false at the end of a frame, no device sees the frame
  // and MISO reads all ones. Empty = always routed.
  void set_pins_routed(std::function<bool()> routed) { pins_routed_ = std::move(routed); }
  // Whether the MISO function is on the pin the devices drive. Empty = the port
  // has no MISO wire to check (reads as described above for no device).
  void set_miso_routed(std::function<bool()> routed) { miso_routed_ = std::move(routed); }
  // CR0's mode: CPOL * 2 + CPHA.
  unsigned spi_mode() const;
  // PRESETCTRL: true holds the block in reset (reset values, nothing moves).
  void hold_in_reset(bool asserted);
  // SSP_PCLK changed (divider or main clock): a frame waiting for a clock may start.
  void clock_changed();
  // The owner calls clock_changed() at every change of SSP_PCLK (the board does,
  // from SYSCON's peripheral-clock listener): the port then keeps the clock as
  // pclk_hz gave it at the last call instead of asking at every frame.
  void pclk_pushed_by_owner();

  // State for the board, tests and views.
  bool shifting() const { return shifting_; }  // a frame is on the wire (SCK running)
  std::size_t tx_level() const { return tx_.size(); }
  std::size_t rx_level() const { return rx_.size(); }
  bool irq_level() const { return irq_level_; }
  std::uint32_t raw_interrupts() const;  // RIS as the register reads
  // SSP_PCLK cycles per bit from CR0.SCR and CPSR.
  std::uint32_t pclk_cycles_per_bit() const;

  // Every frame that went over the wire, oldest first, limited to the newest
  // kLogLimit frames; frames_total() counts all of them.
  static constexpr std::size_t kLogLimit = std::size_t{1} << 18;
  const std::deque<SspFrame>& log() const { return log_; }
  void clear_log() { log_.clear(); }
  std::uint64_t frames_total() const { return frames_total_; }

  // For observers that draw the wires (a trace): called with every frame as it
  // ends, as the log keeps it; the frame on the wire now, if any (start, bits,
  // mode and MOSI known, MISO not yet); and SCK's level between frames when a
  // CR0 write changes CPOL. Empty = none; one observer of each at a time.
  void set_frame_observer(std::function<void(const SspFrame&)> observer) { frame_observer_ = std::move(observer); }
  void set_idle_clock_observer(std::function<void(bool level)> observer) { idle_clock_observer_ = std::move(observer); }
  const SspFrame* frame_on_wire() const { return shifting_ ? &current_ : nullptr; }

 private:
  std::uint32_t on_read(std::size_t index, std::uint32_t stored, MmioAccess& access) override;
  void on_write(std::size_t index, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                MmioAccess& access) override;
  void on_reset() override;

  bool usable() const;
  unsigned data_bits() const;
  // The bit rate's figures for SSP_PCLK and the CR0 and CPSR in force, worked
  // out again only when one of them changed.
  struct Timing {
    std::uint64_t pclk = 0;
    std::uint32_t cr0 = ~0u, cpsr = ~0u;
    std::uint64_t sck_hz = 0;
    Picos bit = 1;    // one bit period, at least 1 ps
    Picos frame = 1;  // DSS bit periods, at least 1 ps
  };
  const Timing& timing(std::uint64_t pclk);
  void try_start();
  void finish_frame();
  void rx_activity();  // (re)arm or drop the receive time-out after the FIFO changed
  void timeout_expired();
  void update_irq();
  // Notes and breaches of this port: the texts begin with its name.
  void port_note(std::string text);
  void port_breach(const char* kind, const std::string& device, std::string text);
  void check_device(const SpiDevice& d, unsigned mode);
  std::uint16_t device_sees(unsigned mode, std::uint16_t mosi, unsigned bits) const;
  std::uint16_t port_sees(unsigned mode, const SpiDevice& d, std::uint16_t out, unsigned bits) const;
  void cancel_events();

  lpc11u14::SspPort port_;
  Scheduler& scheduler_;
  std::function<std::uint64_t()> pclk_hz_;
  bool pclk_pushed_ = false;
  std::uint64_t pclk_seen_ = 0;  // while pushed: pclk_hz as of the last clock_changed()
  std::uint64_t pclk_now() const { return pclk_hz_ ? pclk_hz_() : 0; }
  std::uint64_t pclk() const { return pclk_pushed_ ? pclk_seen_ : pclk_now(); }
  std::function<bool()> usable_;
  std::function<void(bool)> irq_;
  std::function<bool()> pins_routed_;
  std::function<bool()> miso_routed_;
  std::vector<SpiDevice*> devices_;

  // A FIFO of the port's depth; the callers push only while it is not full.
  class Fifo {
   public:
    bool empty() const { return n_ == 0; }
    std::size_t size() const { return n_; }
    std::uint16_t front() const { return v_[head_]; }
    void push_back(std::uint16_t v) { v_[(head_ + n_++) % kFifoDepth] = v; }
    void pop_front() {
      head_ = (head_ + 1) % kFifoDepth;
      --n_;
    }
    void clear() { head_ = n_ = 0; }

   private:
    std::array<std::uint16_t, kFifoDepth> v_{};
    std::size_t head_ = 0, n_ = 0;
  };
  Fifo tx_, rx_;
  bool shifting_ = false;
  SspFrame current_{};
  Scheduler::Timer frame_end_;  // the frame on the wire ends
  Scheduler::Timer timeout_;    // RTRIS, moved on at every receive FIFO change
  std::uint32_t latched_ = 0;  // RORRIS, RTRIS
  bool irq_level_ = false;
  bool in_reset_ = false;
  bool stalled_noted_ = false;
  Timing timing_;
  std::uint64_t frame_sck_hz_ = 0;  // of the frame on the wire
  unsigned frame_mode_ = 0;
  bool mosi_level_ = false;         // MOSI between frames: the last bit sent
  // Reported once until the setting changes (mode: CR0; speed: CR0, CPSR or the
  // clock; MISO: until a frame finds it routed again).
  bool mode_reported_ = false;
  bool speed_reported_ = false;
  bool miso_reported_ = false;

  std::function<void(const SspFrame&)> frame_observer_;
  std::function<void(bool)> idle_clock_observer_;
  std::deque<SspFrame> log_;
  std::uint64_t frames_total_ = 0;
};

}  // namespace vb
