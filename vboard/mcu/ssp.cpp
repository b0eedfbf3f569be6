/*
 * Models an SPI port as master: a DR write queues a frame in tx_, try_start() moves one at a time
 * into the shift register and schedules its end, and finish_frame() exchanges it with the selected
 * devices, queues the answer in rx_ and starts the next. Mode, width and speed are fixed when a
 * frame starts, so a CR0 write meanwhile affects the frames after it. A change to a FIFO,
 * shifting_, latched_ or IMSC must be followed by update_irq(), or SR and the interrupt line go
 * stale.
 */
#include "ssp.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace vb {

Ssp::Ssp(const lpc11u14::SspPort& port, Scheduler& scheduler, std::function<std::uint64_t()> pclk_hz,
         std::function<bool()> powered_and_out_of_reset, std::function<void(bool)> irq)
    : RegisterBlock(port.name, kRegs, &scheduler),
      port_(port),
      scheduler_(scheduler),
      pclk_hz_(std::move(pclk_hz)),
      usable_(std::move(powered_and_out_of_reset)),
      irq_(std::move(irq)),
      frame_end_(scheduler, [this] { finish_frame(); }),
      timeout_(scheduler, [this] { timeout_expired(); }) {
  set_clock_gate([this] { return usable(); }, "the block's clock off or in reset");
}

Ssp::~Ssp() { cancel_events(); }

void Ssp::cancel_events() {
  frame_end_.cancel();
  timeout_.cancel();
}

void Ssp::port_note(std::string text) { note(std::string(port_.name) + ": " + text); }

void Ssp::port_breach(const char* kind, const std::string& device, std::string text) {
  breach(kind, device, std::string(port_.name) + ": " + text);
}

// The mode number is also the bit index tested in a device's spi_modes(): CPOL 1 with CPHA 0 gives
// 2.
unsigned Ssp::spi_mode() const {
  return ((values_[iCr0] & kCr0Cpol) ? 2u : 0u) | ((values_[iCr0] & kCr0Cpha) ? 1u : 0u);
}

namespace {
constexpr unsigned kRisingEdgeModes = SpiDevice::kMode0 | SpiDevice::kMode3;

std::string modes_text(unsigned modes) {
  std::string t;
  for (unsigned m = 0; m < 4; ++m)
    if (modes & (1u << m)) {
      if (!t.empty()) t += (modes >> (m + 1)) ? ", " : " and ";
      t += std::to_string(m);
    }
  return t;
}
}  // namespace

// The flags keep a long transfer from repeating a breach at every frame. A CR0 change re-arms
// both, a new CPSR value or clock_changed() the speed one alone.
void Ssp::check_device(const SpiDevice& d, unsigned mode) {
  if (!(d.spi_modes() & (1u << mode)) && !mode_reported_) {
    mode_reported_ = true;
    char text[160];
    std::snprintf(text, sizeof text, "frame in SPI mode %u (CPOL %u, CPHA %u); the %s takes mode%s %s", mode,
                  mode >> 1, mode & 1, d.name(), (d.spi_modes() & (d.spi_modes() - 1)) ? "s" : "",
                  modes_text(d.spi_modes()).c_str());
    port_breach("spi-mode", d.name(), text);
  }
  const std::uint64_t max = d.max_sck_hz();
  if (max && frame_sck_hz_ > max && !speed_reported_) {
    speed_reported_ = true;
    char text[160];
    std::snprintf(text, sizeof text, "SCK %.3f MHz; the %s takes at most %.3f MHz", frame_sck_hz_ / 1e6, d.name(),
                  max / 1e6);
    port_breach("spi-speed", d.name(), text);
  }
}

// The edge analysis in the header, for a device that samples on the rising edge.
std::uint16_t Ssp::device_sees(unsigned mode, std::uint16_t mosi, unsigned bits) const {
  // In mode 1 a rising-edge device samples one bit behind, so it gets the level left on MOSI and
  // then the frame without its last bit: 8-bit 0x02 after a high level arrives as 0x81.
  if (mode != 1) return mosi;
  const std::uint16_t mask = static_cast<std::uint16_t>((1u << bits) - 1);
  return static_cast<std::uint16_t>(((mosi_level_ ? 1u : 0u) << (bits - 1) | (mosi >> 1)) & mask);
}

