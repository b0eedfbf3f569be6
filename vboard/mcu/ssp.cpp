#include "ssp.hpp"

#include <array>
#include <cstdio>

namespace vb {

namespace {

// Table order must match Ssp::Index.
constexpr std::array<RegDef, 9> kSspRegs{{
    {Ssp::kCr0, "CR0", 0x0000, 0xFFFF},
    {Ssp::kCr1, "CR1", 0x0, 0xF},
    {Ssp::kDr, "DR", 0x0000, 0},      // FIFOs: handled in on_read/on_write
    {Ssp::kSr, "SR", 0x03, 0},        // TFE | TNF
    {Ssp::kCpsr, "CPSR", 0x00, 0xFE}, // even divider; bit 0 reads 0
    {Ssp::kImsc, "IMSC", 0x0, 0xF},
    {Ssp::kRis, "RIS", 0x8, 0},       // TXRIS: the empty transmit FIFO is half empty
    {Ssp::kMis, "MIS", 0x0, 0},
    {Ssp::kIcr, "ICR", 0x0, 0},       // write-only
}};

constexpr std::size_t kNoteLimit = 1000;

}  // namespace

Ssp::Ssp(const SspPortInfo& port, Scheduler& scheduler, std::function<std::uint64_t()> pclk_hz,
         std::function<bool()> powered_and_out_of_reset, std::function<void(bool)> irq)
    : RegisterBlock(port.name, kSspRegs),
      port_(port),
      scheduler_(scheduler),
      pclk_hz_(std::move(pclk_hz)),
      usable_(std::move(powered_and_out_of_reset)),
      irq_(std::move(irq)) {}

Ssp::~Ssp() { cancel_events(); }

void Ssp::cancel_events() {
  if (frame_event_) scheduler_.cancel(frame_event_);
  if (timeout_event_) scheduler_.cancel(timeout_event_);
  frame_event_ = timeout_event_ = 0;
}

void Ssp::note(std::string text) {
  if (notes_.size() < kNoteLimit) notes_.push_back(SspNote{scheduler_.now(), std::string(port_.name) + ": " + text});
}

void Ssp::breach(const char* kind, const std::string& device, std::string text) {
  if (rules_) rules_->report(scheduler_.now(), kind, device, std::string(port_.name) + ": " + text);
  note(std::move(text));
}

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

void Ssp::check_device(const SpiDevice& d, unsigned mode) {
  if (!(d.spi_modes() & (1u << mode)) && !mode_reported_) {
    mode_reported_ = true;
    char text[160];
    std::snprintf(text, sizeof text, "frame in SPI mode %u (CPOL %u, CPHA %u); the %s takes mode%s %s", mode,
                  mode >> 1, mode & 1, d.name(), (d.spi_modes() & (d.spi_modes() - 1)) ? "s" : "",
                  modes_text(d.spi_modes()).c_str());
    breach("spi-mode", d.name(), text);
  }
  const std::uint64_t max = d.max_sck_hz();
  if (max && frame_sck_hz_ > max && !speed_reported_) {
    speed_reported_ = true;
    char text[160];
    std::snprintf(text, sizeof text, "SCK %.3f MHz; the %s takes at most %.3f MHz", frame_sck_hz_ / 1e6, d.name(),
                  max / 1e6);
    breach("spi-speed", d.name(), text);
  }
}

// The edge analysis in the header, for a device that samples on the rising edge.
std::uint16_t Ssp::device_sees(unsigned mode, std::uint16_t mosi, unsigned bits) const {
  if (mode != 1) return mosi;
  const std::uint16_t mask = static_cast<std::uint16_t>((1u << bits) - 1);
  return static_cast<std::uint16_t>(((mosi_level_ ? 1u : 0u) << (bits - 1) | (mosi >> 1)) & mask);
}

std::uint16_t Ssp::port_sees(unsigned mode, const SpiDevice& d, std::uint16_t out, unsigned bits) const {
  const std::uint16_t mask = static_cast<std::uint16_t>((1u << bits) - 1);
  const bool idle_high_aware = (d.spi_modes() & SpiDevice::kMode3) != 0;
  if (mode == 2 && idle_high_aware) return static_cast<std::uint16_t>((1u << (bits - 1) | (out >> 1)) & mask);
  if (mode == 3 && !idle_high_aware) return static_cast<std::uint16_t>(((out << 1) | 1u) & mask);
  return out;
}

bool Ssp::usable() const { return !in_reset_ && (!usable_ || usable_()); }

std::uint32_t Ssp::read(std::uint32_t offset, unsigned size, MmioAccess& access) {
  if (!usable()) {
    ++gated_accesses_;
    if (!gated_noted_) {
      gated_noted_ = true;
      breach("clock-off", port_.name, "register read with the block's clock off or in reset (reads 0)");
    }
    return 0;
  }
  return RegisterBlock::read(offset, size, access);
}

void Ssp::write(std::uint32_t offset, std::uint32_t value, unsigned size, MmioAccess& access) {
  if (!usable()) {
    ++gated_accesses_;
    if (!gated_noted_) {
      gated_noted_ = true;
      breach("clock-off", port_.name, "register write with the block's clock off or in reset (ignored)");
    }
    return;
  }
  RegisterBlock::write(offset, value, size, access);
}

void Ssp::hold_in_reset(bool asserted) {
  if (asserted) {
    reset();
    in_reset_ = true;
  } else {
    in_reset_ = false;
  }
}

void Ssp::on_reset() {
  cancel_events();
  tx_.clear();
  rx_.clear();
  shifting_ = false;
  latched_ = 0;
  stalled_noted_ = false;
  gated_noted_ = false;
  mosi_level_ = false;
  mode_reported_ = speed_reported_ = miso_reported_ = false;
  update_irq();
}

void Ssp::clock_changed() {
  speed_reported_ = false;
  try_start();
}

unsigned Ssp::data_bits() const {
  unsigned dss = values_[iCr0] & kCr0Dss;
  return dss < 3 ? 4 : dss + 1;  // 0..2 are reserved
}

std::uint32_t Ssp::pclk_cycles_per_bit() const {
  std::uint32_t cpsdvsr = values_[iCpsr] & 0xFE;
  if (cpsdvsr < 2) cpsdvsr = 2;
  std::uint32_t scr = (values_[iCr0] & kCr0Scr) >> 8;
  return cpsdvsr * (scr + 1);
}

Picos Ssp::bit_period(std::uint64_t pclk) const {
  Picos p = cycles_to_picos(pclk_cycles_per_bit(), pclk);
  return p ? p : 1;
}

std::uint32_t Ssp::raw_interrupts() const {
  std::uint32_t ris = latched_;
  if (rx_.size() >= kFifoDepth / 2) ris |= kIntRx;
  if (tx_.size() <= kFifoDepth / 2) ris |= kIntTx;
  return ris;
}

void Ssp::update_irq() {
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
  std::uint64_t pclk = pclk_hz_ ? pclk_hz_() : 0;
  if (pclk == 0) {
    if (!stalled_noted_) {
      stalled_noted_ = true;
      note("frame waiting: SSP_PCLK is 0");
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
  tx_.pop_front();
  shifting_ = true;
  frame_sck_hz_ = pclk / pclk_cycles_per_bit();
  frame_mode_ = spi_mode();
  current_.mode = static_cast<std::uint8_t>(frame_mode_);
  Picos duration = cycles_to_picos(std::uint64_t{pclk_cycles_per_bit()} * bits, pclk);
  if (duration == 0) duration = 1;
  current_.end = current_.start + duration;
  frame_event_ = scheduler_.at(current_.end, [this] { finish_frame(); });
  update_irq();
}

void Ssp::finish_frame() {
  frame_event_ = 0;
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
    std::uint16_t miso = mask;
    for (SpiDevice* d : devices_) {
      if (!d->selected()) continue;
      check_device(*d, mode);
      const unsigned modes = d->spi_modes();
      const bool garble = !(modes & (1u << mode)) && (modes & ~kRisingEdgeModes) == 0;
      if (!(modes & (1u << mode))) f.mode_mismatch = true;
      const std::uint16_t out = d->transfer(garble ? device_sees(mode, f.mosi, f.bits) : f.mosi, f.bits);
      miso &= garble ? port_sees(mode, *d, out, f.bits) : out;
      ++f.devices;
    }
    if (f.devices > 1) breach("spi-contention", port_.name, "frame with more than one device selected");
    f.miso = miso & mask;
  }
  if (!f.loopback && miso_routed_ && !miso_routed_()) {
    // The port's MISO input is on no pad.
    f.miso = 0;
    f.miso_unrouted = true;
    if (f.devices > 0 && !miso_reported_) {
      miso_reported_ = true;
      breach("spi-miso", port_.name, "frame with a device selected and MISO not routed to its pin: the port reads 0");
    }
  } else if (f.devices > 0) {
    miso_reported_ = false;
  }
  mosi_level_ = (f.mosi & 1u) != 0;
  if (rx_.size() >= kFifoDepth) {
    f.overrun = true;
    latched_ |= kIntRor;
  } else {
    rx_.push_back(f.miso);
  }
  ++frames_total_;
  if (log_limit_ > 0) {
    if (log_.size() >= log_limit_) log_.pop_front();
    log_.push_back(f);
  }
  if (frame_observer_) frame_observer_(f);
  rx_activity();
  try_start();
  update_irq();
}

void Ssp::rx_activity() {
  if (timeout_event_) {
    scheduler_.cancel(timeout_event_);
    timeout_event_ = 0;
  }
  if (rx_.empty()) {
    latched_ &= ~kIntRt;
    return;
  }
  std::uint64_t pclk = pclk_hz_ ? pclk_hz_() : 0;
  if (pclk == 0) return;
  timeout_event_ = scheduler_.after(bit_period(pclk) * kTimeoutBits, [this] { timeout_expired(); });
}

void Ssp::timeout_expired() {
  timeout_event_ = 0;
  if (rx_.empty()) return;
  latched_ |= kIntRt;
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
    case iSr: {
      std::uint32_t sr = 0;
      if (tx_.empty()) sr |= kSrTfe;
      if (tx_.size() < kFifoDepth) sr |= kSrTnf;
      if (!rx_.empty()) sr |= kSrRne;
      if (rx_.size() >= kFifoDepth) sr |= kSrRff;
      if (shifting_ || !tx_.empty()) sr |= kSrBsy;
      return sr;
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
          breach("ssp-register", port_.name,
                 "CR0.DSS " + std::to_string(after & kCr0Dss) + " is reserved; shifting 4-bit frames");
        if (after & kCr0Frf) note("CR0.FRF " + std::to_string((after & kCr0Frf) >> 4) + ": only the SPI frame format is modelled");
      }
      break;
    case iCr1:
      if ((before & kCr1Sse) && ((before ^ after) & kCr1Ms)) {
        values_[iCr1] = (after & ~kCr1Ms) | (before & kCr1Ms);  // MS is frozen while enabled
        breach("ssp-register", port_.name, "CR1.MS written while SSE is set (ignored)");
      }
      if ((values_[iCr1] & (kCr1Sse | kCr1Ms)) == (kCr1Sse | kCr1Ms) && !(before & kCr1Sse))
        note("slave mode is not modelled: no frames move");
      try_start();
      break;
    case iDr:
      if (tx_.size() >= kFifoDepth) {
        breach("ssp-register", port_.name, "DR write with the transmit FIFO full (frame lost)");
      } else {
        tx_.push_back(static_cast<std::uint16_t>(written & 0xFFFF));
        try_start();
      }
      update_irq();
      break;
    case iCpsr:
      if (before != after) speed_reported_ = false;
      if (before != after && after < 2)
        breach("ssp-register", port_.name, "CPSR.CPSDVSR " + std::to_string(after) + " is below 2; shifting as 2");
      break;
    case iImsc: update_irq(); break;
    case iIcr:
      latched_ &= ~(written & (kIntRor | kIntRt));
      update_irq();
      break;
    default: break;
  }
}

}  // namespace vb