std::uint16_t Ssp::port_sees(unsigned mode, const SpiDevice& d, std::uint16_t out, unsigned bits) const {
  const std::uint16_t mask = static_cast<std::uint16_t>((1u << bits) - 1);
  const bool idle_high_aware = (d.spi_modes() & SpiDevice::kMode3) != 0;
  // The answer is off by one bit here too, with a 1 filling the gap: 8-bit 0x42 reads as 0xA1 in
  // mode 2 and as 0x85 in mode 3.
  if (mode == 2 && idle_high_aware) return static_cast<std::uint16_t>((1u << (bits - 1) | (out >> 1)) & mask);
  if (mode == 3 && !idle_high_aware) return static_cast<std::uint16_t>(((out << 1) | 1u) & mask);
  return out;
}

bool Ssp::usable() const { return !in_reset_ && (!usable_ || usable_()); }

void Ssp::hold_in_reset(bool asserted) {
  if (asserted) {
    reset();
    in_reset_ = true;
  } else {
    in_reset_ = false;
  }
  refresh_gate();
}

void Ssp::on_reset() {
  // A frame end or timeout left pending would act on the emptied FIFOs.
  cancel_events();
  tx_.clear();
  rx_.clear();
  shifting_ = false;
  latched_ = 0;
  stalled_noted_ = false;
  mosi_level_ = false;
  mode_reported_ = speed_reported_ = miso_reported_ = false;
  update_irq();
}

void Ssp::pclk_pushed_by_owner() {
  pclk_pushed_ = true;
  pclk_seen_ = pclk_now();
}

void Ssp::clock_changed() {
  if (pclk_pushed_) pclk_seen_ = pclk_now();
  // The new rate may break a device's limit, so the report is re-armed. A frame that waited on a
  // stopped clock can now start; one already shifting keeps its end time.
  speed_reported_ = false;
  try_start();
}

unsigned Ssp::data_bits() const {
  unsigned dss = values_[iCr0] & kCr0Dss;
  return dss < 3 ? 4 : dss + 1;  // 0..2 are reserved
}

// CPSDVSR 2 with SCR 5 gives 2 * 6 = 12 cycles. The result is at least 2, so timing() can divide
// by it.
std::uint32_t Ssp::pclk_cycles_per_bit() const {
  std::uint32_t cpsdvsr = values_[iCpsr] & kCpsrCpsdvsr;
  if (cpsdvsr < 2) cpsdvsr = 2;
  std::uint32_t scr = field_of(values_[iCr0], kCr0Scr);
  return cpsdvsr * (scr + 1);
}

// Cached on the clock, CR0 and CPSR. Callers turn away a clock of 0 first. At 48 MHz with 2 cycles
// per bit, SCK is 24 MHz and an 8-bit frame takes 16 cycles.
const Ssp::Timing& Ssp::timing(std::uint64_t pclk) {
  if (pclk == timing_.pclk && values_[iCr0] == timing_.cr0 && values_[iCpsr] == timing_.cpsr) return timing_;
  timing_.pclk = pclk;
  timing_.cr0 = values_[iCr0];
  timing_.cpsr = values_[iCpsr];
  const std::uint64_t per_bit = pclk_cycles_per_bit();
  timing_.sck_hz = pclk / per_bit;
  timing_.bit = std::max<Picos>(cycles_to_picos(per_bit, pclk), 1);
  timing_.frame = std::max<Picos>(cycles_to_picos(per_bit * data_bits(), pclk), 1);
  return timing_;
}

std::uint32_t Ssp::raw_interrupts() const {
  // The FIFO flags follow the fill levels, so writing ICR cannot clear them; overrun and receive
  // timeout are events and stay in latched_.
  std::uint32_t ris = latched_;
  if (rx_.size() >= kFifoDepth / 2) ris |= kRisRxris;
  if (tx_.size() <= kFifoDepth / 2) ris |= kRisTxris;
  return ris;
}

// SR is kept current in its stored value (the bus reads it directly); every
// change of the FIFOs or of the shift register ends here.
void Ssp::update_irq() {
  std::uint32_t sr = 0;
  if (tx_.empty()) sr |= kSrTfe;
  if (tx_.size() < kFifoDepth) sr |= kSrTnf;
  if (!rx_.empty()) sr |= kSrRne;
  if (rx_.size() >= kFifoDepth) sr |= kSrRff;
  if (shifting_ || !tx_.empty()) sr |= kSrBsy;
  values_[iSr] = sr;
  bool level = (raw_interrupts() & values_[iImsc]) != 0;
  if (level == irq_level_) return;
  irq_level_ = level;
  if (irq_) irq_(level);
}

// A frame moves from the transmit FIFO into the shift register.
void Ssp::try_start() {
  if (in_reset_ || shifting_ || tx_.empty()) return;
  std::uint32_t cr1 = values_[iCr1];
  if (!(cr1 & kCr1Sse) || (cr1 & kCr1Ms)) return;
  std::uint64_t pclk = this->pclk();
  if (pclk == 0) {
    if (!stalled_noted_) {
      stalled_noted_ = true;
      port_note("frame waiting: SSP_PCLK is 0");
    }
    return;
  }
  stalled_noted_ = false;
  unsigned bits = data_bits();
  std::uint16_t mask = static_cast<std::uint16_t>((1u << bits) - 1);
  current_ = SspFrame{};
  current_.start = scheduler_.now();
  current_.mosi = static_cast<std::uint16_t>(tx_.front() & mask);
  current_.bits = static_cast<std::uint8_t>(bits);
  current_.loopback = (cr1 & kCr1Lbm) != 0;
  // Leaving the FIFO now frees its slot, so the port can hold kFifoDepth queued frames plus the
  // one shifting.
  tx_.pop_front();
  shifting_ = true;
  const Timing& t = timing(pclk);
  frame_sck_hz_ = t.sck_hz;
  frame_mode_ = spi_mode();
  current_.mode = static_cast<std::uint8_t>(frame_mode_);
  current_.end = current_.start + t.frame;
  frame_end_.at(current_.end);
  update_irq();
}

void Ssp::finish_frame() {
  shifting_ = false;
  SspFrame f = current_;
  std::uint16_t mask = static_cast<std::uint16_t>((1u << f.bits) - 1);
  if (f.loopback) {
    f.miso = f.mosi;
  } else if (pins_routed_ && !pins_routed_()) {
    f.unrouted = true;
    f.miso = mask;
  } else {
    const unsigned mode = frame_mode_;
    // MISO starts as all ones and each selected device ANDs its answer in: with none selected 8
    // bits read 0xFF, and 0xF0 with 0x3C reads 0x30.
    std::uint16_t miso = mask;
    for (SpiDevice* d : devices_) {
      if (!d->selected()) continue;
      check_device(*d, mode);
      const unsigned modes = d->spi_modes();
      // Bits are shifted only for a device whose modes all lie in 0 and 3. Another mismatch passes
      // the data unchanged and just marks the frame.
      const bool garble = !(modes & (1u << mode)) && (modes & ~kRisingEdgeModes) == 0;
      if (!(modes & (1u << mode))) f.mode_mismatch = true;
      const std::uint16_t out = d->transfer(garble ? device_sees(mode, f.mosi, f.bits) : f.mosi, f.bits);
      miso &= garble ? port_sees(mode, *d, out, f.bits) : out;
      ++f.devices;
    }
    if (f.devices > 1) port_breach("spi-contention", port_.name, "frame with more than one device selected");
    f.miso = miso & mask;
  }
  // Tested after the transfer: the devices have taken the frame from MOSI even though their answer
  // is lost.
  if (!f.loopback && miso_routed_ && !miso_routed_()) {
    // The port's MISO input is on no pad.
    f.miso = 0;
    f.miso_unrouted = true;
    if (f.devices > 0 && !miso_reported_) {
      miso_reported_ = true;
      port_breach("spi-miso", port_.name, "frame with a device selected and MISO not routed to its pin: the port reads 0");
    }
  } else if (f.devices > 0) {
    miso_reported_ = false;
  }
  // Bit 0 goes out last, and the line keeps its level for device_sees() in the next frame.
  mosi_level_ = (f.mosi & 1u) != 0;
  if (rx_.size() >= kFifoDepth) {
    f.overrun = true;
    latched_ |= kRisRorris;
  } else {
    rx_.push_back(f.miso);
  }
  ++frames_total_;
  if (log_.size() >= kLogLimit) log_.pop_front();
  log_.push_back(f);
  if (frame_observer_) frame_observer_(f);
  rx_activity();
  try_start();
  update_irq();
}

// Called after a frame ends or DR is read, it restarts the quiet time that ends in a receive
// timeout. With data left, a timeout already latched stays until ICR clears it; an empty FIFO
// drops it.
void Ssp::rx_activity() {
  if (rx_.empty()) {
    timeout_.cancel();
    latched_ &= ~kRisRtris;
    return;
  }
  std::uint64_t pclk = this->pclk();
  if (pclk == 0) {
    timeout_.cancel();
    return;
  }
  timeout_.after(timing(pclk).bit * kTimeoutBits);
}

void Ssp::timeout_expired() {
  if (rx_.empty()) return;
  latched_ |= kRisRtris;
  update_irq();
}

std::uint32_t Ssp::on_read(std::size_t index, std::uint32_t stored, MmioAccess& access) {
  switch (index) {
    case iDr: {
      access.side_effect = true;
      if (rx_.empty()) return 0;
      std::uint16_t v = rx_.front();
      rx_.pop_front();
      rx_activity();
      update_irq();
      return v;
    }
    case iRis: return raw_interrupts();
    case iMis: return raw_interrupts() & values_[iImsc];
    case iIcr: return 0;
    default: return stored;
  }
}

void Ssp::on_write(std::size_t index, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                   MmioAccess& access) {
  (void)access;
  switch (index) {
    case iCr0:
      if (((before ^ after) & kCr0Cpol) && idle_clock_observer_) idle_clock_observer_((after & kCr0Cpol) != 0);
      if (before != after) {
        mode_reported_ = speed_reported_ = false;
        if ((after & kCr0Dss) < 3)
          port_breach("ssp-register", port_.name,
                 "CR0.DSS " + std::to_string(after & kCr0Dss) + " is reserved; shifting 4-bit frames");
        if (after & kCr0Frf) port_note("CR0.FRF " + std::to_string(field_of(after, kCr0Frf)) + ": only the SPI frame format is modelled");
      }
      break;
    case iCr1:
      // SSE is taken from before the write, so one write may set MS and SSE together, while a
      // write that clears SSE still cannot change MS.
      if ((before & kCr1Sse) && ((before ^ after) & kCr1Ms)) {
        values_[iCr1] = (after & ~kCr1Ms) | (before & kCr1Ms);  // MS is frozen while enabled
        port_breach("ssp-register", port_.name, "CR1.MS written while SSE is set (ignored)");
      }
      if ((values_[iCr1] & (kCr1Sse | kCr1Ms)) == (kCr1Sse | kCr1Ms) && !(before & kCr1Sse))
        port_note("slave mode is not modelled: no frames move");
      try_start();
      break;
    case iDr:
      if (tx_.size() >= kFifoDepth) {
        port_breach("ssp-register", port_.name, "DR write with the transmit FIFO full (frame lost)");
      } else {
        tx_.push_back(static_cast<std::uint16_t>(written & 0xFFFF));
        try_start();
      }
      // Needed even after try_start(), which returns early when the port is busy or disabled and
      // leaves the new frame queued.
      update_irq();
      break;
    case iCpsr:
      if (before != after) speed_reported_ = false;
      if (before != after && after < 2)
        port_breach("ssp-register", port_.name, "CPSR.CPSDVSR " + std::to_string(after) + " is below 2; shifting as 2");
      break;
    case iImsc: update_irq(); break;
    case iIcr:
      // Clearing the timeout does not restart its timer; the next frame or a DR read that leaves
      // data does.
      latched_ &= ~(written & (kIcrRoric | kIcrRtic));
      update_irq();
      break;
    default: break;
  }
}

}  // namespace vb
